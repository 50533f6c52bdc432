#include "QFramelessDialog.h"

#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include "CorvanaCommon.h"
#include "CorvanaCommonWidgets.h"
#include "Game.h"
#include "MainWindowPointer.h"
#include "ProductSpecific.h"

QFramelessDialog::QFramelessDialog(QWidget* parent)
    : QDialog(parent != nullptr ? parent : Corvana::mainWindow(),
              Qt::Dialog | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void QFramelessDialog::setVisible(bool visible) {
    QDialog::setVisible(visible);
    if (!visible)
        return;
    if (Corvana::BaseProductSpecific* product = Corvana::currentProductSpecific())
        setWindowIcon(QIcon(product->productImage()));
}

void QFramelessDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_dragOffset = event->globalPos() - frameGeometry().topLeft();
    m_dragging = true;
}

void QFramelessDialog::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && m_dragging)
        move(event->globalPos() - m_dragOffset);
}

void QFramelessDialog::mouseReleaseEvent(QMouseEvent*) {
    CorvanaCommon::keepWindowOnScreen(this);
    m_dragging = false;
}

void QFramelessDialog::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_M || event->key() == Qt::Key_S) && CorvanaCommon::isControlHeld(event)) {
        if (QWidget* window = Corvana::mainWindow())
            QCoreApplication::sendEvent(window, event);
        return;
    }
    QDialog::keyPressEvent(event);
}

void QFramelessDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (QWidget* parent = parentWidget()) {
        if (!isModal()) {
            adjustPosition(parent);
            QWindow* owner = parent->window()->windowHandle();
            // The flags go along, so the window stays a frameless dialog.
            setParent(nullptr, windowFlags());
            // Without a parent it still belongs to the main window: a window
            // manager keeps it above that window, not below it on a click.
            if (QWindow* handle = windowHandle(); handle != nullptr && owner != nullptr)
                handle->setTransientParent(owner);
            show();
        }
    }
}
