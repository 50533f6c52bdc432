#include "Launcher.h"

#include <cstring>
#include <string>

#include <QIcon>
#include <QProcess>
#include <QSessionManager>
#include <QThread>

#include "CorvanaCommon.h"
#include "CorvanaCommonWidgets.h"
#include "Game.h"
#include "MainWindow.h"
#include "ProductSpecific.h"
#include "Prompt.h"
#include "QtSingleApplication.h"
#include "UIController.h"
#include "system/debug/Assert.h"
#include "system/file/File.h"
#include "system/log/Log.h"
#include "system/process/ProcessInfo.h"

namespace Corvana {

const char kApplicationId[] = "com.vestrane.Client";
const char kActivateMessage[] = "activateMainWidget";

namespace {

constexpr int kLauncherLogClass = 4;
constexpr int kPathSize = 260;
const char kWebKitVersion[] = "2.0.2";

void writeLog(const char* format, const char* text) {
    Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(), format, text);
}

} // namespace

void relaunchAsNewInstance(const QStringList& arguments) {
    if (auto* application = qobject_cast<QtSingleApplication*>(QCoreApplication::instance()))
        application->releaseName();
    const char* client = CorvanaCommon::clientExecutablePath();
    writeLog("Relaunch %s\n", client);
    if (QProcess::startDetached(QString::fromUtf8(client), arguments))
        return;
    writeLog("[Launcher] The new launcher could not be started: %s\n", client);
    Prompt prompt(QCoreApplication::translate("Corvana::UIController",
                                              "The launcher could not be restarted. Please start it again."),
                  Prompt::Ok);
    prompt.exec();
}

void fillCrashConfig(Vestrane::Debug::CrashConfig* config, const char* executablePath, const char* serviceFolder) {
    const char* name = executablePath != nullptr ? executablePath : "";
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    Vestrane::Debug::InitCrashConfig(config, name, Vestrane::Debug::MakeProjectId(14, 3), 888);
    // The reporter is the service's: the one lookup of it.
    char agentFolder[kPathSize];
    if (serviceFolder == nullptr ||
        !CorvanaCommon::joinPath(agentFolder, sizeof agentFolder, serviceFolder, "Agent"))
        return;
    int count = 0;
    const char* const* names = CorvanaCommon::errorReporterNames(&count);
    for (int i = 0; i < count; ++i) {
        char candidate[kPathSize];
        if (CorvanaCommon::joinPath(candidate, sizeof candidate, agentFolder, names[i]) &&
            Vestrane::File::Exists(candidate) != 0) {
            std::strncpy(config->reporterPath, candidate, sizeof config->reporterPath - 1);
            config->reporterPath[sizeof config->reporterPath - 1] = '\0';
            return;
        }
    }
}

bool initWorkingDirectory() {
    char folder[kPathSize];
    return Vestrane::Process::GetExecutableDirectory(folder, sizeof folder) &&
           Vestrane::File::SetWorkingDirectory(folder);
}

bool installCrashHandler() {
    char path[4096];
    if (!Vestrane::Process::GetExecutablePath(path, sizeof path))
        path[0] = '\0';
    static Vestrane::Debug::CrashConfig config;
    fillCrashConfig(&config, path, CorvanaCommon::serviceFolder());
    return Vestrane::Debug::InstallCrashHandler(config);
}

int runApplication(int argc, char** argv) {
    initWorkingDirectory();
    installCrashHandler();
    CorvanaCommon::installUnknownProductMessageBox();

    QtSingleApplication application(QString::fromLatin1(kApplicationId), argc, argv);

    std::string commandLine;
    for (int i = 0; i < argc; ++i) {
        commandLine += ' ';
        commandLine += argv[i];
    }
    writeLog("Starting %s\n", commandLine.c_str());
    writeLog("Using QT Webkit Version %s\n", kWebKitVersion);

    if (application.isRunning()) {
        // The running one may be on its way out: ask again a few times.
        bool running = true;
        for (int i = 0; i < kRunningRechecks && running; ++i) {
            QThread::msleep(kRunningRecheckMs);
            running = application.isRunning();
        }
        if (running) {
            writeLog("%s", "Another instance is already running.  Shutting down...\n");
            // Any process may bring a window to the front here: nothing to allow.
            if (!application.sendMessage(QString::fromLatin1(kActivateMessage), kHandOverTimeoutMs))
                writeLog("%s", "[Launcher] The running instance did not take the hand-over.\n");
            return 0;
        }
    }
    if (!application.isListening())
        writeLog("[Launcher] The single-instance name could not be claimed: %s\n",
                 application.serverName().toUtf8().constData());

    int result = 0;
    {
        UIController controller;
        MainWindow* window = controller.GetMainWindow();
        CorvanaCommon::setPreventPinning(static_cast<quintptr>(window->winId()), true);
        if (BaseProductSpecific* product = currentProductSpecific())
            QApplication::setWindowIcon(QIcon(product->productImage()));
        // Each hand-over raises the window once: the application does it
        // as it takes the message.
        application.setActivationWindow(window, true);
        bool ret = static_cast<bool>(QObject::connect(&application, &QtSingleApplication::messageReceived, &application,
                                                 [](const QString& message) {
                                                     writeLog("[Launcher] Another start handed over: %s\n",
                                                              message.toUtf8().constData());
                                                 }));
        VESTRANE_ASSERT_AT(ret, "ret", "", __FILE__, __LINE__);
        ret = static_cast<bool>(QObject::connect(&application, &QGuiApplication::commitDataRequest, &controller,
                                                 &UIController::onCommitDataRequest, Qt::DirectConnection));
        VESTRANE_ASSERT_AT(ret, "ret", "", __FILE__, __LINE__);
        MainWindow::Relauncher previous = MainWindow::setRelauncher(&relaunchAsNewInstance);

        result = QApplication::exec();
        // A run that ended on a fatal error is not a success.
        if (result == 0 && controller.fatalErrorShown())
            result = 1;
        MainWindow::setRelauncher(previous);
    }
    return result;
}

} // namespace Corvana
