// The flow controller's core over a recording fake of the engine's front
// end: its states and transitions, start, the message thread, the dispatch
// of results and its errors, and the shut-down.

#include "FlowController.h"
#include "FlowControllerPrivate.h"
#include "FlowTestSupport.h"
#include "Game.h"
#include "LauncherInfo.h"
#include "system/log/Log.h"
#include "system/thread/Thread.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>

using Corvana::FlowController;
using FlowTest::FakeBackend;
using FlowTest::LauncherLogPath;
using FlowTest::LogLines;

namespace {

const char kGame[] = "Ashgrave_enUS";
const char kInternalText[] =
    "An internal error occurred, please restart.  If problems persist contact customer support.";
const char kCommunicationText[] =
    "A communication error occurred, please restart.  If problems persist contact customer support.";

// Records the controller's entered signals and fatal errors, with the
// backend's calls, in one list.
class Recorder : public QObject {
    Q_OBJECT
public:
    explicit Recorder(FlowController* controller) {
        const QMetaObject* meta = controller->metaObject();
        const QMetaMethod record = metaObject()->method(metaObject()->indexOfSlot("record()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.name().startsWith("entered"))
                QObject::connect(controller, method, this, record, Qt::DirectConnection);
        }
        QObject::connect(
            controller, &FlowController::fatalErrorOccurred, this,
            [this](const QString& text) { Add("fatal " + text.toStdString()); }, Qt::DirectConnection);
    }
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }

public slots:
    void record() {
        Add("signal " + std::string(sender()->metaObject()->method(senderSignalIndex()).methodSignature()));
    }

private:
    std::mutex mutex;
    std::vector<std::string> events;
};

class FlowControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FlowTest::SetUpLogs();
        FlowTest::ClearLog(LauncherLogPath());
        MakeApplication({"launcher"});
        MakeController();
    }
    void TearDown() override {
        DestroyController();
        application.reset();
    }

    void MakeApplication(std::vector<std::string> arguments) {
        storedArguments = std::move(arguments);
        argv.clear();
        for (std::string& argument : storedArguments)
            argv.push_back(&argument[0]);
        argc = static_cast<int>(argv.size());
        application.reset(new QCoreApplication(argc, argv.data()));
    }
    void MakeController() {
        Corvana::setCurrentGame(kGame);
        backend = new FakeBackend;
        controller.reset(new FlowController(backend));
        recorder.reset(new Recorder(controller.get()));
        backend->onCall = [this](const std::string& call) { recorder->Add(call); };
    }
    void DestroyController() {
        if (controller) {
            controller->onFSMExit();
            recorder.reset();
            controller.reset();
        }
    }
    void Perform(const std::vector<const char*>& actions) {
        for (const char* action : actions)
            controller->performAction(action);
    }
    std::string State() { return controller->currentStateName().c_str(); }

    std::vector<std::string> storedArguments;
    std::vector<char*> argv;
    int argc = 0;
    std::unique_ptr<QCoreApplication> application;
    FakeBackend* backend = nullptr;   // owned by the controller
    std::unique_ptr<FlowController> controller;
    std::unique_ptr<Recorder> recorder;
};

// The shortest way from Init to every state that has transitions.
const std::map<std::string, std::vector<const char*>> kPaths = {
    {"Init", {}},
    {"ConfigAgent", {"process command line"}},
    {"InstallerInit", {"process command line", "run as Installer"}},
    {"LauncherInit", {"process command line", "run as Launcher"}},
    {"CheckInstalled", {"process command line", "run as Launcher", "corvana info found"}},
    {"GetInstallBlobURL", {"process command line", "run as Launcher", "corvana info found", "install not found"}},
    {"InstallWelcome",
     {"process command line", "run as Launcher", "corvana info found", "install not found", "blob url downloaded"}},
    {"InstallOptions",
     {"process command line", "run as Launcher", "corvana info found", "install not found", "blob url downloaded",
      "install requested"}},
    {"Installing",
     {"process command line", "run as Launcher", "corvana info found", "install not found", "blob url downloaded",
      "install requested", "install initiated"}},
    {"InstallComplete",
     {"process command line", "run as Launcher", "corvana info found", "install not found", "blob url downloaded",
      "install requested", "install initiated", "update complete"}},
    {"Canceling",
     {"process command line", "run as Launcher", "corvana info found", "install not found", "blob url downloaded",
      "install requested", "install initiated", "install cancel requested"}},
    {"PlayWelcome",
     {"process command line", "run as Launcher", "corvana info found", "install not found", "blob url downloaded",
      "install requested", "install found"}},
    {"Uninstalling",
     {"process command line", "run as Launcher", "corvana info found", "install not found", "blob url downloaded",
      "install requested", "install found", "uninstall requested"}},
    {"CheckAgent", {"process command line", "run as Launcher", "corvana info found", "install found"}},
    {"CheckCorvana", {"process command line", "run as Launcher", "corvana info found", "install found", "agent ready"}},
    {"UpdatingInit",
     {"process command line", "run as Launcher", "corvana info found", "install found", "agent ready",
      "corvana ready"}},
    {"Updating",
     {"process command line", "run as Launcher", "corvana info found", "install found", "agent ready",
      "corvana ready", "updating game"}},
    {"UpdateComplete",
     {"process command line", "run as Launcher", "corvana info found", "install found", "agent ready",
      "corvana ready", "updating game", "update complete"}},
    {"UpdateSkipped",
     {"process command line", "run as Launcher", "corvana info found", "install found", "agent ready",
      "corvana ready", "update complete"}},
    {"Launching",
     {"process command line", "run as Launcher", "corvana info found", "install found", "agent ready",
      "corvana ready", "update complete", "play requested"}},
    {"Exit",
     {"process command line", "run as Launcher", "corvana info found", "install found", "agent ready",
      "corvana ready", "update complete", "play requested", "game launched"}},
};

struct TransitionCase {
    const char* from;
    const char* action;
    const char* to;
};

const TransitionCase kTransitions[] = {
    {"Init", "process command line", "ConfigAgent"},
    {"ConfigAgent", "run as Installer", "InstallerInit"},
    {"ConfigAgent", "run as Launcher", "LauncherInit"},
    {"ConfigAgent", "exit requested", "Exit"},
    {"InstallerInit", "corvana info found", "CheckInstalled"},
    {"InstallerInit", "exit requested", "Exit"},
    {"LauncherInit", "corvana info found", "CheckInstalled"},
    {"LauncherInit", "exit requested", "Exit"},
    {"CheckInstalled", "install found", "CheckAgent"},
    {"CheckInstalled", "install not found", "GetInstallBlobURL"},
    {"CheckInstalled", "exit requested", "Exit"},
    {"GetInstallBlobURL", "blob url downloaded", "InstallWelcome"},
    {"GetInstallBlobURL", "exit requested", "Exit"},
    {"CheckAgent", "agent ready", "CheckCorvana"},
    {"CheckAgent", "exit requested", "Exit"},
    {"CheckCorvana", "corvana ready", "UpdatingInit"},
    {"CheckCorvana", "exit requested", "Exit"},
    {"InstallOptions", "install found", "PlayWelcome"},
    {"InstallOptions", "install not found", "InstallWelcome"},
    {"InstallOptions", "install initiated", "Installing"},
    {"InstallOptions", "exit requested", "Exit"},
    {"InstallWelcome", "install requested", "InstallOptions"},
    {"InstallWelcome", "exit requested", "Exit"},
    {"PlayWelcome", "uninstall requested", "Uninstalling"},
    {"PlayWelcome", "exit requested", "Exit"},
    {"PlayWelcome", "play requested", "CheckAgent"},
    {"PlayWelcome", "install requested", "InstallOptions"},
    {"Installing", "play requested", "Launching"},
    {"Installing", "update complete", "InstallComplete"},
    {"Installing", "install cancel requested", "Canceling"},
    {"Installing", "exit requested", "Exit"},
    {"InstallComplete", "play requested", "Launching"},
    {"InstallComplete", "exit requested", "Exit"},
    {"Canceling", "exit requested", "Exit"},
    {"Canceling", "cancel update complete", "Exit"},
    {"Canceling", "cancel install complete", "InstallOptions"},
    {"Canceling", "update complete", "InstallComplete"},
    {"UpdatingInit", "updating game", "Updating"},
    {"UpdatingInit", "update complete", "UpdateSkipped"},
    {"UpdatingInit", "exit requested", "Exit"},
    {"UpdatingInit", "install cancel requested", "Exit"},
    {"Updating", "play requested", "Launching"},
    {"Updating", "update complete", "UpdateComplete"},
    {"Updating", "exit requested", "Canceling"},
    {"UpdateComplete", "play requested", "Launching"},
    {"UpdateComplete", "exit requested", "Exit"},
    {"UpdateSkipped", "play requested", "Launching"},
    {"UpdateSkipped", "exit requested", "Exit"},
    {"Launching", "game launched", "Exit"},
    {"Launching", "exit requested", "Exit"},
    {"Uninstalling", "uninstall complete", "InstallOptions"},
    {"Uninstalling", "exit requested", "Exit"},
};

// The calls each state makes on entry.
const std::map<std::string, std::vector<std::string>> kEntryCalls = {
    {"InstallerInit", {"requestLauncherInfo(Ashgrave_enUS)"}},
    {"LauncherInit", {"requestLauncherInfo(Ashgrave_enUS)"}},
    {"Canceling", {"cancel(Ashgrave_enUS)"}},
    {"Uninstalling", {"uninstall(Ashgrave_enUS)"}},
    {"Launching", {"launchGame(Ashgrave_enUS)"}},
    {"Exit",
     {"cancelLauncherUpdate(never)", "cancel(Ashgrave_enUS, never)", "stopAgent(Ashgrave_enUS)", "waitForQueue()"}},
};

const std::set<std::string> kSilentStates = {"Init", "InstallerInit", "LauncherInit"};

TEST_F(FlowControllerTest, EveryTransitionLeadsToItsStateWhichAnnouncesItself) {
    EXPECT_EQ(sizeof kTransitions / sizeof kTransitions[0], 52u);
    for (const TransitionCase& c : kTransitions) {
        SCOPED_TRACE(std::string(c.from) + " + " + c.action);
        DestroyController();
        MakeController();
        controller->onFSMStart(kPaths.at(c.from).empty() ? c.action : kPaths.at(c.from)[0]);
        if (!kPaths.at(c.from).empty()) {
            const std::vector<const char*>& path = kPaths.at(c.from);
            Perform(std::vector<const char*>(path.begin() + 1, path.end()));
            ASSERT_EQ(State(), c.from);
            recorder->Clear();
            controller->performAction(c.action);
        }
        EXPECT_EQ(State(), c.to);
        std::vector<std::string> expected;
        auto calls = kEntryCalls.find(c.to);
        if (calls != kEntryCalls.end())
            expected = calls->second;
        if (!kSilentStates.count(c.to))
            expected.push_back(std::string("signal entered") + c.to + "State()");
        EXPECT_EQ(recorder->Events(), expected);
    }
}

TEST_F(FlowControllerTest, ActionsWithoutATransitionChangeNothing) {
    std::set<std::string> actions;
    for (const TransitionCase& c : kTransitions)
        actions.insert(c.action);
    EXPECT_EQ(actions.size(), 21u);
    for (const auto& path : kPaths) {
        SCOPED_TRACE(path.first);
        std::set<std::string> matched;
        for (const TransitionCase& c : kTransitions) {
            if (path.first == c.from)
                matched.insert(c.action);
        }
        DestroyController();
        MakeController();
        controller->onFSMStart("no such action");   // Init stays
        Perform(path.second);
        ASSERT_EQ(State(), path.first);
        recorder->Clear();
        for (const std::string& action : actions) {
            if (matched.count(action))
                continue;
            controller->performAction(action.c_str());
            ASSERT_EQ(State(), path.first) << action;
        }
        EXPECT_TRUE(recorder->Events().empty());
    }
}

class StartSlot : public QObject {
    Q_OBJECT
public:
    explicit StartSlot(FlowController* controller) : m_controller(controller) {}
public slots:
    void onConfigAgent() { m_controller->configureAgent(); }

private:
    FlowController* m_controller;
};

TEST_F(FlowControllerTest, StartRunsTheFirstStatesInsideTheCall) {
    controller->setApplicationMode(Corvana::ModeInstaller);
    StartSlot slot(controller.get());
    QObject::connect(controller.get(), &FlowController::enteredConfigAgentState, &slot, &StartSlot::onConfigAgent);
    controller->start();
    EXPECT_EQ(State(), "InstallerInit");
    EXPECT_EQ(backend->Calls(), std::vector<std::string>{"requestLauncherInfo(Ashgrave_enUS)"});
    EXPECT_EQ(LogLines(LauncherLogPath(), "[FiniteStateMachine]"),
              (std::vector<std::string>{
                  "[FiniteStateMachine] Setting State(): newState: Init",
                  "[FiniteStateMachine] OnAction process command line",
                  "[FiniteStateMachine] Setting State(): oldState: Init",
                  "[FiniteStateMachine] Setting State(): newState: ConfigAgent",
                  "[FiniteStateMachine] OnAction run as Installer",
                  "[FiniteStateMachine] Setting State(): oldState: ConfigAgent",
                  "[FiniteStateMachine] Setting State(): newState: InstallerInit",
              }));
}

TEST_F(FlowControllerTest, ConfigureAgentWithAGameFolderAsksTheAgent) {
    controller->setApplicationMode(Corvana::ModeLauncher);
    controller->onFSMStart("process command line");
    Corvana::Game game(kGame);
    game.gamePath = "/games/Ashgrave";
    controller->configureAgent(game);
    EXPECT_EQ(State(), "ConfigAgent");
    EXPECT_EQ(backend->Calls(), std::vector<std::string>{"configureAgent(Ashgrave_enUS, /games/Ashgrave)"});
    game.gamePath.clear();
    controller->configureAgent(game);
    EXPECT_EQ(State(), "LauncherInit");
}

ResultHandle ErrorResultOf(int type, int code, const std::string& message) {
    Command command;
    command.type = type;
    command.uid = kGame;
    command.failed = true;
    ResultHandle handle;
    Corvana::makeResult<Corvana::ErrorResult>(command, handle)->setException(Corvana::EngineException(code, message));
    return handle;
}

TEST_F(FlowControllerTest, EngineFailuresBecomeOneOfTwoFatalTexts) {
    struct Case {
        int type;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {CommandType::Launch, 1, kCommunicationText},     {CommandType::Launch, 3, kCommunicationText},
        {CommandType::GamePresent, 4, kCommunicationText}, {CommandType::LauncherInfo, 5, kInternalText},
        {CommandType::Launch, 6, kCommunicationText},     {CommandType::InstallProgress, 7, kCommunicationText},
        // Checked only, or of no known type: an error still surfaces.
        {CommandType::SetOptions, 5, kInternalText},      {CommandType::LauncherUpdate, 4, kCommunicationText},
        {77, 6, kCommunicationText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code));
        recorder->Clear();
        FlowTest::ClearLog(LauncherLogPath());
        ResultHandle handle = ErrorResultOf(c.type, c.code, "went wrong " + std::to_string(c.code));
        controller->dispatchResult(handle);
        EXPECT_EQ(recorder->Events(), std::vector<std::string>{std::string("fatal ") + c.text});
        EXPECT_EQ(LogLines(LauncherLogPath()),
                  (std::vector<std::string>{"EngineException (" + std::to_string(c.code) + ")",
                                            "went wrong " + std::to_string(c.code)}));
    }

    // An empty handle is a missing result.
    recorder->Clear();
    ResultHandle empty;
    controller->dispatchResult(empty);
    EXPECT_EQ(recorder->Events(), std::vector<std::string>{std::string("fatal ") + kCommunicationText});
}

TEST_F(FlowControllerTest, ResultsWithoutAHandlerAreDropped) {
    controller->onFSMStart("process command line");
    for (int type : {int(CommandType::SetOptions), int(CommandType::LauncherUpdate),
                     int(CommandType::UninstallProgress), 0, 99}) {
        SCOPED_TRACE(type);
        recorder->Clear();
        Command command;
        command.type = type;
        ResultHandle handle;
        Corvana::makeResult<Corvana::SetOptionsResult>(command, handle);
        controller->dispatchResult(handle);
        EXPECT_TRUE(recorder->Events().empty());
        EXPECT_EQ(State(), "ConfigAgent");
    }
}

TEST_F(FlowControllerTest, TheMessageThreadDispatchesAndEndsAtTheWake) {
    controller->start();
    recorder->Clear();
    // The thread is found by what it does: results pushed to the fake
    // are dispatched on it.
    std::mutex mutex;
    std::string dispatchThread;
    QObject::connect(
        controller.get(), &FlowController::fatalErrorOccurred, controller.get(),
        [&] {
            Vestrane::Thread::ThreadRecord* current = Vestrane::Thread::GetCurrent();
            std::lock_guard<std::mutex> lock(mutex);
            dispatchThread = current != nullptr ? current->name : "?";
        },
        Qt::DirectConnection);
    ResultHandle handle = ErrorResultOf(CommandType::Launch, 5, "agent said no");
    backend->PushResult(handle);
    ASSERT_TRUE(FlowTest::WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !dispatchThread.empty();
    }));
    EXPECT_EQ(recorder->Events(), std::vector<std::string>{std::string("fatal ") + kInternalText});
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(dispatchThread, "MessageQueueThread");
    }

    // The wake ends the wait at once: the thread is gone long before its
    // 3000 ms wait would have ended.
    const auto before = std::chrono::steady_clock::now();
    controller->onFSMExit();
    controller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
}

TEST_F(FlowControllerTest, TheBarrierEndsTheEventLoopAndTheMessageThread) {
    controller->start();
    Command command;
    command.type = CommandType::WaitForQueue;
    ResultHandle handle;
    Corvana::makeResult<Corvana::WaitForQueueResult>(command, handle);
    backend->PushResult(handle);
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });   // a stuck flow fails, not hangs
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // fsmExit reached onFSMExit through the event loop; destruction joins.
    controller.reset();
}

TEST_F(FlowControllerTest, LeavingTheEventLoopEndsTheFlow) {
    // However the loop ends, aboutToQuit stops the message thread, so the
    // controller can be destroyed.
    controller->start();
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    const auto before = std::chrono::steady_clock::now();
    controller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
}

bool CannotCreate(Vestrane::Thread::ThreadProc, void*, Vestrane::Thread::ThreadRecord** out, const char*, uint32_t,
                  uint32_t) {
    *out = nullptr;
    return false;
}

// Without its message thread the flow reports a fatal error and, once the
// interface asks to exit as it does after one, ends the event loop with a
// failure instead of failing an assertion (or waiting for results for ever).
TEST_F(FlowControllerTest, WithoutItsMessageThreadTheFlowEndsInAFatalErrorAndExitCode1) {
    const Corvana::FlowControllerPrivate::ThreadCreator saved = Corvana::FlowControllerPrivate::createThread;
    Corvana::FlowControllerPrivate::createThread = &CannotCreate;
    QObject::connect(controller.get(), &FlowController::fatalErrorOccurred, controller.get(),
                     [this] { controller->requestExit(); }, Qt::QueuedConnection);
    controller->start();
    Corvana::FlowControllerPrivate::createThread = saved;
    EXPECT_EQ(recorder->Events(), std::vector<std::string>{std::string("fatal ") + kInternalText});
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });   // a stuck flow fails, not hangs
    EXPECT_EQ(QCoreApplication::exec(), 1);
    controller.reset();
}

// The exit asked for on the interface's thread while the message thread
// moves UpdatingInit on to Updating: either the exit comes first (Exit at
// once) or it meets Updating and goes through Canceling, whose end leads on
// to Exit; never to InstallOptions.
TEST_F(FlowControllerTest, AnExitRacingTheUpdateStartEndsInExit) {
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        DestroyController();
        MakeController();
        const std::vector<const char*>& path = kPaths.at("UpdatingInit");
        controller->onFSMStart(path[0]);
        Perform(std::vector<const char*>(path.begin() + 1, path.end()));
        ASSERT_EQ(State(), "UpdatingInit");
        // Nothing records on the second thread.
        backend->onCall = nullptr;
        recorder.reset();
        std::atomic<int> ready{0};
        std::thread messages([&] {
            ++ready;
            while (ready.load() < 2) {
            }
            controller->performAction("updating game");
        });
        ++ready;
        while (ready.load() < 2) {
        }
        controller->requestExit();
        messages.join();
        if (State() == "Canceling") {
            // The cancel of the update ends as the agent reports it.
            Command command;
            command.type = CommandType::CancelInstallProgress;
            command.uid = kGame;
            ResultHandle handle;
            Corvana::makeResult<Corvana::CancelInstallProgressResult>(command, handle)->setDone(true);
            controller->dispatchResult(handle);
        }
        ASSERT_EQ(State(), "Exit");
    }
}

TEST_F(FlowControllerTest, TheAgentClientLogIsOffUnlessAskedFor) {
    EXPECT_FALSE(Vestrane::Log::Write(2, "agentclient.log", "off\n"));
    DestroyController();
    application.reset();
    MakeApplication({"launcher", "--RestLog"});
    MakeController();
    EXPECT_TRUE(Vestrane::Log::Write(2, "agentclient.log", "on\n"));
}

// The launcher information is made once, whichever threads use it first.
TEST(LauncherInfo, IsMadeOnceWhenFirstUsedFromManyThreads) {
    for (int round = 0; round < 200; ++round) {
        Corvana::LauncherInfo::destroyInstance();
        std::atomic<int> ready{0};
        std::vector<Corvana::LauncherInfo*> seen(6, nullptr);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < static_cast<int>(seen.size())) {
                }
                seen[i] = Corvana::LauncherInfo::instance();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (Corvana::LauncherInfo* info : seen)
            ASSERT_EQ(info, seen[0]) << round;
    }
    Corvana::LauncherInfo::destroyInstance();
}

using FlowControllerDeathTest = FlowControllerTest;

TEST_F(FlowControllerDeathTest, ConfiguringWithoutAModeFailsItsAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    controller->onFSMStart("process command line");
    EXPECT_DEATH(controller->configureAgent(), "Assertion failed: false");
}

TEST_F(FlowControllerDeathTest, DestroyingARunningFlowFailsItsAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            controller->start();
            controller.reset();
        },
        "Assertion failed: runThread == false");
}

} // namespace

#include "FlowController_test.moc"
