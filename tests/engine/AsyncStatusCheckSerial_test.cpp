// Discovery where no process named "Agent.exe" may run: these run alone.

#include "AsyncStatusCheck.h"

#include "CommonDataFolder.h"

#include "support/LoopbackHttpServer.h"
#include "system/process/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace {

TEST(StatusCheckAlone, NoAgentProcessAndNoExecutableFailsAtOnceWithoutARequest) {
    Vestrane::Test::CommonDataFolder folder("agent-none");
    // A listener where the agent would be: it must not be asked.
    Vestrane::Test::LoopbackHttpServer server;
    Vestrane::Test::LoopbackAnswer answer;
    answer.pieces = {"{\"version\" : \"1\", \"pid\" : 1, \"authorization\" : \"t\"}"};
    server.SetAnswer("/agent", answer);
    // The check is by process name, machine-wide: another program of that
    // name (another test run's stand-in) takes the premise away.
    if (Vestrane::Process::IsRunning("/x/Agent.exe", true))
        GTEST_SKIP() << "a process named Agent.exe runs on this machine";
    Agent::AsyncStatusCheck check(folder.path() + "/Ornhall/Agent/Agent.exe", "enUS");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(check.ensureRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(server.RequestCount(), 0u);
}

} // namespace
