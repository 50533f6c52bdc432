// The installed program "Vestrane Launcher.exe" under the offscreen
// platform: laid out in "Ornhall/Client" of a temporary common data folder
// beside the stand-in agent and error reporter in "Ornhall/Agent", with the
// product's web hosts on a loopback server. Start-up lines, a run from start
// to exit, the single-instance hand-over, a stale socket, and a crash.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include "StandInAgent.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

namespace {

const char kGameArgument[] = "--game=Ashgrave_enUS";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Where a run's screenshots go: a folder of the run's own, under the test's
// name with the pid. A run that passes leaves it as the test's folder
// (replacing the last one's); a failing one keeps it apart, under a name
// with the time, with the launcher's and the agent's logs, so the rerun
// that follows does not write over what it saw.
std::string s_runArtefacts;

std::string testName() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "test";
    for (char& c : name)
        c = c == '/' ? '-' : c;
    return name;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class InstalledLauncher : public ::testing::Test {
protected:
    void SetUp() override {
        client = data / "Ornhall/Client";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(client)));
        program = client + "/Vestrane Launcher.exe";
        ASSERT_TRUE(QFile::copy(QStringLiteral(LAUNCHER_PROGRAM), QString::fromStdString(program)));
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANA_EXTERNAL_RESOURCES),
                                QString::fromStdString(client + "/external_resources.rcc")));
        logPath = client + "/Logs/Vestrane Launcher.log";
        s_runArtefacts = std::string(LAUNCHER_TEST_ARTEFACTS) + "/" + testName() + ".run-" + std::to_string(getpid());
        recordPath = data / "reporter.record";
        runtime = data / "runtime";
        ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
    }

    void startAgent(const std::string& scenario) {
        agent.reset(new Vestrane::Test::StandInAgent(data.path(), scenario));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ERROR_REPORTER_PROGRAM),
                                QString::fromStdString(agent->Directory() + "/ErrorReporter.exe")));
        ASSERT_TRUE(agent->Start());
    }

    void TearDown() override {
        for (QProcess* process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
            delete process;
        }
        if (agent)
            agent->Stop();
        keepArtefacts();
    }

    void keepArtefacts() {
        QDir run(QString::fromStdString(s_runArtefacts));
        if (!run.exists() && !HasFailure())
            return;
        QDir().mkpath(run.path());
        const std::string test = std::string(LAUNCHER_TEST_ARTEFACTS) + "/" + testName();
        if (HasFailure()) {
            const std::string files[] = {logPath, client + "/Logs/engine.log", client + "/agentclient.log",
                                         data / "Ornhall/Agent/Agent.log", data / "Ornhall/Agent/Agent.requests"};
            for (const std::string& file : files) {
                if (QFile::exists(QString::fromStdString(file)))
                    QFile::copy(QString::fromStdString(file), run.filePath(QFileInfo(QString::fromStdString(file)).fileName()));
            }
            const QString failed = QString::fromStdString(test) + QStringLiteral(".failed-") +
                                   QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) +
                                   QStringLiteral("-") + QString::number(getpid());
            QDir().rename(run.path(), failed);
            std::cerr << "The failed run's screenshots and logs are in " << failed.toStdString() << "\n";
            return;
        }
        QDir(QString::fromStdString(test)).removeRecursively();
        QDir().rename(run.path(), QString::fromStdString(test));
    }

    // With `temporaryFolder` the program has no runtime folder and that as
    // its temporary folder.
    QProcess* launch(const QStringList& arguments = {kGameArgument}, const std::string& temporaryFolder = "") {
        QProcess* process = new QProcess;
        processes.push_back(process);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString host = QStringLiteral("127.0.0.1:%1").arg(web.Port());
        if (display.isEmpty()) {
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        } else {
            environment.insert("QT_QPA_PLATFORM", "xcb");
            environment.insert("DISPLAY", display);
        }
        environment.insert("VESTRANE_COMMON_APPDATA", QString::fromStdString(data.path()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(data / "config"));
        if (temporaryFolder.empty()) {
            environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
        } else {
            environment.remove("XDG_RUNTIME_DIR");
            environment.insert("TMPDIR", QString::fromStdString(temporaryFolder));
        }
        environment.insert("VESTRANE_PRODUCT_HOST", host);
        environment.insert("VESTRANE_VERSION_HOST", host);
        environment.insert("VESTRANE_SUPPORT_HOST", host);
        environment.insert("VESTRANE_ERROR_REPORTER_RECORD", QString::fromStdString(recordPath));
        environment.insert("no_proxy", "127.0.0.1");
        environment.insert("NO_PROXY", "127.0.0.1");
        environment.insert("LC_ALL", "C.UTF-8");
        // Our crash handler, not the sanitizers', answers a fault.
        const QString sanitizer = QStringLiteral(
            "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1:"
            "detect_leaks=0:report_signal_unsafe=0");
        environment.insert("ASAN_OPTIONS", sanitizer);
        environment.insert("TSAN_OPTIONS", sanitizer);
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(QString::fromStdString(data.path()));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QString::fromStdString(program), arguments);
        EXPECT_TRUE(process->waitForStarted(20000));
        return process;
    }

    // Waits for the end of the process; its exit code, or -1 for a signal
    // or a hang.
    int exitCodeOf(QProcess* process, int timeoutMs = 120000) {
        if (!process->waitForFinished(timeoutMs)) {
            ADD_FAILURE() << "the launcher did not end in time";
            return -1;
        }
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }

    std::string log() { return readFile(logPath); }
    bool logHas(const std::string& part, int count = 1) { return countOf(log(), part) >= count; }

    Vestrane::Test::TemporaryFolder data{"installed"};
    Vestrane::Test::LoopbackHttpServer web;
    std::unique_ptr<Vestrane::Test::StandInAgent> agent;
    std::vector<QProcess*> processes;
    QString display;  // an X display to show the launcher on, else offscreen
    std::string client;
    std::string program;
    std::string logPath;
    std::string recordPath;
    std::string runtime;
};

TEST_F(InstalledLauncher, RunsFromStartToExitWhenTheGameIsUpToDate) {
    startAgent("game Ashgrave_enUS installed version=12345\npoll_steps 0\n");
    QProcess* launcher = launch();
    EXPECT_EQ(exitCodeOf(launcher), 0);
    const std::string text = log();
    EXPECT_NE(text.find("Starting  " + program + " --game=Ashgrave_enUS\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Using QT Webkit Version 2.0.2\n"), std::string::npos) << text;
    EXPECT_LT(text.find("Starting  "), text.find("Using QT Webkit Version"));
    bool launched = false;
    for (const Vestrane::Test::AgentRequestRecord& request : agent->Requests())
        launched = launched || (request.method == "POST" && request.path == "/gamesession");
    EXPECT_TRUE(launched);
}

TEST_F(InstalledLauncher, ASecondStartHandsOverAndAStaleSocketDoesNotBlock) {
    startAgent("game Ashgrave_enUS\n");
    QProcess* first = launch();
    ASSERT_TRUE(waitFor([this] { return logHas("[UIController] Opening Screen"); })) << log();

    QElapsedTimer waited;
    waited.start();
    QProcess* second = launch();
    EXPECT_EQ(exitCodeOf(second), 0);
    EXPECT_GE(waited.elapsed(), 2500);
    ASSERT_TRUE(waitFor([this] { return logHas("[Launcher] Another start handed over: activateMainWidget"); }));
    const std::string text = log();
    EXPECT_EQ(countOf(text, "Another instance is already running.  Shutting down...\n"), 1) << text;
    EXPECT_EQ(countOf(text, "[Launcher] Another start handed over: activateMainWidget\n"), 1) << text;
    EXPECT_EQ(first->state(), QProcess::Running);

    // The first one dies without closing its socket: the next start takes
    // the name at once.
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    first->waitForFinished(10000);
    QDir sockets(QString::fromStdString(runtime));
    EXPECT_FALSE(sockets.entryList({QStringLiteral("com.vestrane.Client-*")}, QDir::System).isEmpty())
        << "the killed instance leaves its socket behind";
    QProcess* third = launch();
    ASSERT_TRUE(waitFor([this] { return logHas("[UIController] Opening Screen", 2); })) << log();
    EXPECT_EQ(countOf(log(), "Another instance is already running."), 1);
    EXPECT_EQ(countOf(log(), "[Launcher] The single-instance name could not be claimed"), 0) << log();
    EXPECT_EQ(third->state(), QProcess::Running);
}

// Without a runtime folder the name lives in the temporary folder, where
// another user could take it first: a socket answered by another user's
// process is not this user's launcher, and the start goes on.
TEST_F(InstalledLauncher, ANameTakenByAnotherUserDoesNotStopTheStart) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    startAgent("game Ashgrave_enUS\n");
    const std::string shared = data / "tmp";
    ASSERT_EQ(0, chmod(data.path().c_str(), 0755));
    ASSERT_EQ(0, mkdir(shared.c_str(), 01777));
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    const std::string name = shared + "/com.vestrane.Client-" + std::to_string(geteuid());

    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t squatter = fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        // Another user listening on this user's name, answering nobody.
        close(ready[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0)
            _exit(3);
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
            _exit(4);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(1, read(ready[0], &byte, 1)) << "the other user's socket could not be made";
    close(ready[0]);

    QProcess* launcher = launch({kGameArgument}, shared);
    const bool shown = waitFor([this] { return logHas("[UIController] Opening Screen"); });
    ::kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
    EXPECT_TRUE(shown) << log();
    EXPECT_EQ(countOf(log(), "Another instance is already running."), 0) << log();
    EXPECT_EQ(countOf(log(), "[Launcher] The single-instance name could not be claimed"), 0) << log();
    EXPECT_EQ(launcher->state(), QProcess::Running);
}

TEST_F(InstalledLauncher, AFaultIsReportedAndTheReporterGetsTheReport) {
    startAgent("game Ashgrave_enUS\n");
    QProcess* launcher = launch();
    ASSERT_TRUE(waitFor([this] { return logHas("[UIController] Opening Screen"); })) << log();
    ::kill(static_cast<pid_t>(launcher->processId()), SIGSEGV);
    EXPECT_EQ(exitCodeOf(launcher), 1);

    QDir errors(QString::fromStdString(client + "/Errors"));
    const QStringList reports = errors.entryList({QStringLiteral("* Crash.txt")}, QDir::Files);
    ASSERT_EQ(reports.size(), 1) << errors.entryList().join(' ').toStdString();
    EXPECT_EQ(errors.entryList({QStringLiteral("* Crash.dmp")}, QDir::Files).size(), 1);
    const std::string report = readFile(errors.filePath(reports.first()).toStdString());
    EXPECT_NE(report.find("Vestrane Launcher.exe:  (build 888)"), std::string::npos);
    EXPECT_NE(report.find("Project: 19140301"), std::string::npos);
    EXPECT_NE(report.find("Build: 888"), std::string::npos);
    ASSERT_TRUE(waitFor([this] { return QFile::exists(QString::fromStdString(recordPath)); }, 20000));
    const std::string record = readFile(recordPath);
    EXPECT_NE(record.find("arguments 1\n" + errors.filePath(reports.first()).toStdString() + "\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find("report found"), std::string::npos) << record;
}

} // namespace

namespace {

// Runs `program` on `display` with `arguments`: its output, trimmed. `ok`
// tells whether it ended with 0; `error` gets what it wrote on stderr (an X
// error behind a refused click, say).
QString runOn(const QString& display, const QString& program, const QStringList& arguments, bool* ok = nullptr,
              std::string* error = nullptr) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    const bool done = process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
                      process.exitCode() == 0;
    if (ok != nullptr)
        *ok = done;
    if (error != nullptr) {
        *error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed().toStdString();
        if (!done && process.state() != QProcess::NotRunning)
            *error += " (it did not end within 20 s)";
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// An X server of the test's own (Xvfb) on a display it picks and confirms
// itself, without a window manager or with openbox.
class XServer {
public:
    ~XServer() {
        for (QProcess* process : {&m_windowManager, &m_process}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000)) {
                    process->kill();
                    process->waitForFinished(5000);
                }
            }
        }
    }

    // False with `error` saying why when none could be started.
    bool start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            error = "No X server can be started here: the test needs Xvfb and xdotool "
                    "(the packages xvfb and xdotool, which build.sh installs)";
            return false;
        }
        // With -displayfd the server takes the first display number that no
        // other server holds (its lock file and sockets) and writes it on
        // that descriptor once it listens there: a number nobody else owns.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                  QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                  QStringLiteral("tcp")});
        if (!m_process.waitForStarted(10000)) {
            error = "No X server could be started: Xvfb did not start";
            return false;
        }
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        while (!said.contains('\n') && m_process.state() == QProcess::Running && waited.elapsed() < 30000) {
            m_process.waitForReadyRead(200);
            said += m_process.readAllStandardOutput();
        }
        bool number = false;
        const int display = QString::fromLatin1(said).trimmed().toInt(&number);
        if (!said.contains('\n') || !number || m_process.state() != QProcess::Running) {
            m_process.waitForFinished(2000);
            error = "No X server could be started: Xvfb gave no display (" + said.toStdString() + "): " +
                    m_process.readAllStandardError().toStdString();
            return false;
        }
        m_display = QStringLiteral(":%1").arg(display);
        return true;
    }

    // Starts openbox on the display, its files under `home`, and waits until
    // it manages the screen.
    bool startWindowManager(const std::string& home) {
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            error = "the test needs openbox (the package openbox, which build.sh installs)";
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        environment.insert("HOME", QString::fromStdString(home));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/config"));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString(home + "/cache"));
        environment.insert("XDG_DATA_HOME", QString::fromStdString(home + "/data"));
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_windowManager.waitForStarted(10000)) {
            error = "openbox did not start";
            return false;
        }
        const bool managing = waitFor([&] {
            return m_windowManager.state() != QProcess::Running ||
                   runOn(m_display, QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                       .contains(QLatin1String("window id"));
        }, 20000);
        if (!managing || m_windowManager.state() != QProcess::Running) {
            m_windowManager.waitForFinished(2000);
            error = "openbox did not take the screen: " + m_windowManager.readAll().toStdString();
            return false;
        }
        return true;
    }

    const QString& display() const { return m_display; }
    std::string error;

private:
    QProcess m_process;
    QProcess m_windowManager;
    QString m_display;
};

// Runs xdotool on `display` with `arguments`; its output, trimmed.
QString xdotool(const QString& display, const QStringList& arguments, bool* ok = nullptr, std::string* error = nullptr) {
    return runOn(display, QStringLiteral("xdotool"), arguments, ok, error);
}

// The launcher's main window (820 x 650) among the visible windows of `pid`,
// or empty.
QString mainWindowOf(const QString& display, qint64 pid) {
    const QStringList windows = xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--pid"), QString::number(pid)})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& window : windows) {
        const QString geometry = xdotool(display, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        if (geometry.contains(QStringLiteral("WIDTH=820")) && geometry.contains(QStringLiteral("HEIGHT=650")))
            return window;
    }
    return QString();
}

// A left click at (x, y) of `window`.
void clickAt(const QString& display, const QString& window, int x, int y) {
    bool ok = false;
    std::string error;
    xdotool(display, {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
                      QString::number(y), QStringLiteral("click"), QStringLiteral("1")},
            &ok, &error);
    EXPECT_TRUE(ok) << "click at " << x << "," << y << " of window " << window.toStdString() << ": " << error;
}

// Saves the display as <name>.png among the run's artefacts.
void screenshot(const QString& display, const char* name) {
    QDir().mkpath(QString::fromStdString(s_runArtefacts));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(X_SCREENSHOT_PROGRAM),
                  {QString::fromStdString(s_runArtefacts) + QStringLiteral("/%1.png").arg(QLatin1String(name))});
    const bool finished = process.waitForFinished(20000);
    EXPECT_TRUE(finished && process.exitCode() == 0)
        << "screenshot " << name << ": " << process.readAll().toStdString();
}

// Where the screens' controls stand in the main window (the screen holder
// lies at 10,163): what a person clicks.
constexpr int kInstallX = 410, kInstallY = 446;    // the first screen's Install
constexpr int kLicenceX = 407, kLicenceY = 376;    // the licence's page
constexpr int kAgreeX = 683, kAgreeY = 533;        // Agree below it
constexpr int kPlayX = 660, kPlayY = 499;          // the progress screen's Play
constexpr int kPromptOkX = 278, kPromptOkY = 312;  // a prompt's single button
constexpr int kCloseX = 777, kCloseY = 98;         // the window's close button

} // namespace

// The installed program in a real X server (Xvfb, no window manager),
// driven with xdotool as a person would: Install on the first screen, the
// licence scrolled to its end with the wheel, Agree, the install to its end,
// the close button (which stops the agent); then a second start, which meets
// a fresh agent with the game still installed, and Play; then a start while
// the game runs. Each step is asserted by the screen the launcher opens and
// what it asks of the agent, and leaves a screenshot in
// tests/artefacts/real-window.
TEST_F(InstalledLauncher, InARealWindowFromTheFirstScreenToPlayThenASecondStart) {
    XServer server;
    if (!server.start())
        GTEST_SKIP() << server.error;
    display = server.display();
    startAgent("poll_steps 4\n");
    auto asked = [this](const char* method, const char* path) {
        int count = 0;
        for (const Vestrane::Test::AgentRequestRecord& request : agent->Requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    };

    QProcess* launcher = launch();
    // Each screen opens with the flow's state that shows it.
    auto opened = [this](const char* state, int screens) {
        return waitFor([=] {
            return logHas(std::string("newState: ") + state + "\n") && logHas("[UIController] Opening Screen", screens);
        });
    };
    ASSERT_TRUE(opened("InstallWelcome", 1)) << log();
    QString window;
    ASSERT_TRUE(waitFor([&] { return !(window = mainWindowOf(display, launcher->processId())).isEmpty(); }, 20000));
    screenshot(display, "1-first-screen");

    // A click on a window the X server has only just mapped may come before
    // the program takes input: clicked again until the next screen opens.
    ASSERT_TRUE(waitFor([&] {
        if (!logHas("newState: InstallOptions\n"))
            clickAt(display, window, kInstallX, kInstallY);
        return waitFor([this] { return logHas("newState: InstallOptions\n"); }, 1500);
    })) << log();
    ASSERT_TRUE(opened("InstallOptions", 2)) << log();
    QThread::msleep(500);
    screenshot(display, "2-licence");

    // Agree waits for the end of the licence: a click before it does nothing.
    clickAt(display, window, kAgreeX, kAgreeY);
    QThread::msleep(500);
    EXPECT_FALSE(logHas("Submitting Install Ticket")) << log();
    bool wheeled = false;
    std::string error;
    xdotool(display, {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(kLicenceX),
                      QString::number(kLicenceY), QStringLiteral("click"), QStringLiteral("--repeat"),
                      QStringLiteral("60"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("5")},
            &wheeled, &error);
    ASSERT_TRUE(wheeled) << error;
    QThread::msleep(500);
    screenshot(display, "3-licence-read");
    ASSERT_TRUE(waitFor([&] {
        clickAt(display, window, kAgreeX, kAgreeY);
        return logHas("Submitting Install Ticket");
    }, 20000)) << log();
    ASSERT_TRUE(opened("Installing", 3)) << log();
    QThread::msleep(500);
    screenshot(display, "4-installing");

    // The install runs to its end; then the window's close button ends the
    // launcher, which asks the agent to stop.
    ASSERT_TRUE(waitFor([this] { return logHas("newState: InstallComplete\n"); })) << log();
    QThread::msleep(500);
    screenshot(display, "5-install-complete");
    ASSERT_TRUE(waitFor([&] {
        if (!logHas("newState: Exit\n"))
            clickAt(display, window, kCloseX, kCloseY);
        return waitFor([this] { return logHas("newState: Exit\n"); }, 1500);
    }, 20000)) << log();
    EXPECT_EQ(exitCodeOf(launcher), 0);
    EXPECT_GE(asked("POST", "/install"), 1);
    EXPECT_EQ(asked("DELETE", "/agent"), 1);
    const int firstAgent = agent->Pid();
    ASSERT_TRUE(waitFor([this] { return !agent->Alive(); })) << "the agent stops when asked";

    // A start after the close meets a fresh agent, which it starts itself:
    // the game is still installed, and Play is offered.
    launcher = launch();
    ASSERT_TRUE(waitFor([&] { return agent->Pid() > 0 && agent->Pid() != firstAgent; }));
    ASSERT_TRUE(waitFor([this] { return logHas("OnAction install found\n"); })) << log();
    EXPECT_TRUE(logHas("OnAction install not found\n", 1) && !logHas("OnAction install not found\n", 2)) << log();
    ASSERT_TRUE(waitFor([&] { return !(window = mainWindowOf(display, launcher->processId())).isEmpty(); }, 20000));
    QThread::msleep(500);
    screenshot(display, "6-start-after-close");
    ASSERT_TRUE(waitFor([&] {
        clickAt(display, window, kPlayX, kPlayY);
        return asked("POST", "/gamesession") > 0;
    }, 60000)) << log();
    EXPECT_EQ(exitCodeOf(launcher), 0);

    // A start while the game still runs says so in a prompt of its own
    // window; its Ok ends the launcher.
    QProcess* second = launch();
    ASSERT_TRUE(waitFor([this] { return logHas("[UIController] Error occurred Ashgrave is already running."); }))
        << log();
    QString prompt;
    ASSERT_TRUE(waitFor([&] {
        const QStringList windows = xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                      QStringLiteral("--pid"), QString::number(second->processId())})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& candidate : windows) {
            const QString geometry =
                xdotool(display, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), candidate});
            if (geometry.contains(QStringLiteral("WIDTH=557")) && geometry.contains(QStringLiteral("HEIGHT=372")))
                prompt = candidate;
        }
        return !prompt.isEmpty();
    }, 20000));
    QThread::msleep(300);
    screenshot(display, "7-start-while-playing");
    EXPECT_EQ(second->state(), QProcess::Running) << "the prompt waits for its answer";
    clickAt(display, prompt, kPromptOkX, kPromptOkY);
    EXPECT_EQ(exitCodeOf(second), 1) << log();  // a start that cannot go on ends with 1
    EXPECT_EQ(asked("POST", "/gamesession"), 1);
}

namespace {

// The visible window of `pid` of the given size, or empty.
QString windowOfSize(const QString& display, qint64 pid, int width, int height) {
    const QStringList windows = xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--pid"), QString::number(pid)})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString size = QStringLiteral("WIDTH=%1\nHEIGHT=%2").arg(width).arg(height);
    for (const QString& window : windows) {
        if (xdotool(display, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).contains(size))
            return window;
    }
    return QString();
}

void keys(const QString& display, const QStringList& names) {
    bool ok = false;
    std::string error;
    xdotool(display, QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} + names, &ok,
            &error);
    EXPECT_TRUE(ok) << names.join(' ').toStdString() << ": " << error;
}

constexpr int kFirstMenuX = 90, kFirstMenuY = 149;   // the menu bar's first title, "Options"

// Opens the menu bar's first menu, moves with `moves` and takes the entry
// then chosen, until `shown` (a few tries: a key may come before the menu is
// up).
bool openFromMenu(const QString& display, const QString& window, const QStringList& moves,
                  const std::function<bool()>& shown) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        clickAt(display, window, kFirstMenuX, kFirstMenuY);
        QThread::msleep(400);
        keys(display, moves + QStringList{QStringLiteral("Return")});
        if (waitFor(shown, 4000))
            return true;
        keys(display, {QStringLiteral("Escape"), QStringLiteral("Escape")});
    }
    return false;
}
constexpr int kDialogCancelX = 373, kDialogCancelY = 418;  // the preferences' Cancel
constexpr int kConnectionOkX = 325, kConnectionOkY = 292;  // the connection dialog's Ok

} // namespace

// In every shipped locale, in a real X server: the options screen, the
// installing screen, and the downloader preferences and connection
// information dialogs opened from the menus, each with a screenshot in
// tests/artefacts/real-window named after the locale.
TEST_F(InstalledLauncher, InARealWindowEveryLocaleShowsItsScreensAndDialogs) {
    XServer server;
    if (!server.start())
        GTEST_SKIP() << server.error;
    display = server.display();
    // A long install, so that the installing screen stays while the menus open.
    startAgent("poll_steps 200\n");
    int screensBefore = 0;
    for (const char* locale : {"en_US", "de_DE", "ko_KR", "zh_TW"}) {
        SCOPED_TRACE(locale);
        const QString name = QLatin1String(locale);
        const QString code = QStringLiteral("Ashgrave_") + name.left(2) + name.mid(3).toLower();
        QProcess* launcher = launch({QStringLiteral("--game=") + code, QStringLiteral("--locale=") + name});
        auto screens = [&](int count) {
            return waitFor([&] { return logHas("[UIController] Opening Screen", screensBefore + count); });
        };
        ASSERT_TRUE(screens(1)) << log();
        QString window;
        ASSERT_TRUE(waitFor([&] { return !(window = mainWindowOf(display, launcher->processId())).isEmpty(); }, 20000));
        ASSERT_TRUE(waitFor([&] {
            if (!logHas("[UIController] Opening Screen", screensBefore + 2))
                clickAt(display, window, kInstallX, kInstallY);
            return waitFor([&] { return logHas("[UIController] Opening Screen", screensBefore + 2); }, 1500);
        })) << log();
        QThread::msleep(500);
        screenshot(display, (std::string(locale) + "-options").c_str());
        bool wheeled = false;
        std::string error;
        xdotool(display, {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(kLicenceX),
                          QString::number(kLicenceY), QStringLiteral("click"), QStringLiteral("--repeat"),
                          QStringLiteral("60"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("5")},
                &wheeled, &error);
        EXPECT_TRUE(wheeled) << error;
        ASSERT_TRUE(waitFor([&] {
            clickAt(display, window, kAgreeX, kAgreeY);
            return logHas("[UIController] Opening Screen", screensBefore + 3);
        }, 20000)) << log();
        QThread::msleep(800);
        screenshot(display, (std::string(locale) + "-installing").c_str());

        // Options, its second entry: the downloader preferences.
        QString preferences;
        ASSERT_TRUE(openFromMenu(display, window, {QStringLiteral("Down"), QStringLiteral("Down")}, [&] {
            return !(preferences = windowOfSize(display, launcher->processId(), 557, 461)).isEmpty();
        }));
        QThread::msleep(300);
        screenshot(display, (std::string(locale) + "-preferences").c_str());
        clickAt(display, preferences, kDialogCancelX, kDialogCancelY);
        ASSERT_TRUE(waitFor([&] { return windowOfSize(display, launcher->processId(), 557, 461).isEmpty(); }, 20000));

        // Info, its first entry: the connection information.
        // Right opens the next menu with its first entry chosen.
        QString connection;
        ASSERT_TRUE(openFromMenu(display, window, {QStringLiteral("Right")}, [&] {
            return !(connection = windowOfSize(display, launcher->processId(), 650, 330)).isEmpty();
        }));
        QThread::msleep(1200);  // a report or two arrive
        screenshot(display, (std::string(locale) + "-connection").c_str());
        clickAt(display, connection, kConnectionOkX, kConnectionOkY);
        ASSERT_TRUE(waitFor([&] { return windowOfSize(display, launcher->processId(), 650, 330).isEmpty(); }, 20000));

        launcher->kill();
        launcher->waitForFinished(10000);
        screensBefore += 3;
    }
}

namespace {

// The display's top-level windows in their stacking order, the top one
// first, as decimal ids like xdotool's: the window manager's stacking list
// of the windows it manages when one runs (which lists them bottom first),
// else the root's children (xwininfo lists them top first).
QStringList windowsFromTheTop(const QString& display) {
    QStringList windows;
    const QString stacking = runOn(display, QStringLiteral("xprop"),
                                   {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    const int list = stacking.indexOf(QLatin1Char('#'));
    if (list >= 0) {
        for (const QString& id : stacking.mid(list + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const qulonglong value = id.trimmed().toULongLong(&ok, 16);
            if (ok)
                windows.prepend(QString::number(value));
        }
        return windows;
    }
    bool listed = false;
    const QString tree = runOn(display, QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")},
                               &listed);
    EXPECT_TRUE(listed) << "xwininfo";
    bool children = false;
    for (const QString& line : tree.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.endsWith(QLatin1String("children:")) || trimmed.endsWith(QLatin1String("child:"))) {
            children = true;
            continue;
        }
        bool ok = false;
        const qulonglong id = trimmed.section(QLatin1Char(' '), 0, 0).toULongLong(&ok, 16);
        if (children && ok)
            windows << QString::number(id);
    }
    return windows;
}

// The window an X window's WM_TRANSIENT_FOR names, as a decimal id; empty
// when it names none.
QString transientFor(const QString& display, const QString& window) {
    const QString text = runOn(display, QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_TRANSIENT_FOR")});
    const int at = text.indexOf(QLatin1Char('#'));
    bool ok = false;
    const qulonglong id = at >= 0 ? text.mid(at + 1).trimmed().toULongLong(&ok, 16) : 0;
    return ok ? QString::number(id) : QString();
}

} // namespace

// A prompt in its modal loop is a window of its own above the main window,
// which it blocks. Another start's hand-over brings the launcher to the
// front with the prompt still above: seen from outside in the X server's
// stacking order and a screenshot, and by the prompt's Ok taking the click
// that ends the launcher.
TEST_F(InstalledLauncher, InARealWindowAHandOverKeepsTheOpenPromptAboveTheMainWindow) {
    XServer server;
    if (!server.start())
        GTEST_SKIP() << server.error;
    if (QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
        GTEST_SKIP() << "the test needs xwininfo (the package x11-utils, which build.sh installs)";
    display = server.display();
    // The game runs already: the launcher says so in a prompt at once.
    startAgent("game Ashgrave_enUS installed version=12345\nsession Ashgrave_enUS\n");
    QProcess* first = launch();
    ASSERT_TRUE(waitFor([this] { return logHas("[UIController] Error occurred Ashgrave is already running."); }))
        << log();
    QString window, prompt;
    ASSERT_TRUE(waitFor([&] {
        window = windowOfSize(display, first->processId(), 820, 650);
        prompt = windowOfSize(display, first->processId(), 557, 372);
        return !window.isEmpty() && !prompt.isEmpty();
    }, 20000));
    auto promptOnTop = [&] {
        const QStringList stack = windowsFromTheTop(display);
        return stack.contains(prompt) && stack.contains(window) && stack.indexOf(prompt) < stack.indexOf(window);
    };
    EXPECT_TRUE(promptOnTop()) << windowsFromTheTop(display).join(' ').toStdString();

    QProcess* second = launch();
    EXPECT_EQ(exitCodeOf(second), 0);
    ASSERT_TRUE(waitFor([this] { return logHas("[Launcher] Another start handed over: activateMainWidget"); }))
        << log();
    QThread::msleep(500);
    screenshot(display, "hand-over-with-a-prompt");
    EXPECT_TRUE(promptOnTop()) << "prompt " << prompt.toStdString() << ", main window " << window.toStdString()
                               << ", from the top: " << windowsFromTheTop(display).join(' ').toStdString();

    clickAt(display, prompt, kPromptOkX, kPromptOkY);
    EXPECT_EQ(exitCodeOf(first, 20000), 1) << "the prompt's Ok did not take the click";
}

namespace {

// The launcher in a real window, driven as a person drives it.
class RealWindow : public InstalledLauncher {
protected:
    int asked(const char* method, const std::string& path) {
        int count = 0;
        for (const Vestrane::Test::AgentRequestRecord& request : agent->Requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    }

    // From the first screen of the first start to the installing screen:
    // Install, the licence scrolled to its end with the wheel, Agree.
    void installFromTheFirstScreen(QProcess* launcher, QString* window) {
        ASSERT_TRUE(waitFor([this] { return logHas("newState: InstallWelcome\n") && logHas("[UIController] Opening Screen"); }))
            << log();
        ASSERT_TRUE(waitFor([&] { return !(*window = mainWindowOf(display, launcher->processId())).isEmpty(); }, 20000));
        // A window the X server has only just mapped may not take the first
        // clicks yet: clicked again until the next screen opens.
        ASSERT_TRUE(waitFor([&] {
            if (!logHas("newState: InstallOptions\n"))
                clickAt(display, *window, kInstallX, kInstallY);
            return waitFor([this] { return logHas("[UIController] Opening Screen", 2); }, 1500);
        })) << log();
        QThread::msleep(500);
        bool wheeled = false;
        std::string error;
        xdotool(display, {QStringLiteral("mousemove"), QStringLiteral("--window"), *window, QString::number(kLicenceX),
                          QString::number(kLicenceY), QStringLiteral("click"), QStringLiteral("--repeat"),
                          QStringLiteral("60"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("5")},
                &wheeled, &error);
        ASSERT_TRUE(wheeled) << error;
        ASSERT_TRUE(waitFor([&] {
            clickAt(display, *window, kAgreeX, kAgreeY);
            return logHas("[UIController] Opening Screen", 3);
        }, 20000)) << log();
        ASSERT_TRUE(logHas("newState: Installing\n")) << log();
    }

    // Whether the agent has a session of the game (its scenario sets
    // require_token false).
    bool gameRuns() {
        CURL* easy = curl_easy_init();
        const std::string url = agent->Url("/gamesession/Ashgrave_enUS");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        const CURLcode result = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(easy);
        return result == CURLE_OK && status == 200;
    }
};

class QuickPlay : public RealWindow, public ::testing::WithParamInterface<const char*> {};

} // namespace

// Quick play: Play pressed once the installing screen offers it, while the
// rest still downloads, or the window closed then. Either way the launcher
// leaves, cancelling the install it followed as its exit does, and the game
// stays: the next start finds it and offers Play.
TEST_P(QuickPlay, InARealWindowTheGameStaysForTheNextStart) {
    XServer server;
    if (!server.start())
        GTEST_SKIP() << server.error;
    display = server.display();
    const bool play = std::string(GetParam()) == "Play";
    startAgent("poll_steps 200\ngame_ms 500\nrequire_token false\n");
    QProcess* launcher = launch({kGameArgument, QStringLiteral("--restlog")});
    QString window;
    ASSERT_NO_FATAL_FAILURE(installFromTheFirstScreen(launcher, &window));
    // Playable: the launcher has taken the agent's word for it.
    ASSERT_TRUE(waitFor([this] { return countOf(readFile(client + "/agentclient.log"), "gameIsPlayable [1]") > 0; }))
        << log();
    QThread::msleep(500);
    screenshot(display, "1-playable");
    if (play) {
        ASSERT_TRUE(waitFor([&] {
            clickAt(display, window, kPlayX, kPlayY);
            return waitFor([this] { return asked("POST", "/gamesession") > 0; }, 1500);
        }, 30000)) << log();
    } else {
        ASSERT_TRUE(waitFor([&] {
            if (!logHas("newState: Exit\n"))
                clickAt(display, window, kCloseX, kCloseY);
            return waitFor([this] { return logHas("newState: Exit\n"); }, 1500);
        }, 20000)) << log();
    }
    EXPECT_EQ(exitCodeOf(launcher), 0) << log();
    EXPECT_EQ(asked("DELETE", "/install/Ashgrave_enUS"), 1);
    if (play)
        ASSERT_TRUE(waitFor([this] { return !gameRuns(); }, 30000)) << "the game's session did not end";
    else
        ASSERT_TRUE(waitFor([this] { return !agent->Alive(); })) << "the agent stops when asked";

    launcher = launch();
    ASSERT_TRUE(waitFor([this] { return logHas("OnAction install found\n") || logHas("OnAction install not found\n", 2); }))
        << log();
    ASSERT_EQ(countOf(log(), "OnAction install not found\n"), 1) << log();
    ASSERT_TRUE(waitFor([&] { return !(window = mainWindowOf(display, launcher->processId())).isEmpty(); }, 20000));
    QThread::msleep(500);
    screenshot(display, "2-next-start");
    const int launched = asked("POST", "/gamesession");
    ASSERT_TRUE(waitFor([&] {
        clickAt(display, window, kPlayX, kPlayY);
        return waitFor([&] { return asked("POST", "/gamesession") > launched; }, 1500);
    }, 60000)) << log();
    EXPECT_EQ(exitCodeOf(launcher), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(AtPlayable, QuickPlay, ::testing::Values("Play", "Close"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

namespace {

class HandOver : public RealWindow, public ::testing::WithParamInterface<const char*> {};

constexpr int kBareX = 770, kBareY = 400;  // the main window beside its centred dialogs

} // namespace

// The downloader preferences, the connection information and the prompt
// "Install not complete" open together over the installing screen, then
// another start hands over: every one of them is still above the main
// window, read from outside in the display's stack (without a window manager
// the X server's, with openbox its list of managed windows). Without a
// window manager each one, pushed under the main window from outside, comes
// back to the front when it is asked for again; with openbox they belong to
// the main window, which a click does not raise above them. The window
// manager is told the window's one size.
TEST_P(HandOver, InARealWindowEveryOpenWindowStaysAboveTheMainWindow) {
    XServer server;
    if (!server.start())
        GTEST_SKIP() << server.error;
    if (QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        GTEST_SKIP() << "the test needs xwininfo and xprop (the package x11-utils, which build.sh installs)";
    const bool managed = std::string(GetParam()) == "Openbox";
    if (managed && !server.startWindowManager(data / "openbox"))
        GTEST_SKIP() << server.error;
    display = server.display();
    // An install that stays long before it can be played: closing asks
    // whether to cancel it.
    startAgent("stage_ms 600000\n");
    QProcess* first = launch();
    QString window;
    ASSERT_NO_FATAL_FAILURE(installFromTheFirstScreen(first, &window));
    const QString hints = runOn(display, QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_NORMAL_HINTS")});
    EXPECT_TRUE(hints.contains(QLatin1String("program specified minimum size: 820 by 650"))) << hints.toStdString();
    EXPECT_TRUE(hints.contains(QLatin1String("program specified maximum size: 820 by 650"))) << hints.toStdString();

    const qint64 pid = first->processId();
    QString preferences, connection, prompt;
    ASSERT_TRUE(openFromMenu(display, window, {QStringLiteral("Down"), QStringLiteral("Down")}, [&] {
        return !(preferences = windowOfSize(display, pid, 557, 461)).isEmpty();
    }));
    ASSERT_TRUE(openFromMenu(display, window, {QStringLiteral("Right")}, [&] {
        return !(connection = windowOfSize(display, pid, 650, 330)).isEmpty();
    }));
    ASSERT_TRUE(waitFor([&] {
        clickAt(display, window, kCloseX, kCloseY);
        return waitFor([&] { return !(prompt = windowOfSize(display, pid, 557, 372)).isEmpty(); }, 1500);
    }, 20000));
    QThread::msleep(500);
    screenshot(display, "1-three-windows-open");

    // Whether `above` lies above the main window in the display's stack.
    auto isAbove = [&](const QString& above) {
        const QStringList stack = windowsFromTheTop(display);
        return stack.contains(above) && stack.contains(window) && stack.indexOf(above) < stack.indexOf(window);
    };
    const struct Open {
        const char* name;
        const QString* window;
    } opened[] = {{"preferences", &preferences}, {"connection information", &connection}, {"prompt", &prompt}};
    auto allAbove = [&] {
        for (const Open& open : opened) {
            if (!isAbove(*open.window))
                return false;
        }
        return true;
    };
    auto stackText = [&] {
        std::string text = "main window " + window.toStdString();
        for (const Open& open : opened)
            text += std::string(", ") + open.name + " " + open.window->toStdString();
        return text + "; from the top: " + windowsFromTheTop(display).join(' ').toStdString();
    };
    EXPECT_TRUE(allAbove()) << stackText();
    if (managed) {
        for (const Open& open : opened)
            EXPECT_EQ(transientFor(display, *open.window).toStdString(), window.toStdString()) << open.name;
        clickAt(display, window, kBareX, kBareY);
        QThread::msleep(500);
        EXPECT_TRUE(allAbove()) << "after a click on the main window: " << stackText();
    }

    QProcess* second = launch();
    EXPECT_EQ(exitCodeOf(second), 0);
    ASSERT_TRUE(waitFor([this] { return logHas("[Launcher] Another start handed over: activateMainWidget"); }))
        << log();
    QThread::msleep(500);
    screenshot(display, "2-hand-over");
    EXPECT_TRUE(allAbove()) << "after the hand-over: " << stackText();

    if (!managed) {
        const struct Ask {
            const QString* window;
            std::function<bool(const std::function<bool()>&)> ask;
        } asks[] = {
            {&connection,
             [&](const std::function<bool()>& shown) { return openFromMenu(display, window, {QStringLiteral("Right")}, shown); }},
            {&preferences,
             [&](const std::function<bool()>& shown) {
                 return openFromMenu(display, window, {QStringLiteral("Down"), QStringLiteral("Down")}, shown);
             }},
            {&prompt,
             [&](const std::function<bool()>& shown) {
                 clickAt(display, window, kCloseX, kCloseY);
                 return waitFor(shown, 4000);
             }},
        };
        for (const Ask& ask : asks) {
            SCOPED_TRACE(ask.window->toStdString());
            bool raised = false;
            std::string error;
            xdotool(display, {QStringLiteral("windowraise"), window}, &raised, &error);
            ASSERT_TRUE(raised) << error;
            ASSERT_TRUE(waitFor([&] { return !isAbove(*ask.window); }, 5000)) << stackText();
            EXPECT_TRUE(ask.ask([&] { return isAbove(*ask.window); })) << stackText();
        }
        screenshot(display, "3-asked-again");
    }
    EXPECT_EQ(first->state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, HandOver, ::testing::Values("NoWindowManager", "Openbox"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
