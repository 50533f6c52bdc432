// Finding, checking and starting the agent: files in a temporary common data
// folder, status answers from a loopback server, the start loop on an
// injected clock, and the real stand-in.

#include "AsyncStatusCheck.h"

#include "CommonDataFolder.h"
#include "CorvanaCommon.h"
#include "StandInAgent.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

#include "system/url/URL.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Agent::AsyncStatusCheck;
using Agent::StatusCheckLimits;
using Agent::StatusCheckSources;
using Vestrane::Test::LoopbackAnswer;
using Vestrane::Test::LoopbackHttpServer;
using Vestrane::Test::RawConnection;
using Vestrane::Test::TemporaryFolder;

namespace {

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void MakeFolders(const std::string& path) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0))
            mkdir(path.substr(0, i).c_str(), 0700);
    }
}

// The common data folder of one test, with the agent's folder made in it.
struct AgentDataFolder {
    AgentDataFolder() : agentDirectory(folder.path() + "/Ornhall/Agent") { MakeFolders(agentDirectory); }
    std::string defaultAgent() const { return agentDirectory + "/Agent.exe"; }

    Vestrane::Test::CommonDataFolder folder{"agent-data"};
    std::string agentDirectory;
};

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// --- Injected operations ---------------------------------------------------

struct Fake {
    std::mutex mutex;
    bool running = true;
    int answerPid = 77;
    std::atomic<int> launches{0};
    std::string launchedPath, launchedArguments;
    std::atomic<uint64_t> now{0};
    std::vector<int> timeouts;
    bool answerAfterLaunch = false;  // the fake download succeeds once launched
    bool answerAlways = false;
    int endAfterChecks = -1;  // the process ends after this many more checks that time out
};
Fake* g_fake = nullptr;

bool FakeIsRunning(const char*) { return g_fake->running; }
bool FakeIsAgentProcess(int pid, const char*) { return pid == g_fake->answerPid; }
bool FakeLaunch(const char* path, const char* arguments) {
    std::lock_guard<std::mutex> lock(g_fake->mutex);
    ++g_fake->launches;
    g_fake->launchedPath = path;
    g_fake->launchedArguments = arguments;
    g_fake->running = true;
    return true;
}
uint64_t FakeMilliseconds() { return g_fake->now.load(); }
void FakeSleep(uint32_t ms) { g_fake->now += ms; }
bool FakeDownload(const char*, Vestrane::URL::DownloadCallback* callback) {
    int timeout = callback->GetTimeout();
    bool answer;
    {
        std::lock_guard<std::mutex> lock(g_fake->mutex);
        g_fake->timeouts.push_back(timeout);
        answer = g_fake->answerAlways || (g_fake->answerAfterLaunch && g_fake->launches > 0);
    }
    if (answer) {
        callback->OnStatusCode(200);
        std::string body = "{\"version\" : \"1\", \"pid\" : 77, \"authorization\" : \"t\"}";
        callback->OnData(body.data(), static_cast<uint32_t>(body.size()));
        callback->OnComplete(Vestrane::URL::complete);
    } else {
        g_fake->now += static_cast<uint64_t>(timeout);  // a check that waited its whole time-out
        if (g_fake->endAfterChecks > 0 && --g_fake->endAfterChecks == 0)
            g_fake->running = false;
        callback->OnComplete(Vestrane::URL::timedOut);
    }
    callback->WaitForCompletion();
    return true;
}

StatusCheckSources FakeSources() {
    StatusCheckSources s;
    s.isRunning = &FakeIsRunning;
    s.programRuns = &FakeIsRunning;
    s.isAgentProcess = &FakeIsAgentProcess;
    s.launch = &FakeLaunch;
    s.milliseconds = &FakeMilliseconds;
    s.sleep = &FakeSleep;
    s.download = &FakeDownload;
    return s;
}

// Real network, a process check that believes the pid 77, no process scan.
StatusCheckSources LoopbackSources() {
    StatusCheckSources s = Agent::defaultStatusCheckSources();
    s.isRunning = &FakeIsRunning;
    s.isAgentProcess = &FakeIsAgentProcess;
    s.launch = &FakeLaunch;
    return s;
}

class StatusCheckTest : public ::testing::Test {
protected:
    void SetUp() override { g_fake = &fake; }
    void TearDown() override { g_fake = nullptr; }
    Fake fake;
};

// --- Files ------------------------------------------------------------------

TEST_F(StatusCheckTest, FindsTheExecutableFromTheDebugFileOrTheDefault) {
    AgentDataFolder data;
    std::string root = data.folder.path();
    MakeFolders(root + "/a");
    MakeFolders(root + "/o/Agent");
    WriteFile(root + "/a/Agent.exe", "");
    WriteFile(root + "/o/Agent/Agent.exe", "");

    struct Case {
        const char* name;
        const char* debugFile;  // null: none
        bool defaultExists;
        std::string expected;
    };
    const Case cases[] = {
        {"agentdir with CR LF", "agentdir=@/a\r\n", true, root + "/a/Agent.exe"},
        {"ornhdir", "ornhdir=@/o", true, root + "/o/Agent/Agent.exe"},
        {"both keys: agentdir wins", "ornhdir=@/o\nagentdir=@/a\n", true, root + "/a/Agent.exe"},
        {"agentdir names no executable", "agentdir=@/missing\n", true, data.defaultAgent()},
        {"no key", "something else\n", true, data.defaultAgent()},
        {"no debug file", nullptr, true, data.defaultAgent()},
        {"nothing there", nullptr, false, ""},
        {"a folder too long to join", "agentdir=@/%\n", true, data.defaultAgent()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string debugPath = data.agentDirectory + "/Agent.DEBUG";
        unlink(debugPath.c_str());
        if (c.debugFile) {
            std::string text = c.debugFile;
            for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
                text.replace(at, 1, root);
            size_t percent = text.find('%');
            if (percent != std::string::npos)
                text.replace(percent, 1, std::string(5000, 'x'));
            WriteFile(debugPath, text);
        }
        if (c.defaultExists)
            WriteFile(data.defaultAgent(), "");
        else
            unlink(data.defaultAgent().c_str());
        AsyncStatusCheck check(data.defaultAgent(), "enUS", FakeSources(), StatusCheckLimits());
        EXPECT_EQ(check.findAgentExecutable(), c.expected);
    }
}

// The default agent is where the launcher's own agent path points (the debug
// file is looked for beside that one), also for a folder too long for it.
TEST(StatusCheckPaths, TheDefaultAgentIsTheLaunchersAgentPath) {
    for (size_t length : {size_t(0), size_t(300)}) {
        SCOPED_TRACE(length);
        Vestrane::Test::CommonDataFolder folder{"agent-path"};
        std::string root = folder.path();
        if (length > 0) {
            root += "/" + std::string(length, 'd');
            MakeFolders(root);
            setenv("VESTRANE_COMMON_APPDATA", root.c_str(), 1);
        }
        char service[260], agent[260], client[260];
        if (!CorvanaCommon::buildServicePaths(root.c_str(), service, agent, client, sizeof agent)) {
            ASSERT_TRUE(CorvanaCommon::buildServicePaths(nullptr, service, agent, client, sizeof agent));
        }
        EXPECT_EQ(Agent::defaultAgentExecutablePath(), agent);
    }
}

TEST_F(StatusCheckTest, ReadsThePortFileBesideTheExecutable) {
    AgentDataFolder data;
    WriteFile(data.defaultAgent(), "");
    struct Case {
        const char* text;  // null: no file
        int port;
    };
    const Case cases[] = {
        {nullptr, 1119}, {"1120\n", 1120}, {"", 1119}, {"abc", 0}, {"  42x", 42}, {"-5", -5},
        {"99999999999999999999", INT_MAX},
    };
    std::string portFile = data.agentDirectory + "/Agent.dat";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        unlink(portFile.c_str());
        if (c.text)
            WriteFile(portFile, c.text);
        AsyncStatusCheck check(data.defaultAgent(), "enUS", FakeSources(), StatusCheckLimits());
        EXPECT_EQ(check.readPort(), c.port);
    }
    // No executable at all: the default port, whatever lies around.
    unlink(data.defaultAgent().c_str());
    WriteFile(portFile, "1234");
    AsyncStatusCheck check(data.defaultAgent(), "enUS", FakeSources(), StatusCheckLimits());
    EXPECT_EQ(check.readPort(), 1119);
}

// --- Status answers -----------------------------------------------------------

TEST(StatusBodySearch, FindsQuotedFields) {
    struct Case {
        const char* body;
        bool versionFound;
        const char* version;
        bool pidFound;
        int pid;
    };
    const Case cases[] = {
        {"{\"version\" : \"1.2\", \"pid\" : 77}", true, "1.2", true, 77},
        {"{\"version\": \"1.2\", \"pid\": -3}", true, "1.2", true, -3},
        {"{\"version\":\"1.2\",\"pid\":77}", true, "1.2", true, 77},
        {"{\"version\" : \"\", \"pid\" : \"x\"}", true, "", false, 0},
        {"{\"version\" : \"a\\\"b\", \"pid\" : 9999999999}", true, "a\\\"b", true, INT_MAX},
        {"{\"version\" : 12, \"pid\" : -}", false, "", true, 0},
        {"{\"versions\" : \"1\"}", false, "", false, 0},
        {"{\"version\" : \"open", false, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string version;
        int pid = 0;
        EXPECT_EQ(Agent::findQuotedStringField(c.body, "version", &version, 32), c.versionFound);
        if (c.versionFound) {
            EXPECT_EQ(version, c.version);
        }
        EXPECT_EQ(Agent::findQuotedIntField(c.body, "pid", &pid), c.pidFound);
        if (c.pidFound) {
            EXPECT_EQ(pid, c.pid);
        }
    }
    std::string out;
    EXPECT_TRUE(Agent::findQuotedStringField("{\"v\" : \"" + std::string(31, 'x') + "\"}", "v", &out, 32));
    EXPECT_FALSE(Agent::findQuotedStringField("{\"v\" : \"" + std::string(32, 'x') + "\"}", "v", &out, 32));
}

TEST_F(StatusCheckTest, CountsOnlyACompleteAnswerWithEveryField) {
    AgentDataFolder data;
    WriteFile(data.defaultAgent(), "");
    LoopbackHttpServer server;
    WriteFile(data.agentDirectory + "/Agent.dat", std::to_string(server.Port()));

    std::string v32(32, 'v'), a32(32, 'a'), a33(33, 'a');
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool running;
        int cutAfter;
    };
    const Case cases[] = {
        {"all three", 200, "{\"version\" : \"1.2\", \"pid\" : 77, \"authorization\" : \"tok\"}", true, -1},
        {"compact", 200, "{\"version\":\"1.2\",\"pid\":77,\"authorization\":\"tok\"}", true, -1},
        {"no pid", 200, "{\"version\" : \"1.2\", \"authorization\" : \"tok\"}", false, -1},
        {"no version", 200, "{\"pid\" : 77, \"authorization\" : \"tok\"}", false, -1},
        {"no authorization", 200, "{\"version\" : \"1.2\", \"pid\" : 77}", false, -1},
        {"32-character version", 200, "{\"version\" : \"" + v32 + "\", \"pid\" : 77, \"authorization\" : \"t\"}", false, -1},
        {"32-character authorization", 200, "{\"version\" : \"1\", \"pid\" : 77, \"authorization\" : \"" + a32 + "\"}", true, -1},
        {"33-character authorization", 200, "{\"version\" : \"1\", \"pid\" : 77, \"authorization\" : \"" + a33 + "\"}", false, -1},
        {"empty authorization", 200, "{\"version\" : \"1\", \"authorization\" : \"\", \"pid\" : 77}", true, -1},
        {"a pid that is no agent", 200, "{\"version\" : \"1\", \"pid\" : 78, \"authorization\" : \"t\"}", false, -1},
        {"status 500", 500, "{\"version\" : \"1\", \"pid\" : 77, \"authorization\" : \"t\"}", false, -1},
        {"answer cut short", 200, "{\"version\" : \"1\", \"pid\" : 77, \"authorization\" : \"t\"}      ", false, 52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackAnswer answer;
        answer.status = c.status;
        answer.pieces = {c.body};
        answer.cutAfterBytes = c.cutAfter;
        server.SetAnswer("/agent", answer);
        AsyncStatusCheck check(data.defaultAgent(), "enUS", LoopbackSources(), StatusCheckLimits());
        EXPECT_EQ(check.checkStatus(5000), c.running);
        EXPECT_EQ(check.running(), c.running);
        if (c.running) {
            EXPECT_EQ(check.pid(), 77);
            EXPECT_EQ(check.port(), server.Port());
        } else {
            EXPECT_EQ(check.port(), Agent::k_DefaultPort);
        }
    }
    {
        SCOPED_TRACE("empty authorization is empty, not the next member");
        LoopbackAnswer answer;
        answer.pieces = {"{\"version\" : \"1\", \"authorization\" : \"\", \"pid\" : 77}"};
        server.SetAnswer("/agent", answer);
        AsyncStatusCheck check(data.defaultAgent(), "enUS", LoopbackSources(), StatusCheckLimits());
        ASSERT_TRUE(check.checkStatus(5000));
        EXPECT_EQ(check.authorization(), "");
    }
    {
        SCOPED_TRACE("an answer past the cap");
        LoopbackAnswer answer;
        answer.pieces = {"{\"version\" : \"1\", \"pid\" : 77, \"authorization\" : \"t\"}" + std::string(200, ' ')};
        server.SetAnswer("/agent", answer);
        StatusCheckLimits limits;
        limits.statusBodyCapBytes = 100;
        AsyncStatusCheck check(data.defaultAgent(), "enUS", LoopbackSources(), limits);
        EXPECT_FALSE(check.checkStatus(5000));
    }
    {
        SCOPED_TRACE("no agent process: no request");
        server.ClearRequests();
        fake.running = false;
        AsyncStatusCheck check(data.defaultAgent(), "enUS", LoopbackSources(), StatusCheckLimits());
        EXPECT_FALSE(check.checkStatus(5000));
        EXPECT_EQ(server.RequestCount(), 0u);
    }
}

// A clock on which every look takes a tenth of a second.
uint64_t SlowMilliseconds() { return g_fake->now += 100; }

// A check whose time-out is spent before its request would start asks the
// agent nothing (a request given what is left of a spent time-out ends at
// once, or, on 127.0.0.1, may well complete) and counts as no answer.
TEST_F(StatusCheckTest, ATimeOutSpentBeforeTheRequestAsksNothing) {
    AgentDataFolder data;
    WriteFile(data.defaultAgent(), "");
    LoopbackHttpServer server;
    WriteFile(data.agentDirectory + "/Agent.dat", std::to_string(server.Port()));
    LoopbackAnswer answer;
    answer.pieces = {"{\"version\" : \"1.2\", \"pid\" : 77, \"authorization\" : \"tok\"}"};
    server.SetAnswer("/agent", answer);
    StatusCheckSources sources = LoopbackSources();
    sources.milliseconds = &SlowMilliseconds;
    AsyncStatusCheck check(data.defaultAgent(), "enUS", sources, StatusCheckLimits());
    EXPECT_FALSE(check.checkStatus(50));
    EXPECT_FALSE(check.running());
    EXPECT_EQ(server.RequestCount(), 0u);
}

// --- The start loop -------------------------------------------------------------

TEST_F(StatusCheckTest, GivesUpAfterTheBudgetWithDoublingCappedWaits) {
    AgentDataFolder data;
    WriteFile(data.defaultAgent(), "");
    fake.running = false;
    StatusCheckLimits limits;
    limits.startBudgetMs = 200000;  // long enough for the doubled wait to reach its cap
    AsyncStatusCheck check(data.defaultAgent(), "enUS", FakeSources(), limits);
    EXPECT_FALSE(check.ensureRunning());
    EXPECT_EQ(fake.launches.load(), 1);
    EXPECT_EQ(fake.launchedPath, data.defaultAgent());
    EXPECT_EQ(fake.launchedArguments, "--locale=enUS");
    // The process is up from the start on, but never answers.
    ASSERT_GE(fake.timeouts.size(), 8u);
    std::vector<int> expectedStart = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    EXPECT_EQ(std::vector<int>(fake.timeouts.begin(), fake.timeouts.begin() + 7), expectedStart);
    for (int t : fake.timeouts)
        EXPECT_TRUE(t > 0 && t <= 30000) << t;
    // The budget, then exactly one last check.
    uint64_t total = 0;
    size_t lastBeforeBudget = 0;
    for (size_t i = 0; i < fake.timeouts.size(); ++i) {
        total += static_cast<uint64_t>(fake.timeouts[i]) + 100;
        if (total <= 200000 + 100)
            lastBeforeBudget = i;
    }
    EXPECT_LE(fake.timeouts.size(), lastBeforeBudget + 3);
}

TEST_F(StatusCheckTest, TheDefaultBudgetIsThirtySecondsOfInjectedTime) {
    AgentDataFolder data;
    WriteFile(data.defaultAgent(), "");
    fake.running = false;
    AsyncStatusCheck check(data.defaultAgent(), "enUS", FakeSources(), StatusCheckLimits());
    EXPECT_FALSE(check.ensureRunning());
    // No process at first: no request; then 1000 + 2000 + 4000 + 8000 with
    // the sleeps leave 14500 of the budget for the last check.
    std::vector<int> expected = {1000, 2000, 4000, 8000, 14500};
    EXPECT_EQ(fake.timeouts, expected);
}

// An agent that accepts and never answers, one that sends a byte of its body
// every half second and one that sends its header lines slowly (each well
// inside the wait for data): each check ends at its time-out, and
// ensureRunning within its budget, long before such a server would.
TEST_F(StatusCheckTest, ASilentOrDrippingAgentIsCutOffAtTheBounds) {
    AgentDataFolder data;
    WriteFile(data.defaultAgent(), "");
    LoopbackHttpServer server;
    WriteFile(data.agentDirectory + "/Agent.dat", std::to_string(server.Port()));
    struct Case {
        const char* name;
        LoopbackAnswer answer;
    };
    Case cases[3] = {{"silent", {}}, {"dripping", {}}, {"dripping its headers", {}}};
    cases[0].answer.delayBeforeHeadersMs = 60000;
    cases[0].answer.pieces = {"{}"};
    cases[1].answer.pieces.assign(120, " ");  // 60 s in all
    cases[1].answer.delayBetweenPiecesMs = 500;
    cases[2].answer.pieces = {"{}"};
    cases[2].answer.headers.assign(200, {"a", "b"});
    cases[2].answer.delayBetweenHeaderBytesMs = 40;  // a line every 0.24 s, 48 s in all
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetAnswer("/agent", c.answer);
        {
            AsyncStatusCheck check(data.defaultAgent(), "enUS", LoopbackSources(), StatusCheckLimits());
            auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(check.checkStatus(500));
            EXPECT_LT(MillisecondsSince(start), 5000);
        }
        {
            StatusCheckLimits limits;
            limits.startBudgetMs = 1000;  // the first check's own time-out stays 30000
            AsyncStatusCheck check(data.defaultAgent(), "enUS", LoopbackSources(), limits);
            auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(check.ensureRunning());
            EXPECT_LT(MillisecondsSince(start), 8000);
        }
    }
}

// An agent that was started and hangs (it runs, never answers) is not joined
// by another at each later check, nor by a later launcher's check, which
// waits for it within its budget; once it is gone, a check starts one again.
TEST_F(StatusCheckTest, AStartedAgentThatStillRunsIsNotStartedAgain) {
    AgentDataFolder data;
    WriteFile(data.defaultAgent(), "");
    fake.running = false;
    StatusCheckLimits limits;
    limits.firstTimeoutMs = 1000;  // leaves time for a start after a failed first check
    AsyncStatusCheck check(data.defaultAgent(), "enUS", FakeSources(), limits);
    EXPECT_FALSE(check.ensureRunning());
    EXPECT_EQ(fake.launches.load(), 1);
    EXPECT_FALSE(check.ensureRunning());
    EXPECT_FALSE(check.ensureRunning());
    EXPECT_EQ(fake.launches.load(), 1);

    fake.timeouts.clear();
    uint64_t before = fake.now.load();
    AsyncStatusCheck later(data.defaultAgent(), "enUS", FakeSources(), limits);
    EXPECT_FALSE(later.ensureRunning());
    EXPECT_EQ(fake.launches.load(), 1);
    EXPECT_EQ(fake.timeouts, (std::vector<int>{1000, 1000, 2000, 4000, 8000, 13600}));
    EXPECT_EQ(fake.now.load() - before, 30000u + 100u);

    // One that ends while a check waits for it (asked to stop just before)
    // is started once.
    fake.endAfterChecks = 2;
    AsyncStatusCheck afterStop(data.defaultAgent(), "enUS", FakeSources(), limits);
    EXPECT_FALSE(afterStop.ensureRunning());
    EXPECT_EQ(fake.launches.load(), 2);

    fake.running = false;  // it ended
    EXPECT_FALSE(check.ensureRunning());
    EXPECT_EQ(fake.launches.load(), 3);
}

TEST_F(StatusCheckTest, NoExecutableMeansNoStart) {
    AgentDataFolder data;
    fake.running = false;
    AsyncStatusCheck check(data.defaultAgent(), "enUS", FakeSources(), StatusCheckLimits());
    EXPECT_FALSE(check.ensureRunning());
    EXPECT_EQ(fake.launches.load(), 0);
    EXPECT_TRUE(fake.timeouts.empty());
}

TEST_F(StatusCheckTest, ALocaleThatIsNotPlainTextStartsNothing) {
    AgentDataFolder data;
    WriteFile(data.defaultAgent(), "");
    fake.running = false;
    for (const char* locale : {"en\"US", "enUS\n--debug", "", "en US"}) {
        SCOPED_TRACE(locale);
        AsyncStatusCheck check(data.defaultAgent(), locale, FakeSources(), StatusCheckLimits());
        EXPECT_FALSE(check.ensureRunning());
    }
    EXPECT_EQ(fake.launches.load(), 0);
}

TEST_F(StatusCheckTest, TwoThreadsStartTheAgentOnce) {
    AgentDataFolder data;
    WriteFile(data.defaultAgent(), "");
    fake.running = false;
    fake.answerAfterLaunch = true;
    AsyncStatusCheck check(data.defaultAgent(), "enUS", FakeSources(), StatusCheckLimits());
    std::atomic<int> answered{0};
    std::thread a([&] { answered += check.ensureRunning() ? 1 : 0; });
    std::thread b([&] { answered += check.ensureRunning() ? 1 : 0; });
    a.join();
    b.join();
    EXPECT_EQ(answered.load(), 2);
    EXPECT_EQ(fake.launches.load(), 1);
}

// --- The real stand-in --------------------------------------------------------

std::atomic<int> g_realLaunches{0};
bool CountingLaunch(const char* path, const char* arguments) {
    ++g_realLaunches;
    return Agent::defaultStatusCheckSources().launch(path, arguments);
}

TEST(StatusCheckWithAgent, ARunningAgentCostsOneRequestAndNoStart) {
    AgentDataFolder data;
    Vestrane::Test::StandInAgent agent(data.folder.path(), "token T1\n");
    ASSERT_TRUE(agent.Start());
    agent.ClearRequests();
    g_realLaunches = 0;
    StatusCheckSources sources = Agent::defaultStatusCheckSources();
    sources.launch = &CountingLaunch;
    AsyncStatusCheck check(agent.Executable(), "enUS", sources, StatusCheckLimits());
    ASSERT_TRUE(check.ensureRunning());
    EXPECT_EQ(g_realLaunches.load(), 0);
    EXPECT_EQ(check.port(), agent.Port());
    EXPECT_EQ(check.pid(), agent.Pid());
    EXPECT_EQ(check.authorization(), "T1");
    auto requests = agent.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/agent");
}

TEST(StatusCheckWithAgent, StartsALateAgentOnceWithTheLocale) {
    AgentDataFolder data;
    Vestrane::Test::StandInAgent agent(data.folder.path(), "listen_delay_ms 1500\n");
    g_realLaunches = 0;
    StatusCheckSources sources = Agent::defaultStatusCheckSources();
    sources.launch = &CountingLaunch;
    AsyncStatusCheck check(agent.Executable(), "enUS", sources, StatusCheckLimits());
    EXPECT_TRUE(check.ensureRunning());
    EXPECT_EQ(g_realLaunches.load(), 1);
    ASSERT_TRUE(agent.WaitStarted());
    EXPECT_EQ(agent.Arguments(), "--locale=enUS\n");
    EXPECT_EQ(check.pid(), agent.Pid());
    agent.Stop();
    EXPECT_FALSE(agent.Alive());
}

// An agent that runs and never listens: each launcher's check waits for it
// and none starts another.
TEST(StatusCheckWithAgent, AnAgentThatRunsButNeverListensIsWaitedForNotJoined) {
    AgentDataFolder data;
    Vestrane::Test::StandInAgent agent(data.folder.path(), "listen never\n");
    ASSERT_TRUE(agent.Start("--locale=enUS", false));
    g_realLaunches = 0;
    StatusCheckSources sources = Agent::defaultStatusCheckSources();
    sources.launch = &CountingLaunch;
    StatusCheckLimits limits;
    limits.startBudgetMs = 1500;
    for (int launcher = 0; launcher < 2; ++launcher) {
        AsyncStatusCheck check(agent.Executable(), "enUS", sources, limits);
        EXPECT_FALSE(check.ensureRunning());
    }
    EXPECT_EQ(g_realLaunches.load(), 0);
    EXPECT_TRUE(agent.Alive());
}

// Clients that crawl (a header line a second, each within a receive's
// time-out), that connect and say nothing, and that keep their connection
// after an answer: as many of each as the agent has workers, all at once.
// The launcher's status check still has its answer within its own time-out,
// and the agent ends every such connection by itself: a head that takes too
// long is answered 408, an idle connection is closed.
TEST(StatusCheckWithAgent, ClientsThatCrawlOrIdleLeaveTheStatusCheckItsAnswer) {
    AgentDataFolder data;
    Vestrane::Test::StandInAgent agent(data.folder.path(), "token T1\n");
    ASSERT_TRUE(agent.Start());
    const int k_Each = 24;
    std::vector<std::unique_ptr<RawConnection>> crawling, idle, keptAlive;
    auto connect = [&](std::vector<std::unique_ptr<RawConnection>>* kind) {
        kind->emplace_back(new RawConnection(agent.Port()));
        return kind->back()->connected();
    };
    for (int i = 0; i < k_Each; ++i) {
        ASSERT_TRUE(connect(&keptAlive));
        ASSERT_TRUE(keptAlive.back()->send("GET /agent HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(keptAlive.back()->receiveAnswer(10000).compare(0, 15, "HTTP/1.1 200 OK"), 0);
    }
    for (int i = 0; i < k_Each; ++i) {
        ASSERT_TRUE(connect(&crawling));
        ASSERT_TRUE(crawling.back()->send("GET /agent HTTP/1.1\r\n"));
    }
    for (int i = 0; i < k_Each; ++i)
        ASSERT_TRUE(connect(&idle));
    bool ended = false;
    // The crawl goes on, a line a second on each, while the check runs.
    std::atomic<bool> crawl{true};
    std::thread crawler([&] {
        pthread_setname_np(pthread_self(), "crawler");
        for (int line = 0; crawl.load() && line < 60; ++line) {
            for (int i = 0; i < 10 && crawl.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (auto& connection : crawling)
                connection->send("X-Line-" + std::to_string(line) + ": a\r\n");
        }
    });

    StatusCheckLimits limits;
    limits.firstTimeoutMs = 5000;
    limits.startBudgetMs = 5000;
    g_realLaunches = 0;
    StatusCheckSources sources = Agent::defaultStatusCheckSources();
    sources.launch = &CountingLaunch;
    for (int check = 0; check < 3; ++check) {
        SCOPED_TRACE(check);
        AsyncStatusCheck status(agent.Executable(), "enUS", sources, limits);
        EXPECT_TRUE(status.ensureRunning());
        EXPECT_EQ(status.pid(), agent.Pid());
    }
    EXPECT_EQ(g_realLaunches.load(), 0);

    // Each connection is ended by the agent (the waits are bounded; the
    // crawl would go on for a minute).
    for (auto& connection : crawling) {
        std::string answer = connection->receiveAll(20000, &ended);
        EXPECT_TRUE(ended);
        EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 408"), 0) << answer;
    }
    crawl.store(false);
    crawler.join();
    for (auto* kind : {&idle, &keptAlive}) {
        for (auto& connection : *kind) {
            EXPECT_EQ(connection->receiveAll(20000, &ended), "");
            EXPECT_TRUE(ended);
        }
    }
    AsyncStatusCheck status(agent.Executable(), "enUS", sources, limits);
    EXPECT_TRUE(status.ensureRunning());
}

TEST(StatusCheckWithAgent, AnAgentOnTheDebugFilesFolderIsFoundAndStarted) {
    AgentDataFolder data;
    TemporaryFolder elsewhere("agent-debug");
    Vestrane::Test::StandInAgent agent(elsewhere.path(), "");
    WriteFile(data.agentDirectory + "/Agent.DEBUG", "ornhdir=" + elsewhere.path() + "/Ornhall\r\n");
    AsyncStatusCheck check(data.defaultAgent(), "deDE", Agent::defaultStatusCheckSources(), StatusCheckLimits());
    EXPECT_EQ(check.findAgentExecutable(), agent.Executable());
    EXPECT_EQ(check.readPort(), agent.Port());
    EXPECT_TRUE(check.ensureRunning());
    EXPECT_EQ(agent.Arguments(), "--locale=deDE\n");
}

} // namespace
