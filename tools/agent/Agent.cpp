// The stand-in agent, "Agent.exe": answers the local agent protocol on
// 127.0.0.1 at the port of its own port file, for tests and for running the
// launcher on a machine without the real agent.
//
// Beside the program (named after it, with these extensions):
//   .dat       the port (read once at start; 1119 when missing, empty or
//              unreadable, as the launcher reads it; one naming no port
//              stops the start)
//   .scenario  the scenario (see Scenario.h), read again when it changes
//   .lock      held locked (flock) by the running agent for its whole life:
//              a second agent of the same folder ends at once
//   .pid       written at start by the lock's holder: its process id;
//              removed at a clean stop
//   .args      written at start: the arguments, one per line
//   .requests  every request, one line each (see RequestLog.h), the token
//              masked; the one before the last start anew is .requests.1
//   .games     while stand-in games run: one line per game, uid and pid
//   .state     what a real agent keeps between its runs: the games with
//              their install state, version and folder, and the options;
//              read at start (the scenario applies over it) and written
//              whole whenever it changes; a damaged one is set aside as
//              .state.damaged; one that exists and cannot be read stops the
//              start (it is never written over)
//   .log       the agent's own notes: a damaged state file, a file it
//              cannot read, a scenario line not understood, a port it cannot
//              listen on
//
// A game is named by its product code (AgentState.h): a request naming
// anything else is refused with 400, and the agent knows of a bounded number
// of games.
//
// A launch (POST /gamesession) starts a stand-in game: this program again,
// as "Agent.exe --stand-in-game=UID", running for the scenario's game time
// or until its process is ended. Its session lasts as long as it runs.
//
// It stops after answering DELETE /agent, on SIGTERM or SIGINT, and after
// the scenario's idle time without a request; its games end with it.
//
// "Agent.exe --running-pid" prints the pid of the stand-in that runs from
// its folder (the pid file's, checked to be this program) and ends.

#include <httplib.h>

#include "AgentFiles.h"
#include "AgentProcess.h"
#include "AgentServer.h"
#include "AgentState.h"
#include "RequestLog.h"
#include "Scenario.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using StandIn::ReadText;

using Clock = std::chrono::steady_clock;

// Enough workers that a hung route (a scenario's "hang") blocks no other.
const size_t k_Workers = 24;

std::mutex g_stopMutex;
std::condition_variable g_stopChanged;
bool g_stopping = false;

void RequestStop() {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    g_stopping = true;
    g_stopChanged.notify_all();
}

// Waits up to `ms` (forever when negative); true when the agent is stopping.
bool WaitForStop(int ms) {
    std::unique_lock<std::mutex> lock(g_stopMutex);
    if (ms < 0) {
        g_stopChanged.wait(lock, [] { return g_stopping; });
        return true;
    }
    return g_stopChanged.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_stopping; });
}

bool Stopping() {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    return g_stopping;
}

void WriteAtomically(const std::string& path, const std::string& text) {
    StandIn::WriteWholeFile(path, text);
}

void NameThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// The stand-in games: this program started again with --stand-in-game,
// its output to /dev/null and none of the agent's sockets or files.
class StandInGames : public StandIn::GameProcesses {
public:
    explicit StandInGames(const std::string& program) : m_program(program) {}

    int start(const std::string& uid, int ms) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed)
                return 0;
        }
        std::string game = "--stand-in-game=" + uid;
        std::string time = "--game-ms=" + std::to_string(ms);
        std::string agent = "--agent-pid=" + std::to_string(getpid());
        char* argv[] = {const_cast<char*>(m_program.c_str()), const_cast<char*>(game.c_str()),
                        const_cast<char*>(time.c_str()), const_cast<char*>(agent.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        int failed = posix_spawn(&pid, m_program.c_str(), &actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            fprintf(stderr, "Agent.exe: cannot start the stand-in game of %s\n", uid.c_str());
            return 0;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_children.insert(pid);
        if (m_closed)
            kill(pid, SIGTERM);  // the agent is stopping: the game ends with it
        return pid;
    }

    void end(int pid) override { kill(pid, SIGTERM); }

    // The games that have ended since the last call, reaped.
    std::vector<int> reap() {
        std::set<int> children;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            children = m_children;
        }
        std::vector<int> ended;
        for (int pid : children) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                ended.push_back(pid);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int pid : ended)
            m_children.erase(pid);
        return ended;
    }

    // Ends every game, and no more start: SIGTERM, SIGKILL after 2 s; each
    // one reaped.
    void endAll() {
        std::set<int> children;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            children.swap(m_children);
        }
        for (int pid : children)
            kill(pid, SIGTERM);
        for (int pid : children) {
            bool gone = false;
            for (int i = 0; i < 200 && !gone; ++i) {
                gone = waitpid(pid, nullptr, WNOHANG) == pid;
                if (!gone)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!gone) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }

private:
    std::string m_program;
    std::mutex m_mutex;
    std::set<int> m_children;
    bool m_closed = false;
};

// Blocks the signals that ask a process to end, for this thread and the
// threads it starts, so one thread can wait for them; returns their set.
sigset_t BlockEndSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// The stand-in game: runs until its time is up, it is asked to end (SIGTERM,
// SIGINT, SIGHUP) or its agent is gone.
int RunStandInGame(int argc, char** argv) {
    long long ms = 0;
    int agent = 0;
    for (int i = 2; i < argc; ++i) {
        if (strncmp(argv[i], "--game-ms=", 10) == 0)
            ms = atoll(argv[i] + 10);
        else if (strncmp(argv[i], "--agent-pid=", 12) == 0)
            agent = atoi(argv[i] + 12);
    }
    sigset_t signals = BlockEndSignals();
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (agent > 0 && getppid() != agent)
            return 0;
        long long left = 200;
        if (ms > 0) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return 0;
            if (left > 200)
                left = 200;
        }
        timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        if (sigtimedwait(&signals, nullptr, &wait) > 0)
            return 0;
    }
}

std::string RandomToken() {
    std::random_device device;
    std::mt19937_64 generator(device());
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// Closes the connection a request came on without answering: the socket
// whose peer is the request's remote port is shut down, so whatever the
// server writes afterwards goes nowhere.
void DropConnection(const httplib::Request& request) {
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in peer{}, local{};
        socklen_t peerSize = sizeof peer, localSize = sizeof local;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 || peer.sin_family != AF_INET)
            continue;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0)
            continue;
        if (ntohs(peer.sin_port) == request.remote_port && ntohs(local.sin_port) == request.local_port) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

// A refusal given before the body was read. To a client that asked whether
// to send its body (Expect: 100-continue) the library writes it without its
// length, so the client would take it to end with the connection: the
// length is given. Either way the connection is said to end, so a body that
// comes anyway is never read as the next request.
void RefuseBeforeTheBody(httplib::Response& response, const StandIn::AgentAnswer& answer, bool asked) {
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType.c_str());
    if (asked)
        response.set_header("Content-Length", std::to_string(answer.body.size()));
    response.set_header("Connection", "close");
}

class StandInAgent {
public:
    StandInAgent(const std::string& base, const std::string& program, int port)
        : m_base(base),
          m_port(port),
          m_state(port, static_cast<int>(getpid()), RandomToken()),
          m_games(program),
          m_requests(base + ".requests", StandIn::Scenario().requestLogBytes),
          m_log(base + ".log") {
        m_lastRequest = Clock::now();
        m_state.setGameProcesses(&m_games);
    }

    // What it kept, then the scenario over it. False, said in the log, when
    // the state file exists and cannot be read: the agent does not run, so it
    // never answers as if it knew no game nor writes over what it kept.
    bool start() {
        if (!restoreState())
            return false;
        reloadScenario();
        saveState();
        return true;
    }

    StandIn::AgentLog& log() { return m_log; }

    // What the agent kept from its last run, before the scenario applies
    // over it. A file that holds no state of the agent's is set aside
    // (".state.damaged", replacing an older one) and the agent starts afresh;
    // one that cannot be set aside is never written over. False when the file
    // exists but cannot be read.
    bool restoreState() {
        const std::string path = m_base + ".state";
        std::string text, error;
        switch (StandIn::ReadWholeFile(path, &text, &error)) {
        case StandIn::ReadOutcome::absent: return true;
        case StandIn::ReadOutcome::failed:
            m_log.write("the state file cannot be read (" + error + "); this agent does not start, so that "
                        "what it keeps is neither forgotten nor written over: let it be read (its owner, its "
                        "mode) or move it away");
            return false;
        case StandIn::ReadOutcome::read: break;
        }
        std::string leftOut;
        if (m_state.restoreState(text, &error, &leftOut)) {
            if (leftOut.empty()) {
                m_savedText = text;
                return true;
            }
            // The rest is kept; the whole file is set aside first.
            error = "it holds " + leftOut;
        }
        const std::string aside = path + ".damaged";
        const std::string without = leftOut.empty() ? "starting without it" : "starting without those games";
        if (rename(path.c_str(), aside.c_str()) == 0) {
            m_log.write("the state file " + path + " is damaged (" + error + "); set aside as " + aside + ", " +
                        without);
        } else {
            m_log.write("the state file " + path + " is damaged (" + error + ") and cannot be set aside (" +
                        strerror(errno) + "); " + without + " and keeping nothing over it");
            std::lock_guard<std::mutex> lock(m_stateFileMutex);
            m_keepsNoState = true;
        }
        return true;
    }

    // Writes the state file whole when what the agent keeps has changed.
    void saveState() {
        std::lock_guard<std::mutex> lock(m_stateFileMutex);
        if (m_keepsNoState)
            return;
        std::string text = m_state.savedState();
        if (text == m_savedText)
            return;
        std::string error;
        if (StandIn::WriteWholeFile(m_base + ".state", text, &error)) {
            m_savedText = text;
            m_stateWriteFailed = false;
        } else if (!m_stateWriteFailed) {
            m_stateWriteFailed = true;  // said once until a write succeeds again
            m_log.write("cannot keep the state: " + error);
        }
    }

    // Reads the scenario again when its text changed. One that cannot be
    // read (other than by being absent) is said once, and the scenario the
    // agent has stays.
    void reloadScenario() {
        std::lock_guard<std::mutex> lock(m_scenarioMutex);
        std::string text, error;
        if (StandIn::ReadWholeFile(m_base + ".scenario", &text, &error) == StandIn::ReadOutcome::failed) {
            if (error != m_scenarioError)
                m_log.write("the scenario file cannot be read (" + error + "); keeping the scenario " +
                            (m_loaded ? "read before" : "defaults"));
            m_scenarioError = error;
            if (m_loaded)
                return;
            text.clear();
        } else {
            m_scenarioError.clear();
        }
        if (m_loaded && text == m_scenarioText)
            return;
        m_loaded = true;
        m_scenarioText = text;
        StandIn::Scenario scenario;
        if (!StandIn::ParseScenario(text, &scenario, &error))
            m_log.write(error);
        m_requests.setLimit(static_cast<size_t>(scenario.requestLogBytes));
        m_state.setScenario(scenario);
    }

    // Notes the games that ended; their sessions end with them.
    void watchGames() {
        std::vector<int> ended = m_games.reap();
        for (int pid : ended)
            m_state.gameEnded(pid);
        if (!ended.empty())
            writeGames();
    }

    void endGames() {
        m_games.endAll();
        unlink((m_base + ".games").c_str());
    }

    // The running games, one line each; no file when none runs.
    void writeGames() {
        std::lock_guard<std::mutex> lock(m_gamesFileMutex);
        std::string text;
        for (const auto& game : m_state.games())
            text += StandIn::EscapeField(game.first) + " " + std::to_string(game.second) + "\n";
        if (text.empty())
            unlink((m_base + ".games").c_str());
        else
            WriteAtomically(m_base + ".games", text);
    }

    StandIn::Scenario scenario() const { return m_state.scenario(); }

    void record(const httplib::Request& request, const std::string& status, const std::string& body) {
        // No more of the headers than a line of the log holds.
        const size_t limit = m_requests.limit();
        size_t kept = 0;
        StandIn::HeaderList headers;
        for (const auto& header : request.headers) {
            // The server's own notes on the connection are not headers that came.
            if (header.first == "REMOTE_ADDR" || header.first == "REMOTE_PORT" || header.first == "LOCAL_ADDR" ||
                header.first == "LOCAL_PORT")
                continue;
            if (kept > limit)
                break;
            headers.push_back(header);
            kept += header.first.size() + header.second.size() + 3;
        }
        m_requests.write(request.method, request.target, status, headers, body);
    }

    static StandIn::AgentRequest AgentRequestOf(const httplib::Request& request) {
        StandIn::AgentRequest agentRequest;
        agentRequest.method = request.method;
        agentRequest.rawPath = request.target;
        agentRequest.authorization = request.get_header_value("Authorization");
        return agentRequest;
    }

    void noteRequest() {
        std::lock_guard<std::mutex> lock(m_idleMutex);
        m_lastRequest = Clock::now();
    }

    // Answers from the headers alone when they call for a refusal (a wrong
    // token, a body too long to read): true when answered, and the body is
    // then never read.
    bool answerFromHeaders(const httplib::Request& request, httplib::Response& response, bool asked) {
        unsigned long long length = 0;
        const std::string declared = request.get_header_value("Content-Length");
        if (!declared.empty()) {
            errno = 0;
            char* end = nullptr;
            length = strtoull(declared.c_str(), &end, 10);
            if (errno != 0 || *end != '\0' || declared[0] == '-')
                length = ~0ULL;  // a length that is no number is no length to read
        }
        reloadScenario();
        StandIn::AgentAnswer answer = m_state.answerBeforeBody(AgentRequestOf(request), length);
        if (answer.status == 0)
            return false;
        noteRequest();
        record(request, std::to_string(answer.status), std::string());
        RefuseBeforeTheBody(response, answer, asked);
        return true;
    }

    // A body that turned out longer than the agent reads, while it came:
    // the connection ends, as the rest of the body is not read.
    void refuseTooLong(const httplib::Request& request, httplib::Response& response) {
        noteRequest();
        record(request, "413", std::string());
        response.status = 413;
        response.set_content("{\"error\" : 413}", "application/json");
        response.set_header("Connection", "close");
    }

    // A request the server refused from its head alone (too large, too slow).
    void recordRefusal(const std::string& method, const std::string& target, int status) {
        m_requests.write(method, target, std::to_string(status), StandIn::HeaderList(), std::string());
    }

    // The status beside a request in the request log.
    static std::string StatusText(const StandIn::AgentAnswer& answer) {
        switch (answer.fault) {
        case StandIn::Fault::hang: return "hang";
        case StandIn::Fault::drop: return "drop";
        case StandIn::Fault::cut: return std::to_string(answer.status) + " cut";
        case StandIn::Fault::none: break;
        }
        return std::to_string(answer.status);
    }

    void serve(const httplib::Request& request, const std::string& body, httplib::Response& response) {
        noteRequest();
        reloadScenario();
        StandIn::AgentRequest agentRequest = AgentRequestOf(request);
        agentRequest.body = body;
        StandIn::AgentAnswer answer = m_state.handle(agentRequest);
        record(request, StatusText(answer), body);
        saveState();
        if (request.target.find("gamesession") != std::string::npos)
            writeGames();

        if (answer.delayMs > 0)
            WaitForStop(answer.delayMs);
        switch (answer.fault) {
        case StandIn::Fault::hang:
            WaitForStop(answer.hangMs);
            DropConnection(request);
            return;
        case StandIn::Fault::drop:
            DropConnection(request);
            return;
        case StandIn::Fault::cut: {
            // The headers and half the body, then the connection ends.
            std::string body = answer.body.empty() ? std::string(64, ' ') : answer.body;
            size_t half = body.size() / 2;
            response.status = answer.status;
            response.set_content_provider(
                body.size(), answer.contentType,
                [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset < half) {
                        sink.write(body.data() + offset, half - offset);
                        return true;
                    }
                    return false;
                });
            return;
        }
        case StandIn::Fault::none:
            break;
        }
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType.c_str());
        if (answer.exitAfter) {
            std::thread([] {
                NameThread("agent stop");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                RequestStop();
            }).detach();
        }
    }

    // Milliseconds since the last request.
    long long idleMs() {
        std::lock_guard<std::mutex> lock(m_idleMutex);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastRequest).count();
    }

private:
    std::string m_base;
    int m_port;
    StandIn::AgentState m_state;
    StandInGames m_games;
    std::mutex m_gamesFileMutex;
    StandIn::RequestLog m_requests;
    StandIn::AgentLog m_log;
    std::mutex m_stateFileMutex;
    std::string m_savedText;
    bool m_stateWriteFailed = false;
    bool m_keepsNoState = false;  // a damaged state file stayed in its place
    std::mutex m_scenarioMutex;
    std::string m_scenarioText;
    std::string m_scenarioError;  // why the scenario file could not be read, as last said
    bool m_loaded = false;
    std::mutex m_idleMutex;
    Clock::time_point m_lastRequest;
};

// The port of the port file, read as the launcher reads it (a number after
// blanks); 1119 when there is no file, or when it cannot be read, as the
// launcher then looks there too (said in the log). False, said in the log,
// for a file that names no port: the agent would listen where no launcher
// looks.
bool ReadPort(const std::string& path, StandIn::AgentLog& log, int* port) {
    const int k_DefaultPort = 1119;
    std::string text, error;
    switch (StandIn::ReadWholeFile(path, &text, &error)) {
    case StandIn::ReadOutcome::absent:
        *port = k_DefaultPort;
        return true;
    case StandIn::ReadOutcome::failed:
        log.write("the port file cannot be read (" + error + "); listening on " + std::to_string(k_DefaultPort) +
                  ", where the launcher looks without it");
        *port = k_DefaultPort;
        return true;
    case StandIn::ReadOutcome::read: break;
    }
    if (text.empty()) {
        *port = k_DefaultPort;
        return true;
    }
    errno = 0;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || value < 1 || value > 65535) {
        log.write("the port file " + path + " names no port from 1 to 65535; this agent does not start");
        return false;
    }
    *port = static_cast<int>(value);
    return true;
}

std::string OwnPath(const char* argv0) {
    if (argv0 && strchr(argv0, '/'))
        return argv0;
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "Agent.exe";
    buffer[n] = '\0';
    return buffer;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strncmp(argv[1], "--stand-in-game=", 16) == 0)
        return RunStandInGame(argc, argv);
    // For scripts: the pid of the stand-in that runs from this folder, checked
    // to be this very program; nothing (and 1) when none runs.
    if (argc > 1 && strcmp(argv[1], "--running-pid") == 0) {
        int pid = StandIn::RunningAgentPid(OwnPath(argv[0]));
        if (pid <= 0)
            return 1;
        printf("%d\n", pid);
        return 0;
    }

    // Signals are taken by one thread; every other thread has them blocked.
    sigset_t signals = BlockEndSignals();
    signal(SIGPIPE, SIG_IGN);

    std::string self = OwnPath(argv[0]);
    size_t slash = self.rfind('/');
    size_t dot = self.rfind('.');
    std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? self.substr(0, dot) : self;

    // One agent per folder: it holds an exclusive lock on its lock file for
    // its whole life (the kernel lets go of it however the process ends), and
    // a second one ends at once. Only the holder writes the pid file, so it
    // always names the agent that runs; a clean stop removes it.
    StandIn::AgentLog startLog(base + ".log");
    const std::string lockFile = base + ".lock";
    int lock = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        startLog.write("cannot open the lock file " + lockFile + ": " + strerror(errno));
        return 1;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            startLog.write("another stand-in agent (pid " + std::to_string(atoi(ReadText(base + ".pid").c_str())) +
                           ") runs from this folder and holds " + lockFile + "; this one ends");
        else
            startLog.write("cannot lock " + lockFile + ": " + strerror(errno));
        return 1;
    }
    std::string pidFile = base + ".pid";
    WriteAtomically(pidFile, std::to_string(getpid()) + "\n");
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(argv[i]) + "\n";
    WriteAtomically(base + ".args", args);

    int port = 0;
    if (!ReadPort(base + ".dat", startLog, &port)) {
        unlink(pidFile.c_str());
        return 1;
    }

    StandInAgent agent(base, self, port);
    if (!agent.start()) {
        unlink(pidFile.c_str());
        return 1;
    }
    StandIn::AgentServer server(k_Workers, &Stopping);
    server.setRefusalNote([&agent](const std::string& method, const std::string& target, int status) {
        agent.recordRefusal(method, target, status);
    });

    std::once_flag cleanedUp;
    auto cleanUp = [&] {
        std::call_once(cleanedUp, [&] {
            agent.endGames();
            unlink(pidFile.c_str());
        });
    };

    // The set is copied: this thread outlives main's frame.
    std::thread signalThread([signals] {
        NameThread("agent signals");
        int received = 0;
        sigwait(&signals, &received);
        RequestStop();
    });
    signalThread.detach();

    std::atomic<bool> mainDone{false};
    std::thread stopper([&agent, &mainDone, &cleanUp] {
        NameThread("agent stopper");
        for (;;) {
            if (WaitForStop(100))
                break;
            agent.watchGames();
            int idleLimit = agent.scenario().idleExitMs;
            if (idleLimit > 0 && agent.idleMs() > idleLimit)
                RequestStop();
        }
        cleanUp();
        // The server sees the stop within 100 ms and its workers end at once;
        // every answer is written and recorded by now, so the process need
        // not wait long for them.
        for (int i = 0; !mainDone.load(); ++i) {
            if (i == 25)
                _exit(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    StandIn::Scenario scenario = agent.scenario();
    bool listen = !scenario.listenNever;
    if (listen && scenario.listenDelayMs > 0 && WaitForStop(scenario.listenDelayMs))
        listen = false;
    if (listen) {
        // The token and the body's length are looked at before any of the
        // body is read: from the headers of a request that asks whether it may
        // send its body (Expect: 100-continue), else before routing.
        server.set_expect_100_continue_handler([&agent](const httplib::Request& request, httplib::Response& response) {
            return agent.answerFromHeaders(request, response, true) ? response.status : 100;
        });
        server.set_pre_routing_handler([&agent](const httplib::Request& request, httplib::Response& response) {
            // A request that asked first was looked at already.
            bool asked = request.get_header_value("Expect") == "100-continue";
            return !asked && agent.answerFromHeaders(request, response, false)
                       ? httplib::Server::HandlerResponse::Handled
                       : httplib::Server::HandlerResponse::Unhandled;
        });
        // A body without a length (chunked) is read up to the largest the
        // agent takes; the server's own reading, for the routes without a
        // reader, is bounded alike.
        server.set_payload_max_length(static_cast<size_t>(StandIn::k_LargestBodyBytes));
        auto handler = [&agent](const httplib::Request& request, httplib::Response& response) {
            agent.serve(request, request.body, response);
        };
        // Bodies are read here: the server's own reading refuses form-encoded
        // bodies (curl's default type) beyond 8 KiB.
        auto reading = [&agent](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& reader) {
            std::string body;
            bool tooLong = false;
            reader([&body, &tooLong](const char* data, size_t length) {
                if (length > StandIn::k_LargestBodyBytes - body.size()) {
                    tooLong = true;
                    return false;
                }
                body.append(data, length);
                return true;
            });
            if (tooLong) {
                agent.refuseTooLong(request, response);
                return;
            }
            agent.serve(request, body, response);
        };
        server.Get(".*", handler);
        server.Post(".*", reading);
        server.Delete(".*", reading);
        server.Put(".*", reading);
        // What the answers' Keep-Alive header tells.
        server.set_keep_alive_max_count(StandIn::k_MostRequestsPerConnection);
        server.set_keep_alive_timeout(StandIn::k_HeadDeadlineMs / 1000);
        // One agent per port: a second one fails to listen.
        std::string error;
        if (!Stopping()) {
            if (!server.bindTo(port, &error)) {
                agent.log().write("cannot listen on 127.0.0.1:" + std::to_string(port) + " (" + error + ")");
                RequestStop();
            } else {
                server.serve();
            }
        }
    }
    WaitForStop(-1);
    mainDone.store(true);
    stopper.join();
    cleanUp();
    return 0;
}
