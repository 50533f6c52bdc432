#include "UIController.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QResource>
#include <QSessionManager>
#include <QThread>
#include <QTimer>

#include "AgentRequestBodies.h"
#include "CommandLine.h"
#include "CorvanaCommon.h"
#include "DriverCheck.h"
#include "Game.h"
#include "InstallScreen.h"
#include "MainWindow.h"
#include "MainWindowPointer.h"
#include "OptionsScreen.h"
#include "ProductSpecific.h"
#include "ProductFonts.h"
#include "Prompt.h"
#include "QVTranslator.h"
#include "ResourceImage.h"
#include "ReinstallScreen.h"
#include "Screen.h"
#include "Sound.h"
#include "Splash.h"
#include "UIControllerPrivate.h"
#include "system/debug/Assert.h"
#include "system/file/File.h"
#include "system/log/Log.h"

namespace Corvana {

namespace {

constexpr int kLauncherLogClass = 4;
constexpr int kPathSize = 260;
const char kDefaultScrivelFile[] = "Installer Scrivel 1.kpt";

// Decided once per process.
ApplicationMode s_applicationMode = ModeUnset;

// "deDE" from "de_DE".
std::string fourLetters(const QString& localeName) {
    QString text = localeName;
    text.remove(QLatin1Char('_'));
    return text.toStdString();
}

// Buffers of registered external resource files: the resource system
// reads them in place for the rest of the run.
std::vector<std::unique_ptr<QByteArray>>& registeredImages() {
    static std::vector<std::unique_ptr<QByteArray>>* images = new std::vector<std::unique_ptr<QByteArray>>;
    return *images;
}

using StateSignal = void (FlowController::*)();
using StateSlot = void (UIController::*)();

} // namespace

void writeLauncherLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Vestrane::Log::WriteV(kLauncherLogClass, CorvanaCommon::logFilePath(), format, args);
    va_end(args);
}

// The audio system's own messages: in the launcher log, not on the terminal.
void logSoundMessage(const char* line) {
    writeLauncherLog("[Sound] %s\n", line);
}

// ---- pure parts ----

LocaleChoice chooseLocales(const std::string& gameCode, const QStringList& arguments,
                           const QString& systemLocaleName) {
    const QString optionLocale = CommandLine::locale(arguments, systemLocaleName);
    LocaleChoice choice;
    choice.gameLocale = fourLetters(optionLocale);
    // A code names its locale in a suffix of '_' and four letters
    // ("Ashgrave_frfr"); a code without one keeps the option's or the
    // system's locale rather than reading its own last letters as one.
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (gameCode.size() > 5 && gameCode[gameCode.size() - 5] == '_' &&
        std::all_of(gameCode.end() - 4, gameCode.end(), isLetter)) {
        const std::string tail = gameCode.substr(gameCode.size() - 4);
        choice.gameLocale = tail.substr(0, 2) + QString::fromLatin1(tail.substr(2).c_str()).toUpper().toStdString();
    }
    choice.uiLocale = choice.gameLocale;
    if (CommandLine::hasSwitchMatching(QStringLiteral("locale=([a-z]{2}_[A-Z]{2})"), arguments))
        choice.uiLocale = fourLetters(optionLocale);
    return choice;
}

std::map<std::string, std::string> installTicketMap(const InstallTicket& ticket, const Game& game) {
    const std::string languages = buildLanguageList(game.selectedLanguages);
    const QByteArray code = ticket.gameCode.toLatin1();
    const QByteArray folder = ticket.targetFolder.toUtf8();
    return {{"game", std::string(code.constData(), static_cast<size_t>(code.size()))},
            {"target_dir", std::string(folder.constData(), static_cast<size_t>(folder.size()))},
            {"target_language", languages},
            {"replace_install", game.replaceInstall ? "true" : "false"}};
}

QStringList slideImageList() {
    QStringList slides;
    QDir folder(QStringLiteral(":slideshow"));
    if (!folder.exists() || !folder.isReadable())
        return slides;
    const QFileInfoList files =
        folder.entryInfoList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files | QDir::Readable,
                             QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files)
        slides << folder.absolutePath() + QLatin1Char('/') + file.fileName();
    return slides;
}

// ---- construction ----

UIControllerPrivate::UIControllerPrivate(UIController* ownerIn) : owner(ownerIn) {}

void UIControllerPrivate::construct(BackendInterface* backend) {
    readCommandLine();
    // The product's font files, and the style sheets' family names mapped
    // onto them.
    if (BaseProductSpecific* product = currentProductSpecific()) {
        if (!registerProductFonts(product))
            qDebug() << "Failed to load fonts";
    }
    // No plug-in folder is added: plug-ins load only from Qt's own folders,
    // never from wherever the program was started.
    mainWindow = new MainWindow();
    splash = new Splash();
    flow = backend != nullptr ? new FlowController(backend) : new FlowController();
    Sound::setDiagnosticsSink(&logSoundMessage);
    Sound::initialize(mainWindow);
    setMainWindow(mainWindow);
    CorvanaCommon::setUnopenedLinkHandler(&UIController::tellUnopenedLink);
    decideApplicationMode();
    makeConnections();
}

void UIControllerPrivate::readCommandLine() {
    const QStringList arguments = QCoreApplication::arguments();
    const std::string code = CommandLine::value("game", "");
    setCurrentGame(code);
    // An unknown code ends the program here (the unknown-product handler).
    Game* game = gameForCode(code);
    const LocaleChoice locales = chooseLocales(code, arguments, QLocale::system().name());

    if (!loadInterfaceTranslator(CorvanaCommon::localeName(locales.uiLocale)))
        qDebug() << "Failed to load localization";

    std::string scrivelPath = CommandLine::value("scrivelPath", "");
    if (scrivelPath.empty()) {
        char folder[kPathSize];
        char path[kPathSize];
        if (Vestrane::File::GetWorkingDirectory(folder, sizeof folder) &&
            CorvanaCommon::joinPath(path, sizeof path, folder, kDefaultScrivelFile))
            scrivelPath = path;
    }
    if (game != nullptr) {
        GameRegistry* registry = GameRegistry::instance();
        Vestrane::Lock::AutoLock lock(registry->mutex());
        game->gameLocale = locales.gameLocale;
        game->uiLocale = locales.uiLocale;
        game->scrivelPath = scrivelPath;
        game->gamePath = CommandLine::value("gamePath", "");
        game->diskInstall = CommandLine::hasSwitch("diskinstall");
    }
    registerExternalResources();
    loadSlideshowTranslator(CorvanaCommon::localeName(locales.uiLocale));
}

bool UIControllerPrivate::loadInterfaceTranslator(const QString& localeName) {
    uiTranslator = new QVTranslator();
    const QString folder = QStringLiteral(":/loc");
    if (uiTranslator->load(localeName, folder)) {
        qDebug() << "Loaded" << localeName << "locale table";
    } else {
        qDebug() << "Failed to load the" << localeName << "localization database. Defaulting to en_US";
        if (!uiTranslator->load(QStringLiteral("en_US"), folder)) {
            qDebug() << "Failed to load the English as well!";
            return false;
        }
    }
    QCoreApplication::installTranslator(uiTranslator);
    uiTranslatorInstalled = true;
    QLocale::setDefault(QLocale(localeName));
    return true;
}

void UIControllerPrivate::loadSlideshowTranslator(const QString& localeName) {
    slideshowTranslator = new QVTranslator();
    if (slideshowTranslator->load(QStringLiteral("slideshow_") + localeName, QStringLiteral(":slideshow")))
        qDebug() << "Loaded" << localeName << "slideshow";
    QCoreApplication::installTranslator(slideshowTranslator);
    // The translator installed last is asked first, and the slideshow's
    // answers every "allcaps" text (with its source text when it has none):
    // the interface's table goes back in front of it, so that its own
    // all-capitals texts are shown.
    if (uiTranslatorInstalled) {
        QCoreApplication::removeTranslator(uiTranslator);
        QCoreApplication::installTranslator(uiTranslator);
    }
}

void UIControllerPrivate::registerExternalResources() {
    Game* game = gameForCode(currentGameCode());
    BaseProductSpecific* product = currentProductSpecific();
    if (game == nullptr || product == nullptr)
        return;
    std::string scrivelPath;
    {
        Vestrane::Lock::AutoLock lock(GameRegistry::instance()->mutex());
        scrivelPath = game->scrivelPath;
    }
    if (scrivelPath.empty())
        return;
    const QString folder = QFileInfo(QString::fromStdString(scrivelPath)).path();
    QFile file(folder + QLatin1Char('/') + product->externalResourceFile());
    if (!file.open(QIODevice::ReadOnly))
        return;
    std::unique_ptr<QByteArray> bytes(new QByteArray(file.readAll()));
    if (bytes->size() != file.size() || !isResourceImage(*bytes)) {
        writeLauncherLog("[UIController] Ignoring the unreadable resource file %s\n",
                         file.fileName().toUtf8().constData());
        return;
    }
    const bool registered = QResource::registerResource(reinterpret_cast<const uchar*>(bytes->constData()));
    if (registered)
        registeredImages().push_back(std::move(bytes));
    Vestrane::Lock::AutoLock lock(GameRegistry::instance()->mutex());
    game->externalResourcesRegistered = registered;
}

void UIControllerPrivate::decideApplicationMode() {
    if (s_applicationMode == ModeUnset)
        s_applicationMode = CommandLine::hasSwitch("install") ? ModeInstaller : ModeLauncher;
    switch (s_applicationMode) {
    case ModeLauncher: qDebug() << "Running as Launcher"; break;
    case ModeInstaller: qDebug() << "Running as Installer"; break;
    default: VESTRANE_ASSERT_AT(false, "!\"Unknown application mode.\"", "", __FILE__, __LINE__); break;
    }
    flow->setApplicationMode(s_applicationMode);
}

void UIControllerPrivate::makeConnections() {
    UIController* controller = owner;
    MainWindow* window = mainWindow;
    CORVANA_CHECKED_CONNECT(flow, &FlowController::relaunchNeeded, window, &MainWindow::onRelaunchNeeded);
    CORVANA_CHECKED_CONNECT(flow, &FlowController::corvanaIsReady, controller, &UIController::onCorvanaIsReady);
    CORVANA_CHECKED_CONNECT(flow, &FlowController::installSetupErrorOccurred, controller,
                            &UIController::onInstallSetupError);
    CORVANA_CHECKED_CONNECT(window, &MainWindow::userRequestedExit, controller, &UIController::onExitRequested);
    qRegisterMetaType<ConnectionInfo>("ConnectionInfo");
    CORVANA_CHECKED_CONNECT(flow, &FlowController::showConnectionInfo, window, &MainWindow::onConnectionInfo);
    CORVANA_CHECKED_CONNECT(window, &MainWindow::requestConnectionInfo, controller,
                            &UIController::onConnectionInfoRequested);
    CORVANA_CHECKED_CONNECT(window, &MainWindow::requestDownloaderPreferences, controller,
                            &UIController::onDownloaderPreferencesRequested);
    CORVANA_CHECKED_CONNECT(flow, &FlowController::downloaderPreferencesAcquired, window,
                            &MainWindow::onDownloaderPreferencesAcquired);
    CORVANA_CHECKED_CONNECT(window, &MainWindow::setDownloaderPreferences, controller,
                            &UIController::onDownloaderPreferencesSet);
    CORVANA_CHECKED_CONNECT(window, &MainWindow::requestResetGamePreferences, controller,
                            &UIController::onGamePreferencesResetRequested);
    CORVANA_CHECKED_CONNECT(flow, &FlowController::showUI, controller, &UIController::onShowUI);
    qRegisterMetaType<UpdateProgressData>("UpdateProgressData");
    CORVANA_CHECKED_CONNECT(flow, &FlowController::showPatchNotes, controller, &UIController::onShowPatchNotes);
    CORVANA_CHECKED_CONNECT(flow, &FlowController::gameUpdateProgressed, controller,
                            &UIController::onGameUpdateProgressed);
    CORVANA_CHECKED_CONNECT(flow, &FlowController::gameUninstallProgressed, controller,
                            &UIController::onGameUninstallProgressed);
    CORVANA_CHECKED_CONNECT(flow, &FlowController::gameIsPlayable, controller, &UIController::onGameIsPlayable);

    struct StateConnection {
        StateSignal entered;
        StateSlot slot;
    };
    const StateConnection states[] = {
        {&FlowController::enteredConfigAgentState, &UIController::onEnteredConfigAgentState},
        {&FlowController::enteredCheckInstalledState, &UIController::onEnteredCheckInstalledState},
        {&FlowController::enteredCheckAgentState, &UIController::onEnteredCheckAgentState},
        {&FlowController::enteredCheckCorvanaState, &UIController::onEnteredCheckCorvanaState},
        {&FlowController::enteredInstallWelcomeState, &UIController::onEnteredInstallWelcomeState},
        {&FlowController::enteredGetInstallBlobURLState, &UIController::onEnteredGetInstallBlobURLState},
        {&FlowController::enteredInstallOptionsState, &UIController::onEnteredInstallOptionsState},
        {&FlowController::enteredInstallingState, &UIController::onEnteredInstallingState},
        {&FlowController::enteredInstallCompleteState, &UIController::onEnteredInstallCompleteState},
        {&FlowController::enteredCancelingState, &UIController::onEnteredCancelingState},
        {&FlowController::enteredUpdatingInitState, &UIController::onEnteredUpdatingInitState},
        {&FlowController::enteredUpdatingState, &UIController::onEnteredUpdatingState},
        {&FlowController::enteredUpdateCompleteState, &UIController::onEnteredUpdateCompleteState},
        {&FlowController::enteredUpdateSkippedState, &UIController::onEnteredUpdateSkippedState},
        {&FlowController::enteredLaunchingState, &UIController::onEnteredLaunchingState},
        {&FlowController::enteredExitState, &UIController::onEnteredExitState},
        {&FlowController::enteredPlayWelcomeState, &UIController::onEnteredPlayWelcomeState},
        {&FlowController::enteredUninstallingState, &UIController::onEnteredUninstallingState},
    };
    for (const StateConnection& state : states)
        CORVANA_CHECKED_CONNECT(flow, state.entered, controller, state.slot);

    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<std::vector<std::string>>("std::vector<std::string>");
    CORVANA_CHECKED_CONNECT(flow, &FlowController::installSetupAcquired, controller,
                            &UIController::onInstallSetupAcquiredState);
    qRegisterMetaType<std::map<std::string, std::string>>("std::map<std::string, std::string>");
    CORVANA_CHECKED_CONNECT(flow, &FlowController::minSpecError, window, &MainWindow::onMinSpecError);
    CORVANA_CHECKED_CONNECT(flow, &FlowController::errorOccurred, controller, &UIController::onErrorOccurred);
    CORVANA_CHECKED_CONNECT(flow, &FlowController::fatalErrorOccurred, controller,
                            &UIController::onFatalErrorOccurred);
}

// ---- the controller ----

UIController::UIController() : QObject(nullptr), d(new UIControllerPrivate(this)) {
    d->construct(nullptr);
    d->flow->start();
}

UIController::UIController(BackendInterface* backend) : QObject(nullptr), d(new UIControllerPrivate(this)) {
    d->construct(backend);
    d->flow->start();
}

UIController::~UIController() {
    Sound::shutdown();
    // The flow's threads end before anything they could signal goes.
    d->flow->onFSMExit();
    delete d->flow;
    d->flow = nullptr;
    // The event loop has ended: what would be scheduled for deletion goes
    // at once (the current screen with the main window, its parent).
    delete d->currentPrompt.data();
    delete d->splash;
    CorvanaCommon::setUnopenedLinkHandler(nullptr);
    if (mainWindow() == d->mainWindow)
        setMainWindow(nullptr);
    delete d->mainWindow;
    d->currentScreen = nullptr;
    // What the screens scheduled for deletion as they went (their update
    // views, slideshows and prompts) goes now too: no event loop runs again
    // to delete it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::removeTranslator(d->slideshowTranslator);
    QCoreApplication::removeTranslator(d->uiTranslator);
    delete d->slideshowTranslator;
    delete d->uiTranslator;
    delete d;
}

ApplicationMode UIController::applicationMode() { return s_applicationMode; }

FlowController* UIController::flowController() const { return d->flow; }
Screen* UIController::currentScreen() const { return d->currentScreen; }
Prompt* UIController::currentPrompt() const { return d->currentPrompt.data(); }
Splash* UIController::splash() const { return d->splash; }
bool UIController::fatalErrorShown() const { return d->fatalErrorShown; }
MainWindow* UIController::GetMainWindow() { return d->mainWindow; }

void UIController::setScreen(Screen* screen) {
    if (Screen* previous = d->currentScreen) {
        // A replaced screen hears nothing more: queued flow signals would
        // still reach it until it is deleted.
        QObject::disconnect(d->flow, nullptr, previous, nullptr);
        QObject::disconnect(this, nullptr, previous, nullptr);
        QObject::disconnect(previous, nullptr, this, nullptr);
        previous->hide();
        previous->deleteLater();
    }
    // A screen goes by its class's name, in the log and for lookups.
    if (screen->objectName().isEmpty())
        screen->setObjectName(QLatin1String(screen->metaObject()->className()));
    screen->setParent(d->mainWindow);
    d->currentScreen = screen;
    CORVANA_CHECKED_CONNECT(screen, &Screen::exitApproved, this, &UIController::onExitApproved);
    d->mainWindow->showScreen(screen);
    d->mainWindow->showLogo();
    writeLauncherLog("[UIController] Opening Screen [%s]\n", screen->objectName().toUtf8().constData());
}

// ---- slots ----

void UIController::onShowUI() {
    d->mainWindow->show();
    d->splash->hide();
}

void UIController::onShowSplash() {
    if (!d->mainWindow->isVisible())
        d->splash->show();
}

void UIController::onErrorOccurred(const QString& text) {
    writeLauncherLog("[UIController] Error occurred %s...\n", text.toUtf8().constData());
    d->mainWindow->show();
    d->splash->hide();
    if (Prompt* previous = d->currentPrompt.data()) {
        previous->done(QDialog::Accepted);
        previous->deleteLater();
    }
    // Held by a guarded pointer: a later error deletes it while its exec()
    // may still be on the stack.
    QPointer<Prompt> prompt = new Prompt(text, Prompt::Ok);
    d->currentPrompt = prompt;
    prompt->exec();
}

void UIController::tellUnopenedLink(const QString& url) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    if (QThread::currentThread() != application->thread()) {
        QMetaObject::invokeMethod(application, [url] { tellUnopenedLink(url); }, Qt::QueuedConnection);
        return;
    }
    Prompt prompt(tr("The link could not be opened.  Please open this address in your web browser:\n%1").arg(url),
                  Prompt::Ok);
    QLabel* text = prompt.textLabel();
    text->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    prompt.exec();
}

void UIController::onFatalErrorOccurred(const QString& text) {
    d->fatalErrorShown = true;
    onErrorOccurred(text);
    d->flow->requestExit();
}

void UIController::onGameLaunchFailed(const QString&) {
    if (Prompt* prompt = d->currentPrompt.data())
        prompt->hide();
    d->splash->hide();
    d->mainWindow->hide();
    Prompt prompt(tr("Failed to launch the game."), Prompt::Yes);
    prompt.exec();
}

void UIController::onGameLaunched() { emit gameLaunched(); }
void UIController::onShowPatchNotes(const QString& currentVersion) { emit showPatchNotes(currentVersion); }
void UIController::onGameUpdateProgressed(const UpdateProgressData& progress) { emit gameUpdateProgressed(progress); }
void UIController::onGameUninstallProgressed(int progress) { emit gameUninstallProgressed(progress); }
void UIController::onGameIsPlayable(bool playable) { emit gameIsPlayable(playable); }
void UIController::onInstallSetupError() { emit installSetupErrorOccurred(); }

void UIController::onInstallLanguagesSelected(std::vector<std::string>& languages) {
    d->flow->submitInstallLanguages(languages);
}

void UIController::onInstallTicketSubmitted(InstallTicket* ticket) {
    // The slot owns the ticket.
    std::unique_ptr<InstallTicket> owned(ticket);
    if (!owned)
        return;
    Game game;
    GameRegistry* registry = GameRegistry::instance();
    registry->copyOf(registry->currentGame(), &game);
    const std::map<std::string, std::string> map = installTicketMap(*owned, game);
    writeLauncherLog("[UIController] Submitting Install Ticket with \n\tGame[%s]\n\tTarget Dir[%s]\n\tTarget Language[%s]\n",
                     map.at("game").c_str(), map.at("target_dir").c_str(), map.at("target_language").c_str());
    d->flow->submitInstallTicket(map);
}

void UIController::onInstallFolderUpdated(std::string folder) { d->flow->updateInstallFolder(folder); }
void UIController::onInstallRequested() { d->flow->requestInstall(); }

void UIController::onPlayRequested() {
    // The check blocks this thread until the rules are fetched and judged.
    SystemStatusRequest request;
    request.game = gameForCode(currentGameCode());
    DriverCheck::CheckSystemStatus(&request);
    if (!request.result.needsWarning || DriverCheck::ShowWarning(request.result, request.game))
        d->flow->requestPlay();
    else
        d->flow->requestExit();
}

void UIController::onUninstallRequested() { d->flow->requestUninstall(); }
void UIController::onCancelInstallRequested() { d->flow->requestCancelInstall(); }

void UIController::onExitRequested() {
    if (d->currentScreen != nullptr)
        d->currentScreen->requestExit();
    else
        d->flow->requestExit();
}

void UIController::onExitApproved() { d->flow->requestExit(); }
void UIController::onCorvanaIsReady() { d->flow->notifyLauncherReady(); }
void UIController::onCommitDataRequest(QSessionManager&) { d->mainWindow->setSessionEnding(true); }

void UIController::onStartTestExecution(ApplicationMode mode) {
    d->flow->setApplicationMode(mode);
    d->flow->start();
}

void UIController::onConnectionInfoRequested() { d->flow->requestConnectionInfo(); }
void UIController::onDownloaderPreferencesRequested() { d->flow->requestDownloaderPreferences(); }

void UIController::onDownloaderPreferencesSet(bool peerToPeer, bool ignoreSpeedTest, bool backFillWhilePlaying,
                                              bool backFillAfterQuitting) {
    d->flow->setDownloaderPreferences(peerToPeer, ignoreSpeedTest, backFillWhilePlaying, backFillAfterQuitting);
}

void UIController::onGamePreferencesResetRequested() { d->flow->resetGamePreferences(); }
void UIController::onEnableMenuBar() { d->mainWindow->enableMenuActions(); }

// ---- states without the progress screen ----

void UIController::onEnteredConfigAgentState() {
    QTimer::singleShot(1000, this, &UIController::onShowSplash);
    d->flow->configureAgent();
}

void UIController::onEnteredCheckInstalledState() { d->flow->checkInstalled(); }
void UIController::onEnteredGetInstallBlobURLState() { d->flow->requestInstallBlobURL(); }

void UIController::onEnteredInstallWelcomeState() {
    d->mainWindow->show();
    d->splash->hide();
    InstallScreen* screen = new InstallScreen();
    CORVANA_CHECKED_CONNECT(screen, &InstallScreen::userRequestedInstall, this, &UIController::onInstallRequested);
    CORVANA_CHECKED_CONNECT(screen, &InstallScreen::userRequestedExit, this, &UIController::onExitRequested);
    CORVANA_CHECKED_CONNECT(this, &UIController::installSetupErrorOccurred, screen, &InstallScreen::onInstallSetupError);
    setScreen(screen);
    d->mainWindow->hideLogoUnlessSkipped();
    Sound::playOnce(":Startup.wav", 100);
}

void UIController::onEnteredInstallOptionsState() {
    d->flow->requestInstallSetup();
    Sound::playOnce(":Eula.wav", 100);
}

void UIController::onInstallSetupAcquiredState() {
    OptionsScreen* screen = new OptionsScreen();
    const Qt::ConnectionType unique = Qt::UniqueConnection;
    CORVANA_CHECKED_CONNECT(screen, &OptionsScreen::installTicketSubmitted, this,
                            &UIController::onInstallTicketSubmitted, unique);
    CORVANA_CHECKED_CONNECT(screen, &OptionsScreen::installFolderUpdated, this, &UIController::onInstallFolderUpdated,
                            unique);
    CORVANA_CHECKED_CONNECT(screen, &OptionsScreen::installLanguagesSelected, this,
                            &UIController::onInstallLanguagesSelected, unique);
    CORVANA_CHECKED_CONNECT(d->flow, &FlowController::installTicketFailed, screen, &OptionsScreen::onInstallTicketFailed,
                            unique);
    CORVANA_CHECKED_CONNECT(d->flow, &FlowController::installModifyHasWarning, screen,
                            &OptionsScreen::onInstallModifyHasWarning, unique);
    CORVANA_CHECKED_CONNECT(d->flow, &FlowController::installModifyHasError, screen,
                            &OptionsScreen::onInstallModifyHasError, unique);
    CORVANA_CHECKED_CONNECT(screen, &OptionsScreen::userRequestedExit, this, &UIController::onExitRequested, unique);
    setScreen(screen);
}

void UIController::onEnteredPlayWelcomeState() {
    ReinstallScreen* screen = new ReinstallScreen();
    CORVANA_CHECKED_CONNECT(screen, &ReinstallScreen::userRequestedInstall, this, &UIController::onInstallRequested);
    CORVANA_CHECKED_CONNECT(screen, &ReinstallScreen::userRequestedPlay, this, &UIController::onPlayRequested);
    CORVANA_CHECKED_CONNECT(screen, &ReinstallScreen::userRequestedUninstall, this, &UIController::onUninstallRequested);
    CORVANA_CHECKED_CONNECT(screen, &ReinstallScreen::userRequestedExit, this, &UIController::onExitRequested);
    setScreen(screen);
}

void UIController::onEnteredExitState() {}
void UIController::onEnteredUninstallingState() {}

} // namespace Corvana
