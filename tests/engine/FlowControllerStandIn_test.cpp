// The flow controller over the real backend, engine and agent client, with
// the stand-in agent: from the first action to the end of the event loop.

#include "AgentTransport.h"
#include "CommonDataFolder.h"
#include "CorvanaCommon.h"
#include "FlowController.h"
#include "FlowTestSupport.h"
#include "Game.h"
#include "StandInAgent.h"
#include "system/log/Log.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

TEST(FlowOverTheStandIn, RunsFromTheFirstActionToTheEndOfTheEventLoop) {
    FlowTest::SetUpLogs();
    Vestrane::Log::SetClassOption(Corvana::Transport::k_LogClass, Vestrane::Log::k_OptionDisabled, true);
    // Before the service folder is first looked up (once per process).
    Vestrane::Test::CommonDataFolder data("flowrun");
    if (std::string(CorvanaCommon::agentExecutablePath()).compare(0, data.path().size(), data.path()) != 0)
        GTEST_SKIP() << "the agent's path was fixed earlier in this process (run each test alone)";
    Vestrane::Test::StandInAgent agent(data.path(), "token T1\ngame Ashgrave_enUS installed version=12345\n");
    ASSERT_TRUE(agent.Start());

    int argc = 1;
    char name[] = "launcher";
    char* argv[] = {name};
    QCoreApplication application(argc, argv);
    Corvana::setCurrentGame("Ashgrave_enUS");
    {
        Corvana::FlowController controller;
        controller.setApplicationMode(Corvana::ModeLauncher);
        QObject::connect(&controller, &Corvana::FlowController::enteredConfigAgentState, &controller,
                         [&controller] { controller.configureAgent(); });
        bool exitEntered = false;
        QObject::connect(&controller, &Corvana::FlowController::enteredExitState, &controller,
                         [&exitEntered] { exitEntered = true; });
        controller.start();
        EXPECT_STREQ(controller.currentStateName().c_str(), "LauncherInit");

        // The user leaves: Exit's requests end in the barrier, whose result
        // ends the event loop.
        QTimer::singleShot(0, &controller, [&controller] { controller.performAction("exit requested"); });
        QTimer::singleShot(30000, [] { QCoreApplication::exit(3); });
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_TRUE(exitEntered);
        EXPECT_STREQ(controller.currentStateName().c_str(), "Exit");
    }

    const std::vector<std::string> requests = agent.RequestLines();
    auto has = [&requests](const std::string& request) {
        return std::find(requests.begin(), requests.end(), request) != requests.end();
    };
    EXPECT_TRUE(has("GET /game/Client"));                  // the launcher information
    EXPECT_TRUE(has("DELETE /update/client"));             // the launcher update's cancel
    EXPECT_TRUE(has("DELETE /install/Ashgrave_enUS"));     // the game's cancel
    agent.Stop();
}

} // namespace
