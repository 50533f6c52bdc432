#pragma once
// The launcher's only top-level window: borderless and translucent, dragged
// anywhere and kept on the screen, with its own minimise, close and mute
// controls, the Options, Info and Help menus, and the holder the current
// screen is shown in. It owns the connection-information and
// downloader-preference dialogs and makes the relaunch and
// system-requirements dialogs when they are needed. It reaches the rest
// of the launcher only through its signals.

#include <map>
#include <string>

#include <QMainWindow>
#include <QPoint>
#include <QStringList>
#include <QTimer>

#include "UpdateProgressData.h"

class ConnectionInfoDialog;
class DownloaderPreferenceDialog;
class MinimumSpecificationsDialog;
class QAction;
class QCheckBox;
class QMenu;
class QMenuBar;
class RelaunchDialog;
class Screen;

namespace Corvana {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // The screen becomes the focus proxy and is shown in the screen holder.
    void showScreen(Screen* screen);
    void showLogo();
    void hideLogoUnlessSkipped();
    // Enables the Options and Info entries, never the public-test ones.
    void enableMenuActions();
    void setMenusEnabled(bool enabled);

    // Set when the session ends: only then is a close accepted.
    void setSessionEnding(bool ending) { m_sessionEnding = ending; }
    bool sessionEnding() const { return m_sessionEnding; }

    // What the relaunch button runs with the program's arguments (the
    // first, the program, left out); the default is
    // CorvanaCommon::relaunchClient. Returns the previous one; null
    // restores the default.
    using Relauncher = void (*)(const QStringList& arguments);
    static Relauncher setRelauncher(Relauncher relauncher);

    QMenuBar* menuBarWidget() const { return m_menuBar; }
    QCheckBox* muteCheckBox() const { return m_muteCheckBox; }
    // Made on the first call.
    ConnectionInfoDialog* connectionInfoDialog();
    DownloaderPreferenceDialog* downloaderPreferenceDialog();
    MinimumSpecificationsDialog* minimumSpecificationsDialog() const { return m_minSpecDialog; }
    RelaunchDialog* relaunchDialog() const { return m_relaunchDialog; }
    QWidget* screenHolder() const { return m_screenHolder; }
    bool isDragging() const { return m_dragging; }

signals:
    void userRequestedExit();
    void requestResetGamePreferences();
    void requestConnectionInfo();
    void requestDownloaderPreferences();
    void setDownloaderPreferences(bool peerToPeer, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                  bool backFillAfterQuitting);

public slots:
    void on_winExitButton_clicked();
    void on_osxExitButton_clicked();
    void on_winMinButton_clicked();
    void on_osxMinButton_clicked();
    void muteCheckBox_stateChanged(int state);
    void gamePreferences_triggered();
    void downloaderPreferences_triggered();
    void onDownloaderPreferencesAcquired(bool peerToPeer, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                         bool backFillAfterQuitting);
    void onDownloaderPreferenceChanged();
    void parentalControls_triggered();
    void downloadPublicTest_triggered();
    void playPublicTest_triggered();
    void downloaderConnectionInfo_triggered();
    void communityWebsite_triggered();
    void forums_triggered();
    void technicalSupport_triggered();
    void repairTool_triggered();
    void needRequestConnectionInfo();
    void onConnectionInfo(const ConnectionInfo& info);
    void onMinSpecError(const std::map<std::string, std::string>& failures, bool belowMinimum);
    void onMinSpecClosed();
    void onRelaunchNeeded(bool critical);
    void onRelaunchPressed();
    void onRelaunchSkipped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildMenuBar();
    QAction* addEntry(QMenu* menu, const QString& text, void (MainWindow::*slot)(), bool alwaysEnabled);
    void centre();

    QPoint m_dragOffset;
    bool m_dragging = false;
    bool m_sessionEnding = false;
    QWidget* m_central = nullptr;
    QWidget* m_logo = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_screenHolder = nullptr;
    QWidget* m_menuHolder = nullptr;
    QWidget* m_leftTray = nullptr;
    QWidget* m_rightTray = nullptr;
    QCheckBox* m_muteCheckBox = nullptr;
    QMenuBar* m_menuBar = nullptr;
    QMenu* m_optionsMenu = nullptr;
    QMenu* m_infoMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QAction* m_resetPreferencesAction = nullptr;
    QAction* m_downloaderPreferencesAction = nullptr;
    QAction* m_connectionInfoAction = nullptr;
    QAction* m_downloadPublicTestAction = nullptr;
    QAction* m_playPublicTestAction = nullptr;
    RelaunchDialog* m_relaunchDialog = nullptr;
    MinimumSpecificationsDialog* m_minSpecDialog = nullptr;
    ConnectionInfoDialog* m_connectionInfoDialog = nullptr;
    DownloaderPreferenceDialog* m_downloaderPreferenceDialog = nullptr;
    QTimer m_connectionInfoTimer;
};

} // namespace Corvana
