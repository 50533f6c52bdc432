// The stand-in agent's scenario reading and protocol answers, without sockets.

#include "AgentState.h"
#include "Scenario.h"

#include <gtest/gtest.h>

using namespace StandIn;

namespace {

AgentRequest Request(const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& token = "T1") {
    AgentRequest request;
    request.method = method;
    request.rawPath = path;
    request.body = body;
    request.authorization = token;
    return request;
}

struct ScenarioState : AgentState {
    explicit ScenarioState(const std::string& text) : AgentState(4000, 321, "random") {
        Scenario scenario;
        std::string error;
        EXPECT_TRUE(ParseScenario(text, &scenario, &error)) << error;
        setScenario(scenario);
    }
};

TEST(StandInScenario, ReadsSettingsAndRefusesWhatItDoesNotKnow) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario("# comment\ntoken T1\nrequire_token false\nlisten_delay_ms 1500\npoll_steps 4\n"
                              "game ag installed version=7 dir=/g/AG\nsession ag\nbackfill xy\n"
                              "launcher_update critical applied\n"
                              "answer DELETE /install/ag 202\n"
                              "answer GET /option 500 delay=20 | {\"a\" :\\t1}\\n\n"
                              "answer GET /agent normal hang=300\n"
                              "answer GET /x 200 cut |\n",
                              &scenario, &error));
    EXPECT_EQ(scenario.token, "T1");
    EXPECT_FALSE(scenario.requireToken);
    EXPECT_EQ(scenario.listenDelayMs, 1500);
    EXPECT_EQ(scenario.pollSteps, 4);
    EXPECT_TRUE(scenario.games["ag"].installed);
    EXPECT_EQ(scenario.games["ag"].version, 7);
    EXPECT_EQ(scenario.games["ag"].dir, "/g/AG");
    EXPECT_TRUE(scenario.sessions.count("ag"));
    EXPECT_TRUE(scenario.backfills.count("xy"));
    EXPECT_TRUE(scenario.launcherCritical && scenario.launcherApplied);
    const ScriptedAnswer& option = scenario.answers["GET /option"].at(0);
    EXPECT_EQ(option.status, 500);
    EXPECT_EQ(option.delayMs, 20);
    EXPECT_EQ(option.body, "{\"a\" :\t1}\n");
    EXPECT_TRUE(scenario.answers["GET /agent"].at(0).normal);
    EXPECT_EQ(scenario.answers["GET /agent"].at(0).hangMs, 300);
    EXPECT_EQ(scenario.answers["GET /x"].at(0).fault, Fault::cut);
    EXPECT_TRUE(scenario.answers["GET /x"].at(0).hasBody);

    for (const char* bad : {"tokens x", "answer GET /x 99", "answer GET /x 200 explode", "poll_steps -1", "listen soon"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseScenario(std::string("token T\n") + bad + "\n", &scenario, &error));
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

TEST(StandInAgentState, StatusTokenAndPaths) {
    ScenarioState state("token T1\n");
    AgentAnswer status = state.handle(Request("GET", "/agent", "", ""));
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, "{\"version\" : \"1.0.0\", \"pid\" : 321, \"authorization\" : \"T1\", \"state\" : 1004, "
                           "\"progress\" : 100, \"error\" : 0, \"error_message\" : \"\"}");
    EXPECT_EQ(state.handle(Request("GET", "/option", "", "wrong")).status, 403);
    EXPECT_EQ(state.handle(Request("GET", "/option")).status, 200);
    EXPECT_EQ(state.handle(Request("DELETE", "//install/ag")).status, 404);
    EXPECT_EQ(state.handle(Request("DELETE", "/")).status, 200);
    AgentAnswer stop = state.handle(Request("DELETE", "/agent"));
    EXPECT_EQ(stop.status, 200);
    EXPECT_TRUE(stop.exitAfter);
    EXPECT_EQ(state.handle(Request("GET", "/game/Client")).body, "{\"patch_url\" : \"http://127.0.0.1:4000/__vq\"}");
}

TEST(StandInAgentState, ScriptedAnswersComeFirstThenTheNormalOne) {
    ScenarioState state("token T1\nanswer DELETE /update/ag 202\nanswer DELETE /update/ag 202\n");
    state.handle(Request("POST", "/update", "{ \n\t\"monitor_pid\":1,\n\t\"uid\":\"ag\"\n}\n"));
    EXPECT_EQ(state.handle(Request("DELETE", "/update/ag")).status, 202);
    EXPECT_EQ(state.handle(Request("DELETE", "/update/ag")).status, 202);
    EXPECT_EQ(state.handle(Request("DELETE", "/update/ag")).status, 200);
    EXPECT_EQ(state.handle(Request("DELETE", "/update/ag")).status, 404);
}

TEST(StandInAgentState, AnInstallRunsFinishesAndStaysUntilItsDelete) {
    ScenarioState state("token T1\npoll_steps 2\n");
    EXPECT_EQ(state.handle(Request("GET", "/install/ag")).status, 404);
    AgentAnswer ticket = state.handle(Request("POST", "/install",
        "{\t\"monitor_pid\":1,\n\t\"uid\":\"ag\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"eula\":{\"eula\":true},\n"
        "\t\t\t\"game_dir\":{\"game_dir\":\"/g/AG\", \"replace_install\":false},\n\t\t\t\"language\":{\"language\":[\"enUS\"]}\n\t\t}\n\t}\n}\n"));
    EXPECT_EQ(ticket.status, 202);
    std::vector<std::string> states;
    for (int i = 0; i < 6; ++i) {
        AgentAnswer poll = state.handle(Request("GET", "/install/ag"));
        ASSERT_EQ(poll.status, 200);
        EXPECT_NE(poll.body.find("\"download_total\" : [1000000, 1000000, 1000000]"), std::string::npos);
        states.push_back(poll.body.substr(11, 4));
    }
    EXPECT_EQ(states, (std::vector<std::string>{"1001", "1003", "1003", "1004", "1004", "1004"}));
    AgentAnswer game = state.handle(Request("GET", "/game/ag"));
    EXPECT_EQ(game.status, 200);
    EXPECT_EQ(game.body, "{\"current_version\" : 12345, \"install_dir\" : \"/g/AG\"}");
    EXPECT_EQ(state.handle(Request("DELETE", "/install/ag")).status, 200);
    EXPECT_EQ(state.handle(Request("DELETE", "/install/ag")).status, 404);
    EXPECT_EQ(state.handle(Request("GET", "/game/ag")).status, 200);  // a finished install is not undone
    EXPECT_EQ(state.handle(Request("GET", "/install/ag")).status, 404);

    // A running install that is cancelled leaves no game.
    state.handle(Request("POST", "/install", "{\"uid\":\"xy\",\"config\":{\"form\":{\"eula\":{\"eula\":true}}}}"));
    state.handle(Request("GET", "/install/xy"));
    EXPECT_EQ(state.handle(Request("DELETE", "/install/xy")).status, 200);
    EXPECT_EQ(state.handle(Request("GET", "/game/xy")).status, 404);
}

TEST(StandInAgentState, TellsTheInstallBodiesApart) {
    ScenarioState state("token T1\n");
    struct Case {
        const char* body;
        int status;
        const char* holds;
    };
    const Case cases[] = {
        {"{\"uid\" : \"ag\",\n\t\"install_dir\" : \"/g\"}", 200, "{}"},
        {"{\t\"monitor_pid\":1,\n\t\"uid\":\"ag\",\n\t\"blob_url\":\"http://h/d/\"\n}\n", 200, "\"list\" : [\"enUS\", \"deDE\"]"},
        {"{\t\"uid\":\"ag\",\n\t\"config\":{\"form\":{\"scrivel_path\":{\"scrivel_path\":\"/m/x.kpt\"}}}}", 200, "\"dirname\" : \"AG\""},
        {"{\"uid\":\"ag\",\"config\":{\"form\":{\"eula\":{\"eula\":false},\"game_dir\":{\"game_dir\":\"/h\"}}}}", 200,
         "\"game_dir\" : \"/h\""},
        {"{\"uid\":\"ag\",\"config\":{\"form\":{\"language\":{\"language\":[\"frFR\"]}}}}", 200, "\"language\" : [\"frFR\"]"},
        {"{\"uid\":\"ag\"}", 400, "\"error\" : 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        AgentAnswer answer = state.handle(Request("POST", "/install", c.body));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find(c.holds), std::string::npos) << answer.body;
    }
}

} // namespace
