#include "OptionsScreen.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QtWebKit/QWebSettings>
#include <QtWebKitWidgets/QWebFrame>
#include <QtWebKitWidgets/QWebPage>

#include "CorvanaCommon.h"
#include "Game.h"
#include "LanguageSelectionDialog.h"
#include "ProductSpecific.h"
#include "Prompt.h"
#include "QVPushButton.h"
#include "QVWebView.h"
#include "Sound.h"
#include "system/lock/Mutex.h"
#include "system/log/Log.h"

namespace {

const int kLauncherLogClass = 4;
bool s_licenceRead = false;

QString chooseWithFileDialog(QWidget* parent, const QString& title, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(parent, title, startFolder,
                                             QFileDialog::ShowDirsOnly | QFileDialog::HideNameFilterDetails);
}
OptionsScreen::FolderChooser s_folderChooser = &chooseWithFileDialog;

// The current game's record, copied under the registry's lock.
Corvana::Game currentGame() {
    Corvana::Game game;
    Corvana::GameRegistry::instance()->copyOf(Corvana::currentGameCode(), &game);
    return game;
}

void setReplaceInstall(bool replace) {
    Corvana::GameRegistry* registry = Corvana::GameRegistry::instance();
    Vestrane::Lock::AutoLock lock(registry->mutex());
    if (Corvana::Game* game = registry->find(registry->currentGame()))
        game->replaceInstall = replace;
}

// A folder name from the agent is joined to the chosen folder only when it
// is one plain component: nothing that climbs out or names another place.
bool isSingleComponent(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QString localFolder(const std::string& folder) {
    return QDir::toNativeSeparators(QString::fromUtf8(folder.data(), static_cast<int>(folder.size())));
}

// Two spellings of one folder: separators, doubled separators, "." and a
// trailing separator do not count.
bool sameFolder(const QString& one, const QString& other) {
    return QDir::cleanPath(QDir::fromNativeSeparators(one)) == QDir::cleanPath(QDir::fromNativeSeparators(other));
}

// The agent names the default folder, which is translated as a folder name;
// the products' folder names stand here for the translation tables.
[[maybe_unused]] const struct {
    const char* source;
    const char* comment;
} kFolderNames[] = {QT_TRANSLATE_NOOP3("OptionsScreen", "Ashgrave", "Install folder name")};

// How long Agree waits for the agent to take the folder the user chose.
int s_folderWaitLimit = 5000;

} // namespace

OptionsScreen::FolderChooser OptionsScreen::setFolderChooser(FolderChooser chooser) {
    FolderChooser previous = s_folderChooser;
    s_folderChooser = chooser != nullptr ? chooser : &chooseWithFileDialog;
    return previous;
}

int OptionsScreen::setFolderWaitLimit(int milliseconds) {
    const int previous = s_folderWaitLimit;
    s_folderWaitLimit = milliseconds;
    return previous;
}

bool OptionsScreen::licenceRead() { return s_licenceRead; }
void OptionsScreen::setLicenceRead(bool read) { s_licenceRead = read; }

OptionsScreen::OptionsScreen() : Screen(0) {
    loadScreenForm();
    m_acceptButton = findChild<QVPushButton*>(QStringLiteral("acceptEulaButton"));
    m_changeFolderButton = findChild<QVPushButton*>(QStringLiteral("changeFolderButton"));
    m_changeLanguagesButton = findChild<QVPushButton*>(QStringLiteral("changeLanguagesButton"));
    m_spaceLabel = findChild<QLabel*>(QStringLiteral("spaceRequiredLabel"));
    m_agreeLabel = findChild<QLabel*>(QStringLiteral("agreeLabel"));
    m_licenceView = findChild<QVWebView*>(QStringLiteral("eulaBrowser"));
    m_frontLicenceWidget = findChild<QWidget*>(QStringLiteral("frontEulaWidget"));
    m_folderLineEdit = findChild<QLineEdit*>(QStringLiteral("installLocationLineEdit"));
    m_languagesLineEdit = findChild<QLineEdit*>(QStringLiteral("installLanguagesLineEdit"));

    if (m_frontLicenceWidget != nullptr)
        m_frontLicenceWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_acceptButton->disableLinkSound();
    setDefaultButton(m_acceptButton);
    m_acceptButton->setEnabled(s_licenceRead);
    showInstallFolder();
    showInstallLanguages();
    const Corvana::Game game = currentGame();
    if (m_changeLanguagesButton != nullptr) {
        m_changeLanguagesButton->setVisible(game.availableLanguages.size() > 1);
        connect(m_changeLanguagesButton, &QAbstractButton::clicked, this,
                &OptionsScreen::onChangeLanguagesButton_clicked);
    }
    if (m_spaceLabel != nullptr) {
        const QString size = CorvanaCommon::formatNumber(game.requiredSpace, 3, false, 3) + QLatin1Char(' ') +
                             CorvanaCommon::sizeUnitName(3);
        m_spaceLabel->setText(tr("%1 required", "8GB required").arg(size));
    }

    loadLicence();
    connect(this, &OptionsScreen::eulaRead, this, &OptionsScreen::onEulaRead);

    m_acceptanceWatcher.setInterval(100);
    connect(&m_acceptanceWatcher, &QTimer::timeout, this, &OptionsScreen::onInstallFolderAccepted);

    QWebFrame* frame = m_licenceView->page()->mainFrame();
    if (frame->scrollBarValue(Qt::Vertical) == frame->scrollBarMaximum(Qt::Vertical)) {
        s_licenceRead = true;
        m_acceptButton->setEnabled(true);
        if (m_agreeLabel != nullptr)
            m_agreeLabel->setText(QString());
        m_watcherRunning = false;
        return;
    }
    // The scroll position is the view's own state: the watcher compares it
    // on this thread, every 100 ms, until the end is reached once. It is a
    // timer, not a thread; it keeps the name the watcher has always had in
    // the launcher's log, so that logs read the same.
    m_scrollWatcher.setObjectName(QStringLiteral("OptionsScreenScrollBarThread"));
    m_scrollWatcher.setInterval(100);
    connect(&m_scrollWatcher, &QTimer::timeout, this, &OptionsScreen::checkLicenceScroll);
    m_scrollWatcher.start();
}

OptionsScreen::~OptionsScreen() {
    m_watcherRunning = false;
    m_scrollWatcher.stop();
    m_acceptanceWatcher.stop();
}

void OptionsScreen::loadLicence() {
    Corvana::BaseProductSpecific* product = Corvana::currentProductSpecific();
    QString path;
    if (product != nullptr && product->isBeta()) {
        path = QStringLiteral(":eula_beta.html");
    } else {
        path = QStringLiteral(":eula_") + QString::fromLatin1(currentGame().gameLocale.c_str()) +
               QStringLiteral(".html");
        if (!QFile::exists(path))
            path = QStringLiteral(":eula_enUS.html");
    }
    QByteArray bytes;
    QFile file(path);
    if (file.open(QFile::ReadOnly))
        bytes = file.readAll();  // a compressed resource is inflated by the file engine

    // The page may come from the external resource file: no scripts, no
    // plugins, and its links go to the browser (http and https only).
    QWebSettings* settings = m_licenceView->settings();
    settings->setAttribute(QWebSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebSettings::PluginsEnabled, false);
    settings->setAttribute(QWebSettings::JavaEnabled, false);
    // The form's page style (the scroll bar in the screen's colours) goes
    // over whatever page is shown.
    const QByteArray pageStyle = m_licenceView->property("pageStyle").toString().toUtf8();
    if (!pageStyle.isEmpty())
        settings->setUserStyleSheetUrl(
            QUrl(QStringLiteral("data:text/css;charset=utf-8;base64,") + QString::fromLatin1(pageStyle.toBase64())));
    m_licenceView->setContextMenuPolicy(Qt::NoContextMenu);
    m_licenceView->page()->setLinkDelegationPolicy(QWebPage::DelegateExternalLinks);
    connect(m_licenceView, &QWebView::linkClicked, this, &OptionsScreen::onWebLinkClicked);
    // Laid out at the form's size now, so the end of a short text is known.
    m_licenceView->page()->setViewportSize(m_licenceView->size());
    m_licenceView->setHtml(QString::fromUtf8(bytes), QUrl());
}

void OptionsScreen::checkLicenceScroll() {
    if (!m_watcherRunning)
        return;
    QWebFrame* frame = m_licenceView->page()->mainFrame();
    if (frame->scrollBarValue(Qt::Vertical) != frame->scrollBarMaximum(Qt::Vertical))
        return;
    m_watcherRunning = false;
    m_scrollWatcher.stop();
    emit eulaRead();
}

void OptionsScreen::showEvent(QShowEvent* event) {
    m_licenceView->setFocus();
    QWidget::showEvent(event);
}

void OptionsScreen::showInstallFolder() {
    if (m_folderLineEdit != nullptr)
        m_folderLineEdit->setText(installFolder());
}

void OptionsScreen::showInstallLanguages() { showLanguages(currentGame().selectedLanguages); }

void OptionsScreen::showLanguages(const std::vector<std::string>& languages) {
    if (m_languagesLineEdit == nullptr)
        return;
    QStringList names;
    for (const std::string& language : languages)
        names << CorvanaCommon::languageDisplayName(QLocale(CorvanaCommon::localeName(language)));
    m_languagesLineEdit->setText(names.join(QStringLiteral(", ")));
}

QString OptionsScreen::installFolder() const { return localFolder(currentGame().installDir); }

void OptionsScreen::onWebLinkClicked(const QUrl& url) {
    const QByteArray text = url.toEncoded();
    CorvanaCommon::openURL(text.constData());
}

void OptionsScreen::on_changeFolderButton_clicked() {
    m_changeFolderButton->setAttribute(Qt::WA_UnderMouse, false);
    const QString start = QFileInfo(installFolder()).path();
    const QString chosen = s_folderChooser(this, tr("Choose a Folder"), start);
    if (chosen.isEmpty())
        return;
    const Corvana::Game game = currentGame();
    const QString name = tr(game.defaultGameDir.c_str(), "Install folder name");
    if (!isSingleComponent(name)) {
        // Not a folder name: joining it could point anywhere.
        Prompt prompt(installErrorText(800), Prompt::Ok);
        prompt.exec();
        return;
    }
    const QString folder =
        QDir::toNativeSeparators(QDir(chosen + QLatin1Char('/') + name).absolutePath());
    if (m_folderLineEdit != nullptr)
        m_folderLineEdit->setText(folder);
    setReplaceInstall(false);
    m_awaitedFolder = folder;
    emit installFolderUpdated(CorvanaCommon::toStdString(folder));
}

void OptionsScreen::onChangeLanguagesButton_clicked() {
    const Corvana::Game game = currentGame();
    LanguageSelectionDialog dialog(nullptr, game.defaultLanguages, game.availableLanguages, game.selectedLanguages);
    if (dialog.exec() != QDialog::Accepted)
        return;
    std::vector<std::string> chosen;
    dialog.selectedLanguages(chosen);
    showLanguages(chosen);
    emit installLanguagesSelected(chosen);
}

void OptionsScreen::on_acceptEulaButton_clicked() {
    Sound::playOnce(":BeginInstall.wav", 100);
    if (!m_awaitedFolder.isEmpty() && !sameFolder(installFolder(), m_awaitedFolder)) {
        // The agent has not yet taken the folder the screen shows: the
        // ticket goes once it has, so the install goes where the user chose.
        m_submitWhenAccepted = true;
        m_acceptButton->setEnabled(false);
        m_folderWait.start();
        m_acceptanceWatcher.start();
        return;
    }
    submitTicket();
}

void OptionsScreen::onInstallFolderAccepted() {
    if (!m_submitWhenAccepted)
        return;
    if (!sameFolder(installFolder(), m_awaitedFolder)) {
        if (m_folderWait.elapsed() < s_folderWaitLimit)
            return;
        // The agent kept a folder of its own: the install goes on there,
        // and the ticket shows it in the field.
        Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(),
                             "[Options Screen] The agent kept the install folder [%s] instead of [%s]\n",
                             installFolder().toUtf8().constData(), m_awaitedFolder.toUtf8().constData());
    }
    m_submitWhenAccepted = false;
    m_acceptanceWatcher.stop();
    m_acceptButton->setEnabled(s_licenceRead);  // as after an Agree that went at once
    submitTicket();
}

void OptionsScreen::cancelWaitingSubmission() {
    m_submitWhenAccepted = false;
    m_awaitedFolder.clear();
    m_acceptanceWatcher.stop();
}

void OptionsScreen::submitTicket() {
    Corvana::InstallTicket* ticket = new Corvana::InstallTicket;
    ticket->gameCode = QString::fromLatin1(Corvana::currentGameCode().c_str());
    ticket->targetFolder = installFolder();
    m_awaitedFolder.clear();
    showInstallFolder();  // the folder the ticket carries
    emit installTicketSubmitted(ticket);
}

void OptionsScreen::onEulaRead() {
    s_licenceRead = true;
    m_acceptButton->setEnabled(true);
}

void OptionsScreen::onInstallTicketFailed(int code, std::string text) {
    Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(),
                         "[Options Screen] Install ticket failed with error [%d]\n", code);
    handleInstallError(code, text, true);
}

void OptionsScreen::onInstallModifyHasError(int code, std::string text) {
    Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(),
                         "[Options Screen] Install modification failed with error [%d]\n", code);
    cancelWaitingSubmission();
    if (!handleInstallError(code, text, false)) {
        showInstallFolder();
        on_changeFolderButton_clicked();
    }
}

void OptionsScreen::onInstallModifyHasWarning(int) {}

bool OptionsScreen::handleInstallError(int code, const std::string& text, bool resubmit) {
    if (s_licenceRead)
        m_acceptButton->setEnabled(true);
    if (code == 805) {
        const QString name = CorvanaCommon::fromStdString(currentGame().defaultGameDir);
        Prompt prompt(installErrorText(code, name), Prompt::Yes | Prompt::No);
        if (prompt.exec() != QDialog::Accepted)
            return false;
        setReplaceInstall(true);
        if (resubmit) {
            submitTicket();
        } else {
            m_awaitedFolder = localFolder(text);
            emit installFolderUpdated(text);
        }
        return true;
    }
    Prompt prompt(installErrorText(code), Prompt::Ok);
    prompt.exec();
    return false;
}

QString OptionsScreen::installErrorText(int code, const QString& folderName) {
    const QString another = QStringLiteral(" ") + tr("Please choose another location.");
    QString reason;
    switch (code) {
    case 800: reason = tr("The selected folder is invalid.") + another; break;
    case 801: reason = tr("There is not enough space on the chosen disk.") + another; break;
    case 802: reason = tr("Disk ejected. Please reinsert disk."); break;
    case 803: reason = tr("No network was detected."); break;
    case 804: reason = tr("The selected folder is owned by the Operating System.") + another; break;
    case 805:
        reason = tr("There is already a folder named %1 in this location.  The existing folder will be replaced "
                    "and any files in it will be deleted.  Is this ok?")
                     .arg(folderName);
        break;
    case 806: reason = tr("User does not have permissions for the selected folder.") + another; break;
    default: reason = tr("Invalid installation options. Please try again."); break;
    }
    return tr("Could not install.") + QStringLiteral("\n") + reason;
}
