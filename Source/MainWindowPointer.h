#pragma once
// The process-wide main-window pointer: the default parent of every dialog
// and the receiver of the dialogs' mute keys. The interface controller sets
// it once, on the GUI thread, when it creates the main window.

class QWidget;

namespace Corvana {

QWidget* mainWindow();
void setMainWindow(QWidget* window);

} // namespace Corvana
