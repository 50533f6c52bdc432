// The backend: what each operation queues, the command thread's order, the
// result wait, and the teardown; over a scripted agent and the stand-in.

#include "AgentClient.h"
#include "AgentRequestBodies.h"
#include "AgentTransport.h"
#include "Backend.h"
#include "CommonDataFolder.h"
#include "Engine.h"
#include "FakeAgent.h"
#include "FlowTestSupport.h"
#include "Game.h"
#include "StandInAgent.h"
#include "system/log/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

using Corvana::Backend;
using Corvana::Engine;
using FlowTest::AgentCall;
using FlowTest::FakeAgent;
using FlowTest::WaitFor;

namespace {

const char kGame[] = "Ashgrave_enUS";

Corvana::Game TestGame() {
    Corvana::Game game(kGame);
    game.gamePath = "/games/Ashgrave";
    game.installDataURL = "http://cdn.example/ag/install.xml";
    game.scrivelPath = "/media/disc/Installer.kpt";
    return game;
}

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override { FlowTest::SetUpLogs(); }
    void TearDown() override { backend.reset(); }

    void Make(FakeAgent::Answer answer, int pollMs = 10000) {
        agent = new FakeAgent(std::move(answer));
        backend.reset(new Backend(std::unique_ptr<Engine>(
            new Engine(std::unique_ptr<Corvana::AgentInterface>(agent), pollMs))));
    }
    void MakeAnswering() {
        Make([](const Command& command, ResultHandle& handle) -> bool {
            if (!Corvana::commandHasResult(command.type))
                return false;
            Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle);
            return true;
        });
    }

    FakeAgent* agent = nullptr;   // owned by the backend's engine
    std::unique_ptr<Backend> backend;
};

TEST_F(BackendTest, EachOperationQueuesItsCommand) {
    MakeAnswering();
    const Corvana::Game game = TestGame();
    const int pid = static_cast<int>(getpid());
    struct Case {
        const char* name;
        std::function<void()> call;
        int type;
        std::string uid;
        Command::Params params;
    };
    const Case cases[] = {
        {"requestLauncherInfo", [&] { backend->requestLauncherInfo(game); }, 13, kGame, {}},
        {"checkInstalled", [&] { backend->checkInstalled(game); }, 15, kGame, {}},
        {"configureAgent", [&] { backend->configureAgent(game); }, 16, kGame, {{"install_dir", "/games/Ashgrave"}}},
        {"submitInstallTicket",
         [&] {
             backend->submitInstallTicket(game, {{"target_dir", "/games/New"},
                                                 {"target_language", "\"enUS\""},
                                                 {"replace_install", "true"}});
         },
         5, kGame,
         {{"install_data", Corvana::buildInstallTicketData(pid, kGame, "/games/New", true, "\"enUS\"")}}},
        // A ticket without its texts reads them as empty.
        {"submitInstallTicket without texts", [&] { backend->submitInstallTicket(game, {}); }, 5, kGame,
         {{"install_data", Corvana::buildInstallTicketData(pid, kGame, "", false, "")}}},
        {"requestInstallSetup", [&] { backend->requestInstallSetup(game); }, 6, kGame,
         {{"install_data", Corvana::buildBlobUrlInstallData(pid, kGame, "http://cdn.example/ag/install.xml")}}},
        {"submitInstallLanguages", [&] { backend->submitInstallLanguages(game, {"enUS", "deDE"}); }, 7, kGame,
         {{"install_data", Corvana::buildInstallLanguagesData(kGame, {"enUS", "deDE"})}}},
        {"updateInstallFolder", [&] { backend->updateInstallFolder(game, "/games/Other", false); }, 8, kGame,
         {{"install_data", Corvana::buildInstallFolderData(kGame, "/games/Other", false)}}},
        {"submitScrivelPath", [&] { backend->submitScrivelPath(game); }, 6, kGame,
         {{"install_data", Corvana::buildScrivelPathData(kGame, "/media/disc/Installer.kpt")}}},
        {"startUpdate", [&] { backend->startUpdate(game); }, 19, kGame, {}},
        {"launchGame", [&] { backend->launchGame(game); }, 20, kGame, {}},
        {"resolveConflict", [&] { backend->resolveConflict(game, "update/Ashgrave_enUS", 22); }, 22, kGame,
         {{"conflictUri", "update/Ashgrave_enUS"}}},
        // No tracker for the game: the cancel is the install's.
        {"cancel", [&] { backend->cancel(game); }, 24, kGame, {}},
        {"cancelLauncherUpdate", [&] { backend->cancelLauncherUpdate(); }, 26, "client", {}},
        {"requestConnectionInfo", [&] { backend->requestConnectionInfo(game); }, 27, kGame, {}},
        {"requestDownloaderPreferences", [&] { backend->requestDownloaderPreferences(); }, 28, "", {}},
        {"setDownloaderPreferences", [&] { backend->setDownloaderPreferences(true, false, true, false); }, 29, "",
         {{"p2penable", "true"},
          {"ignorespeedtest", "false"},
          {"backfillwhileplaying", "true"},
          {"backfillafterquitting", "false"}}},
        {"checkAgent", [&] { backend->checkAgent(); }, 2, "agent", {}},
        {"checkLauncherUpdate", [&] { backend->checkLauncherUpdate(); }, 30, "client", {}},
        {"requestInstallBlobURL", [&] { backend->requestInstallBlobURL("http://patch.example/q", "AG"); }, 14,
         "client", {{"queryURL", "http://patch.example/q"}, {"productName", "AG"}}},
        {"uninstall", [&] { backend->uninstall(game); }, 17, kGame, {}},
        {"stopAgent", [&] { backend->stopAgent(game); }, 4, kGame, {}},
        {"ensureAgentRunning", [&] { backend->ensureAgentRunning(); }, 3, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.reset();
        MakeAnswering();
        c.call();
        // AgentStatus is polled by a tracker; everything else runs on the
        // command thread (a cancel's tracker may poll before it).
        const std::string thread = c.type == CommandType::AgentStatus ? "Corvana::Engine::Internal::Tracker Thread"
                                                                       : "Corvana Backend Internal Command Thread";
        AgentCall call;
        ASSERT_TRUE(WaitFor([&] {
            for (const AgentCall& seen : agent->Calls()) {
                if (seen.thread == thread) {
                    call = seen;
                    return true;
                }
            }
            return false;
        }));
        EXPECT_EQ(call.command.type, c.type);
        EXPECT_EQ(call.command.uid, c.uid);
        EXPECT_EQ(call.command.params, c.params);
        EXPECT_FALSE(call.command.failed);
    }
}

TEST_F(BackendTest, CommandsRunInOrderAndTheBarrierComesLast) {
    MakeAnswering();
    const Corvana::Game game = TestGame();
    backend->requestLauncherInfo(game);
    backend->checkInstalled(game);
    backend->launchGame(game);
    backend->waitForQueue();
    std::vector<int> types;
    ASSERT_TRUE(WaitFor([&] {
        ResultHandle handle;
        if (backend->waitForResult(&handle, 100))
            types.push_back(handle.get()->command().type);
        return types.size() == 4;
    }));
    EXPECT_EQ(types, (std::vector<int>{13, 15, 20, 32}));
}

TEST_F(BackendTest, WaitForResultWaitsAtMostItsTimeAndWakesEarly) {
    MakeAnswering();
    using Clock = std::chrono::steady_clock;
    ResultHandle handle;
    auto before = Clock::now();
    EXPECT_FALSE(backend->waitForResult(&handle, 150));
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(140));
    EXPECT_TRUE(handle.empty());

    // A result with the event set is taken at once.
    backend->checkInstalled(TestGame());
    before = Clock::now();
    EXPECT_TRUE(backend->waitForResult(&handle, 30000));
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(2000));
    EXPECT_EQ(handle.get()->command().type, CommandType::GamePresent);

    // A wake from another thread ends a long wait without a result.
    std::thread waker([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        backend->wakeResultWait();
    });
    before = Clock::now();
    EXPECT_FALSE(backend->waitForResult(&handle, 30000));
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(2000));
    waker.join();
}

// Results are taken as they come: one queued behind another, or the exit's
// barrier queued while the consumer waits, is taken well inside a wait.
TEST_F(BackendTest, ResultsAreTakenAsTheyCome) {
    MakeAnswering();
    using Clock = std::chrono::steady_clock;
    auto msSince = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    ResultHandle handle;
    backend->checkInstalled(TestGame());
    backend->requestConnectionInfo(TestGame());
    ASSERT_TRUE(WaitFor([this] { return backend->engine().results().size() == 2; }));
    ASSERT_TRUE(backend->waitForResult(&handle, 3000));
    EXPECT_EQ(handle.get()->command().type, CommandType::GamePresent);
    auto before = Clock::now();
    ASSERT_TRUE(backend->waitForResult(&handle, 3000));
    EXPECT_EQ(handle.get()->command().type, CommandType::ConnectionInfo);
    EXPECT_LT(msSince(before), 1000);

    std::thread exiting([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        backend->waitForQueue();
    });
    // As the message loop does: a wait may end without a result.
    before = Clock::now();
    bool taken = false;
    while (!taken && msSince(before) < 5000)
        taken = backend->waitForResult(&handle, 3000);
    exiting.join();
    ASSERT_TRUE(taken);
    EXPECT_EQ(handle.get()->command().type, CommandType::WaitForQueue);
    EXPECT_LT(msSince(before), 1000);
}

TEST_F(BackendTest, DestructionWaitsForTheRunningCommandAndDropsTheRest) {
    // The fake goes with the engine: what it saw is kept out here.
    std::atomic<bool> holding{false}, finished{false};
    std::atomic<int> later{0};
    Make([&](const Command& command, ResultHandle& handle) -> bool {
        if (command.type == CommandType::Launch) {
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            finished = true;
        } else {
            ++later;
        }
        Corvana::makeResult<Corvana::LaunchResult>(command, handle);
        return true;
    });
    const Corvana::Game game = TestGame();
    backend->launchGame(game);
    ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
    backend->checkInstalled(game);
    backend->requestConnectionInfo(game);
    backend->waitForQueue();
    backend.reset();
    EXPECT_TRUE(finished);
    EXPECT_EQ(later.load(), 0);
}

// At exit a command that finds no agent is not tried again and starts none:
// the destruction ends with the try under way.
TEST_F(BackendTest, DestructionDuringRetriesStartsNoAgent) {
    std::atomic<int> tries{0}, starts{0};
    Make([&](const Command& command, ResultHandle&) -> bool {
        if (command.type == CommandType::EnsureAgent) {
            ++starts;
            return false;
        }
        ++tries;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        throw Corvana::EngineException(Corvana::EngineException::CannotConnect, "no agent");
    });
    backend->launchGame(TestGame());
    ASSERT_TRUE(WaitFor([&] { return tries.load() >= 1; }));
    const auto before = std::chrono::steady_clock::now();
    backend.reset();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count(),
              1000);
    EXPECT_EQ(tries.load(), 1);
    EXPECT_EQ(starts.load(), 0);
}

TEST_F(BackendTest, ResettingPreferencesSendsNothing) {
    MakeAnswering();
    Corvana::setCurrentGame(kGame);
    Corvana::GameRegistry* registry = Corvana::GameRegistry::instance();
    {
        Vestrane::Lock::AutoLock lock(registry->mutex());
        ASSERT_NE(registry->game(kGame), nullptr);
    }
    backend->resetGamePreferences(TestGame());
    backend->waitForQueue();
    ResultHandle handle;
    ASSERT_TRUE(WaitFor([&] { return backend->waitForResult(&handle, 100); }));
    EXPECT_EQ(handle.get()->command().type, CommandType::WaitForQueue);
    EXPECT_TRUE(agent->Calls().empty());
    Corvana::GameRegistry::destroyInstance();
}

TEST_F(BackendTest, TheCommandThreadAndTwoTrackersRunTogether) {
    std::atomic<int> polls{0};
    Make(
        [&](const Command& command, ResultHandle& handle) -> bool {
            if (!Corvana::commandHasResult(command.type))
                return false;
            if (command.type == CommandType::AgentStatus || command.type == CommandType::UpdateProgress) {
                auto* result = Corvana::makeResult<Corvana::UpdateProgressResult>(command, handle);
                result->setDone(++polls > 40);
                return true;
            }
            Corvana::makeResult<Corvana::GamePresentResult>(command, handle);
            return true;
        },
        1);
    const Corvana::Game game = TestGame();
    backend->checkAgent();
    backend->startUpdate(game);
    int presence = 0;
    for (int i = 0; i < 30; ++i)
        backend->checkInstalled(game);
    ASSERT_TRUE(WaitFor([&] {
        ResultHandle handle;
        while (backend->waitForResult(&handle, 0))
            presence += handle.get()->command().type == CommandType::GamePresent;
        return presence == 30 && polls > 40;
    }));
    backend.reset();
}

// ---- Against the stand-in agent ----

class BackendStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        FlowTest::SetUpLogs();
        Vestrane::Log::SetClassOption(Corvana::Transport::k_LogClass, Vestrane::Log::k_OptionDisabled, true);
    }
    void TearDown() override {
        backend.reset();
        if (agent)
            agent->Stop();
    }

    void Connect(const std::string& scenario) {
        agent.reset(new Vestrane::Test::StandInAgent(data.path(), scenario));
        ASSERT_TRUE(agent->Start());
        Corvana::AgentClientSettings settings;
        settings.agentExecutablePath = agent->Executable();
        settings.launcherLogPath = data / "launcher.log";
        backend.reset(new Backend(std::unique_ptr<Engine>(
            new Engine(std::unique_ptr<Corvana::AgentInterface>(new Corvana::AgentClient(settings))))));
        agent->ClearRequests();
    }

    Vestrane::Test::CommonDataFolder data{"flowagent"};
    std::unique_ptr<Vestrane::Test::StandInAgent> agent;
    std::unique_ptr<Backend> backend;
};

TEST_F(BackendStandInTest, ResultsComeBackInTheOrderOfTheRequests) {
    Connect("token T1\ngame Ashgrave_enUS installed version=12345 dir=/games/AG\n");
    const Corvana::Game game = TestGame();
    backend->checkInstalled(game);
    backend->requestDownloaderPreferences();
    backend->launchGame(game);
    backend->waitForQueue();
    std::vector<int> types;
    ASSERT_TRUE(WaitFor(
        [&] {
            ResultHandle handle;
            if (backend->waitForResult(&handle, 200)) {
                EXPECT_FALSE(handle.get()->command().failed);
                types.push_back(handle.get()->command().type);
            }
            return types.size() == 4;
        },
        30000));
    EXPECT_EQ(types, (std::vector<int>{15, 28, 20, 32}));
}

// The launcher's backend is made on the interface's thread before any
// window shows: against an agent that accepts and never answers, it returns
// at once and asks the agent nothing; the first command looks for the agent
// on the command thread.
TEST_F(BackendStandInTest, AHungAgentDoesNotHoldTheConstruction) {
    std::string scenario = "token T1\n";
    for (int i = 0; i < 4; ++i)
        scenario += "answer GET /agent normal hang\n";
    agent.reset(new Vestrane::Test::StandInAgent(data.path(), "token T1\n"));
    ASSERT_TRUE(agent->Start());
    agent->SetScenario(scenario);  // after the start, whose own checks would take the answers
    agent->ClearRequests();
    const auto before = std::chrono::steady_clock::now();
    backend.reset(new Backend());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count(),
              2000);
    EXPECT_TRUE(agent->Requests().empty());
    backend.reset();
}

TEST_F(BackendStandInTest, DestructionWhileTheAgentHoldsACommandDropsTheQueuedOnes) {
    Connect("token T1\ngame Ashgrave_enUS installed version=12345 dir=/games/AG\n"
            "answer POST /gamesession normal delay=1000\n");
    const Corvana::Game game = TestGame();
    backend->launchGame(game);
    ASSERT_TRUE(WaitFor([this] { return !agent->Requests().empty(); }, 20000));
    backend->requestDownloaderPreferences();
    backend->requestConnectionInfo(game);
    backend->uninstall(game);
    const auto before = std::chrono::steady_clock::now();
    backend.reset();
    // The held request was answered before the destruction ended...
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
    // ...and nothing queued behind it reached the agent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(agent->RequestLines(), std::vector<std::string>{"POST /gamesession"});
}

TEST_F(BackendStandInTest, AtExitAnAgentThatIsGoneIsNotStartedAgain) {
    Connect("token T1\ngame Ashgrave_enUS installed version=12345 dir=/games/AG\n");
    const int pid = agent->Pid();
    ASSERT_NE(pid, 0);
    agent->Stop();
    // What the Exit state queues.
    const Corvana::Game game = TestGame();
    backend->cancelLauncherUpdate(Corvana::AgentStart::Never);
    backend->cancel(game, Corvana::AgentStart::Never);
    backend->stopAgent(game);
    backend->waitForQueue();
    std::vector<int> types;
    ASSERT_TRUE(WaitFor(
        [&] {
            ResultHandle handle;
            if (backend->waitForResult(&handle, 200))
                types.push_back(handle.get()->command().type);
            return !types.empty() && types.back() == CommandType::WaitForQueue;
        },
        60000));
    EXPECT_EQ(types, std::vector<int>{CommandType::WaitForQueue});   // no error either
    backend.reset();
    const int now = agent->Pid();
    EXPECT_TRUE(now == 0 || now == pid) << now;   // a started agent would have written its own
    EXPECT_FALSE(agent->Alive());
}

} // namespace
