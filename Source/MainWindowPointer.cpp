#include "MainWindowPointer.h"

#include <QPointer>
#include <QWidget>

namespace Corvana {

namespace {
// Cleared by Qt when the window goes, so a late dialog never sees a dangling one.
QPointer<QWidget>& pointer() {
    static QPointer<QWidget> s_window;
    return s_window;
}
} // namespace

QWidget* mainWindow() { return pointer().data(); }
void setMainWindow(QWidget* window) { pointer() = window; }

} // namespace Corvana
