// Corvana::AgentClient driven against the real stand-in agent, which records
// every request it receives.

#include "AgentClient.h"
#include "AgentTransport.h"
#include "CommandResult.h"

#include "CommonDataFolder.h"
#include "StandInAgent.h"
#include "support/FileText.h"

#include "system/log/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace Corvana;
using Vestrane::Test::AgentRequestRecord;
using Vestrane::Test::StandInAgent;

namespace {

const char k_BaseScenario[] = "token T1\ngame ag installed version=12345 dir=/games/AG\npoll_steps 2\n";

Command MakeCommand(int type, const std::string& uid = "ag", Command::Params params = {}) {
    Command command;
    command.type = type;
    command.uid = uid;
    command.params = params;
    return command;
}

struct Thrown {
    bool thrown = false;
    int code = 0;
    std::string message;
    bool answer = false;
};

class AgentClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        Vestrane::Log::SetClassOption(Transport::k_LogClass, Vestrane::Log::k_OptionDisabled, true);
        Vestrane::Log::SetClassOption(4, Vestrane::Log::k_OptionDisabled, true);
        savedLimits = Transport::limits();
    }
    void TearDown() override {
        client.reset();
        agent.reset();
        Transport::limits() = savedLimits;
        Vestrane::Log::SetClassOption(4, Vestrane::Log::k_OptionDirectory, nullptr);
    }

    // Starts the stand-in with the scenario and connects a client to it.
    void Connect(const std::string& scenario = k_BaseScenario) {
        agent.reset(new StandInAgent(data.path(), scenario));
        ASSERT_TRUE(agent->Start());
        AgentClientSettings settings;
        settings.agentExecutablePath = agent->Executable();
        settings.monitorPid = 4242;
        settings.launcherLogPath = data / "launcher.log";
        client.reset(new AgentClient(settings));
        ASSERT_EQ(client->token(), "T1");
        agent->ClearRequests();
    }

    Thrown Execute(const Command& command, ResultHandle& handle) {
        Thrown t;
        try {
            t.answer = client->execute(command, handle);
        } catch (const EngineException& e) {
            t.thrown = true;
            t.code = e.code();
            t.message = e.message();
        }
        return t;
    }

    std::vector<std::string> RequestLines() {
        std::vector<std::string> lines;
        for (const AgentRequestRecord& r : agent->Requests())
            lines.push_back(r.method + " " + r.path + (r.body.empty() ? "" : " " + r.body));
        return lines;
    }

    Vestrane::Test::CommonDataFolder data{"agent-client"};
    std::unique_ptr<StandInAgent> agent;
    std::unique_ptr<AgentClient> client;
    Transport::Limits savedLimits;
};

TEST_F(AgentClientTest, ConstructionAsksForTheTokenWithoutOne) {
    agent.reset(new StandInAgent(data.path(), k_BaseScenario));
    ASSERT_TRUE(agent->Start());
    agent->ClearRequests();
    AgentClientSettings settings;
    settings.agentExecutablePath = agent->Executable();
    client.reset(new AgentClient(settings));
    EXPECT_EQ(client->token(), "T1");
    EXPECT_EQ(client->port(), agent->Port());
    auto requests = agent->Requests();
    ASSERT_EQ(requests.size(), 2u);  // the status check, then the token
    for (const auto& r : requests) {
        EXPECT_EQ(r.method + " " + r.path, "GET /agent");
        EXPECT_FALSE(r.HasHeader("Authorization"));
    }
    EXPECT_EQ(requests[1].Header("User-Agent"), "corvana-agent/1.0");
}

TEST_F(AgentClientTest, EveryCommandSendsItsRequests) {
    Connect();
    const std::string options = "{\n\t\"backfillafterquitting\" : false,\n\t\"backfillwhileplaying\" : false,\n"
                                "\t\"ignorespeedtest\" : false,\n\t\"p2penable\" : false\n}";
    const std::string query = "<version program=\"AG\"><record program=\"Ornh\" component=\"Win\" version=\"1\" />"
                              "<record program=\"AG\" component=\"Win\" version=\"1\" /></version>";
    struct Case {
        Command command;
        std::vector<std::string> requests;
        bool answer;
    };
    const Case cases[] = {
        {MakeCommand(CommandType::AgentPresent), {}, false},
        {MakeCommand(CommandType::AgentStatus, "agent"), {"GET /agent"}, true},
        {MakeCommand(CommandType::InstallSetup, "ag", {{"install_data", "{\t\"uid\":\"ag\",\n\t\"blob_url\":\"x\"\n}\n"}}),
         {"POST /install {\t\"uid\":\"ag\",\n\t\"blob_url\":\"x\"\n}\n"}, true},
        {MakeCommand(CommandType::InstallProgress), {"GET /install/ag", "GET /game/ag"}, true},
        {MakeCommand(CommandType::UpdateProgress), {"GET /update/ag", "GET /game/ag"}, false},
        {MakeCommand(CommandType::CancelInstallProgress), {"DELETE /install/ag"}, true},
        {MakeCommand(CommandType::CancelUpdateProgress), {"DELETE /update/ag"}, true},
        {MakeCommand(CommandType::LauncherInfo), {"GET /game/Client"}, true},
        {MakeCommand(CommandType::InstallBlobURL, "ag", {{"queryURL", ""}, {"productName", "AG"}}), {}, true},
        {MakeCommand(CommandType::GamePresent),
         {"GET /game/ag", "GET /install/ag", "GET /update/ag", "GET /gamesession/ag", "GET /backfill/ag"}, true},
        {MakeCommand(CommandType::ConfigAgent, "ag", {{"install_dir", "C:\\G\\A"}}),
         {"POST /install {\n\t\"uid\" : \"ag\",\n\t\"install_dir\" : \"C:/G/A\"\n}"}, true},
        {MakeCommand(CommandType::UninstallProgress), {}, false},
        {MakeCommand(CommandType::Update), {"POST /update { \n\t\"monitor_pid\":4242,\n\t\"uid\":\"ag\"\n}\n"}, true},
        {MakeCommand(CommandType::Launch), {"POST /gamesession {\"uid\":\"ag\"}"}, true},
        {MakeCommand(CommandType::ResolveInstallConflict, "ag", {{"conflictUri", "/install/ag"}}),
         {"DELETE //install/ag"}, true},
        {MakeCommand(CommandType::ResolveLaunchConflict), {"DELETE /"}, true},
        {MakeCommand(CommandType::Cancel), {}, false},
        {MakeCommand(CommandType::CancelInstall), {"DELETE /install/ag"}, true},
        {MakeCommand(CommandType::CancelUpdate), {"DELETE /update/ag"}, true},
        {MakeCommand(CommandType::CancelLauncherUpdate, "client"), {"DELETE /update/client"}, true},
        {MakeCommand(CommandType::ConnectionInfo), {"GET /agent/download"}, true},
        {MakeCommand(CommandType::GetOptions), {"GET /option"}, true},
        {MakeCommand(CommandType::SetOptions, "ag",
                     {{"p2penable", "false"}, {"ignorespeedtest", "false"}, {"backfillwhileplaying", "false"},
                      {"backfillafterquitting", "false"}}),
         {"POST /option " + options}, true},
        {MakeCommand(CommandType::LauncherUpdate, "client"), {"POST /update {\"uid\":\"client\"}"}, true},
        {MakeCommand(CommandType::LauncherUpdateProgress, "client"), {"GET /update/client"}, true},
        {MakeCommand(CommandType::WaitForQueue), {}, false},
        {MakeCommand(CommandType::Uninstall), {"DELETE /game/ag"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.type);
        agent->ClearRequests();
        ResultHandle handle;
        Thrown t = Execute(c.command, handle);
        EXPECT_FALSE(t.thrown) << t.code << " " << t.message;
        EXPECT_EQ(t.answer, c.answer);
        EXPECT_EQ(RequestLines(), c.requests);
        for (const auto& r : agent->Requests()) {
            EXPECT_EQ(r.Header("Authorization"), "T1...");  // the stand-in's log masks it
            EXPECT_EQ(r.Header("User-Agent"), "corvana-agent/1.0");
        }
    }
    // The version query goes to the query URL, here the stand-in's own service.
    agent->ClearRequests();
    ResultHandle handle;
    Thrown t = Execute(MakeCommand(CommandType::InstallBlobURL, "ag",
                                   {{"queryURL", agent->Url("/__vq")}, {"productName", "AG"}}), handle);
    ASSERT_TRUE(t.answer);
    EXPECT_EQ(RequestLines(), std::vector<std::string>{"POST /__vq " + query});
    EXPECT_TRUE(readResult<URLResult>(handle).found());
    EXPECT_EQ(readResult<URLResult>(handle).url(), agent->Url("/data/"));
}

TEST_F(AgentClientTest, ThePerformedOperationIsLogged) {
    Connect();
    Vestrane::Log::SetClassOption(4, Vestrane::Log::k_OptionDirectory, (data.path() + "/").c_str());
    Vestrane::Log::SetClassOption(4, Vestrane::Log::k_OptionDisabled, false);
    ResultHandle handle;
    Execute(MakeCommand(CommandType::UninstallProgress), handle);
    Execute(MakeCommand(CommandType::InstallProgress), handle);
    Execute(MakeCommand(CommandType::GetOptions), handle);
    Vestrane::Log::SetClassOption(4, Vestrane::Log::k_OptionDisabled, true);
    Vestrane::Log::CloseIdleFiles(true);
    std::string log = Vestrane::Test::ReadFile(data / "launcher.log");
    EXPECT_NE(log.find("[AgentClient] Performing operation 18\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[AgentClient] Performing operation 28\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[AgentClient] Performing operation 9\n"), std::string::npos) << log;
}

TEST_F(AgentClientTest, RefusesBadInputBeforeSendingAnything) {
    Connect();
    struct Case {
        Command command;
        const char* message;
    };
    const Case cases[] = {
        {MakeCommand(CommandType::InstallTicket), "Missing Install Data"},
        {MakeCommand(CommandType::Uninstall, "../agent"), "Invalid Game Code"},
        {MakeCommand(CommandType::InstallProgress, "ag?x=1"), "Invalid Game Code"},
        {MakeCommand(CommandType::Launch, "a\"g"), "Invalid Game Code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.uid);
        ResultHandle handle;
        Thrown t = Execute(c.command, handle);
        EXPECT_TRUE(t.thrown);
        EXPECT_EQ(t.code, 7);
        EXPECT_EQ(t.message, c.message);
    }
    EXPECT_TRUE(agent->Requests().empty());
}

TEST_F(AgentClientTest, LongBodiesArriveWhole) {
    Connect();
    std::string languages;
    for (int i = 0; i < 1500; ++i)
        languages += std::string(languages.empty() ? "" : ", ") + "\"l" + std::to_string(i) + "\"";
    std::string body = "{\t\"uid\":\"ag\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"language\":{\"language\":[" + languages +
                       "]}\n\t\t}\n\t}\n}\n";
    ASSERT_GT(body.size(), 8191u);
    ResultHandle handle;
    Thrown t = Execute(MakeCommand(CommandType::InstallLanguages, "ag", {{"install_data", body}}), handle);
    ASSERT_TRUE(t.answer) << t.message;
    EXPECT_EQ(readResult<InstallResult>(handle).languages().size(), 1500u);
    auto requests = agent->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, body);
}

TEST_F(AgentClientTest, ProgressPolls) {
    struct Case {
        const char* name;
        std::string scenario;
        int type;
        bool answer;
        bool gamePresent;
        int64_t rate;
    };
    const Case cases[] = {
        {"install 200: rate from agent/download", "answer GET /install/ag 200 | {\"state\" : 1003, \"progress\" : 10}\n",
         CommandType::InstallProgress, true, false, 1048576},
        {"install 404, game 200", "", CommandType::InstallProgress, true, true, 0},
        {"update 404, game 200", "", CommandType::UpdateProgress, false, false, 0},
        {"install 404, game 404", "answer GET /game/ag 404 |\n", CommandType::InstallProgress, false, false, 0},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent->SetScenario(std::string(k_BaseScenario) + c.scenario);
        ResultHandle handle;
        Thrown t = Execute(MakeCommand(c.type), handle);
        ASSERT_FALSE(t.thrown) << t.message;
        EXPECT_EQ(t.answer, c.answer);
        if (c.answer) {
            const auto& result = readResult<UpdateProgressResult>(handle);
            EXPECT_EQ(result.gamePresent(), c.gamePresent);
            EXPECT_EQ(result.downloadRate(), c.rate);
        }
    }
}

TEST_F(AgentClientTest, TheTokenIsReplacedOnlyByANonEmptyOne) {
    Connect();
    agent->SetScenario(std::string(k_BaseScenario) + "token T2\n");
    ResultHandle handle;
    // Requests go out with T1 until the agent's status names T2.
    ASSERT_TRUE(Execute(MakeCommand(CommandType::AgentStatus, "agent"), handle).answer);
    EXPECT_EQ(client->token(), "T2");
    agent->SetScenario(std::string(k_BaseScenario) + "token T2\nanswer GET /agent 200 | {\"state\" : 1004, \"authorization\" : \"\"}\n");
    ASSERT_TRUE(Execute(MakeCommand(CommandType::AgentStatus, "agent"), handle).answer);
    EXPECT_EQ(client->token(), "T2");
    agent->SetScenario(std::string(k_BaseScenario) + "token T2\nanswer GET /agent 200 | {\"authorization\" : \"T3\\r\\nX: y\"}\n");
    ASSERT_TRUE(Execute(MakeCommand(CommandType::AgentStatus, "agent"), handle).answer);
    EXPECT_EQ(client->token(), "T2");
    agent->ClearRequests();
    Execute(MakeCommand(CommandType::GetOptions), handle);
    auto requests = agent->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Authorization"), "T2...");
}

// The agent restarted with a new token: the refused request fetches the
// token again and is tried once more, so the answer is the agent's real one;
// refused again, it is an HTTP error and never data.
TEST_F(AgentClientTest, AChangedTokenIsFetchedAgainAndARefusalIsNeverData) {
    Connect();
    struct Case {
        const char* token;
        Command command;
        std::function<void(const ResultHandle&)> check;
    };
    const Case cases[] = {
        {"T2", MakeCommand(CommandType::GetOptions),
         [](const ResultHandle& h) { EXPECT_TRUE(readResult<GetOptionsResult>(h).p2penable()); }},
        {"T3", MakeCommand(CommandType::GamePresent),
         [](const ResultHandle& h) {
             const GamePresentResult& r = readResult<GamePresentResult>(h);
             EXPECT_TRUE(r.present());
             EXPECT_EQ(r.currentVersion(), "12345");
             EXPECT_FALSE(r.installing());
             EXPECT_FALSE(r.updating());
             EXPECT_FALSE(r.sessionActive());
         }},
        {"T4", MakeCommand(CommandType::ConfigAgent, "ag", {{"install_dir", "/games/AG"}}),
         [](const ResultHandle& h) { EXPECT_EQ(readResult<ConfigAgentResult>(h).errorCode(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        agent->SetScenario(std::string(k_BaseScenario) + "token " + c.token + "\n");
        agent->ClearRequests();
        ResultHandle handle;
        Thrown t = Execute(c.command, handle);
        ASSERT_FALSE(t.thrown) << t.message;
        ASSERT_TRUE(t.answer);
        c.check(handle);
        EXPECT_EQ(client->token(), c.token);
        std::vector<std::string> lines = RequestLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "GET /agent"), lines.end());
    }

    // Refused again with the new token; refused with a token that is still
    // the agent's (nothing to fetch).
    const char* refused[][2] = {
        {"token T5\nanswer GET /option normal\nanswer GET /option 403 | {\"p2penable\" : true}\n",
         "/option - HTTP Error: 403"},
        {"token T5\nanswer GET /install/ag 401 |\n", "/install/ag - HTTP Error: 401"},
    };
    const Command commands[] = {MakeCommand(CommandType::GetOptions), MakeCommand(CommandType::GamePresent)};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(refused[i][0]);
        agent->SetScenario(std::string(k_BaseScenario) + refused[i][0]);
        ResultHandle handle;
        Thrown t = Execute(commands[i], handle);
        EXPECT_EQ(t.code, 5) << t.message;
        const std::string end = refused[i][1];
        ASSERT_GE(t.message.size(), end.size());
        EXPECT_EQ(t.message.substr(t.message.size() - end.size()), end);
    }
}

std::atomic<int> g_lateLaunches{0};
bool CountedLaunchOnly(const char*, const char*) {
    ++g_lateLaunches;
    return true;
}

// Without a connection at construction the first command that may start an
// agent makes it, on its own thread: it finds the running agent and its
// token; against an agent that never answers it fails with code 3 within
// the status check's budget.
TEST_F(AgentClientTest, ALateConnectionIsMadeByTheFirstCommandWithinTheChecksBudget) {
    AgentClientSettings settings;
    settings.connectAtConstruction = false;
    settings.launcherLogPath = data / "launcher.log";
    settings.statusCheckSources.launch = &CountedLaunchOnly;
    settings.statusCheckLimits.startBudgetMs = 1000;
    {
        SCOPED_TRACE("answering");
        agent.reset(new StandInAgent(data.path(), k_BaseScenario));
        ASSERT_TRUE(agent->Start());
        agent->ClearRequests();
        settings.agentExecutablePath = agent->Executable();
        client.reset(new AgentClient(settings));
        EXPECT_TRUE(agent->Requests().empty());
        ResultHandle handle;
        Thrown t = Execute(MakeCommand(CommandType::GetOptions), handle);
        EXPECT_FALSE(t.thrown) << t.message;
        EXPECT_TRUE(t.answer);
        EXPECT_EQ(client->token(), "T1");
        EXPECT_EQ(RequestLines(), (std::vector<std::string>{"GET /agent", "GET /agent", "GET /option"}));
        client.reset();
        agent.reset();
    }
    {
        SCOPED_TRACE("hung");
        std::string scenario = k_BaseScenario;
        for (int i = 0; i < 8; ++i)
            scenario += "answer GET /agent normal hang\n";
        agent.reset(new StandInAgent(data.path(), k_BaseScenario));
        ASSERT_TRUE(agent->Start());
        agent->SetScenario(scenario);  // after the start, whose own checks would take the answers
        settings.agentExecutablePath = agent->Executable();
        client.reset(new AgentClient(settings));
        ResultHandle handle;
        const auto before = std::chrono::steady_clock::now();
        Thrown t = Execute(MakeCommand(CommandType::GetOptions), handle);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
                      .count(),
                  5000);
        EXPECT_EQ(t.code, 3) << t.message;
        EXPECT_LE(g_lateLaunches.load(), 1);
    }
}

TEST_F(AgentClientTest, StopAgentProbesBeforeStopping) {
    struct Case {
        const char* scenario;
        std::vector<std::string> requests;
        bool stops;
    };
    const Case cases[] = {
        {"session ag\n", {"GET /gamesession/ag"}, false},
        {"backfill ag\n", {"GET /gamesession/ag", "GET /backfill/ag"}, false},
        {"", {"GET /gamesession/ag", "GET /backfill/ag", "DELETE /agent"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        client.reset();
        Connect(std::string(k_BaseScenario) + c.scenario);
        ResultHandle handle;
        Thrown t = Execute(MakeCommand(CommandType::StopAgent), handle);
        EXPECT_FALSE(t.thrown);
        EXPECT_FALSE(t.answer);
        EXPECT_EQ(RequestLines(), c.requests);
        if (c.stops) {
            for (int i = 0; i < 500 && agent->Alive(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(agent->Alive());
            // Nothing answers now: a second stop ends quietly, starting nothing.
            Thrown again = Execute(MakeCommand(CommandType::StopAgent), handle);
            EXPECT_FALSE(again.thrown) << again.message;
        }
    }
}

TEST_F(AgentClientTest, GamePresentWhileInstalling) {
    Connect();
    ResultHandle handle;
    ASSERT_FALSE(Execute(MakeCommand(CommandType::InstallTicket, "ag", {{"install_data", "{\"uid\":\"ag\", \"config\":{\"form\":{\"eula\":{\"eula\":true}}}}"}}), handle).thrown);
    EXPECT_TRUE(readResult<InstallResult>(handle).accepted());
    agent->ClearRequests();
    ASSERT_TRUE(Execute(MakeCommand(CommandType::GamePresent), handle).answer);
    const auto& result = readResult<GamePresentResult>(handle);
    EXPECT_TRUE(result.present());
    EXPECT_TRUE(result.installing());
    EXPECT_FALSE(result.updating());
    EXPECT_EQ(result.message(), "install/ag");
    EXPECT_EQ(result.currentVersion(), "12345");
    EXPECT_EQ(RequestLines(), (std::vector<std::string>{"GET /game/ag", "GET /install/ag", "GET /gamesession/ag",
                                                        "GET /backfill/ag"}));
}

TEST_F(AgentClientTest, StatusesOperationsDoNotAccept) {
    Connect();
    struct Case {
        const char* name;
        const char* scenario;
        Command command;
        bool thrown;
        int code;
        std::string messageEnd;
    };
    const Case cases[] = {
        {"uninstall 500", "answer DELETE /game/ag 500 |\n", MakeCommand(CommandType::Uninstall), true, 5,
         "/game/ag - HTTP Error: 500"},
        {"set options 500", "answer POST /option 500 |\n", MakeCommand(CommandType::SetOptions), true, 5,
         "/option - HTTP Error: 500"},
        {"progress cancel 500", "answer DELETE /install/ag 500 |\n", MakeCommand(CommandType::CancelInstallProgress), true,
         1, "/install/ag - Unknown Failure"},
        {"plain cancel 500", "answer DELETE /install/ag 500 |\n", MakeCommand(CommandType::CancelInstall), false, 0, ""},
        {"launcher update 500", "answer POST /update 503 |\n", MakeCommand(CommandType::LauncherUpdate, "client"), false, 0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent->SetScenario(std::string(k_BaseScenario) + c.scenario);
        ResultHandle handle;
        Thrown t = Execute(c.command, handle);
        EXPECT_EQ(t.thrown, c.thrown);
        EXPECT_EQ(t.code, c.code);
        if (c.thrown) {
            ASSERT_GE(t.message.size(), c.messageEnd.size());
            EXPECT_EQ(t.message.substr(t.message.size() - c.messageEnd.size()), c.messageEnd);
        }
    }
    ResultHandle handle;
    agent->SetScenario(std::string(k_BaseScenario) + "answer DELETE /install/ag 500 |\n");
    ASSERT_TRUE(Execute(MakeCommand(CommandType::CancelInstall), handle).answer);
    EXPECT_FALSE(readResult<CancelResult>(handle).done());
    agent->SetScenario(std::string(k_BaseScenario) + "answer POST /update 503 |\n");
    ASSERT_TRUE(Execute(MakeCommand(CommandType::LauncherUpdate, "client"), handle).answer);
    EXPECT_EQ(readResult<UpdateResult>(handle).errorCode(), 503);
    agent->SetScenario(std::string(k_BaseScenario) + "answer DELETE /update/ag 202 |\n");
    ASSERT_TRUE(Execute(MakeCommand(CommandType::CancelUpdateProgress), handle).answer);
    EXPECT_FALSE(readResult<CancelUpdateProgressResult>(handle).done());
    ASSERT_TRUE(Execute(MakeCommand(CommandType::CancelUpdateProgress), handle).answer);
    EXPECT_TRUE(readResult<CancelUpdateProgressResult>(handle).done());  // then 404: nothing left to cancel
}

TEST_F(AgentClientTest, LaunchAnswers) {
    Connect();
    struct Case {
        const char* answer;
        bool launched;
        int errorCode;
        const char* message;
        int httpStatus;   // as the answer came, for the logs
    };
    const Case cases[] = {
        {"200 | {\"error\" : 0}", true, 0, "", 200},
        {"409 | {\"conflict_uri\" : \"/gamesession/ag\"}", false, 409, "", 409},
        {"409 | {\"conflict_uri\" : \"/install/ag\"}", false, 0, "/install/ag", 409},
        {"403 | {\"error\" : 911}", false, 911, "", 403},
        {"500 | {\"error\" : 911}", false, 911, "", 500},
        {"200 |", false, 0, "", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        agent->SetScenario(std::string(k_BaseScenario) + "answer POST /gamesession " + c.answer + "\n");
        ResultHandle handle;
        Thrown t = Execute(MakeCommand(CommandType::Launch), handle);
        ASSERT_TRUE(t.answer);
        const auto& result = readResult<LaunchResult>(handle);
        EXPECT_EQ(result.launched(), c.launched);
        EXPECT_EQ(result.errorCode(), c.errorCode);
        EXPECT_EQ(result.message(), c.message);
        EXPECT_EQ(result.httpStatus(), c.httpStatus);
    }
    // A reply read by its reader keeps its operation's own status: the
    // progress's first request, not the download rate's after it.
    agent->SetScenario(std::string(k_BaseScenario) + "answer GET /install/ag 500 | {\"error\" : 902, \"state\" : 1102}\n");
    ResultHandle handle;
    ASSERT_TRUE(Execute(MakeCommand(CommandType::InstallProgress), handle).answer);
    EXPECT_EQ(readResult<UpdateProgressResult>(handle).httpStatus(), 500);
    EXPECT_EQ(readResult<UpdateProgressResult>(handle).errorCode(), 902);
}

TEST_F(AgentClientTest, FaultsGiveTheirCodeOrNoResultNeverAHang) {
    Transport::limits().requestTimeoutMs = 1000;
    Connect();
    struct Kind {
        Command command;
        const char* method;
        const char* path;
    };
    const Kind kinds[] = {
        {MakeCommand(CommandType::GetOptions), "GET", "/option"},
        {MakeCommand(CommandType::Update), "POST", "/update"},
        {MakeCommand(CommandType::CancelInstallProgress), "DELETE", "/install/ag"},
    };
    struct Fault {
        const char* answer;
        int code;           // 0: no exception
        const char* suffix;
    };
    const Fault faults[] = {
        {"200 hang", 3, " - Connection Timeout"},
        {"200 drop", 1, " - Unknown Failure"},
        {"200 cut | {\"error\" : 0, \"p2penable\" : true}", 1, " - Unknown Failure"},
        {"200 delay=200 | {\"error\" : 0}", 0, ""},
    };
    for (const Kind& k : kinds) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(k.method) + " " + f.answer);
            agent->SetScenario(std::string(k_BaseScenario) + "answer " + k.method + " " + k.path + " " + f.answer + "\n");
            ResultHandle handle;
            auto start = std::chrono::steady_clock::now();
            Thrown t = Execute(k.command, handle);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
            EXPECT_EQ(t.code, f.code) << t.message;
            if (f.code) {
                EXPECT_EQ(t.message, std::string("AgentClient ") + k.method + " Error - URL: " + agent->Url(k.path) + f.suffix);
            }
        }
    }

    struct BadReply {
        Command command;
        const char* answer;
        int code;  // 0: no result (false)
    };
    const BadReply replies[] = {
        {MakeCommand(CommandType::GetOptions), "answer GET /option 200 | not json", 0},
        {MakeCommand(CommandType::GetOptions), "answer GET /option 200 |", 0},
        {MakeCommand(CommandType::GetOptions), "answer GET /option 200 | [1, 2]", 0},
        {MakeCommand(CommandType::GetOptions), "answer GET /option 200 | {\"p2penable\" : true, \"p2penable\" : false}", 0},
        {MakeCommand(CommandType::GetOptions), "answer GET /option 200 | {\"p2penable\" : \"\\u0041\"}", 0},
        {MakeCommand(CommandType::GetOptions), "answer GET /option 200 | {\"p2penable\" : NaN}", 0},
        {MakeCommand(CommandType::AgentStatus, "agent"), "answer GET /agent 200 | oops", 7},
        {MakeCommand(CommandType::InstallProgress), "answer GET /install/ag 200 | {\"thresholds\" : [\"a\"]}", 6},
        {MakeCommand(CommandType::ConnectionInfo), "answer GET /agent/download 200 | {\"other\" : {}}", 6},
        {MakeCommand(CommandType::GamePresent), "answer GET /game/ag 200 | {\"current_version\" : 1e999}", 0},
    };
    for (const BadReply& b : replies) {
        SCOPED_TRACE(b.answer);
        agent->SetScenario(std::string(k_BaseScenario) + b.answer + "\n");
        ResultHandle handle;
        Thrown t = Execute(b.command, handle);
        EXPECT_EQ(t.code, b.code) << t.message;
        if (b.code == 0 && b.command.type != CommandType::GamePresent) {
            EXPECT_FALSE(t.answer);
        }
    }
    ResultHandle handle;
    agent->SetScenario(std::string(k_BaseScenario) + "# once more\nanswer GET /game/ag 200 | {\"current_version\" : 1e999}\n");
    ASSERT_TRUE(Execute(MakeCommand(CommandType::GamePresent), handle).answer);
    EXPECT_EQ(readResult<GamePresentResult>(handle).currentVersion(), "2147483647");

    // Nothing listening at all.
    agent->Stop();
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.method);
        ResultHandle none;
        Thrown t = Execute(k.command, none);
        EXPECT_EQ(t.code, 4);
        EXPECT_EQ(t.message, std::string("AgentClient ") + k.method + " Error - URL: " + agent->Url(k.path) +
                                 " - Could not connect");
    }
}

TEST_F(AgentClientTest, ManyThreadsShareOneClient) {
    Connect();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                ResultHandle handle;
                try {
                    if (!client->execute(MakeCommand(CommandType::GetOptions), handle) ||
                        !readResult<GetOptionsResult>(handle).p2penable())
                        ++wrong;
                    if (!client->execute(MakeCommand(CommandType::AgentStatus, "agent"), handle))
                        ++wrong;
                } catch (const EngineException&) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The launcher's road: the client starts the stand-in itself from the common
// data folder, then drives an install, an update, the launcher's own update,
// a launch and the exit.
TEST_F(AgentClientTest, StartsTheAgentAndDrivesEveryOperation) {
    agent.reset(new StandInAgent(data.path(), "token T1\npoll_steps 2\nlauncher_update applied\n"));
    AgentClientSettings settings;
    settings.agentExecutablePath = agent->Executable();
    settings.locale = "enUS";
    client.reset(new AgentClient(settings));
    ASSERT_TRUE(agent->WaitStarted());
    EXPECT_EQ(agent->Arguments(), "--locale=enUS\n");
    EXPECT_EQ(client->token(), "T1");

    auto run = [&](const Command& command, ResultHandle& handle) {
        Thrown t = Execute(command, handle);
        EXPECT_FALSE(t.thrown) << command.type << ": " << t.message;
        return t.answer;
    };
    ResultHandle handle;
    ASSERT_TRUE(run(MakeCommand(CommandType::GamePresent), handle));
    EXPECT_FALSE(readResult<GamePresentResult>(handle).present());

    ASSERT_TRUE(run(MakeCommand(CommandType::LauncherInfo), handle));
    std::string patchUrl = readResult<URLResult>(handle).url();
    ASSERT_TRUE(run(MakeCommand(CommandType::InstallBlobURL, "ag", {{"queryURL", patchUrl}, {"productName", "ag"}}),
                    handle));
    std::string dataUrl = readResult<URLResult>(handle).url();
    EXPECT_EQ(dataUrl, agent->Url("/data/"));

    ASSERT_TRUE(run(MakeCommand(CommandType::InstallSetup, "ag", {{"install_data", "{\"uid\":\"ag\",\"blob_url\":\"" + dataUrl + "\"}"}}), handle));
    EXPECT_EQ(readResult<InstallResult>(handle).languageList(), (StringList{"enUS", "deDE"}));
    EXPECT_EQ(readResult<InstallResult>(handle).defaultInstallPath(), "/games/AG");
    ASSERT_TRUE(run(MakeCommand(CommandType::InstallFolder, "ag", {{"install_data", "{\"uid\":\"ag\",\"config\":{\"form\":{\"eula\":{\"eula\":false},\"game_dir\":{\"game_dir\":\"/g/AG\"}}}}"}}), handle));
    EXPECT_EQ(readResult<InstallResult>(handle).gameDir(), "/g/AG");
    ASSERT_TRUE(run(MakeCommand(CommandType::InstallTicket, "ag", {{"install_data", "{\"uid\":\"ag\",\"config\":{\"form\":{\"eula\":{\"eula\":true},\"game_dir\":{\"game_dir\":\"/g/AG\"},\"language\":{\"language\":[\"enUS\"]}}}}"}}), handle));
    EXPECT_TRUE(readResult<InstallResult>(handle).accepted());

    std::vector<int> states;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(run(MakeCommand(CommandType::InstallProgress), handle));
        const auto& progress = readResult<UpdateProgressResult>(handle);
        states.push_back(progress.state());
        EXPECT_FALSE(progress.downloadTotal().empty());
        for (double total : progress.downloadTotal())
            EXPECT_GT(total, 0);
        if (progress.done())
            break;
    }
    EXPECT_EQ(states, (std::vector<int>{1001, 1003, 1003, 1004}));
    // It stays finished until its DELETE, answered once.
    ASSERT_TRUE(run(MakeCommand(CommandType::InstallProgress), handle));
    EXPECT_EQ(readResult<UpdateProgressResult>(handle).state(), 1004);

    ASSERT_TRUE(run(MakeCommand(CommandType::Update), handle));
    ASSERT_TRUE(run(MakeCommand(CommandType::UpdateProgress), handle));
    EXPECT_EQ(readResult<UpdateProgressResult>(handle).state(), 1003);

    ASSERT_TRUE(run(MakeCommand(CommandType::LauncherUpdate, "client"), handle));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(run(MakeCommand(CommandType::LauncherUpdateProgress, "client"), handle));
        if (readResult<CorvanaUpdateProgressResult>(handle).done())
            break;
    }
    EXPECT_TRUE(readResult<CorvanaUpdateProgressResult>(handle).updateApplied());

    ASSERT_TRUE(run(MakeCommand(CommandType::GetOptions), handle));
    ASSERT_TRUE(run(MakeCommand(CommandType::SetOptions, "ag", {{"p2penable", "false"}, {"ignorespeedtest", "true"},
                                                               {"backfillwhileplaying", "false"}, {"backfillafterquitting", "true"}}), handle));
    ASSERT_TRUE(run(MakeCommand(CommandType::GetOptions), handle));
    EXPECT_FALSE(readResult<GetOptionsResult>(handle).p2penable());
    EXPECT_TRUE(readResult<GetOptionsResult>(handle).ignorespeedtest());

    ASSERT_TRUE(run(MakeCommand(CommandType::ConnectionInfo), handle));
    EXPECT_EQ(readResult<ConnectionInfoResult>(handle).completed(), 250000);

    ASSERT_TRUE(run(MakeCommand(CommandType::Launch), handle));
    EXPECT_TRUE(readResult<LaunchResult>(handle).launched());

    // The exit: cancels, then the stop, which a running session prevents.
    ASSERT_TRUE(run(MakeCommand(CommandType::CancelLauncherUpdate, "client"), handle));
    ASSERT_TRUE(run(MakeCommand(CommandType::CancelInstall), handle));
    EXPECT_TRUE(readResult<CancelResult>(handle).done());
    ASSERT_TRUE(run(MakeCommand(CommandType::CancelInstall), handle));
    EXPECT_TRUE(readResult<CancelResult>(handle).done());  // 404 now
    run(MakeCommand(CommandType::StopAgent), handle);
    EXPECT_TRUE(agent->Alive());
    ASSERT_TRUE(run(MakeCommand(CommandType::GamePresent), handle));
    const auto& game = readResult<GamePresentResult>(handle);
    EXPECT_TRUE(game.present());
    EXPECT_FALSE(game.installing());
    EXPECT_TRUE(game.updating());
    EXPECT_TRUE(game.sessionActive());

    ASSERT_TRUE(run(MakeCommand(CommandType::Uninstall), handle));
    EXPECT_TRUE(readResult<RemoveResult>(handle).done());
    ASSERT_TRUE(run(MakeCommand(CommandType::GamePresent), handle));
    EXPECT_FALSE(readResult<GamePresentResult>(handle).present());

    // The rest of the operations, then the stop once nothing holds the agent.
    EXPECT_FALSE(run(MakeCommand(CommandType::EnsureAgent, "agent"), handle));
    EXPECT_EQ(client->token(), "T1");
    ASSERT_TRUE(run(MakeCommand(CommandType::AgentStatus, "agent"), handle));
    EXPECT_TRUE(readResult<UpdateProgressResult>(handle).done());
    ASSERT_TRUE(run(MakeCommand(CommandType::ConfigAgent, "ag", {{"install_dir", "/g/AG"}}), handle));
    ASSERT_TRUE(run(MakeCommand(CommandType::InstallLanguages, "ag",
                                {{"install_data", "{\"uid\":\"ag\",\"config\":{\"form\":{\"language\":{\"language\":[\"deDE\"]}}}}"}}),
                    handle));
    EXPECT_EQ(readResult<InstallResult>(handle).languages(), (StringList{"deDE"}));
    ASSERT_TRUE(run(MakeCommand(CommandType::CancelUpdateProgress), handle));
    EXPECT_TRUE(readResult<CancelUpdateProgressResult>(handle).done());
    ASSERT_TRUE(run(MakeCommand(CommandType::CancelInstallProgress), handle));
    EXPECT_TRUE(readResult<CancelInstallProgressResult>(handle).done());
    ASSERT_TRUE(run(MakeCommand(CommandType::ResolveInstallConflict, "ag", {{"conflictUri", "/update/ag"}}), handle));
    ASSERT_TRUE(run(MakeCommand(CommandType::ResolveLaunchConflict, "ag", {{"conflictUri", "/gamesession/ag"}}), handle));
    EXPECT_TRUE(readResult<CancelResult>(handle).done());
    EXPECT_FALSE(run(MakeCommand(CommandType::UninstallProgress), handle));
    EXPECT_FALSE(run(MakeCommand(CommandType::WaitForQueue), handle));
    EXPECT_FALSE(run(MakeCommand(CommandType::StopAgent), handle));
    for (int i = 0; i < 500 && agent->Alive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(agent->Alive());
    auto requests = agent->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method + " " + requests.back().path, "DELETE /agent");
}

} // namespace
