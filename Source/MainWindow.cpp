#include "MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include "ConnectionInfoDialog.h"
#include "CorvanaCommon.h"
#include "CorvanaCommonWidgets.h"
#include "DownloaderPreferenceDialog.h"
#include "Game.h"
#include "MinimumSpecificationsDialog.h"
#include "Prompt.h"
#include "QVUiLoader.h"
#include "RelaunchDialog.h"
#include "Screen.h"
#include "Sound.h"

namespace Corvana {

namespace {
MainWindow::Relauncher s_relauncher = &CorvanaCommon::relaunchClient;

const char kAlwaysEnabled[] = "alwaysEnabled";

void openLink(int index) {
    Sound::playOnce(":ExternalLink.wav", 100);
    CorvanaCommon::openProductLink(index);
}
} // namespace

MainWindow::Relauncher MainWindow::setRelauncher(Relauncher relauncher) {
    Relauncher previous = s_relauncher;
    s_relauncher = relauncher != nullptr ? relauncher : &CorvanaCommon::relaunchClient;
    return previous;
}

MainWindow::MainWindow() : QMainWindow(nullptr, Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint) {
    // The connection-information and downloader-preference dialogs are
    // made when first needed: neither is shown before the user asks for it.
    QWidget* form = QVUiLoader::loadOwnFormWithLocaleFonts(this, false);
    setCentralWidget(form);
    m_central = form;
    // The artwork has one size: the window manager is told so, and offers
    // no resizing that would cut the window's own buttons off.
    if (form != nullptr)
        setFixedSize(form->size());
    m_logo = findChild<QWidget*>(QStringLiteral("frameLogoImage"));
    m_content = findChild<QWidget*>(QStringLiteral("mainWindowContentWidget"));
    m_screenHolder = findChild<QWidget*>(QStringLiteral("screenHolderWidget"));
    m_menuHolder = findChild<QWidget*>(QStringLiteral("menuWidget"));
    m_leftTray = findChild<QWidget*>(QStringLiteral("leftButtonTray"));
    m_rightTray = findChild<QWidget*>(QStringLiteral("rightButtonTray"));
    m_muteCheckBox = findChild<QCheckBox*>(QStringLiteral("winMuteCheckBox"));

    setAttribute(Qt::WA_TranslucentBackground);
    const QString title = CorvanaCommon::productTitle();
    QApplication::setApplicationName(title);
    setWindowTitle(title);
    // Presses on the logo and the overlay reach the window, so they drag it.
    if (m_logo != nullptr)
        m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (m_content != nullptr)
        m_content->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(&m_connectionInfoTimer, &QTimer::timeout, this, &MainWindow::needRequestConnectionInfo);
    m_connectionInfoTimer.start(500);
    if (m_leftTray != nullptr)
        m_leftTray->hide();
    buildMenuBar();
    hideLogoUnlessSkipped();
    setFocusPolicy(Qt::StrongFocus);

    Game* game = gameForCode(currentGameCode());
    const bool diskInstall = game != nullptr && game->diskInstall;
    if (m_muteCheckBox != nullptr) {
        connect(m_muteCheckBox, &QCheckBox::stateChanged, this, &MainWindow::muteCheckBox_stateChanged);
        m_muteCheckBox->setVisible(diskInstall);
    }
    if (m_central != nullptr) {
        m_central->setProperty("isDiskInstall", diskInstall);
        CorvanaCommon::repolish(m_central);
    }
    for (QWidget* widget : findChildren<QWidget*>())
        widget->setFocusPolicy(Qt::NoFocus);
    centre();
}

MainWindow::~MainWindow() {
    // Shown non-modal dialogs live as windows of their own: delete them here.
    delete m_relaunchDialog;
    delete m_minSpecDialog;
    delete m_connectionInfoDialog;
    delete m_downloaderPreferenceDialog;
}

ConnectionInfoDialog* MainWindow::connectionInfoDialog() {
    if (m_connectionInfoDialog == nullptr)
        m_connectionInfoDialog = new ConnectionInfoDialog(this);
    return m_connectionInfoDialog;
}

DownloaderPreferenceDialog* MainWindow::downloaderPreferenceDialog() {
    if (m_downloaderPreferenceDialog == nullptr) {
        m_downloaderPreferenceDialog = new DownloaderPreferenceDialog(this);
        connect(m_downloaderPreferenceDialog, &QDialog::accepted, this, &MainWindow::onDownloaderPreferenceChanged);
    }
    return m_downloaderPreferenceDialog;
}

void MainWindow::centre() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

QAction* MainWindow::addEntry(QMenu* menu, const QString& text, void (MainWindow::*slot)(), bool alwaysEnabled) {
    QAction* action = menu->addAction(text);
    connect(action, &QAction::triggered, this, slot);
    if (alwaysEnabled)
        action->setProperty(kAlwaysEnabled, true);
    return action;
}

void MainWindow::buildMenuBar() {
    m_menuBar = new QMenuBar(m_menuHolder != nullptr ? m_menuHolder : this);
    m_menuBar->setNativeMenuBar(false);
    if (m_menuHolder != nullptr) {
        QHBoxLayout* layout = new QHBoxLayout(m_menuHolder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_menuBar);
    }
    m_optionsMenu = m_menuBar->addMenu(tr("Options"));
    m_resetPreferencesAction =
        addEntry(m_optionsMenu, tr("Reset Game Preferences"), &MainWindow::gamePreferences_triggered, false);
    m_downloaderPreferencesAction =
        addEntry(m_optionsMenu, tr("Downloader Preferences"), &MainWindow::downloaderPreferences_triggered, false);
    addEntry(m_optionsMenu, tr("Parental Controls"), &MainWindow::parentalControls_triggered, true);
    m_optionsMenu->addSeparator();
    m_downloadPublicTestAction =
        addEntry(m_optionsMenu, tr("Download Public Test"), &MainWindow::downloadPublicTest_triggered, false);
    m_playPublicTestAction =
        addEntry(m_optionsMenu, tr("Play Public Test"), &MainWindow::playPublicTest_triggered, false);

    m_infoMenu = m_menuBar->addMenu(tr("Info"));
    m_connectionInfoAction =
        addEntry(m_infoMenu, tr("Connection Information"), &MainWindow::downloaderConnectionInfo_triggered, false);
    addEntry(m_infoMenu, tr("Community Website"), &MainWindow::communityWebsite_triggered, true);
    addEntry(m_infoMenu, tr("Forums"), &MainWindow::forums_triggered, true);

    m_helpMenu = m_menuBar->addMenu(tr("Help"));
    addEntry(m_helpMenu, tr("Technical Support"), &MainWindow::technicalSupport_triggered, false);
    setMenusEnabled(false);
}

void MainWindow::setMenusEnabled(bool enabled) {
    for (QMenu* menu : {m_optionsMenu, m_infoMenu}) {
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator() && !action->property(kAlwaysEnabled).toBool())
                action->setEnabled(enabled);
        }
    }
}

void MainWindow::enableMenuActions() {
    setMenusEnabled(true);
    m_downloadPublicTestAction->setEnabled(false);
    m_playPublicTestAction->setEnabled(false);
}

void MainWindow::showScreen(Screen* screen) {
    if (screen == nullptr || m_screenHolder == nullptr)
        return;
    setFocusProxy(screen);
    setFocus();
    screen->setParent(m_screenHolder);
    screen->move(0, 0);
    screen->show();
}

void MainWindow::showLogo() {
    if (m_logo != nullptr)
        m_logo->show();
}

void MainWindow::hideLogoUnlessSkipped() {
    if (m_logo != nullptr && !m_logo->property("skipHidingLogo").toBool())
        m_logo->hide();
}

void MainWindow::on_winExitButton_clicked() { emit userRequestedExit(); }
void MainWindow::on_osxExitButton_clicked() { emit userRequestedExit(); }
void MainWindow::on_winMinButton_clicked() { setWindowState(Qt::WindowMinimized); }
void MainWindow::on_osxMinButton_clicked() { setWindowState(Qt::WindowMinimized); }

void MainWindow::muteCheckBox_stateChanged(int) { Sound::toggleMute(); }

void MainWindow::gamePreferences_triggered() {
    Prompt prompt(tr("Are you sure you want to reset all game preferences?"), Prompt::Yes | Prompt::No);
    if (prompt.exec() == QDialog::Accepted)
        emit requestResetGamePreferences();
}

void MainWindow::downloaderPreferences_triggered() {
    if (m_downloaderPreferenceDialog != nullptr && m_downloaderPreferenceDialog->isVisible()) {
        m_downloaderPreferenceDialog->raise();
        m_downloaderPreferenceDialog->activateWindow();
        return;
    }
    emit requestDownloaderPreferences();
}

void MainWindow::onDownloaderPreferencesAcquired(bool peerToPeer, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                                 bool backFillAfterQuitting) {
    DownloaderPreferenceDialog* dialog = downloaderPreferenceDialog();
    dialog->setPreferences(peerToPeer, ignoreSpeedTest, backFillWhilePlaying, backFillAfterQuitting);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::onDownloaderPreferenceChanged() {
    DownloaderPreferenceDialog* dialog = m_downloaderPreferenceDialog;
    if (dialog->hasChanged())
        emit setDownloaderPreferences(dialog->isPeerToPeerChecked(), dialog->isIgnoreSpeedTestChecked(),
                                      dialog->isBackFillWhilePlayingChecked(),
                                      dialog->isBackFillAfterQuittingChecked());
}

void MainWindow::parentalControls_triggered() { openLink(8); }
void MainWindow::downloadPublicTest_triggered() { openLink(7); }
void MainWindow::communityWebsite_triggered() { openLink(6); }
void MainWindow::forums_triggered() { openLink(5); }
void MainWindow::technicalSupport_triggered() { openLink(4); }
void MainWindow::playPublicTest_triggered() {}
void MainWindow::repairTool_triggered() {}

void MainWindow::downloaderConnectionInfo_triggered() {
    // Open already, perhaps under the main window: it comes to the front.
    ConnectionInfoDialog* dialog = connectionInfoDialog();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::needRequestConnectionInfo() {
    if (m_connectionInfoDialog != nullptr && m_connectionInfoDialog->isVisible())
        emit requestConnectionInfo();
}

void MainWindow::onConnectionInfo(const ConnectionInfo& info) { connectionInfoDialog()->setConnectionInfo(info); }

void MainWindow::onMinSpecError(const std::map<std::string, std::string>& failures, bool belowMinimum) {
    if (m_minSpecDialog != nullptr)
        return;
    m_minSpecDialog = new MinimumSpecificationsDialog(belowMinimum);
    for (const auto& failure : failures)
        m_minSpecDialog->addRequirement(CorvanaCommon::minSpecText(CorvanaCommon::fromStdString(failure.second)));
    // Whichever way it closes, a dialog is forgotten once it is gone, so a
    // later report is shown again rather than dropped for the rest of the run.
    connect(m_minSpecDialog, &QDialog::finished, this, &MainWindow::onMinSpecClosed);
    m_minSpecDialog->show();
}

void MainWindow::onMinSpecClosed() {
    if (m_minSpecDialog == nullptr)
        return;
    m_minSpecDialog->deleteLater();
    m_minSpecDialog = nullptr;
}

void MainWindow::onRelaunchNeeded(bool critical) {
    if (m_relaunchDialog == nullptr) {
        m_relaunchDialog = new RelaunchDialog(this);
        connect(m_relaunchDialog, &QDialog::accepted, this, &MainWindow::onRelaunchPressed);
        connect(m_relaunchDialog, &QDialog::rejected, this, &MainWindow::onRelaunchSkipped);
    }
    m_relaunchDialog->setCritical(critical);
    m_relaunchDialog->show();
}

void MainWindow::onRelaunchPressed() {
    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    s_relauncher(arguments);
    emit userRequestedExit();
}

void MainWindow::onRelaunchSkipped() {}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragOffset = event->globalPos() - frameGeometry().topLeft();
        m_dragging = true;
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && m_dragging)
        move(event->globalPos() - m_dragOffset);
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
    CorvanaCommon::keepWindowOnScreen(this);
    m_dragging = false;
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_M || event->key() == Qt::Key_S) && CorvanaCommon::isControlHeld(event)) {
        // Checked means sound on: the box turns to the other state and its
        // stateChanged does the toggle.
        if (m_muteCheckBox != nullptr)
            m_muteCheckBox->setChecked(Sound::isMuted());
        else
            Sound::toggleMute();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Tab) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MainWindow::event(QEvent* event) {
    // Tab would move the focus before keyPressEvent saw it.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QMainWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!m_sessionEnding)
        event->ignore();
    emit userRequestedExit();
}

void MainWindow::showEvent(QShowEvent* event) {
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    QWidget::showEvent(event);
}

} // namespace Corvana
