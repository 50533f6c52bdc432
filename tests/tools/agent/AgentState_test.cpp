// The stand-in agent's scenario reading and protocol answers, without sockets.

#include "AgentState.h"
#include "RequestLog.h"
#include "Scenario.h"

#include "support/FileText.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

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
    explicit ScenarioState(const std::string& text, MillisecondClock clock = MillisecondClock())
        : AgentState(4000, 321, "random", std::move(clock)) {
        Scenario scenario;
        std::string error;
        EXPECT_TRUE(ParseScenario(text, &scenario, &error)) << error;
        setScenario(scenario);
    }
};

// The state number, progress and playable flag of a progress answer.
struct Poll {
    int state;
    int progress;
    bool playable;
    bool operator==(const Poll& other) const {
        return state == other.state && progress == other.progress && playable == other.playable;
    }
};

std::ostream& operator<<(std::ostream& out, const Poll& poll) {
    return out << "{" << poll.state << ", " << poll.progress << ", " << poll.playable << "}";
}

Poll ReadPoll(const AgentAnswer& answer) {
    Poll poll{0, -1, false};
    sscanf(answer.body.c_str(), "{\"state\" : %d, \"progress\" : %d", &poll.state, &poll.progress);
    poll.playable = answer.body.find("\"playable\" : true") != std::string::npos;
    return poll;
}

// Games that are only recorded: pids from 100 on.
struct RecordedGames : GameProcesses {
    int start(const std::string& uid, int ms) override {
        started.push_back(uid + " " + std::to_string(ms));
        return refuse ? 0 : next++;
    }
    void end(int pid) override { ended.push_back(pid); }
    std::vector<std::string> started;
    std::vector<int> ended;
    int next = 100;
    bool refuse = false;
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

    // The pace: stages by time unless the last of the two settings says polls.
    struct Pace {
        const char* text;
        bool pollPaced;
        int stageMs;
    };
    const Pace paces[] = {{"", false, 3000}, {"poll_steps 2\n", true, 3000}, {"stage_ms 40\n", false, 40},
                          {"stage_ms 40\npoll_steps 2\n", true, 40}, {"poll_steps 2\nstage_ms 40\n", false, 40}};
    for (const Pace& pace : paces) {
        SCOPED_TRACE(pace.text);
        ASSERT_TRUE(ParseScenario(pace.text, &scenario, &error)) << error;
        EXPECT_EQ(scenario.pollPaced, pace.pollPaced);
        EXPECT_EQ(scenario.stageMs, pace.stageMs);
    }
    ASSERT_TRUE(ParseScenario("game_ms 0\nrequest_log_bytes 4096\n", &scenario, &error)) << error;
    EXPECT_EQ(scenario.gameMs, 0);
    EXPECT_EQ(scenario.requestLogBytes, 4096);

    for (const char* bad : {"tokens x", "answer GET /x 99", "answer GET /x 200 explode", "poll_steps -1", "listen soon",
                            "stage_ms -1", "stage_ms 1s", "game_ms", "request_log_bytes 100"}) {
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

    // A running install that is cancelled before it can be played leaves no
    // game; one cancelled once it is playable keeps it, in its folder. A
    // finished one is only forgotten, also when its game was removed since.
    struct Case {
        const char* uid;
        int polls;
        int game;
        bool removedFirst;
    };
    for (const Case& c : {Case{"xy", 1, 404, false}, Case{"zw", 2, 200, false}, Case{"uv", 4, 404, true}}) {
        SCOPED_TRACE(c.uid);
        const std::string uid = c.uid;
        state.handle(Request("POST", "/install", "{\"uid\":\"" + uid + "\",\"config\":{\"form\":{\"eula\":{\"eula\":true},"
                                                 "\"game_dir\":{\"game_dir\":\"/g/" + uid + "\"}}}}"));
        for (int i = 0; i < c.polls; ++i)
            state.handle(Request("GET", "/install/" + uid));
        if (c.removedFirst) {
            EXPECT_EQ(state.handle(Request("DELETE", "/game/" + uid)).status, 200);
        }
        EXPECT_EQ(state.handle(Request("DELETE", "/install/" + uid)).status, 200);
        EXPECT_EQ(state.handle(Request("GET", "/install/" + uid)).status, 404);
        AgentAnswer game = state.handle(Request("GET", "/game/" + uid));
        EXPECT_EQ(game.status, c.game);
        if (c.game == 200) {
            EXPECT_EQ(game.body, "{\"current_version\" : 12345, \"install_dir\" : \"/g/" + uid + "\"}");
        }
    }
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

// The default install goes through what a real one shows, a stage of a few
// seconds each: checking, downloading (not yet playable) with growing
// progress, playable, optimal, then done. The clock is the test's own.
TEST(StandInAgentState, TheDefaultInstallPassesEveryStageAtAWatchablePace) {
    long long now = 0;
    ScenarioState state("token T1\n", [&now] { return now; });
    const int stage = Scenario().stageMs;
    EXPECT_GE(stage, 2000);
    EXPECT_LE(stage, 10000);
    ASSERT_EQ(state.handle(Request("POST", "/install", "{\"uid\":\"ag\",\"config\":{\"form\":{\"eula\":{\"eula\":true}}}}"))
                  .status,
              202);
    struct Step {
        double at;   // in stages since the install began
        Poll poll;
        bool installed;
    };
    const Step steps[] = {
        {0, {1001, 0, false}, false},    {0.5, {1001, 0, false}, false},  {1, {1002, 0, false}, false},
        {1.5, {1002, 20, false}, false}, {2, {1003, 40, true}, false},    {2.5, {1003, 60, true}, false},
        {3, {1003, 80, true}, false},    {3.5, {1003, 90, true}, false},  {4, {1004, 100, true}, true},
        {40, {1004, 100, true}, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        now = static_cast<long long>(step.at * stage);
        AgentAnswer answer = state.handle(Request("GET", "/install/ag"));
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(ReadPoll(answer), step.poll) << answer.body;
        EXPECT_EQ(state.handle(Request("GET", "/game/ag")).status, step.installed ? 200 : 404);
    }

    // Each stage counts its own bytes: halfway through the playable one the
    // setup stage is complete and the optimal one not begun.
    now = 0;
    state.handle(Request("POST", "/install", "{\"uid\":\"xy\",\"config\":{\"form\":{\"eula\":{\"eula\":true}}}}"));
    now = static_cast<long long>(2.5 * stage);
    EXPECT_NE(state.handle(Request("GET", "/install/xy")).body.find("\"download_current\" : [1000000, 500000, 0]"),
              std::string::npos);
    // Cancelled while it runs, it leaves no game until it can be played;
    // from then on the game stays. Polled or not, the time decides.
    for (double at : {1.5, 2.5}) {
        SCOPED_TRACE(at);
        const std::string uid = at < 2 ? "vw" : "uv";
        now = 0;
        state.handle(Request("POST", "/install", "{\"uid\":\"" + uid + "\",\"config\":{\"form\":{\"eula\":{\"eula\":true}}}}"));
        now = static_cast<long long>(at * stage);
        EXPECT_EQ(state.handle(Request("DELETE", "/install/" + uid)).status, 200);
        EXPECT_EQ(state.handle(Request("GET", "/game/" + uid)).status, at < 2 ? 404 : 200);
    }
    EXPECT_EQ(state.handle(Request("DELETE", "/install/xy")).status, 200);
    EXPECT_EQ(state.handle(Request("GET", "/game/xy")).status, 200);

    // An update of the installed game is playable for its one stage, then done.
    now = 0;
    ASSERT_EQ(state.handle(Request("POST", "/update", "{\"monitor_pid\":1,\"uid\":\"ag\"}")).status, 200);
    now = stage / 2;
    EXPECT_EQ(ReadPoll(state.handle(Request("GET", "/update/ag"))), (Poll{1003, 50, true}));
    now = stage;
    EXPECT_EQ(ReadPoll(state.handle(Request("GET", "/update/ag"))), (Poll{1004, 100, true}));
    EXPECT_EQ(state.handle(Request("GET", "/game/ag")).body, "{\"current_version\" : 12346, \"install_dir\" : \"/games/AG\"}");
}

// A launch starts a game; its session lasts until that game ends, then the
// game can be launched again. One session per game at a time.
TEST(StandInAgentState, ASessionLastsAsLongAsItsGame) {
    ScenarioState state("token T1\ngame_ms 700\n");
    RecordedGames games;
    state.setGameProcesses(&games);
    const std::string launch = "{\"uid\":\"ag\"}";

    EXPECT_EQ(state.handle(Request("GET", "/gamesession/ag")).status, 404);
    EXPECT_EQ(state.handle(Request("POST", "/gamesession", launch)).status, 200);
    EXPECT_EQ(games.started, std::vector<std::string>{"ag 700"});
    EXPECT_EQ(state.games(), (std::vector<std::pair<std::string, int>>{{"ag", 100}}));
    EXPECT_EQ(state.handle(Request("GET", "/gamesession/ag")).status, 200);
    AgentAnswer again = state.handle(Request("POST", "/gamesession", launch));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, "{\"error\" : 409, \"conflict_uri\" : \"/gamesession/ag\"}");
    EXPECT_EQ(games.started.size(), 1u);

    state.gameEnded(99);  // not this game's
    EXPECT_EQ(state.handle(Request("GET", "/gamesession/ag")).status, 200);
    state.gameEnded(100);
    EXPECT_EQ(state.handle(Request("GET", "/gamesession/ag")).status, 404);
    EXPECT_TRUE(state.games().empty());

    // Played again; the session's DELETE ends that game.
    EXPECT_EQ(state.handle(Request("POST", "/gamesession", launch)).status, 200);
    EXPECT_EQ(state.games(), (std::vector<std::pair<std::string, int>>{{"ag", 101}}));
    EXPECT_EQ(state.handle(Request("DELETE", "/gamesession/ag")).status, 200);
    EXPECT_EQ(games.ended, std::vector<int>{101});
    EXPECT_EQ(state.handle(Request("GET", "/gamesession/ag")).status, 404);

    // A game that cannot start is a failed launch and no session.
    games.refuse = true;
    AgentAnswer refused = state.handle(Request("POST", "/gamesession", launch));
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "{\"error\" : 911}");
    EXPECT_EQ(state.handle(Request("GET", "/gamesession/ag")).status, 404);
}

// Bodies are read as JSON: a member counts only at its place in the
// document, not where its name shows up elsewhere, and a body that is not
// JSON is refused.
TEST(StandInAgentState, ReadsBodiesByThePlaceOfTheirMembers) {
    ScenarioState state("token T1\n");
    struct Case {
        const char* name;
        const char* path;
        const char* body;
        int status;
    };
    const Case cases[] = {
        {"a uid in another member", "/gamesession", "{\"game\" : {\"uid\" : \"other\"}, \"uid\" : \"ag\"}", 200},
        {"an eula in another member", "/install",
         "{\"uid\":\"ag\",\"note\":{\"eula\":true},\"config\":{\"form\":{\"eula\":{\"eula\":false},"
         "\"game_dir\":{\"game_dir\":\"/h\"}}}}",
         200},
        {"an option in another member", "/option",
         "{\"p2penable\" : false, \"more\" : {\"ignorespeedtest\" : true}}", 200},
        {"a launch cut short", "/gamesession", "{\"uid\" : \"xy\"", 400},
        {"an install cut short", "/install", "{\"uid\":\"xy\",\"config\":{\"form\":{\"eula\":{\"eula\":true}", 400},
        {"options cut short", "/option", "{\"ignorespeedtest\" : true", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state.handle(Request("POST", c.path, c.body)).status, c.status);
    }
    EXPECT_EQ(state.handle(Request("GET", "/gamesession/ag")).status, 200);
    EXPECT_EQ(state.handle(Request("GET", "/gamesession/other")).status, 404);
    EXPECT_EQ(state.handle(Request("GET", "/gamesession/xy")).status, 404);
    EXPECT_EQ(state.handle(Request("GET", "/install/ag")).status, 404);  // no install was started
    EXPECT_EQ(state.handle(Request("GET", "/option")).body,
              "{\"p2penable\" : false, \"ignorespeedtest\" : false, \"backfillwhileplaying\" : false, "
              "\"backfillafterquitting\" : false}");
}

// Each launch is a process: a few games run at a time, whatever their uids,
// and a game counts until it has ended, also after its session's DELETE.
TEST(StandInAgentState, AFewGamesRunAtATime) {
    ScenarioState state("token T1\n");
    RecordedGames games;
    state.setGameProcesses(&games);
    std::vector<int> statuses;
    for (int i = 0; i < 6; ++i)
        statuses.push_back(
            state.handle(Request("POST", "/gamesession", "{\"uid\":\"g" + std::to_string(i) + "\"}")).status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200, 503, 503}));
    EXPECT_EQ(games.started.size(), 4u);
    state.gameEnded(101);
    EXPECT_EQ(state.handle(Request("POST", "/gamesession", "{\"uid\":\"g5\"}")).status, 200);
    EXPECT_EQ(games.started.size(), 5u);

    // Every session deleted: the games are asked to end and run on a while.
    for (const char* uid : {"g0", "g2", "g3", "g5"})
        EXPECT_EQ(state.handle(Request("DELETE", std::string("/gamesession/") + uid)).status, 200);
    EXPECT_EQ(games.ended, (std::vector<int>{100, 102, 103, 104}));
    EXPECT_EQ(state.handle(Request("GET", "/gamesession/g0")).status, 404);
    EXPECT_EQ(state.handle(Request("POST", "/gamesession", "{\"uid\":\"g6\"}")).status, 503);
    state.gameEnded(102);
    EXPECT_EQ(state.handle(Request("POST", "/gamesession", "{\"uid\":\"g6\"}")).status, 200);
    EXPECT_EQ(state.handle(Request("POST", "/gamesession", "{\"uid\":\"g0\"}")).status, 503);
    EXPECT_EQ(games.started.size(), 6u);
}

// The number of games a saved state or a connection report names.
size_t GamesIn(const std::string& text, const char* perGame) {
    size_t count = 0;
    for (size_t at = text.find(perGame); at != std::string::npos; at = text.find(perGame, at + 1))
        ++count;
    return count;
}

// A uid is a product code: a request naming anything else, in its body or
// its path, is refused with 400 and leaves nothing behind, as is a folder
// longer than any path. Requests for ever new games leave a bounded number
// of them: the games the agent knows of are kept while something of them
// stays, and the one used longest ago of the rest makes room for another.
TEST(StandInAgentState, AUidIsAProductCodeAndTheGamesItKnowsOfAreBounded) {
    ScenarioState state("token T1\n");
    const std::string saved = state.savedState();
    const std::string report = state.handle(Request("GET", "/agent/download")).body;
    const std::string longFolder(5000, 'd');
    auto ticket = [](const std::string& uid, const std::string& folder) {
        return "{\"uid\":" + JsonString(uid) + ",\"config\":{\"form\":{\"eula\":{\"eula\":true},\"game_dir\":"
               "{\"game_dir\":" + JsonString(folder) + "}}}}";
    };
    const std::string notCodes[] = {"", std::string(65, 'a'), std::string(1 << 20, 'a'), "a b", "ag/x", "ag\"x",
                                    "ag.x", "\xc3\xa4g", "ag\n"};
    for (const std::string& uid : notCodes) {
        SCOPED_TRACE(uid.substr(0, 20));
        const AgentRequest requests[] = {
            Request("POST", "/install", ticket(uid, "")),
            Request("POST", "/install", "{\"uid\":" + JsonString(uid) + ",\"install_dir\":\"/g\"}"),
            Request("POST", "/update", "{\"monitor_pid\":1,\"uid\":" + JsonString(uid) + "}"),
            Request("POST", "/gamesession", "{\"uid\":" + JsonString(uid) + "}"),
            Request("GET", "/install/" + uid),    Request("GET", "/update/" + uid),
            Request("GET", "/game/" + uid),       Request("GET", "/gamesession/" + uid),
            Request("GET", "/backfill/" + uid),   Request("DELETE", "/install/" + uid),
            Request("DELETE", "/update/" + uid),  Request("DELETE", "/game/" + uid),
            Request("DELETE", "/gamesession/" + uid),
        };
        for (const AgentRequest& request : requests) {
            SCOPED_TRACE(request.method + " " + request.rawPath.substr(0, 20));
            EXPECT_EQ(state.handle(request).status, 400);
        }
    }
    EXPECT_EQ(state.handle(Request("POST", "/install", ticket("ag", longFolder))).status, 400);
    EXPECT_EQ(state.handle(Request("POST", "/install", "{\"uid\":\"ag\",\"install_dir\":" + JsonString(longFolder) + "}"))
                  .status,
              400);
    EXPECT_EQ(state.savedState(), saved);
    EXPECT_EQ(state.handle(Request("GET", "/agent/download")).body, report);
    for (const std::string uid : {"Ashgrave_enUS", "my-ashgrave", "a1234567890123456789012345678901234567890123456789012345678901b"})
        EXPECT_EQ(state.handle(Request("POST", "/install", ticket(uid, ""))).status, 202) << uid;

    // A thousand installs of new games: the first few dozen run, and hold
    // their games; the rest are refused, and what is kept stays small.
    std::vector<int> statuses;
    for (int i = 0; i < 1000; ++i)
        statuses.push_back(state.handle(Request("POST", "/install", ticket("g" + std::to_string(i), ""))).status);
    const size_t taken = static_cast<size_t>(std::count(statuses.begin(), statuses.end(), 202));
    EXPECT_EQ(taken, 61u);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), 1000 - static_cast<long>(taken));
    EXPECT_LT(state.savedState().size(), 16u * 1024);
    EXPECT_EQ(GamesIn(state.savedState(), "\"installed\""), 64u);

    // Cancelled before they can be played, they hold nothing: new games come
    // in their place, and a thousand lookups of others know of 64 at most.
    for (int i = 0; i < 61; ++i)
        EXPECT_EQ(state.handle(Request("DELETE", "/install/g" + std::to_string(i))).status, 200);
    EXPECT_EQ(state.handle(Request("POST", "/install", ticket("h0", ""))).status, 202);
    for (int i = 0; i < 1000; ++i)
        state.handle(Request("GET", "/game/k" + std::to_string(i)));
    EXPECT_EQ(GamesIn(state.handle(Request("GET", "/agent/download")).body, "\"download_rate\""), 64u);
    EXPECT_LT(state.savedState().size(), 16u * 1024);
    // Those that still run are kept, the one just asked for too.
    for (const char* uid : {"Ashgrave_enUS", "my-ashgrave", "h0"})
        EXPECT_EQ(state.handle(Request("GET", std::string("/install/") + uid)).status, 200) << uid;
    EXPECT_EQ(state.handle(Request("GET", "/install/g0")).status, 404);
}

// What a real agent keeps between its runs comes back from its saved state:
// the games with their install state, version and folder, and the options.
// Scenario lines apply over it.
TEST(StandInAgentState, ItsGamesAndOptionsComeBackFromItsSavedState) {
    ScenarioState before("token T1\npoll_steps 0\n");
    ASSERT_EQ(before.handle(Request("POST", "/install",
        "{\"uid\":\"ag\",\"config\":{\"form\":{\"eula\":{\"eula\":true},\"game_dir\":{\"game_dir\":\"/g/AG\"}}}}")).status,
        202);
    // A few polls at most: with no steps the first poll checks, the next finishes.
    for (int poll = 0; poll < 10 && before.handle(Request("GET", "/install/ag")).body.find("1004") == std::string::npos;
         ++poll) {
    }
    ASSERT_EQ(before.handle(Request("POST", "/update", "{\"monitor_pid\":1,\"uid\":\"ag\"}")).status, 200);
    for (int poll = 0; poll < 10 && before.handle(Request("GET", "/update/ag")).body.find("1004") == std::string::npos;
         ++poll) {
    }
    before.handle(Request("POST", "/option", "{\"backfillafterquitting\" : true, \"backfillwhileplaying\" : false, "
                                             "\"ignorespeedtest\" : true, \"p2penable\" : false}"));
    const std::string saved = before.savedState();
    const std::string options = "{\"p2penable\" : false, \"ignorespeedtest\" : true, \"backfillwhileplaying\" : false, "
                                "\"backfillafterquitting\" : true}";

    ScenarioState after("token T1\n");
    std::string error;
    ASSERT_TRUE(after.restoreState(saved, &error)) << error << "\n" << saved;
    EXPECT_EQ(after.handle(Request("GET", "/game/ag")).body, "{\"current_version\" : 12346, \"install_dir\" : \"/g/AG\"}");
    EXPECT_EQ(after.handle(Request("GET", "/option")).body, options);
    EXPECT_EQ(after.savedState(), saved);

    // A scenario naming the game sets it over what was kept; the rest stays.
    Scenario scenario;
    ASSERT_TRUE(ParseScenario("token T1\ngame ag version=7\n", &scenario, &error)) << error;
    after.setScenario(scenario);
    EXPECT_EQ(after.handle(Request("GET", "/game/ag")).status, 404);
    EXPECT_EQ(after.handle(Request("GET", "/option")).body, options);
}

// A saved state holding games the agent does not keep (left by an agent
// that took any uid) gives the rest: named by product codes, with folders
// it takes, the installed first, up to the most it knows of.
TEST(StandInAgentState, ASavedStateGivesOnlyTheGamesItKeeps) {
    std::string text = "{\"games\" : {\"ag\" : {\"installed\" : true, \"version\" : 7}, "
                       "\"a b\" : {\"installed\" : true}, \"x\" : {\"installed\" : true, \"dir\" : \"" +
                       std::string(5000, 'd') + "\"}";
    for (int i = 0; i < 70; ++i)
        text += ", \"n" + std::to_string(100 + i) + "\" : {\"installed\" : false}";
    text += ", \"z\" : {\"installed\" : true}}}";
    ScenarioState state("token T1\n");
    std::string error, leftOut;
    ASSERT_TRUE(state.restoreState(text, &error, &leftOut)) << error;
    EXPECT_EQ(leftOut, "2 games not named by a product code or with too long a folder, 8 games beyond the 64 it keeps");
    EXPECT_EQ(state.handle(Request("GET", "/game/ag")).body, "{\"current_version\" : 7, \"install_dir\" : \"/games/AG\"}");
    EXPECT_EQ(state.handle(Request("GET", "/game/z")).status, 200);
    const std::string saved = state.savedState();
    EXPECT_EQ(GamesIn(saved, "\"installed\""), 64u);
    EXPECT_NE(saved.find("\"n161\""), std::string::npos);
    EXPECT_EQ(saved.find("\"n162\""), std::string::npos);
    EXPECT_EQ(saved.find("\"a b\""), std::string::npos);

    // What it saves comes back whole.
    ScenarioState again("token T1\n");
    ASSERT_TRUE(again.restoreState(saved, &error, &leftOut)) << error;
    EXPECT_EQ(leftOut, "");
    EXPECT_EQ(again.savedState(), saved);
}

// A saved state that is not the agent's is refused whole: nothing of it is
// taken, and the reason names what is wrong.
TEST(StandInAgentState, ADamagedSavedStateIsRefusedAndChangesNothing) {
    ScenarioState state("token T1\n");
    std::string error;
    ASSERT_TRUE(state.restoreState("{\"games\" : {\"ag\" : {\"installed\" : true, \"version\" : 5, \"dir\" : \"/g\"}}, "
                                   "\"options\" : {\"p2penable\" : false}, \"later\" : [1]}",
                                   &error))
        << error;
    const std::string kept = state.savedState();
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "", "not a JSON object"},
        {"cut short", kept.substr(0, kept.size() / 2), "not a JSON object"},
        {"not text", std::string("\0\xff{\x01", 4), "not a JSON object"},
        {"an array", "[]", "not a JSON object"},
        {"games not an object", "{\"games\" : []}", "\"games\""},
        {"a game not an object", "{\"games\" : {\"xy\" : 1}}", "game \"xy\""},
        {"installed not a boolean", "{\"games\" : {\"xy\" : {\"installed\" : \"yes\"}}}", "\"installed\""},
        {"a version not whole", "{\"games\" : {\"xy\" : {\"version\" : 1.5}}}", "version"},
        {"a version too large", "{\"games\" : {\"xy\" : {\"version\" : 1e300}}}", "version"},
        {"an option not a boolean", "{\"games\" : {}, \"options\" : {\"p2penable\" : 0}}", "\"p2penable\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_FALSE(state.restoreState(c.text, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(state.savedState(), kept);
    }
}

// The request log: the token masked as the launcher's log masks it, every
// line and the file bounded.
TEST(StandInRequestLog, MasksTheTokenAndStaysBounded) {
    struct Case {
        const char* name;
        HeaderList headers;
        std::string body;
        std::string line;
    };
    const Case cases[] = {
        {"the header", {{"Authorization", "T0PSECRET"}, {"User-Agent", "a"}}, "",
         "GET\t/option\t200\tAuthorization: T0PS...\\nUser-Agent: a\\n\t\n"},
        {"any letter case, a short token", {{"authorization", "T1"}}, "",
         "GET\t/option\t200\tauthorization: T1...\\n\t\n"},
        {"in a body", {}, "{\"authorization\" : \"T0PSECRET\",\n\"authorization\":\"\"}",
         "GET\t/option\t200\t\t{\"authorization\" : \"T0PS...\",\\n\"authorization\":\"\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RequestLine("GET", "/option", "200", c.headers, c.body, 1 << 20), c.line);
    }
    // A body longer than the limit is cut, never inside an escape, and shows
    // the cut even when its token's mask leaves it short.
    std::string cut = RequestLine("POST", "/install", "202", {}, std::string(300, '\n'), 105);
    EXPECT_EQ(cut, "POST\t/install\t202\t\t" + [] {
        std::string kept;
        for (int i = 0; i < 41; ++i)
            kept += "\\n";
        return kept;
    }() + "...\n");
    EXPECT_EQ(cut.size(), 105u);
    EXPECT_EQ(RequestLine("POST", "/option", "200", {}, "{\"authorization\" : \"" + std::string(2000, 'T') + "\"}", 1024),
              "POST\t/option\t200\t\t{\"authorization\" : \"TTTT......\n");
    // Headers past the limit are cut as a body is, the token masked.
    HeaderList many = {{"Authorization", "T0PSECRET"}};
    for (int i = 0; i < 300; ++i)
        many.push_back({"X-Filler-" + std::to_string(i), std::string(8192, 'a')});
    std::string headers = RequestLine("GET", "/option", "200", many, "", 1024);
    EXPECT_LE(headers.size(), 1024u);
    const std::string start = "GET\t/option\t200\tAuthorization: T0PS...\\nX-Filler-0: aaa";
    EXPECT_EQ(headers.compare(0, start.size(), start), 0) << headers.substr(0, 60);
    EXPECT_EQ(headers.substr(headers.size() - 5), "...\t\n");

    // Past its limit the file moves aside and starts anew.
    Vestrane::Test::TemporaryFolder folder("requestlog");
    std::string path = folder.path() + "/Agent.requests";
    RequestLog log(path, 1024);
    for (int i = 0; i < 100; ++i)
        log.write("GET", "/install/ag?n=" + std::to_string(i), "404", {{"Authorization", "T0PSECRET"}}, "");
    std::string last = Vestrane::Test::ReadFile(path), older = Vestrane::Test::ReadFile(path + ".1");
    EXPECT_LE(last.size(), 1024u);
    EXPECT_LE(older.size(), 1024u);
    EXPECT_GT(older.size(), 900u);
    EXPECT_NE(last.find("n=99\t404\t"), std::string::npos);
    EXPECT_EQ(last.find("T0PSECRET"), std::string::npos);
    EXPECT_EQ(older.find("T0PSECRET"), std::string::npos);
}

} // namespace
