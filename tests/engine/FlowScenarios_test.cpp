// The whole flow, from the command line to the exit, run by flowdrive over
// the real backend, engine and agent client against a stand-in agent in a
// temporary common application data folder. Each scenario checks the
// printed states, signals and errors, the driver's exit status and the
// requests the stand-in received.

#include "FlowScenarioSupport.h"

#include <cstdio>

namespace {

using namespace FlowTest;

// ---- The main paths ----

TEST_F(FlowScenario, FreshInstallThenPlay) {
    StandInAgent agent(data.path(), kNotInstalled);
    ASSERT_TRUE(agent.Start());
    FlowRun run = Drive(agent, {"--install"});
    EXPECT_EQ(run.status, 0) << Output(run);
    EXPECT_EQ(States(run),
              (std::vector<std::string>{"ConfigAgent", "CheckInstalled", "GetInstallBlobURL", "InstallWelcome",
                                        "InstallOptions", "Installing", "InstallComplete", "Launching", "Exit"}))
        << Output(run);
    EXPECT_TRUE(InOrder(run.lines, {"state InstallOptions", "signal installSetupAcquired", "state Installing",
                                    "signal installCompleted", "state InstallComplete"}));
    EXPECT_EQ(Count(run.lines, "signal installCompleted"), 1);
    EXPECT_TRUE(InOrder(run.requests,
                        {"GET /agent", "GET /game/Client", "GET /game/Ashgrave_enUS", "POST /install", "POST /install",
                         "GET /install/Ashgrave_enUS", "GET /agent/download", "POST /gamesession",
                         "DELETE /update/client", "DELETE /install/Ashgrave_enUS",
                         "GET /gamesession/Ashgrave_enUS"}));
    // The setup names the install data; the ticket carries the agent's
    // default folder and languages.
    std::vector<std::string> installs;
    for (const AgentRequestRecord& record : run.records)
        if (record.method == "POST" && record.path == "/install")
            installs.push_back(record.body);
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_NE(installs[0].find("ashgrave_enus_web_win.blob"), std::string::npos) << installs[0];
    EXPECT_NE(installs[1].find("\"eula\":true"), std::string::npos) << installs[1];
    EXPECT_GE(Count(run.requests, "GET /install/Ashgrave_enUS"), 3);
}

TEST_F(FlowScenario, InstalledWithAnUpdateThenPlay) {
    StandInAgent agent(data.path(), kInstalled);
    ASSERT_TRUE(agent.Start());
    FlowRun run = Drive(agent, {});
    EXPECT_EQ(run.status, 0) << Output(run);
    EXPECT_EQ(States(run), (std::vector<std::string>{"ConfigAgent", "CheckInstalled", "CheckAgent", "CheckCorvana",
                                                     "UpdatingInit", "Updating", "UpdateComplete", "Launching",
                                                     "Exit"}))
        << Output(run);
    EXPECT_TRUE(InOrder(run.lines, {"signal corvanaIsReady", "state UpdatingInit", "state Updating",
                                    "signal showPatchNotes 12345"}));
    EXPECT_TRUE(InOrder(run.requests, {"GET /game/Ashgrave_enUS", "GET /agent", "POST /update", "POST /update",
                                       "GET /update/Ashgrave_enUS", "POST /gamesession"}));
    EXPECT_FALSE(Has(run.requests, "POST /install"));
}

TEST_F(FlowScenario, UpToDateThenPlay) {
    StandInAgent agent(data.path(), kInstalled + "poll_steps 0\n");
    ASSERT_TRUE(agent.Start());
    FlowRun run = Drive(agent, {});
    EXPECT_EQ(run.status, 0) << Output(run);
    EXPECT_TRUE(InOrder(States(run), {"CheckCorvana", "UpdatingInit", "UpdateSkipped", "Launching", "Exit"}))
        << Output(run);
    EXPECT_FALSE(Has(States(run), "Updating"));
}

// An update the agent refuses with an error the flow does not name starts
// nothing to follow: the polls find nothing, and their bound ends the flow in
// the shown error rather than a wait for ever.
TEST_F(FlowScenario, UpdateRefusedWithAnUnnamedErrorEndsInAShownError) {
    StandInAgent agent(data.path(), kInstalled + "answer POST /update normal\n"
                                                 "answer POST /update 400 | {\"error\" : 12}\n");
    ASSERT_TRUE(agent.Start());
    FlowRun run = Drive(agent, {});
    EXPECT_EQ(run.status, 2) << Output(run);
    EXPECT_TRUE(InOrder(run.lines, {"state UpdatingInit",
                                    "fatal A communication error occurred, please restart.  If problems persist "
                                    "contact customer support.",
                                    "state Exit"}))
        << Output(run);
    EXPECT_FALSE(Has(run.requests, "POST /gamesession"));
}

// ---- User moves ----

TEST_F(FlowScenario, InstallCancelledThenExitAtTheOptions) {
    StandInAgent agent(data.path(), kNotInstalled + "poll_steps 40\n");
    ASSERT_TRUE(agent.Start());
    FlowRun run = Drive(agent, {"--install", "--script=Installing:cancel,InstallOptions:exit"});
    EXPECT_EQ(run.status, 0) << Output(run);
    EXPECT_TRUE(InOrder(States(run), {"InstallOptions", "Installing", "Canceling", "InstallOptions", "Exit"}))
        << Output(run);
    EXPECT_FALSE(Has(States(run), "InstallComplete"));
    EXPECT_TRUE(InOrder(run.requests, {"POST /install", "POST /install", "DELETE /install/Ashgrave_enUS"}));
    EXPECT_FALSE(Has(run.requests, "POST /gamesession"));
}

TEST_F(FlowScenario, UpdateCancelledByExitEndsInExit) {
    StandInAgent agent(data.path(), kInstalled + "poll_steps 40\n");
    ASSERT_TRUE(agent.Start());
    FlowRun run = Drive(agent, {"--script=Updating:exit"});
    EXPECT_EQ(run.status, 0) << Output(run);
    EXPECT_TRUE(InOrder(States(run), {"UpdatingInit", "Updating", "Canceling", "Exit"})) << Output(run);
    for (const char* state : {"InstallOptions", "InstallComplete", "UpdateComplete", "Launching"})
        EXPECT_FALSE(Has(States(run), state)) << state;
    EXPECT_TRUE(InOrder(run.requests, {"POST /update", "DELETE /update/Ashgrave_enUS"}));
    EXPECT_FALSE(Has(run.requests, "POST /gamesession"));
}

TEST_F(FlowScenario, DownloaderPreferencesAreReadAndWritten) {
    StandInAgent agent(data.path(), kInstalled + "poll_steps 0\n");
    ASSERT_TRUE(agent.Start());
    FlowRun run = Drive(agent, {"--script=CheckCorvana:prefs"});
    EXPECT_EQ(run.status, 0) << Output(run);
    std::string acquired;
    for (const std::string& line : run.lines)
        if (line.compare(0, 36, "signal downloaderPreferencesAcquired") == 0)
            acquired = line;
    ASSERT_FALSE(acquired.empty()) << Output(run);
    EXPECT_TRUE(InOrder(run.requests, {"GET /option", "POST /option"}));
    for (const AgentRequestRecord& record : run.records) {
        if (record.method == "POST" && record.path == "/option") {
            EXPECT_NE(record.body.find("p2penable"), std::string::npos) << record.body;
        }
    }
}

TEST_F(FlowScenario, ConnectionInformationIsShown) {
    StandInAgent agent(data.path(), kInstalled + "poll_steps 0\n");
    ASSERT_TRUE(agent.Start());
    FlowRun run = Drive(agent, {"--script=CheckCorvana:connection"});
    EXPECT_EQ(run.status, 0) << Output(run);
    bool shown = false;
    for (const std::string& line : run.lines)
        shown = shown || line.compare(0, 25, "signal showConnectionInfo") == 0;
    EXPECT_TRUE(shown) << Output(run);
    EXPECT_TRUE(Has(run.requests, "GET /agent/download"));
}

// ---- Launch refused ----

TEST_F(FlowScenario, LaunchRefusedOrInConflict) {
    const std::string conflict = "409 | {\"error\" : 1, \"conflict_uri\" : \"/install/Ashgrave_enUS\"}";
    struct Case {
        std::string answers;   // scripted answers of POST /gamesession, one per line
        int status;
        const char* text;      // the fatal text, or null for a launch
        int launches;          // POST /gamesession
        int resolutions;       // DELETE of the conflict path
    };
    const Case cases[] = {
        {"500 | {\"error\" : 911}", 2, "fatal Game failed to launch.", 1, 0},
        {"409 | {\"error\" : 409, \"conflict_uri\" : \"/gamesession/Ashgrave_enUS\"}", 2,
         "fatal Game is already running.", 1, 0},
        // No conflict path (an error, an unreadable reply): nothing to
        // resolve, and the agent's root is never deleted.
        {"500 | {\"error\" : 5}", 2, "fatal Game failed to launch.", 1, 0},
        {"200 | not json", 2, "fatal Game failed to launch.", 1, 0},
        // A conflict resolved, then the launch goes through.
        {conflict, 0, nullptr, 2, 1},
        // A conflict that keeps coming back is resolved three times.
        {conflict + "\n" + conflict + "\n" + conflict + "\n" + conflict + "\n" + conflict, 2,
         "fatal Game failed to launch.", 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        Vestrane::Test::TemporaryFolder folder("flowlaunch");
        std::string scenario = kInstalled + "poll_steps 0\n";
        for (const QString& line : QString::fromStdString(c.answers).split('\n'))
            scenario += "answer POST /gamesession " + line.toStdString() + "\n";
        StandInAgent agent(folder.path(), scenario);
        ASSERT_TRUE(agent.Start());
        FlowRun run = DriveIn(folder.path(), agent, {});
        EXPECT_EQ(run.status, c.status) << Output(run);
        if (c.text != nullptr) {
            // Launching sends its request before it announces itself, and the
            // answer is handled on the flow's own thread: the refusal's
            // signals may be printed before "state Launching" is.
            EXPECT_TRUE(Has(run.lines, "state Launching")) << Output(run);
            EXPECT_TRUE(InOrder(run.lines, {"state UpdateSkipped", "signal showUI", c.text, "state Exit"}))
                << Output(run);
        } else {
            EXPECT_TRUE(InOrder(States(run), {"Launching", "Exit"})) << Output(run);
        }
        EXPECT_EQ(Count(run.requests, "POST /gamesession"), c.launches);
        // The conflict path is joined to the agent's base URL as it came.
        EXPECT_EQ(Count(run.requests, "DELETE //install/Ashgrave_enUS"), c.resolutions);
        EXPECT_FALSE(Has(run.requests, "DELETE /"));
    }
}

// ---- The launcher's own update ----

TEST_F(FlowScenario, LauncherSelfUpdate) {
    struct Case {
        const char* name;
        const char* setting;
        int status;
        Strings lines;        // in order
        bool ready;           // corvanaIsReady
        bool launched;
    };
    const Case cases[] = {
        {"applied", "launcher_update applied\n", 0,
         {"state CheckCorvana", "signal relaunchNeeded false", "signal corvanaIsReady", "state UpdatingInit"}, true,
         true},
        {"critical", "launcher_update critical applied\n", 0,
         {"state CheckCorvana", "signal showUI", "signal relaunchNeeded true", "state Exit"}, false, false},
        {"refused by a server error", "answer POST /update 500 | {\"error\" : 500}\n", 1,
         {"state CheckCorvana", "error Vestrane Launcher: An unknown error( 500 ) has occurred; please restart. If "
                                "problems persist contact customer support.",
          "signal corvanaIsReady", "state UpdatingInit"},
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vestrane::Test::TemporaryFolder folder("flowself");
        StandInAgent agent(folder.path(), kInstalled + "poll_steps 1\n" + c.setting);
        ASSERT_TRUE(agent.Start());
        FlowRun run = DriveIn(folder.path(), agent, {});
        EXPECT_EQ(run.status, c.status) << Output(run);
        EXPECT_TRUE(InOrder(run.lines, c.lines)) << Output(run);
        EXPECT_EQ(Count(run.lines, "signal corvanaIsReady"), c.ready ? 1 : 0);
        EXPECT_EQ(Has(run.requests, "POST /gamesession"), c.launched);
        EXPECT_TRUE(Has(States(run), "Exit"));
    }
}

// ---- Uninstall: an installer archive error, a re-check that finds the
// game, then the user uninstalls and leaves at the options ----

TEST_F(FlowScenario, UninstallFromPlayWelcome) {
    StandInAgent agent(data.path(), kInstalled +
                                        "answer GET /game/Ashgrave_enUS 404 | {\"error\" : 404}\n"
                                        "answer POST /install 200 | {\"form\" : {\"scrivel_path\" : {\"error\" : 807}}}\n");
    ASSERT_TRUE(agent.Start());
    FlowRun run = Drive(agent, {"--scrivelPath=/media/disc/Installer Scrivel 1.kpt",
                                "--script=PlayWelcome:uninstall,InstallOptions:exit"});
    EXPECT_EQ(run.status, 1) << Output(run);
    EXPECT_TRUE(InOrder(run.lines,
                        {"state InstallOptions", "error Missing installer scrivel file: /media/disc/Installer Scrivel 1.kpt",
                         "signal installSetupErrorOccurred", "state PlayWelcome", "state Uninstalling",
                         "state InstallOptions", "state Exit"}))
        << Output(run);
    EXPECT_TRUE(InOrder(run.requests, {"GET /game/Ashgrave_enUS", "POST /install", "GET /game/Ashgrave_enUS",
                                       "DELETE /game/Ashgrave_enUS"}));
}

// ---- Faults the stand-in injects ----

// The engine is made as the launcher makes it: the agent is looked for at
// the flow's first command, on the command thread, and only then. Against
// an agent that takes each status request and never answers, that one look
// (one request, held for its whole budget) ends in the fatal error.
TEST_F(FlowScenario, AnAgentThatNeverAnswersEndsInTheFatalErrorAfterOneLook) {
    StandInAgent agent(data.path(), kInstalled);
    ASSERT_TRUE(agent.Start());
    std::string hung = kInstalled;
    for (int i = 0; i < 4; ++i)
        hung += "answer GET /agent normal hang\n";
    // After the start, whose own checks would take the answers.
    agent.SetScenario(hung);
    agent.ClearRequests();
    FlowRun run = Drive(agent, {}, 120000);
    EXPECT_EQ(run.status, 2) << Output(run);
    EXPECT_TRUE(InOrder(run.lines, {"state ConfigAgent",
                                    "fatal A communication error occurred, please restart.  If problems persist "
                                    "contact customer support.",
                                    "state Exit"}));
    EXPECT_EQ(Count(run.requests, "GET /agent"), 1) << Output(run);
    EXPECT_FALSE(Has(run.requests, "GET /game/Client"));
}

struct FaultCase {
    const char* name;
    std::string answers;   // scenario lines
    int status;            // 0: the retry or the wait got through; 2: a fatal error shown
    bool launched;
};

// A fault never ends in a hang: the flow reaches Exit with the error shown,
// or goes through to its normal end.
class FlowFault : public FlowScenario {
protected:
    void Expect(const std::vector<FaultCase>& cases) {
        for (const FaultCase& c : cases) {
            SCOPED_TRACE(c.name);
            Vestrane::Test::TemporaryFolder folder("flowfault");
            StandInAgent agent(folder.path(), kInstalled + "poll_steps 1\n" + c.answers + "\n");
            ASSERT_TRUE(agent.Start());
            FlowRun run = DriveIn(folder.path(), agent, {"--request-timeout-ms=800"});
            ASSERT_TRUE(Has(States(run), "Exit")) << Output(run);
            bool fatal = false;
            for (const std::string& line : run.lines)
                fatal = fatal || line.compare(0, 6, "fatal ") == 0;
            EXPECT_EQ(run.status, c.status) << Output(run);
            EXPECT_EQ(fatal, c.status == 2) << Output(run);
            EXPECT_EQ(Has(run.requests, "POST /gamesession"), c.launched);
        }
    }
};

const std::string kHTTPError = " 500 | {\"error\" : 5}\n";

TEST_F(FlowFault, OnAOneShotCommand) {
    Expect({
        {"connection dropped", "answer GET /game/Client normal drop", 2, false},
        {"HTTP error every time", "answer GET /game/Client" + kHTTPError + "answer GET /game/Client" + kHTTPError +
                                      "answer GET /game/Client" + kHTTPError + "answer GET /game/Client" + kHTTPError,
         2, false},
        {"bad JSON", "answer GET /game/Ashgrave_enUS 200 | {\"installed\" : tru", 2, false},
    });
}

TEST_F(FlowFault, OnATrackerPoll) {
    // The first answer of the path is the presence check's.
    Expect({
        {"hangs", "answer GET /update/Ashgrave_enUS normal\nanswer GET /update/Ashgrave_enUS normal hang=2500", 2,
         false},
        {"cut mid-body", "answer GET /update/Ashgrave_enUS normal\nanswer GET /update/Ashgrave_enUS normal cut", 2,
         false},
    });
}

TEST_F(FlowFault, OnTheLaunch) {
    Expect({
        {"delayed", "answer POST /gamesession normal delay=400", 0, true},
        {"hangs every time", "answer POST /gamesession normal hang=2500\nanswer POST /gamesession normal hang=2500\n"
                             "answer POST /gamesession normal hang=2500\nanswer POST /gamesession normal hang=2500",
         2, true},
    });
}

TEST_F(FlowFault, OnAnExitCommand) {
    Expect({
        {"HTTP error", "answer DELETE /update/Ashgrave_enUS" + kHTTPError, 0, true},
        {"cut", "answer DELETE /update/client normal cut", 2, true},
    });
}

} // namespace
