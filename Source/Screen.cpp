#include "Screen.h"

#include <QAbstractButton>
#include <QKeyEvent>

#include "CorvanaCommon.h"
#include "QVUiLoader.h"
#include "Sound.h"

Screen::Screen(int state) : QWidget(nullptr), m_state(state) {}

void Screen::requestExit() { emit exitApproved(); }

void Screen::setState(int) {}

void Screen::loadScreenForm() {
    QVUiLoader::loadOwnFormWithLocaleFonts(this, false);
}

void Screen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Consumed either way: a disabled default button must not let the
        // key reach the window behind the screen.
        if (m_defaultButton != nullptr && m_defaultButton->isEnabled())
            m_defaultButton->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

namespace Corvana {
void openManual(QWidget* manualButton) {
    Sound::playOnce(":ExternalLink.wav", 100);
    if (manualButton != nullptr)
        manualButton->setAttribute(Qt::WA_UnderMouse, false);
    CorvanaCommon::openProductLink(3);
}
} // namespace Corvana
