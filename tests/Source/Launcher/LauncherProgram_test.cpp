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
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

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
    }

    // With `temporaryFolder` the program has no runtime folder and that as
    // its temporary folder.
    QProcess* launch(const QStringList& arguments = {kGameArgument}, const std::string& temporaryFolder = "") {
        QProcess* process = new QProcess;
        processes.push_back(process);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString host = QStringLiteral("127.0.0.1:%1").arg(web.Port());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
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
