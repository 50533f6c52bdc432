// The agent reply readers, applied to fixture objects and statuses.

#include "AgentReplies.h"
#include "CommandResult.h"

#include "json/reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

using namespace Corvana;

namespace {

json::Object Parse(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    return object;
}

Command MakeCommand(int type, const std::string& uid = "ag") {
    Command command;
    command.type = type;
    command.uid = uid;
    return command;
}

// Runs a reader the way the client does; the exception's code and message
// when it throws.
struct Outcome {
    bool answer = false;
    int code = 0;
    std::string message;
};

Outcome Read(ReplyReader reader, const std::string& text, const Command& command, ResultHandle& handle, int status) {
    json::Object object = Parse(text);
    Outcome outcome;
    try {
        outcome.answer = runReplyReader(reader, object, command, handle, status);
    } catch (const EngineException& e) {
        outcome.code = e.code();
        outcome.message = e.message();
    }
    return outcome;
}

TEST(AgentReplies, StateRules) {
    struct Case {
        double state;
        bool done;
        bool failed;
    };
    const Case cases[] = {
        {1004, true, false}, {999.5, false, true}, {1000, false, false}, {1250, false, true},
        {400, false, true},  {399, false, false},  {1199.9, false, false}, {1300, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ResultHandle handle;
        std::string text = "{\"state\" : " + std::to_string(c.state) +
                           ", \"progress\" : 50, \"error\" : 3, \"error_message\" : \"m\", \"authorization\" : \"T2\"}";
        Outcome outcome = Read(&parseAgentStatusReply, text, MakeCommand(CommandType::AgentStatus, "agent"), handle, 200);
        ASSERT_TRUE(outcome.answer);
        const auto& result = readResult<UpdateProgressResult>(handle);
        EXPECT_EQ(result.done(), c.done);
        EXPECT_EQ(result.stateFailed(), c.failed);
        EXPECT_DOUBLE_EQ(result.progress(), 0.5);
        EXPECT_EQ(result.errorCode(), 3);
        EXPECT_EQ(result.message(), "m");
        EXPECT_EQ(result.authorization(), "T2");
    }

    struct LauncherCase {
        int status;
        const char* text;
        bool done;
        bool failed;
        int errorCode;
    };
    const LauncherCase launcherCases[] = {
        {200, "{\"state\" : 500, \"error\" : 1}", false, false, 0},
        {200, "{\"state\" : 1250, \"error\" : 911}", false, true, 911},
        {200, "{\"state\" : 1004, \"progress\" : 100, \"critical_update\" : true, \"update_applied\" : true}", true, false, 0},
        {404, "{}", true, false, 0},
    };
    for (const LauncherCase& c : launcherCases) {
        SCOPED_TRACE(c.text);
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseLauncherUpdateProgressReply, c.text, MakeCommand(CommandType::LauncherUpdateProgress, "client"),
                        handle, c.status).answer);
        const auto& result = readResult<CorvanaUpdateProgressResult>(handle);
        EXPECT_EQ(result.done(), c.done);
        EXPECT_EQ(result.stateFailed(), c.failed);
        EXPECT_EQ(result.errorCode(), c.errorCode);
        if (c.done && c.status == 200) {
            EXPECT_TRUE(result.criticalUpdate());
            EXPECT_TRUE(result.updateApplied());
        }
    }
}

TEST(AgentReplies, Progress) {
    Command command = MakeCommand(CommandType::InstallProgress);
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseProgressReply,
                        "{\"state\" : 1003, \"progress\" : 50, \"playable\" : true, \"thresholds\" : [0, 40, 80], "
                        "\"download_current\" : [1, 2, 3], \"download_total\" : [10, 20, 30], \"update_current\" : [4], "
                        "\"update_total\" : [40]}",
                        command, handle, 200).answer);
        const auto& result = readResult<UpdateProgressResult>(handle);
        EXPECT_EQ(result.state(), 1003);
        EXPECT_DOUBLE_EQ(result.progress(), 0.5);
        EXPECT_TRUE(result.playable());
        EXPECT_FALSE(result.done());
        EXPECT_EQ(result.thresholds(), (NumberList{0, 0.4, 0.8}));
        EXPECT_EQ(result.downloadCurrent(), (NumberList{1, 2, 3}));
        EXPECT_EQ(result.downloadTotal(), (NumberList{10, 20, 30}));
        EXPECT_EQ(result.updateCurrent(), (NumberList{4}));
        EXPECT_EQ(result.updateTotal(), (NumberList{40}));
        EXPECT_TRUE(result.systemRequirements().empty());
    }
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseProgressReply,
                        "{\"state\" : 450, \"error\" : 907, \"system_requirements\" : {\"cpu\" : \"x\", \"ram\" : 4}}",
                        command, handle, 200).answer);
        const auto& result = readResult<UpdateProgressResult>(handle);
        EXPECT_EQ(result.systemRequirements(), (StringMap{{"cpu", "x"}, {"ram", ""}}));
        EXPECT_TRUE(result.stateFailed());
        EXPECT_EQ(result.errorCode(), 907);
    }
    {
        ResultHandle handle;
        Outcome outcome = Read(&parseProgressReply, "{\"thresholds\" : [\"a\"]}", command, handle, 200);
        EXPECT_EQ(outcome.code, 6);
        EXPECT_EQ(outcome.message, "Bad cast");
    }
    {
        ResultHandle handle;
        EXPECT_FALSE(Read(&parseProgressReply, "{}", command, handle, 404).answer);
        ASSERT_FALSE(handle.empty());
        EXPECT_EQ(readResult<UpdateProgressResult>(handle).state(), 0);
    }
}

TEST(AgentReplies, DownloadRate) {
    Command command = MakeCommand(CommandType::InstallProgress);
    struct Case {
        const char* text;
        int status;
        int64_t rate;
        int code;
    };
    const Case cases[] = {
        {"{\"ag\" : {\"download_rate\" : 1048576}}", 200, 1048576, 0},
        {"{\"ag\" : {}}", 200, 77, 0},
        {"{\"other\" : {\"download_rate\" : 5}}", 200, 77, 0},
        {"{}", 404, 0, 0},
        {"{\"ag\" : {\"download_rate\" : \"fast\"}}", 200, 77, 6},
        {"{\"ag\" : {\"download_rate\" : 1e999}}", 200, INT64_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ResultHandle handle;
        makeResult<UpdateProgressResult>(command, handle)->setDownloadRate(77);
        Outcome outcome = Read(&parseDownloadRateReply, c.text, command, handle, c.status);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(readResult<UpdateProgressResult>(handle).downloadRate(), c.rate);
    }
    ResultHandle empty;
    EXPECT_EQ(Read(&parseDownloadRateReply, "{}", command, empty, 200).code, 7);
}

TEST(AgentReplies, InstallForms) {
    Command command = MakeCommand(CommandType::InstallSetup);
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseInstallReply, "{\"form\" : {\"language\" : {\"list\" : [\"enUS\", \"deDE\"]}}}", command,
                        handle, 202).answer);
        const auto& result = readResult<InstallResult>(handle);
        EXPECT_TRUE(result.accepted());
        EXPECT_EQ(result.languageList(), (StringList{"enUS", "deDE"}));
        EXPECT_EQ(result.defaultInstallPath(), "");
    }
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseInstallReply,
                        "{\"form\" : {\"game_dir\" : {\"default\" : \"/g\", \"dirname\" : \"AG\", \"required_space\" : 1.5e9, "
                        "\"warning\" : 2, \"error\" : 0}, \"language\" : {\"default\" : [\"enUS\", 5], \"language\" : [\"frFR\"]}}}",
                        command, handle, 200).answer);
        const auto& result = readResult<InstallResult>(handle);
        EXPECT_FALSE(result.accepted());
        EXPECT_EQ(result.defaultInstallPath(), "/g/AG");
        EXPECT_EQ(result.gameDir(), "/g/AG");
        EXPECT_EQ(result.dirname(), "AG");
        EXPECT_EQ(result.requiredSpace(), 1500000000);
        EXPECT_EQ(result.warning(), 2);
        EXPECT_EQ(result.defaultLanguages(), (StringList{"enUS"}));
        EXPECT_EQ(result.languages(), (StringList{"frFR"}));
    }
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseInstallReply,
                        "{\"form\" : {\"game_dir\" : {\"default\" : \"/g\", \"game_dir\" : \"/h\"}}}", command, handle, 200)
                        .answer);
        const auto& result = readResult<InstallResult>(handle);
        EXPECT_EQ(result.defaultInstallPath(), "");
        EXPECT_EQ(result.gameDir(), "");
    }
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseInstallReply, "{\"error\" : 17}", command, handle, 400).answer);
        EXPECT_EQ(readResult<InstallResult>(handle).sectionErrors(), (std::map<std::string, int>{{"root", 17}}));
    }
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseInstallReply,
                        "{\"form\" : {\"scrivel_path\" : {\"error\" : 807, \"scrivel_path\" : \"/media/x.kpt\"}}}", command,
                        handle, 200).answer);
        const auto& result = readResult<InstallResult>(handle);
        EXPECT_EQ(result.sectionErrors(), (std::map<std::string, int>{{"scrivel_path", 807}}));
        EXPECT_EQ(result.message(), "/media/x.kpt");
    }
    {
        SCOPED_TRACE("a section name in capitals, with other kinds around");
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseInstallReply,
                        "{\"form\" : {\"GAME_DIR\" : {\"default\" : \"/g\", \"dirname\" : \"AG\"}, \"eula\" : 5, "
                        "\"Language\" : {\"list\" : [\"enUS\"]}}}",
                        command, handle, 200).answer);
        const auto& result = readResult<InstallResult>(handle);
        // The content is taken by the lower-case name, which this form lacks.
        EXPECT_EQ(result.defaultInstallPath(), "");
        EXPECT_TRUE(result.languageList().empty());
    }
    {
        SCOPED_TRACE("a folder too long to join sets no path");
        ResultHandle handle;
        std::string text = "{\"form\" : {\"game_dir\" : {\"default\" : \"/" + std::string(5000, 'g') +
                           "\", \"dirname\" : \"AG\"}}}";
        ASSERT_TRUE(Read(&parseInstallReply, text, command, handle, 200).answer);
        EXPECT_EQ(readResult<InstallResult>(handle).defaultInstallPath(), "");
    }
    {
        ResultHandle handle;
        Outcome outcome = Read(&parseInstallReply, "{\"form\" : {\"game_dir\" : {\"required_space\" : \"big\"}}}", command,
                              handle, 200);
        EXPECT_EQ(outcome.code, 6);
    }
}

TEST(AgentReplies, Connection) {
    Command command = MakeCommand(CommandType::ConnectionInfo);
    {
        ResultHandle handle;
        Outcome outcome = Read(&parseConnectionInfoReply, "{\"other\" : {}}", command, handle, 200);
        EXPECT_EQ(outcome.code, 6);
        EXPECT_EQ(outcome.message, "Object member not found: total");
    }
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseConnectionInfoReply,
                        "{\"ag\" : {\"total\" : 1000.9, \"completed\" : 0.25, \"downloaded\" : 250, \"download_rate\" : 10, "
                        "\"p2p_download\" : 1, \"p2p_download_rate\" : 2, \"direct_download\" : 3, "
                        "\"direct_download_rate\" : 4, \"uploaded\" : 5, \"upload_rate\" : 1e20, "
                        "\"local_address\" : \"127.0.0.1\", \"public_address\" : \"198.51.100.7\"}}",
                        command, handle, 200).answer);
        const auto& result = readResult<ConnectionInfoResult>(handle);
        EXPECT_EQ(result.total(), 1000);
        EXPECT_EQ(result.completed(), 250);
        EXPECT_EQ(result.downloaded(), 250);
        EXPECT_EQ(result.directDownloadRate(), 4);
        EXPECT_EQ(result.uploadRate(), INT64_MAX);
        EXPECT_EQ(result.publicAddress(), "198.51.100.7");
    }
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseConnectionInfoReply, "{}", command, handle, 404).answer);
        EXPECT_EQ(readResult<ConnectionInfoResult>(handle).errorCode(), 404);
    }
}

TEST(AgentReplies, GameOptionsInfoAndConfig) {
    struct GameCase {
        const char* version;
        const char* text;
    };
    const GameCase games[] = {{"7.9", "7"}, {"12345.0", "12345"}, {"-3.5", "-3"}, {"1e999", "2147483647"}};
    for (const GameCase& c : games) {
        SCOPED_TRACE(c.version);
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseGameReply,
                        std::string("{\"current_version\" : ") + c.version + ", \"install_dir\" : \"/games/AG\"}",
                        MakeCommand(CommandType::GamePresent), handle, 200).answer);
        const auto& result = readResult<GamePresentResult>(handle);
        EXPECT_TRUE(result.present());
        EXPECT_EQ(result.currentVersion(), c.text);
        EXPECT_EQ(result.installDir(), "/games/AG");
    }
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseGameReply, "{}", MakeCommand(CommandType::GamePresent), handle, 404).answer);
        EXPECT_FALSE(readResult<GamePresentResult>(handle).present());
    }
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseOptionsReply, "{}", MakeCommand(CommandType::GetOptions), handle, 200).answer);
        const auto& result = readResult<GetOptionsResult>(handle);
        EXPECT_FALSE(result.p2penable() || result.ignorespeedtest() || result.backfillwhileplaying() ||
                     result.backfillafterquitting());
    }
    struct InfoCase {
        int status;
        bool found;
    };
    for (InfoCase c : {InfoCase{200, true}, InfoCase{399, true}, InfoCase{400, false}, InfoCase{999, false},
                       InfoCase{1000, true}}) {
        SCOPED_TRACE(c.status);
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseLauncherInfoReply, "{\"patch_url\" : \"http://p/vq\"}", MakeCommand(CommandType::LauncherInfo),
                        handle, c.status).answer);
        EXPECT_EQ(readResult<URLResult>(handle).found(), c.found);
    }
    for (int status : {200, 404, 450, 500}) {
        SCOPED_TRACE(status);
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseConfigInstallReply, "{\"error\" : 800, \"file\" : \"x\"}", MakeCommand(CommandType::ConfigAgent),
                        handle, status).answer);
        bool filled = status >= 400 && status <= 499;
        EXPECT_EQ(readResult<ConfigAgentResult>(handle).errorCode(), filled ? 800 : 0);
        EXPECT_EQ(readResult<ConfigAgentResult>(handle).message(), filled ? "x" : "");
    }
    {
        ResultHandle handle;
        ASSERT_TRUE(Read(&parseUpdateReply, "{\"error\" : 703, \"conflict_uri\" : \"/x\"}", MakeCommand(CommandType::Update),
                        handle, 200).answer);
        EXPECT_EQ(readResult<UpdateResult>(handle).errorCode(), 703);
    }
}

TEST(AgentReplies, LaunchAndDeleteRules) {
    struct Case {
        int status;
        const char* text;  // null: not a readable object
        bool launched;
        int errorCode;
        const char* message;
    };
    const Case cases[] = {
        {200, "{\"error\" : 0}", true, 0, ""},
        {409, "{\"conflict_uri\" : \"/gamesession/ag\"}", false, 409, ""},
        {409, "{\"conflict_uri\" : \"/install/ag\"}", false, 0, "/install/ag"},
        {400, "{\"error\" : 911}", false, 911, ""},
        {200, nullptr, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unreadable)");
        ResultHandle handle;
        LaunchResult* result = makeResult<LaunchResult>(MakeCommand(CommandType::Launch), handle);
        json::Object object;
        if (c.text)
            object = Parse(c.text);
        readLaunchReply(c.text ? &object : nullptr, *result, c.status);
        EXPECT_EQ(result->launched(), c.launched);
        EXPECT_EQ(result->errorCode(), c.errorCode);
        EXPECT_EQ(result->message(), c.message);
    }

    struct DeleteCase {
        int status;
        DeleteOutcome progress;
        bool plainDone;
    };
    const DeleteCase deletes[] = {
        {200, DeleteOutcome::done, true},         {202, DeleteOutcome::accepted, false},
        {400, DeleteOutcome::done, true},         {404, DeleteOutcome::done, true},
        {500, DeleteOutcome::unexpected, false},
    };
    for (const DeleteCase& c : deletes) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(progressDeleteOutcome(c.status), c.progress);
        EXPECT_EQ(plainDeleteDone(c.status), c.plainDone);
    }
}

TEST(AgentReplies, NumbersAreClampedIntoTheirFields) {
    EXPECT_EQ(clampToInt(1e20), INT_MAX);
    EXPECT_EQ(clampToInt(-1e20), INT_MIN);
    EXPECT_EQ(clampToInt(-7.9), -7);
    EXPECT_EQ(clampToInt64(std::numeric_limits<double>::infinity()), INT64_MAX);
    EXPECT_EQ(clampToInt64(-std::numeric_limits<double>::infinity()), INT64_MIN);
    EXPECT_EQ(clampToInt64(9223372036854775807.0), INT64_MAX);
    EXPECT_EQ(clampToInt64(1.5e9), 1500000000);
}

} // namespace
