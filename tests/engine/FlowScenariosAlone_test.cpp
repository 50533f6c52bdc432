// Flow scenarios in which the launcher itself starts the stand-in agent. The
// launcher checks for a running agent by its process name, so these run with
// no other "Agent.exe" on the machine (alone).

#include "FlowScenarioSupport.h"

#include <atomic>

namespace {

using namespace FlowTest;

TEST_F(FlowScenario, AgentNotRunningAtStartIsStartedByTheLauncher) {
    StandInAgent agent(data.path(), kInstalled + "poll_steps 0\n");
    FlowRun run = Drive(agent, {}, 120000);
    EXPECT_EQ(run.status, 0) << Output(run);
    EXPECT_TRUE(InOrder(States(run), {"ConfigAgent", "CheckInstalled", "UpdateSkipped", "Launching", "Exit"}))
        << Output(run);
    EXPECT_NE(agent.Arguments().find("--locale=enUS"), std::string::npos) << agent.Arguments();
    EXPECT_TRUE(InOrder(run.requests, {"GET /agent", "GET /game/Client", "POST /gamesession"}));
}

// The agent dies while the update runs; the engine's retry starts it again,
// but the update is lost with it: the polls find nothing and the flow ends
// in the shown error, never in a wait for ever.
TEST_F(FlowScenario, AgentKilledMidUpdateEndsInAShownError) {
    StandInAgent agent(data.path(), kInstalled + "poll_steps 400\n");
    ASSERT_TRUE(agent.Start());
    std::atomic<bool> killed{false};
    onLine = [&agent, &killed](const std::string& line) {
        if (line == "state Updating" && !killed.exchange(true))
            agent.Stop();
    };
    FlowRun run = Drive(agent, {"--request-timeout-ms=2000"}, 120000);
    EXPECT_TRUE(killed.load());
    EXPECT_EQ(run.status, 2) << Output(run);
    EXPECT_TRUE(InOrder(run.lines, {"state Updating",
                                    "fatal A communication error occurred, please restart.  If problems persist "
                                    "contact customer support.",
                                    "state Exit"}))
        << Output(run);
    EXPECT_FALSE(Has(run.requests, "POST /gamesession"));
}

} // namespace
