// The engine over a scripted agent: retries, error results, trackers and
// their bookkeeping, the cancel translation, the barrier and the teardown.

#include "Engine.h"
#include "FakeAgent.h"
#include "FlowTestSupport.h"

#include "system/thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>

using Corvana::Engine;
using Corvana::EngineException;
using FlowTest::FakeAgent;
using FlowTest::WaitFor;

namespace {

const char kTrackerThread[] = "Corvana::Engine::Internal::Tracker Thread";

Command MakeCommand(int type, const std::string& uid = "Ashgrave_enUS", Command::Params params = {}) {
    Command command;
    command.type = type;
    command.uid = uid;
    command.params = std::move(params);
    return command;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        FlowTest::SetUpLogs();
        FlowTest::ClearLog(FlowTest::EngineLogPath());
        liveThreads = Vestrane::Thread::LiveRecordCount();
    }
    void TearDown() override {
        engine.reset();
        // Every tracker thread has been joined and its record released.
        EXPECT_EQ(Vestrane::Thread::LiveRecordCount(), liveThreads);
    }

    void Make(FakeAgent::Answer answer, int pollMs = 10) {
        agent = new FakeAgent(std::move(answer));
        engine.reset(new Engine(std::unique_ptr<Corvana::AgentInterface>(agent), pollMs));
    }

    // Every result queued so far.
    std::vector<ResultHandle> Take() {
        std::vector<ResultHandle> taken;
        ResultHandle handle;
        while (engine->results().tryPop(handle))
            taken.push_back(std::move(handle));
        return taken;
    }
    // Waits until `count` results in all have been taken.
    std::vector<ResultHandle> TakeAtLeast(size_t count, int timeoutMs = 10000) {
        std::vector<ResultHandle> taken;
        WaitFor(
            [&] {
                for (ResultHandle& handle : Take())
                    taken.push_back(std::move(handle));
                return taken.size() >= count;
            },
            timeoutMs);
        return taken;
    }
    bool TrackersGone() {
        return WaitFor([this] { return engine->trackerCount() == 0; });
    }

    size_t liveThreads = 0;
    FakeAgent* agent = nullptr;   // owned by the engine
    std::unique_ptr<Engine> engine;
};

int CodeOf(const ResultHandle& handle) {
    try {
        Corvana::checkedResult(handle);
    } catch (const EngineException& exception) {
        return exception.code();
    }
    return 0;
}

std::string MessageOf(const ResultHandle& handle) {
    try {
        Corvana::checkedResult(handle);
    } catch (const EngineException& exception) {
        return exception.message();
    }
    return std::string();
}

TEST_F(EngineTest, AnUnreachableAgentIsTriedSixTimesWithOneStartInBetween) {
    std::atomic<int> tries{0};
    Make([&](const Command& command, ResultHandle&) -> bool {
        if (command.type == CommandType::EnsureAgent)
            return false;
        throw EngineException(EngineException::CannotConnect, "no agent " + std::to_string(++tries));
    });
    Command launch = MakeCommand(CommandType::Launch);
    EXPECT_FALSE(engine->execute(launch));

    EXPECT_EQ(agent->Types(), (std::vector<int>{20, 3, 20, 20, 20, 20, 20}));
    EXPECT_EQ(FlowTest::LogLines(FlowTest::EngineLogPath()),
              (std::vector<std::string>{
                  "EngineException (4)", "no agent 1", "5 more retries", "EngineException (4)", "no agent 2",
                  "4 more retries", "EngineException (4)", "no agent 3", "3 more retries", "EngineException (4)",
                  "no agent 4", "2 more retries", "EngineException (4)", "no agent 5", "1 more retries",
                  "EngineException (4)", "no agent 6"}));
    std::vector<ResultHandle> results = Take();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].get()->command().failed);
    EXPECT_EQ(results[0].get()->command().type, CommandType::Launch);
    EXPECT_EQ(CodeOf(results[0]), 4);
    EXPECT_EQ(MessageOf(results[0]), "no agent 6");
    EXPECT_FALSE(engine->running());

    // Once stopped, a tracker ends before its first poll.
    const size_t calls = agent->Calls().size();
    engine->startTracker(CommandType::Update, "Ashgrave_enUS", Engine::UpdateProgress);
    EXPECT_TRUE(TrackersGone());
    EXPECT_EQ(agent->Calls().size(), calls);
    EXPECT_EQ(engine->trackerKindOf("Ashgrave_enUS"), -1);
}

TEST_F(EngineTest, OtherFailuresAreNotRetried) {
    for (int code : {1, 3, 5, 6, 7}) {
        SCOPED_TRACE(code);
        Make([code](const Command&, ResultHandle&) -> bool { throw EngineException(code, "failed"); });
        Command command = MakeCommand(CommandType::GamePresent);
        EXPECT_FALSE(engine->execute(command));
        EXPECT_EQ(agent->Types(), std::vector<int>{CommandType::GamePresent});
        std::vector<ResultHandle> results = Take();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(CodeOf(results[0]), code);
        EXPECT_FALSE(engine->running());
        engine.reset();
    }
}

TEST_F(EngineTest, AnyOtherExceptionBecomesAnErrorResultToo) {
    Make([](const Command&, ResultHandle&) -> bool { throw std::runtime_error("out of sorts"); });
    Command command = MakeCommand(CommandType::Launch);
    EXPECT_FALSE(engine->execute(command));
    std::vector<ResultHandle> results = Take();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(CodeOf(results[0]), 1);
    EXPECT_EQ(MessageOf(results[0]), "out of sorts");
}

TEST_F(EngineTest, AnAcceptedInstallIsTrackedAndSwitchesToUpdatePollsOnTheSameThread) {
    std::atomic<int> installPolls{0}, updatePolls{0};
    Make([&](const Command& command, ResultHandle& handle) -> bool {
        switch (command.type) {
        case CommandType::InstallTicket:
            Corvana::makeResult<Corvana::InstallResult>(command, handle)->setAccepted(true);
            return true;
        case CommandType::InstallProgress: {
            auto* result = Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle);
            result->setGamePresent(++installPolls == 3);
            return true;
        }
        case CommandType::UpdateProgress: {
            auto* result = Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle);
            result->setDone(++updatePolls == 2);
            return true;
        }
        default:
            return false;
        }
    });
    Command ticket = MakeCommand(CommandType::InstallTicket);
    EXPECT_TRUE(engine->execute(ticket));
    std::vector<ResultHandle> results = TakeAtLeast(6);
    EXPECT_TRUE(TrackersGone());
    results = [&] {
        for (ResultHandle& handle : Take())
            results.push_back(std::move(handle));
        return std::move(results);
    }();

    std::vector<int> types;
    for (const ResultHandle& handle : results)
        types.push_back(handle.get()->command().type);
    EXPECT_EQ(types, (std::vector<int>{5, 9, 9, 9, 10, 10}));
    EXPECT_EQ(engine->trackerKindOf("Ashgrave_enUS"), -1);

    std::set<std::string> threads;
    for (const FlowTest::AgentCall& call : agent->Calls()) {
        if (call.command.type != CommandType::InstallTicket)
            threads.insert(call.thread);
    }
    EXPECT_EQ(threads, std::set<std::string>{kTrackerThread});
    EXPECT_EQ(agent->CountOf(CommandType::UpdateProgress), 2);   // no poll after done
}

TEST_F(EngineTest, TrackersPollAboutEvery500Milliseconds) {
    // The real interval, measured loosely: five polls take well over one
    // second and far less than ten.
    std::atomic<int> polls{0};
    Make(
        [&](const Command& command, ResultHandle& handle) -> bool {
            auto* result = Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle);
            result->setDone(++polls == 5);
            return true;
        },
        Engine::k_PollIntervalMs);
    const auto before = std::chrono::steady_clock::now();
    engine->startTracker(CommandType::Update, "Ashgrave_enUS", Engine::UpdateProgress);
    ASSERT_TRUE(WaitFor([&] { return polls == 5; }, 20000));
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_TRUE(TrackersGone());
}

TEST_F(EngineTest, CancelIsTranslatedByTheUidsTracker) {
    struct Case {
        const char* name;
        int trackerKind;   // -1: none
        int sentType;      // 0: nothing sent
        int cancelKind;    // the tracker afterwards
    };
    const Case cases[] = {
        {"no tracker", -1, CommandType::CancelInstall, Engine::CancelInstall},
        {"install", Engine::InstallProgress, CommandType::CancelInstall, Engine::CancelInstall},
        {"update", Engine::UpdateProgress, CommandType::CancelUpdate, Engine::CancelUpdate},
        {"uninstall", Engine::Uninstall, 0, Engine::Uninstall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> cancelPolls{0};
        Make(
            [&](const Command& command, ResultHandle& handle) -> bool {
                switch (command.type) {
                case CommandType::InstallProgress:
                case CommandType::UpdateProgress:
                    Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle);
                    return true;
                case CommandType::CancelInstall:
                case CommandType::CancelUpdate:
                    Corvana::makeResult<Corvana::CancelResult>(command, handle);   // accepted, not done
                    return true;
                case CommandType::CancelInstallProgress:
                    Corvana::makeResult<Corvana::CancelInstallProgressResult>(command, handle)
                        ->setDone(++cancelPolls == 3);
                    return true;
                case CommandType::CancelUpdateProgress:
                    Corvana::makeResult<Corvana::CancelUpdateProgressResult>(command, handle)
                        ->setDone(++cancelPolls == 3);
                    return true;
                default:
                    return false;
                }
            },
            // Long polls, so the tracker is still there when the cancel comes.
            c.trackerKind == -1 ? 10 : 200);
        if (c.trackerKind != -1)
            engine->startTracker(CommandType::Update, "Ashgrave_enUS", c.trackerKind);
        Command cancel = MakeCommand(CommandType::Cancel);
        engine->dispatch(cancel);
        EXPECT_EQ(cancel.type, c.sentType);

        if (c.sentType == 0) {
            EXPECT_EQ(agent->CountOf(CommandType::Cancel) + agent->CountOf(CommandType::CancelInstall) +
                          agent->CountOf(CommandType::CancelUpdate),
                      0);
            EXPECT_EQ(engine->trackerKindOf("Ashgrave_enUS"), c.cancelKind);
            for (const ResultHandle& handle : Take())
                EXPECT_NE(handle.get()->command().type, CommandType::Cancel);
        } else {
            EXPECT_EQ(agent->CountOf(c.sentType), 1);
            const int pollType = Engine::pollTypeOf(c.cancelKind);
            ASSERT_TRUE(WaitFor([&] { return agent->CountOf(pollType) == 3; }));
            EXPECT_TRUE(TrackersGone());
            EXPECT_EQ(agent->CountOf(pollType), 3);   // stopped at done
        }
        engine.reset();
    }
}

TEST_F(EngineTest, AnErrorResultStopsEveryTracker) {
    std::atomic<bool> fail{false};
    Make([&](const Command& command, ResultHandle& handle) -> bool {
        if (command.type == CommandType::SetOptions && fail)
            throw EngineException(EngineException::HttpError, "refused");
        Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle);
        return true;
    });
    engine->startTracker(CommandType::Update, "Ashgrave_enUS", Engine::UpdateProgress);
    engine->startTracker(CommandType::AgentStatus, "agent", Engine::AgentStatus);
    ASSERT_TRUE(WaitFor([&] { return agent->CountOf(CommandType::AgentStatus) >= 2; }));
    EXPECT_EQ(engine->trackerCount(), 2);
    fail = true;
    Command options = MakeCommand(CommandType::SetOptions, "");
    EXPECT_FALSE(engine->execute(options));
    EXPECT_TRUE(TrackersGone());
    EXPECT_EQ(engine->trackerKindOf("Ashgrave_enUS"), -1);
    EXPECT_EQ(engine->trackerKindOf("agent"), -1);
}

TEST_F(EngineTest, TheBarrierFollowsEarlierResultsAndWakesTheConsumer) {
    Make([](const Command& command, ResultHandle& handle) -> bool {
        Corvana::makeResult<Corvana::GamePresentResult>(command, handle);
        return true;
    });
    for (const char* uid : {"one", "two", "three"}) {
        Command command = MakeCommand(CommandType::GamePresent, uid);
        engine->dispatch(command);
    }
    ASSERT_NE(engine->resultEvent().TimedWait(0), nullptr);   // set by the three results
    Command barrier = MakeCommand(CommandType::WaitForQueue, "");
    engine->dispatch(barrier);
    // A consumer already waiting hears of the barrier at once, not at the
    // end of its wait.
    ASSERT_NE(engine->resultEvent().TimedWait(0), nullptr);

    std::vector<ResultHandle> results = Take();
    ASSERT_EQ(results.size(), 4u);
    std::vector<std::string> order;
    for (const ResultHandle& handle : results)
        order.push_back(std::to_string(handle.get()->command().type) + ":" + handle.get()->command().uid);
    EXPECT_EQ(order, (std::vector<std::string>{"15:one", "15:two", "15:three", "32:"}));
}

TEST_F(EngineTest, CommandsWithoutAnAnswerReportIt) {
    // A command of the command thread whose type has a result but got none
    // is an error (code 6); commands that have no result stay silent.
    Make([](const Command&, ResultHandle&) -> bool { return false; });
    for (int type : {int(CommandType::EnsureAgent), int(CommandType::StopAgent)}) {
        Command command = MakeCommand(type);
        EXPECT_FALSE(engine->execute(command));
    }
    engine->startTracker(CommandType::Uninstall, "Ashgrave_enUS", Engine::Uninstall);
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(engine->running());

    Command launch = MakeCommand(CommandType::Launch);
    EXPECT_FALSE(engine->execute(launch));
    std::vector<ResultHandle> results = Take();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].get()->command().type, CommandType::Launch);
    EXPECT_EQ(CodeOf(results[0]), 6);
}

TEST_F(EngineTest, ATrackerWithoutResultsForSixtyPollsReportsIt) {
    std::atomic<int> polls{0};
    Make([&](const Command& command, ResultHandle&) -> bool {
        polls += command.type == CommandType::UpdateProgress;
        return false;
    }, 2);
    engine->startTracker(CommandType::Update, "Ashgrave_enUS", Engine::UpdateProgress);
    std::vector<ResultHandle> results = TakeAtLeast(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(polls.load(), Engine::k_MaxPollsWithoutResult);
    EXPECT_EQ(CodeOf(results[0]), 7);
    EXPECT_EQ(results[0].get()->command().type, CommandType::UpdateProgress);
    EXPECT_TRUE(TrackersGone());
}

TEST_F(EngineTest, ATrackerThatGetsResultsNowAndThenIsNotAnError) {
    std::atomic<int> polls{0};
    Make([&](const Command& command, ResultHandle& handle) -> bool {
        const int n = ++polls;
        if (n % 50 != 0)
            return false;   // an agent restarting: 49 polls without a result, then one
        Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle)->setDone(n == 150);
        return true;
    }, 1);
    engine->startTracker(CommandType::Update, "Ashgrave_enUS", Engine::UpdateProgress);
    ASSERT_TRUE(WaitFor([&] { return polls >= 150; }));
    EXPECT_TRUE(TrackersGone());
    std::vector<ResultHandle> results = Take();
    ASSERT_EQ(results.size(), 3u);
    for (const ResultHandle& handle : results)
        EXPECT_EQ(CodeOf(handle), 0);
}

TEST_F(EngineTest, StoppingOrCancellingAnUnreachableAgentAtExitStartsNothing) {
    Make([](const Command& command, ResultHandle&) -> bool {
        if (command.type == CommandType::EnsureAgent)
            return false;
        throw EngineException(EngineException::CannotConnect, "no agent");
    });
    Command stop = MakeCommand(CommandType::StopAgent);
    EXPECT_FALSE(engine->execute(stop));
    Command cancel = MakeCommand(CommandType::Cancel, "Ashgrave_enUS", {{Engine::k_NoAgentStartParam, "never"}});
    engine->dispatch(cancel);
    Command launcherCancel =
        MakeCommand(CommandType::CancelLauncherUpdate, "client", {{Engine::k_NoAgentStartParam, "never"}});
    engine->dispatch(launcherCancel);
    // The cancel's tracker gives up at its first unreachable poll.
    EXPECT_TRUE(TrackersGone());

    EXPECT_EQ(agent->CountOf(CommandType::EnsureAgent), 0);
    EXPECT_EQ(agent->CountOf(CommandType::StopAgent), 1);
    EXPECT_EQ(agent->CountOf(CommandType::CancelInstall), 1);
    EXPECT_EQ(agent->CountOf(CommandType::CancelLauncherUpdate), 1);
    EXPECT_LE(agent->CountOf(CommandType::CancelInstallProgress), 1);
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(engine->running());
}

TEST_F(EngineTest, ARefusedLauncherUpdateStartsNoTracker) {
    std::atomic<int> status{503};
    Make([&](const Command& command, ResultHandle& handle) -> bool {
        if (command.type == CommandType::LauncherUpdate) {
            Corvana::makeResult<Corvana::UpdateResult>(command, handle)->setErrorCode(status);
            return true;
        }
        Corvana::makeResult<Corvana::CorvanaUpdateProgressResult>(command, handle);
        return true;
    }, 200);
    Command update = MakeCommand(CommandType::LauncherUpdate, "client");
    EXPECT_TRUE(engine->execute(update));
    EXPECT_EQ(engine->trackerKindOf("client"), -1);
    status = 0;
    EXPECT_TRUE(engine->execute(update));
    EXPECT_EQ(engine->trackerKindOf("client"), Engine::LauncherUpdate);
    EXPECT_TRUE(WaitFor([&] { return agent->CountOf(CommandType::LauncherUpdateProgress) >= 1; }));
}

TEST_F(EngineTest, ANewTrackerForAUidReplacesTheOld) {
    Make([](const Command& command, ResultHandle& handle) -> bool {
        Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle);
        return true;
    });
    engine->startTracker(CommandType::InstallTicket, "Ashgrave_enUS", Engine::InstallProgress);
    Command update = MakeCommand(CommandType::Update);
    ASSERT_TRUE(engine->execute(update));
    EXPECT_EQ(engine->trackerKindOf("Ashgrave_enUS"), Engine::UpdateProgress);
    ASSERT_TRUE(WaitFor([this] { return engine->trackerCount() == 1; }));
    const int installPolls = agent->CountOf(CommandType::InstallProgress);
    ASSERT_TRUE(WaitFor([&] { return agent->CountOf(CommandType::UpdateProgress) >= 3; }));
    EXPECT_EQ(agent->CountOf(CommandType::InstallProgress), installPolls);
}

// A tracker polling an agent that cannot be reached, destroyed during its
// first try: no further try, no agent started, and the destruction ends with
// the try under way.
TEST_F(EngineTest, DestroyingTheEngineDuringRetriesStartsNoAgent) {
    // The fake goes with the engine: what it saw is kept out here.
    auto tries = std::make_shared<std::atomic<int>>(0);
    auto starts = std::make_shared<std::atomic<int>>(0);
    Make([tries, starts](const Command& command, ResultHandle&) -> bool {
        if (command.type == CommandType::EnsureAgent) {
            ++*starts;
            return false;
        }
        ++*tries;
        Vestrane::Thread::Sleep(200);
        throw EngineException(EngineException::CannotConnect, "no agent");
    });
    engine->startTracker(CommandType::Update, "Ashgrave_enUS", Engine::UpdateProgress);
    ASSERT_TRUE(WaitFor([&] { return tries->load() >= 1; }));
    const auto before = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count(),
              1000);
    EXPECT_EQ(tries->load(), 1);
    EXPECT_EQ(starts->load(), 0);
}

TEST_F(EngineTest, DestroyingTheEngineRightAfterATrackerStartsWaitsForIt) {
    for (int round = 0; round < 20; ++round) {
        Make([](const Command& command, ResultHandle& handle) -> bool {
            Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle);
            return true;
        });
        engine->startTracker(CommandType::AgentStatus, "agent", Engine::AgentStatus);
        engine->startTracker(CommandType::Update, "Ashgrave_enUS", Engine::UpdateProgress);
        if (round % 2 == 0)
            WaitFor([this] { return agent->Calls().size() >= 2; });
        engine->startTracker(CommandType::Update, "other", Engine::UpdateProgress);
        engine.reset();   // with the last tracker perhaps not yet running
        // Every tracker thread was joined and its record released.
        ASSERT_EQ(Vestrane::Thread::LiveRecordCount(), liveThreads) << round;
    }
}

// A tracker that has ended is joined by the next command, not left until
// another tracker starts.
TEST_F(EngineTest, AnEndedTrackerIsJoinedByTheNextCommand) {
    Make([](const Command& command, ResultHandle& handle) -> bool {
        Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle)->setDone(true);
        return true;
    });
    engine->startTracker(CommandType::Update, "Ashgrave_enUS", Engine::UpdateProgress);
    ASSERT_TRUE(TrackersGone());
    ASSERT_TRUE(WaitFor([this] { return Vestrane::Thread::LiveRecordCount() == liveThreads + 1; }));
    Command present = MakeCommand(CommandType::GamePresent);
    engine->dispatch(present);
    EXPECT_EQ(Vestrane::Thread::LiveRecordCount(), liveThreads);
}

} // namespace
