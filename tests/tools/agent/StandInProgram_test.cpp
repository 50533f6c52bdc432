// The stand-in agent as a program: its stand-in games, its request log and
// its pid file, through real requests on 127.0.0.1.

#include "StandInAgent.h"

#include "support/FileText.h"
#include "support/TemporaryFolder.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <thread>

extern char** environ;

namespace {

using Vestrane::Test::ReadFile;
using Vestrane::Test::StandInAgent;
using Vestrane::Test::TemporaryFolder;

struct Reply {
    long status = 0;
    std::string body;
};

size_t Collect(void* data, size_t size, size_t count, void* reply) {
    static_cast<std::string*>(reply)->append(static_cast<const char*>(data), size * count);
    return size * count;
}

Reply Send(const StandInAgent& agent, const std::string& method, const std::string& path,
           const std::string& body = std::string(), const std::string& token = "T0PSECRET") {
    Reply reply;
    CURL* easy = curl_easy_init();
    std::string url = agent.Url(path);
    std::string header = "Authorization: " + token;
    curl_slist* headers = curl_slist_append(nullptr, header.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST")
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(easy) == CURLE_OK)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return reply;
}

// Polls `done` every 20 ms for up to 20 s.
bool Eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The pid of the game "ag" in Agent.games; 0 when it is not listed.
int GamePid(const StandInAgent& agent) {
    std::string games = ReadFile(agent.Directory() + "/Agent.games");
    if (games.compare(0, 3, "ag ") != 0)
        return 0;
    return atoi(games.c_str() + 3);
}

// A running process that is this test's grandchild or anyone's: not a zombie.
bool Runs(int pid) {
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

const char k_Launch[] = "{\"uid\":\"ag\"}";

// Play, the game ends (its time is up, or the user ends it), play again.
TEST(StandInProgram, ASessionEndsWithItsGameSoTheGameCanBePlayedAgain) {
    struct Case {
        const char* name;
        const char* scenario;
        bool endedByUser;   // else its time runs out
    };
    const Case cases[] = {
        {"its time is up", "game_ms 300\n", false},
        {"its process is ended", "game_ms 0\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder data("standingame");
        StandInAgent agent(data.path(), std::string("token T0PSECRET\n") + c.scenario);
        ASSERT_TRUE(agent.Start());

        EXPECT_EQ(Send(agent, "GET", "/gamesession/ag").status, 404);
        ASSERT_EQ(Send(agent, "POST", "/gamesession", k_Launch).status, 200);
        int first = GamePid(agent);
        ASSERT_GT(first, 0) << ReadFile(agent.Directory() + "/Agent.games");
        EXPECT_NE(first, agent.Pid());
        if (c.endedByUser) {
            // It keeps running, and holds its session, until it is ended.
            EXPECT_TRUE(Runs(first));
            EXPECT_EQ(Send(agent, "GET", "/gamesession/ag").status, 200);
            Reply again = Send(agent, "POST", "/gamesession", k_Launch);
            EXPECT_EQ(again.status, 409);
            EXPECT_EQ(again.body, "{\"error\" : 409, \"conflict_uri\" : \"/gamesession/ag\"}");
            kill(first, SIGTERM);
        }
        ASSERT_TRUE(Eventually([&] { return Send(agent, "GET", "/gamesession/ag").status == 404; }));
        EXPECT_TRUE(Eventually([&] { return !Runs(first); })) << "the ended game is reaped";
        EXPECT_FALSE(Exists(agent.Directory() + "/Agent.games"));

        // Played again: a new game and session.
        ASSERT_EQ(Send(agent, "POST", "/gamesession", k_Launch).status, 200);
        int second = GamePid(agent);
        EXPECT_GT(second, 0);
        EXPECT_NE(second, first);
        EXPECT_EQ(Send(agent, "GET", "/gamesession/ag").status, 200);

        // The agent's stop ends its game.
        agent.Stop();
        if (!c.endedByUser)
            continue;  // the second game may have ended by itself already
        EXPECT_TRUE(Eventually([&] { return !Runs(second); }));
    }
}

// The processes whose parent is `pid`, zombies included.
int ChildCount(int pid) {
    int count = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        // Read with stdio: a process may be gone by now, and a stream would throw.
        char stat[512] = "";
        FILE* file = fopen((std::string("/proc/") + entry->d_name + "/stat").c_str(), "r");
        if (!file)
            continue;
        size_t got = fread(stat, 1, sizeof stat - 1, file);
        fclose(file);
        stat[got] = '\0';
        const char* close = strrchr(stat, ')');
        int parent = 0;
        if (close && sscanf(close + 1, " %*c %d", &parent) == 1 && parent == pid)
            ++count;
    }
    if (proc)
        closedir(proc);
    return count;
}

// Launches and deletes from many threads at once never run more than the
// few games at a time: a game counts until its process has ended, not until
// its session's DELETE.
TEST(StandInProgram, LaunchesAndDeletesAtOnceRunAFewGamesAtMost) {
    TemporaryFolder data("standinfew");
    StandInAgent agent(data.path(), "token T0PSECRET\ngame_ms 0\n");
    ASSERT_TRUE(agent.Start());
    const int pid = agent.Pid();
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread watcher([&] {
        while (!done.load()) {
            int now = ChildCount(pid);
            if (now > most.load())
                most.store(now);
        }
    });
    std::atomic<int> launched{0};
    std::vector<std::thread> players;
    for (int t = 0; t < 8; ++t) {
        players.emplace_back([&, t] {
            const std::string uid = "g" + std::to_string(t);
            for (int i = 0; i < 40; ++i) {
                if (Send(agent, "POST", "/gamesession", "{\"uid\":\"" + uid + "\"}").status == 200)
                    ++launched;
                Send(agent, "DELETE", "/gamesession/" + uid);
            }
        });
    }
    for (std::thread& player : players)
        player.join();
    done.store(true);
    watcher.join();
    EXPECT_GE(launched.load(), 4);
    EXPECT_LE(most.load(), 4) << "game processes at once";
    // Each ended game is reaped, and the agent launches again.
    EXPECT_TRUE(Eventually([&] { return ChildCount(pid) == 0; }));
    EXPECT_EQ(Send(agent, "POST", "/gamesession", k_Launch).status, 200);
}

// The request log holds no token: the header's and a body's are masked as
// the launcher's own log masks them.
TEST(StandInProgram, TheRequestLogMasksTheToken) {
    TemporaryFolder data("standinlog");
    StandInAgent agent(data.path(), "token T0PSECRET\n");
    ASSERT_TRUE(agent.Start());
    agent.ClearRequests();
    EXPECT_EQ(Send(agent, "GET", "/option").status, 200);
    EXPECT_EQ(Send(agent, "POST", "/option", "{\"authorization\" : \"T0PSECRET\", \"p2penable\" : true}").status, 200);
    std::string text = ReadFile(agent.Directory() + "/Agent.requests");
    EXPECT_EQ(text.find("T0PSECRET"), std::string::npos) << text;
    auto requests = agent.Requests();
    ASSERT_EQ(requests.size(), 2u) << text;
    EXPECT_EQ(requests[0].Header("Authorization"), "T0PS...");
    EXPECT_EQ(requests[1].body, "{\"authorization\" : \"T0PS...\", \"p2penable\" : true}");
}

// One agent per folder: a second one started beside a running one, whether
// that one listens or not, ends at once and says so in the agent's log; the
// pid file names the running agent throughout and is gone after a clean stop.
TEST(StandInProgram, ASecondAgentOfTheFolderEndsAtOnceAndThePidFileNamesTheFirst) {
    struct Case {
        const char* name;
        const char* scenario;
    };
    const Case cases[] = {{"it listens", ""}, {"it never listens", "listen never\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder data("standinpid");
        StandInAgent agent(data.path(), std::string("token T0PSECRET\n") + c.scenario);
        const std::string pidFile = agent.Directory() + "/Agent.pid";
        ASSERT_TRUE(agent.Start("--locale=enUS", !*c.scenario));
        int pid = agent.Pid();
        EXPECT_EQ(ReadFile(pidFile), std::to_string(pid) + "\n");

        std::string executable = agent.Executable();
        char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        pid_t second = 0;
        ASSERT_EQ(posix_spawn(&second, executable.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        bool ended = Eventually([&] { return waitpid(second, &status, WNOHANG) == second; });
        if (!ended) {
            kill(second, SIGKILL);
            waitpid(second, nullptr, 0);
        }
        EXPECT_TRUE(ended) << "a second agent of the folder ends";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(ReadFile(pidFile), std::to_string(pid) + "\n");
        EXPECT_TRUE(agent.Alive());
        std::string log = ReadFile(agent.Directory() + "/Agent.log");
        EXPECT_NE(log.find("another stand-in agent (pid " + std::to_string(pid) + ") runs from this folder"),
                  std::string::npos)
            << log;
        if (*c.scenario)
            continue;

        // DELETE /agent, then SIGTERM: each a clean stop.
        EXPECT_EQ(Send(agent, "DELETE", "/agent").status, 200);
        EXPECT_TRUE(Eventually([&] { return !agent.Alive(); }));
        EXPECT_FALSE(Exists(pidFile));

        ASSERT_TRUE(agent.Start());
        pid = agent.Pid();
        ASSERT_GT(pid, 0);
        kill(pid, SIGTERM);
        EXPECT_TRUE(Eventually([&] { return !agent.Alive(); }));
        EXPECT_FALSE(Exists(pidFile));
    }
}

// What a real agent keeps survives its stop (DELETE /agent, as the launcher
// sends at its exit) and a fresh start: the installed game and the options.
// A state file that is not the agent's is set aside and said in its log; the
// agent starts without it.
TEST(StandInProgram, WhatItKeepsSurvivesAStopAndADamagedStateIsSetAside) {
    TemporaryFolder data("standinstate");
    StandInAgent agent(data.path(), "token T0PSECRET\npoll_steps 0\n");
    const std::string state = agent.Directory() + "/Agent.state";
    ASSERT_TRUE(agent.Start());
    ASSERT_EQ(Send(agent, "POST", "/install",
                   "{\"uid\":\"ag\",\"config\":{\"form\":{\"eula\":{\"eula\":true},\"game_dir\":{\"game_dir\":\"/g/AG\"}}}}")
                  .status,
              202);
    EXPECT_TRUE(Eventually([&] { return Send(agent, "GET", "/install/ag").body.find("1004") != std::string::npos; }));
    const std::string options = "{\"backfillafterquitting\" : false, \"backfillwhileplaying\" : true, "
                                "\"ignorespeedtest\" : true, \"p2penable\" : false}";
    ASSERT_EQ(Send(agent, "POST", "/option", options).status, 200);
    const std::string kept = "{\"p2penable\" : false, \"ignorespeedtest\" : true, \"backfillwhileplaying\" : true, "
                             "\"backfillafterquitting\" : false}";
    EXPECT_EQ(Send(agent, "DELETE", "/agent").status, 200);
    ASSERT_TRUE(Eventually([&] { return !agent.Alive(); }));

    ASSERT_TRUE(agent.Start());
    Reply game = Send(agent, "GET", "/game/ag");
    EXPECT_EQ(game.status, 200);
    EXPECT_EQ(game.body, "{\"current_version\" : 12345, \"install_dir\" : \"/g/AG\"}");
    EXPECT_EQ(Send(agent, "GET", "/option").body, kept);
    EXPECT_FALSE(Exists(state + ".tmp"));
    agent.Stop();

    const std::string damaged = "{\"games\" : {\"ag\" : {\"installed\" : tr";
    {
        std::ofstream out(state, std::ios::binary | std::ios::trunc);
        out << damaged;
    }
    ASSERT_TRUE(agent.Start());
    EXPECT_EQ(Send(agent, "GET", "/game/ag").status, 404);
    EXPECT_EQ(Send(agent, "GET", "/option").body.find("\"p2penable\" : true"), 1u);
    EXPECT_EQ(ReadFile(state + ".damaged"), damaged);
    std::string log = ReadFile(agent.Directory() + "/Agent.log");
    EXPECT_NE(log.find("the state file " + state + " is damaged"), std::string::npos) << log;
    EXPECT_TRUE(agent.Alive());
    agent.Stop();

    // One holding a game the agent does not keep (a uid that is no product
    // code) gives the rest; the file is set aside whole first.
    const std::string foreign = "{\"games\" : {\"ag\" : {\"installed\" : true, \"version\" : 9, \"dir\" : \"/g\"}, "
                                "\"a b\" : {\"installed\" : true}}}";
    {
        std::ofstream out(state, std::ios::binary | std::ios::trunc);
        out << foreign;
    }
    ASSERT_TRUE(agent.Start());
    EXPECT_EQ(Send(agent, "GET", "/game/ag").body, "{\"current_version\" : 9, \"install_dir\" : \"/g\"}");
    EXPECT_EQ(ReadFile(state + ".damaged"), foreign);
    EXPECT_EQ(ReadFile(state).find("a b"), std::string::npos) << ReadFile(state);
    log = ReadFile(agent.Directory() + "/Agent.log");
    EXPECT_NE(log.find("it holds 1 game not named by a product code"), std::string::npos) << log;
}

// Runs the agent of `agent`'s folder until it ends, at most 20 s (then it is
// killed), as the user `user` when that is not -1; its standard error goes to
// `errors`. Its wait status, or -1 when it did not end by itself.
int RunUntilItEnds(const StandInAgent& agent, uid_t user, const std::string& errors) {
    std::string executable = agent.Executable();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            dup2(fd, 2);
        if (user != static_cast<uid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
            _exit(126);
        char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        execve(executable.c_str(), argv, environ);
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    if (Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }))
        return status;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Gives the tree under `path` to `user`, so an agent run as that user can
// keep its files there.
void GiveTree(const std::string& path, uid_t user) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (lchown(path.c_str(), user, user) != 0)
        ADD_FAILURE() << "cannot give " << path << " away";
    for (auto it = fs::recursive_directory_iterator(path, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (lchown(it->path().c_str(), user, user) != 0)
            ADD_FAILURE() << "cannot give " << it->path() << " away";
    }
}

// "Absent" is only a file that does not exist. A state file the agent cannot
// read (a folder, a pipe or a loop of links in its place, one it has no
// right to read) stops its start, said in its log and on its standard error:
// it never answers as if it knew no game, never writes over the file and
// leaves no pid file. A port file it cannot read is said, and it listens
// where the launcher then looks; one that names no port stops it. A
// scenario it cannot read is said, and it answers by the defaults.
TEST(StandInProgram, AFileItCannotReadIsToldAndWhatItKeptIsNeverWrittenOver) {
    const std::string kept = "{\"games\" : {\"ag\" : {\"installed\" : true, \"version\" : 7, \"dir\" : \"/g\"}}}\n";
    // As root, "not its own" is a file of root's that the agent, run as
    // another user, may not read; otherwise a file of no mode.
    const bool root = geteuid() == 0;
    const uid_t nobody = 65534;
    enum class Outcome { ends, answers };
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const std::string&)> make;
        Outcome outcome;
        const char* logged;
    };
    const Case cases[] = {
        {"a folder as the state", "Agent.state", [](const std::string& path) { mkdir(path.c_str(), 0700); },
         Outcome::ends, "the state file cannot be read"},
        {"a state that is not its own", "Agent.state",
         [&](const std::string& path) {
             std::ofstream(path, std::ios::binary) << kept;
             chmod(path.c_str(), root ? 0600 : 0);
         },
         Outcome::ends, "Permission denied"},
        {"a loop of links as the state", "Agent.state",
         [](const std::string& path) { EXPECT_EQ(symlink("Agent.state", path.c_str()), 0); }, Outcome::ends,
         "the state file cannot be read"},
        {"a pipe as the state", "Agent.state", [](const std::string& path) { mkfifo(path.c_str(), 0600); },
         Outcome::ends, "it is not a file"},
        {"a port file that names no port", "Agent.dat",
         [](const std::string& path) { std::ofstream(path, std::ios::binary) << "port\n"; }, Outcome::ends,
         "names no port"},
        {"a folder as the port file", "Agent.dat", [](const std::string& path) { mkdir(path.c_str(), 0700); },
         Outcome::answers, "the port file cannot be read"},
        {"a folder as the scenario", "Agent.scenario", [](const std::string& path) { mkdir(path.c_str(), 0700); },
         Outcome::answers, "the scenario file cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder data("standinunread");
        StandInAgent agent(data.path(), "token T0PSECRET\n");
        const std::string path = agent.Directory() + "/" + c.file;
        const std::string errors = data.path() + "/stderr";
        unlink(path.c_str());
        c.make(path);
        struct stat before {};
        lstat(path.c_str(), &before);
        // A file's bytes, whatever its mode.
        auto bytes = [&](const struct stat& info) {
            chmod(path.c_str(), 0600);
            std::string text = ReadFile(path);
            chmod(path.c_str(), info.st_mode & 07777);
            return text;
        };
        const std::string bytesBefore = S_ISREG(before.st_mode) ? bytes(before) : std::string();
        const std::string log = agent.Directory() + "/Agent.log";

        if (c.outcome == Outcome::ends) {
            const bool asAnother = root && std::string(c.name) == "a state that is not its own";
            if (asAnother) {
                GiveTree(data.path(), nobody);
                EXPECT_EQ(lchown(path.c_str(), 0, 0), 0);
            }
            int status = RunUntilItEnds(agent, asAnother ? nobody : static_cast<uid_t>(-1), errors);
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
            EXPECT_FALSE(Exists(agent.Directory() + "/Agent.pid"));
            struct stat after {};
            ASSERT_EQ(lstat(path.c_str(), &after), 0) << "it is gone";
            EXPECT_EQ(after.st_ino, before.st_ino) << "it was replaced";
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (S_ISREG(after.st_mode)) {
                EXPECT_EQ(bytes(after), bytesBefore);
            }
        } else {
            ASSERT_TRUE(agent.Start("--locale=enUS", false));
            if (std::string(c.file) == "Agent.scenario") {
                ASSERT_TRUE(agent.WaitListening());
                EXPECT_EQ(Send(agent, "GET", "/agent").status, 200);
                EXPECT_EQ(Send(agent, "GET", "/option", "", "").status, 403) << "a token is asked for by default";
            }
            EXPECT_TRUE(Eventually([&] { return ReadFile(log).find(c.logged) != std::string::npos; }));
            agent.Stop();
        }
        std::string told = ReadFile(log);
        EXPECT_NE(told.find(c.logged), std::string::npos) << told;
        if (c.outcome == Outcome::ends) {
            EXPECT_NE(ReadFile(errors).find(c.logged), std::string::npos) << ReadFile(errors);
        }
    }
}

// What "Agent.exe --running-pid" prints, and its exit status.
std::pair<std::string, int> RunningPid(const StandInAgent& agent) {
    std::string command = "'" + agent.Executable() + "' --running-pid";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[64];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    int status = pipe ? pclose(pipe) : -1;
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A pid file left by an agent that was killed may name another program by
// now: it is not the stand-in, so it is never signalled. The check is the
// program's own ("--running-pid") and the tests' helper's.
TEST(StandInProgram, APidFileNamingAnotherProgramIsNeverSignalled) {
    TemporaryFolder data("standinforeign");
    StandInAgent agent(data.path(), "token T0PSECRET\n");
    char sleepProgram[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleepProgram, seconds, nullptr};
    pid_t other = 0;
    ASSERT_EQ(posix_spawn(&other, sleepProgram, nullptr, nullptr, argv, environ), 0);
    {
        std::ofstream pid(agent.Directory() + "/Agent.pid", std::ios::binary | std::ios::trunc);
        pid << other << "\n";
    }
    EXPECT_FALSE(agent.Alive());
    EXPECT_EQ(RunningPid(agent), (std::pair<std::string, int>{"", 1}));
    agent.Stop();
    EXPECT_TRUE(Runs(other)) << "the other program was signalled";

    ASSERT_TRUE(agent.Start());
    EXPECT_EQ(RunningPid(agent), (std::pair<std::string, int>{std::to_string(agent.Pid()) + "\n", 0}));
    agent.Stop();
    EXPECT_FALSE(agent.Alive());
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

// A body of `length` zero bytes, sent as it is asked for.
struct LargeBody {
    size_t length;
    size_t sent = 0;
};

size_t SendZeros(char* buffer, size_t size, size_t count, void* body) {
    LargeBody* large = static_cast<LargeBody*>(body);
    size_t n = std::min(size * count, large->length - large->sent);
    memset(buffer, 0, n);
    large->sent += n;
    return n;
}

// The peak resident size of a process, in KiB.
long PeakKiB(int pid) {
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

// A request refused for its token or its length is refused from its headers:
// its body is never read (the agent does not grow by it), whether the client
// asks first (Expect: 100-continue), sends a length or sends chunks. Each
// answer's status stands beside its request in the request log.
TEST(StandInProgram, ARefusedBodyIsNeverRead) {
    TemporaryFolder data("standinbody");
    StandInAgent agent(data.path(), "token T0PSECRET\n");
    ASSERT_TRUE(agent.Start());
    agent.ClearRequests();
    const size_t k_Large = 64u << 20;
    struct Case {
        const char* name;
        const char* token;
        const char* framing;  // a header line, or "" for a length
        long status;
    };
    const Case cases[] = {
        {"no token, with its length", "WRONG", "Expect:", 403},
        {"no token, asking first", "WRONG", "Expect: 100-continue", 403},
        {"too long, with its length", "T0PSECRET", "Expect:", 413},
        {"too long, asking first", "T0PSECRET", "Expect: 100-continue", 413},
        {"too long, in chunks", "T0PSECRET", "Transfer-Encoding: chunked", 413},
    };
    const long before = PeakKiB(agent.Pid());
    ASSERT_GT(before, 0);
    std::vector<std::string> statuses;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LargeBody body{k_Large};
        CURL* easy = curl_easy_init();
        std::string url = agent.Url("/option");
        std::string token = std::string("Authorization: ") + c.token;
        curl_slist* headers = curl_slist_append(nullptr, token.c_str());
        headers = curl_slist_append(headers, c.framing);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 20000L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        if (strncmp(c.framing, "Transfer-Encoding", 17) != 0)
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(k_Large));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &SendZeros);
        curl_easy_setopt(easy, CURLOPT_READDATA, &body);
        std::string reply;
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
        curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        EXPECT_EQ(status, c.status) << reply;
        statuses.push_back(std::to_string(c.status));
    }
    // Less than half of one body (the sanitizers' own bookkeeping grows too).
    EXPECT_LT(PeakKiB(agent.Pid()) - before, static_cast<long>(k_Large / 2 / 1024)) << "the agent grew by a body it refused";
    EXPECT_EQ(Send(agent, "GET", "/option").status, 200);
    statuses.push_back("200");

    std::vector<std::string> logged;
    for (const auto& request : agent.Requests())
        logged.push_back(request.status);
    EXPECT_EQ(logged, statuses);
}

// A body refused from its request's head (a wrong token, too long) is never
// read as the next request of its connection: the answer says the
// connection ends, and it does.
TEST(StandInProgram, ABodyItRefusedIsNeverTakenForARequest) {
    TemporaryFolder data("standinsmuggle");
    StandInAgent agent(data.path(), "token T0PSECRET\n");
    ASSERT_TRUE(agent.Start());
    agent.ClearRequests();
    const std::string inner = "GET /agent HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    Vestrane::Test::RawConnection connection(agent.Port());
    ASSERT_TRUE(connection.send("POST /option HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: WRONG\r\nContent-Length: " +
                                std::to_string(inner.size()) + "\r\n\r\n" + inner));
    bool ended = false;
    std::string answers = connection.receiveAll(20000, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(answers.compare(0, 12, "HTTP/1.1 403"), 0) << answers;
    EXPECT_EQ(answers.find("HTTP/1.1", 1), std::string::npos) << answers;
    EXPECT_EQ(agent.RequestLines(), std::vector<std::string>{"POST /option"});
}

// A head past the agent's limit (64 KiB) is refused with 431 before it is
// kept, whether it comes in many header lines or in one: the agent does not
// grow by it. A head within the limit is taken. Each answer's status stands
// in the request log.
TEST(StandInProgram, AHeadPastItsLimitIsRefusedBeforeItIsKept) {
    TemporaryFolder data("standinhead");
    StandInAgent agent(data.path(), "token T0PSECRET\n");
    ASSERT_TRUE(agent.Start());
    agent.ClearRequests();
    struct Case {
        const char* name;
        size_t lineBytes;
        size_t headBytes;  // header lines, about
        const char* status;
    };
    const Case cases[] = {
        {"60 KiB in short lines", 1000, 60 * 1024, "200"},
        {"64 MiB in lines of 8 KiB", 8 * 1024, 64u << 20, "431"},
        {"one line of 1 MiB", 1u << 20, 1u << 20, "431"},
    };
    const long before = PeakKiB(agent.Pid());
    ASSERT_GT(before, 0);
    std::vector<std::string> statuses;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vestrane::Test::RawConnection connection(agent.Port());
        ASSERT_TRUE(connection.connected());
        bool sending = connection.send("GET /option HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: T0PSECRET\r\n");
        // Until the head is sent, or the agent answered before its end.
        for (size_t sent = 0, n = 0; sending && sent < c.headBytes; ++n) {
            std::string line = "X-Filler-" + std::to_string(n) + ": ";
            line += std::string(c.lineBytes - line.size() - 2, 'a') + "\r\n";
            sending = connection.send(line);
            sent += line.size();
        }
        if (sending)
            connection.send("\r\n");
        std::string answer = connection.receiveAnswer(20000);
        EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << answer.substr(0, 200);
        statuses.push_back(c.status);
    }
    // Less than a quarter of the largest head (the sanitizers' own
    // bookkeeping grows too).
    EXPECT_LT(PeakKiB(agent.Pid()) - before, 16 * 1024L) << "the agent grew by a head it refused";
    std::vector<std::string> logged;
    for (const auto& request : agent.Requests()) {
        logged.push_back(request.status);
        EXPECT_EQ(request.method + " " + request.path, "GET /option");
    }
    EXPECT_EQ(logged, statuses);
    EXPECT_EQ(ReadFile(agent.Directory() + "/Agent.requests").find("T0PSECRET"), std::string::npos);
}

} // namespace
