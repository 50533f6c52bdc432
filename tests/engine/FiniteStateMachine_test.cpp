// The state machine with recording states, and the flow's state classes over
// a recording fake of the engine's front end.

#include "FiniteStateMachine.h"
#include "FlowStates.h"
#include "FlowTestSupport.h"
#include "Game.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

using FlowTest::LauncherLogPath;
using FlowTest::LogLines;

namespace {

// A state that records its hooks into a shared event list.
class RecordingState : public FSMState {
public:
    RecordingState(const char* name, std::vector<std::string>* events) : FSMState(name), m_events(events) {}

    FSMAction OnEnter() override {
        m_events->push_back(std::string("enter ") + Name());
        if (onEnter)
            onEnter();
        return followUp;
    }
    FSMAction FilterAction(FSMAction action) override { return dropActions ? nullptr : action; }
    void OnExit() override { m_events->push_back(std::string("exit ") + Name()); }

    FSMAction followUp = nullptr;
    bool dropActions = false;
    std::function<void()> onEnter;

private:
    std::vector<std::string>* m_events;
};

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { FlowTest::ClearLog(LauncherLogPath()); }
    std::vector<std::string> MachineLog() { return LogLines(LauncherLogPath(), "[FiniteStateMachine]"); }

    std::vector<std::string> events;
    RecordingState a{"A", &events};
    RecordingState b{"B", &events};
    RecordingState c{"C", &events};
    FiniteStateMachine machine;
};

TEST_F(MachineTest, ActionsMoveBetweenStatesByTheFirstMatchingTransition) {
    machine.AddTransition(&a, &b, "go");
    machine.AddTransition(&a, &c, "go");      // a duplicate: the first one wins
    machine.AddTransition(&b, &b, "again");   // a self-transition
    machine.AddTransition(&b, &a, "Back");
    EXPECT_EQ(machine.Start(&a), nullptr);
    events.clear();
    FlowTest::ClearLog(LauncherLogPath());

    machine.PerformAction("go");
    EXPECT_STREQ(machine.CurrentStateName().c_str(), "B");
    machine.PerformAction("again");
    EXPECT_STREQ(machine.CurrentStateName().c_str(), "B");
    machine.PerformAction("back");   // case matters: no transition
    machine.PerformAction("go");     // none from B
    EXPECT_STREQ(machine.CurrentStateName().c_str(), "B");

    EXPECT_EQ(events, (std::vector<std::string>{"exit A", "enter B", "exit B", "enter B"}));
    EXPECT_EQ(MachineLog(), (std::vector<std::string>{
                                "[FiniteStateMachine] OnAction go",
                                "[FiniteStateMachine] Setting State(): oldState: A",
                                "[FiniteStateMachine] Setting State(): newState: B",
                                "[FiniteStateMachine] OnAction again",
                                "[FiniteStateMachine] Setting State(): oldState: B",
                                "[FiniteStateMachine] Setting State(): newState: B",
                                "[FiniteStateMachine] OnAction back",
                                "[FiniteStateMachine] OnAction go",
                            }));
}

TEST_F(MachineTest, StartEntersWithoutLeavingAndLogsOnlyTheNewState) {
    machine.Start(&a);
    EXPECT_EQ(events, (std::vector<std::string>{"enter A"}));
    EXPECT_EQ(MachineLog(), (std::vector<std::string>{"[FiniteStateMachine] Setting State(): newState: A"}));
}

TEST_F(MachineTest, AFilteredActionIsDropped) {
    machine.AddTransition(&a, &b, "go");
    machine.Start(&a);
    a.dropActions = true;
    machine.PerformAction("go");
    EXPECT_STREQ(machine.CurrentStateName().c_str(), "A");
    a.dropActions = false;
    machine.PerformAction("go");
    EXPECT_STREQ(machine.CurrentStateName().c_str(), "B");
}

TEST_F(MachineTest, FollowUpActionsArePerformedUntilNoneIsLeft) {
    machine.AddTransition(&a, &b, "go");
    machine.AddTransition(&b, &c, "next");
    b.followUp = "next";
    machine.Start(&a);
    machine.PerformAction("go");
    EXPECT_STREQ(machine.CurrentStateName().c_str(), "C");
    EXPECT_EQ(LogLines(LauncherLogPath(), "[FiniteStateMachine] OnAction"),
              (std::vector<std::string>{"[FiniteStateMachine] OnAction go", "[FiniteStateMachine] OnAction next"}));
}

TEST_F(MachineTest, AnActionPerformedInsideOnEnterRunsFirstAgainstTheNewState) {
    machine.AddTransition(&a, &b, "go");
    machine.AddTransition(&b, &c, "go");   // the nested "go" is matched in B
    machine.AddTransition(&c, &a, "go");
    b.onEnter = [this] { machine.PerformAction("go"); };
    machine.Start(&a);
    events.clear();
    machine.PerformAction("go");
    // The outer action's OnEnter (B) yields no follow-up; the nested one
    // moved on to C and stopped there.
    EXPECT_STREQ(machine.CurrentStateName().c_str(), "C");
    EXPECT_EQ(events, (std::vector<std::string>{"exit A", "enter B", "exit B", "enter C"}));
}

TEST_F(MachineTest, TwoThreadsPerformingActionsNeverInterleave) {
    machine.AddTransition(&a, &b, "go");
    machine.AddTransition(&b, &a, "go");
    machine.Start(&a);
    FlowTest::ClearLog(LauncherLogPath());
    const int kRounds = 200;
    auto hammer = [this] {
        for (int i = 0; i < kRounds; ++i) {
            machine.PerformAction("go");
            machine.CurrentStateName();
        }
    };
    std::thread first(hammer), second(hammer);
    first.join();
    second.join();

    const std::vector<std::string> lines = MachineLog();
    ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kRounds * 3));
    for (size_t i = 0; i < lines.size(); i += 3) {
        ASSERT_EQ(lines[i], "[FiniteStateMachine] OnAction go") << i;
        const std::string from = lines[i + 1].substr(lines[i + 1].size() - 1);
        const std::string to = lines[i + 2].substr(lines[i + 2].size() - 1);
        ASSERT_EQ(lines[i + 1], "[FiniteStateMachine] Setting State(): oldState: " + from) << i;
        ASSERT_EQ(lines[i + 2], "[FiniteStateMachine] Setting State(): newState: " + to) << i;
        ASSERT_NE(from, to) << i;
    }
    EXPECT_STREQ(machine.CurrentStateName().c_str(), "A");   // an even number of moves
}

TEST(MachineDeathTest, StartWithoutAStateFailsItsAssertion) {
    FiniteStateMachine machine;
    EXPECT_DEATH(machine.Start(nullptr), "Assertion failed: startState");
}

// ---- Signals by name ----

class Announcer : public QObject {
    Q_OBJECT
signals:
    void enteredSampleState();
};

TEST(EmitSignalByName, DeclaredSignaturesFireOthersDoNothing) {
    Announcer announcer;
    int fired = 0;
    QObject::connect(&announcer, &Announcer::enteredSampleState, [&fired] { ++fired; });
    Corvana::emitSignalByName(&announcer, "enteredSampleState()");
    EXPECT_EQ(fired, 1);
    Corvana::emitSignalByName(&announcer, "exitedSampleState()");
    Corvana::emitSignalByName(&announcer, "enteredSampleState(int)");
    EXPECT_EQ(fired, 1);
    Corvana::emitSignalByName(&announcer, " enteredSampleState ( ) ");   // normalised first
    EXPECT_EQ(fired, 2);
}

TEST(EmitSignalByName, EmitsOnTheCallingThread) {
    // The object lives on this thread; the emission from another thread
    // must still happen there, so a direct receiver runs on the emitter.
    Announcer announcer;
    std::thread::id slotThread;
    bool ranBeforeReturn = false;
    QObject::connect(
        &announcer, &Announcer::enteredSampleState, &announcer,
        [&slotThread] { slotThread = std::this_thread::get_id(); }, Qt::DirectConnection);
    std::thread::id emitter;
    std::thread worker([&] {
        emitter = std::this_thread::get_id();
        Corvana::emitSignalByName(&announcer, "enteredSampleState()");
        ranBeforeReturn = slotThread == emitter;
    });
    worker.join();
    EXPECT_TRUE(ranBeforeReturn);
}

// ---- The flow's state classes ----

class FlowStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        FlowTest::SetUpLogs();
        Corvana::setCurrentGame("Ashgrave_enUS");
        Corvana::GameRegistry* registry = Corvana::GameRegistry::instance();
        Vestrane::Lock::AutoLock lock(registry->mutex());
        ASSERT_NE(registry->game("Ashgrave_enUS"), nullptr);
        backend.onCall = [this](const std::string& call) { events.push_back(call); };
    }
    void TearDown() override { Corvana::GameRegistry::destroyInstance(); }

    static void Record(void* context, const char* signature) {
        static_cast<FlowStateTest*>(context)->events.push_back(std::string("emit ") + signature);
    }

    std::vector<std::string> events;
    FlowTest::FakeBackend backend;
    StateSignalCallback callback{&FlowStateTest::Record, this};
};

TEST_F(FlowStateTest, RequestStatesCallTheBackendWithACopyThenAnnounce) {
    Corvana::InitState installerInit("InstallerInit", &callback, &backend);
    Corvana::LaunchingState launching("Launching", &callback, &backend);
    Corvana::CancelingState canceling("Canceling", &callback, &backend);
    Corvana::UninstallingState uninstalling("Uninstalling", &callback, &backend);
    Corvana::ExitState exitState("Exit", &callback, &backend);
    Corvana::UpdatingState updating("Updating", &callback);
    Corvana::GenericState plain("CheckAgent", &callback);

    struct Case {
        FSMState* state;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {&installerInit, {"requestLauncherInfo(Ashgrave_enUS)", "emit enteredInstallerInitState()"}},
        {&launching, {"launchGame(Ashgrave_enUS)", "emit enteredLaunchingState()"}},
        {&canceling, {"cancel(Ashgrave_enUS)", "emit enteredCancelingState()"}},
        {&uninstalling, {"uninstall(Ashgrave_enUS)", "emit enteredUninstallingState()"}},
        // At exit neither cancel may bring up an agent that is not running.
        {&exitState,
         {"cancelLauncherUpdate(never)", "cancel(Ashgrave_enUS, never)", "stopAgent(Ashgrave_enUS)",
          "waitForQueue()", "emit enteredExitState()"}},
        {&updating, {"emit enteredUpdatingState()"}},
        {&plain, {"emit enteredCheckAgentState()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state->Name());
        events.clear();
        EXPECT_EQ(c.state->OnEnter(), nullptr);
        EXPECT_EQ(events, c.expected);
        events.clear();
        c.state->OnExit();
        EXPECT_EQ(events, std::vector<std::string>{std::string("emit exited") + c.state->Name() + "State()"});
    }
}

} // namespace

#include "FiniteStateMachine_test.moc"
