// Commands, the command type numbers, result defaults and engine exceptions.

#include <gtest/gtest.h>

#include "Command.h"
#include "CommandResult.h"
#include "EngineException.h"

namespace {

TEST(Command, DefaultAndCopies) {
    Command command;
    EXPECT_EQ(0, command.type);
    EXPECT_TRUE(command.params.empty());
    EXPECT_EQ("", command.uid);
    EXPECT_FALSE(command.failed);

    command.type = CommandType::InstallSetup;
    command.params["install_data"] = "http://example.invalid/a.blob";
    command.uid = "ashgrave_enus";
    Command copy(command);
    EXPECT_EQ(command, copy);
    Command assigned;
    assigned = command;
    EXPECT_EQ(command, assigned);

    struct Difference {
        const char* name;
        void (*change)(Command&);
    };
    const Difference differences[] = {
        {"type", [](Command& c) { c.type = CommandType::Launch; }},
        {"params", [](Command& c) { c.params["install_dir"] = ""; }},
        {"uid", [](Command& c) { c.uid = "agent"; }},
        {"failed", [](Command& c) { c.failed = true; }},
    };
    for (const Difference& d : differences) {
        SCOPED_TRACE(d.name);
        Command changed = command;
        d.change(changed);
        EXPECT_NE(command, changed);
    }
}

TEST(Command, TypeNumbersAreFixed) {
    struct Number {
        int type;
        int expected;
    };
    const Number numbers[] = {
        {CommandType::AgentPresent, 1},          {CommandType::AgentStatus, 2},
        {CommandType::EnsureAgent, 3},           {CommandType::StopAgent, 4},
        {CommandType::InstallTicket, 5},         {CommandType::InstallSetup, 6},
        {CommandType::InstallLanguages, 7},      {CommandType::InstallFolder, 8},
        {CommandType::InstallProgress, 9},       {CommandType::UpdateProgress, 10},
        {CommandType::CancelInstallProgress, 11}, {CommandType::CancelUpdateProgress, 12},
        {CommandType::LauncherInfo, 13},         {CommandType::InstallBlobURL, 14},
        {CommandType::GamePresent, 15},          {CommandType::ConfigAgent, 16},
        {CommandType::Uninstall, 17},            {CommandType::UninstallProgress, 18},
        {CommandType::Update, 19},               {CommandType::Launch, 20},
        {CommandType::ResolveInstallConflict, 21}, {CommandType::ResolveLaunchConflict, 22},
        {CommandType::Cancel, 23},               {CommandType::CancelInstall, 24},
        {CommandType::CancelUpdate, 25},         {CommandType::CancelLauncherUpdate, 26},
        {CommandType::ConnectionInfo, 27},       {CommandType::GetOptions, 28},
        {CommandType::SetOptions, 29},           {CommandType::LauncherUpdate, 30},
        {CommandType::LauncherUpdateProgress, 31}, {CommandType::WaitForQueue, 32},
    };
    for (const Number& n : numbers)
        EXPECT_EQ(n.expected, n.type);
}

TEST(CommandResult, StartsFromTheCommandWithDefaults) {
    Command command;
    command.type = CommandType::GetOptions;
    command.uid = "agent";
    Corvana::GetOptionsResult options(command);
    EXPECT_EQ(command, options.command());
    EXPECT_EQ(0, options.errorCode());
    EXPECT_FALSE(options.done());
    EXPECT_EQ("", options.message());
    EXPECT_TRUE(options.p2penable());
    EXPECT_FALSE(options.ignorespeedtest());
    EXPECT_TRUE(options.backfillwhileplaying());
    EXPECT_TRUE(options.backfillafterquitting());
    EXPECT_FALSE(options.isError());

    Corvana::CorvanaUpdateProgressResult progress(command);
    EXPECT_EQ(0.0, progress.progress());
    EXPECT_FALSE(progress.stateFailed());
    EXPECT_EQ(0, progress.state());
    EXPECT_TRUE(progress.thresholds().empty());
    EXPECT_FALSE(progress.hasSystemRequirements());
    EXPECT_FALSE(progress.criticalUpdate());
    EXPECT_FALSE(progress.updateApplied());
    progress.systemRequirements()["video"] = "a newer driver";
    EXPECT_TRUE(progress.hasSystemRequirements());

    Corvana::ErrorResult error(command);
    EXPECT_EQ(0, error.exception().code());
    EXPECT_EQ("", error.exception().message());
}

TEST(CommandResult, ImpededStates) {
    struct Case {
        int state;
        bool impeded;
    };
    const Case cases[] = {{1099, false}, {1100, true}, {1150, true}, {1199, true}, {1200, false},
                          {0, false},    {-1150, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Corvana::UpdateProgressResult result{Command()};
        result.setState(c.state);
        EXPECT_EQ(c.impeded, result.isImpeded());
    }
}

TEST(EngineException, CarriesCodeAndMessage) {
    Corvana::EngineException none;
    EXPECT_EQ(0, none.code());
    EXPECT_EQ("", none.message());
    Corvana::EngineException codeOnly(Corvana::EngineException::TimedOut);
    EXPECT_EQ(3, codeOnly.code());
    Corvana::EngineException both(5, "HTTP 500");
    Corvana::EngineException copy = both;
    EXPECT_EQ(5, copy.code());
    EXPECT_EQ("HTTP 500", copy.message());
    const std::exception& base = copy;
    EXPECT_NE(nullptr, base.what());
}

} // namespace
