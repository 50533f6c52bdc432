// The stand-in agent, "Agent.exe": answers the local agent protocol on
// 127.0.0.1 at the port of its own port file, for tests and for running the
// launcher on a machine without the real agent.
//
// Beside the program (named after it, with these extensions):
//   .dat       the port (read once at start; 1119 when missing or empty)
//   .scenario  the scenario (see Scenario.h), read again when it changes
//   .pid       written at start: the process id
//   .args      written at start: the arguments, one per line
//   .requests  every request, one line each: method, raw path, headers and
//              body, separated by tabs, with \\ \t \n \r escaped
//
// It stops after answering DELETE /agent, on SIGTERM or SIGINT, and after
// the scenario's idle time without a request.

#include <httplib.h>

#include "AgentState.h"
#include "Scenario.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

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

std::string ReadText(const std::string& path, bool* exists = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (exists)
        *exists = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAtomically(const std::string& path, const std::string& text) {
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    rename(temporary.c_str(), path.c_str());
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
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

class StandInAgent {
public:
    StandInAgent(const std::string& base, int port)
        : m_base(base), m_port(port), m_state(port, static_cast<int>(getpid()), RandomToken()) {
        m_lastRequest = Clock::now();
        reloadScenario();
    }

    // Reads the scenario again when its text changed.
    void reloadScenario() {
        std::lock_guard<std::mutex> lock(m_scenarioMutex);
        std::string text = ReadText(m_base + ".scenario");
        if (m_loaded && text == m_scenarioText)
            return;
        m_loaded = true;
        m_scenarioText = text;
        StandIn::Scenario scenario;
        std::string error;
        if (!StandIn::ParseScenario(text, &scenario, &error))
            fprintf(stderr, "Agent.exe: %s\n", error.c_str());
        m_state.setScenario(scenario);
    }

    StandIn::Scenario scenario() const { return m_state.scenario(); }

    void record(const httplib::Request& request, const std::string& body) {
        std::string headers;
        for (const auto& header : request.headers) {
            // The server's own notes on the connection are not headers that came.
            if (header.first == "REMOTE_ADDR" || header.first == "REMOTE_PORT" || header.first == "LOCAL_ADDR" ||
                header.first == "LOCAL_PORT")
                continue;
            headers += header.first + ": " + header.second + "\n";
        }
        std::string line = request.method + "\t" + Escape(request.target) + "\t" + Escape(headers) + "\t" +
                           Escape(body) + "\n";
        std::lock_guard<std::mutex> lock(m_recordMutex);
        FILE* file = fopen((m_base + ".requests").c_str(), "ab");
        if (file) {
            fwrite(line.data(), 1, line.size(), file);
            fclose(file);
        }
    }

    void serve(const httplib::Request& request, const std::string& body, httplib::Response& response) {
        {
            std::lock_guard<std::mutex> lock(m_idleMutex);
            m_lastRequest = Clock::now();
        }
        record(request, body);
        reloadScenario();
        StandIn::AgentRequest agentRequest;
        agentRequest.method = request.method;
        agentRequest.rawPath = request.target;
        agentRequest.authorization = request.get_header_value("Authorization");
        agentRequest.body = body;
        StandIn::AgentAnswer answer = m_state.handle(agentRequest);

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
    std::mutex m_scenarioMutex;
    std::string m_scenarioText;
    bool m_loaded = false;
    std::mutex m_recordMutex;
    std::mutex m_idleMutex;
    Clock::time_point m_lastRequest;
};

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
    // Signals are taken by one thread; every other thread has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string self = OwnPath(argv[0]);
    size_t slash = self.rfind('/');
    size_t dot = self.rfind('.');
    std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? self.substr(0, dot) : self;

    WriteAtomically(base + ".pid", std::to_string(getpid()) + "\n");
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(argv[i]) + "\n";
    WriteAtomically(base + ".args", args);

    std::string portText = ReadText(base + ".dat");
    int port = portText.empty() ? 1119 : atoi(portText.c_str());

    StandInAgent agent(base, port);
    httplib::Server server;

    std::thread signalThread([&signals] {
        int received = 0;
        sigwait(&signals, &received);
        RequestStop();
    });
    signalThread.detach();

    std::atomic<bool> mainDone{false};
    std::thread stopper([&server, &agent, &mainDone] {
        for (;;) {
            if (WaitForStop(100))
                break;
            int idleLimit = agent.scenario().idleExitMs;
            if (idleLimit > 0 && agent.idleMs() > idleLimit)
                RequestStop();
        }
        // Until the listener has returned: a stop before it started listening
        // is repeated once it listens.
        // Workers wait on kept-alive connections for seconds; every answer is
        // written and recorded by now, so the process need not wait for them.
        for (int i = 0; !mainDone.load(); ++i) {
            server.stop();
            if (i == 10)
                _exit(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    StandIn::Scenario scenario = agent.scenario();
    bool listen = !scenario.listenNever;
    if (listen && scenario.listenDelayMs > 0 && WaitForStop(scenario.listenDelayMs))
        listen = false;
    if (listen) {
        auto handler = [&agent](const httplib::Request& request, httplib::Response& response) {
            agent.serve(request, request.body, response);
        };
        // Bodies are read here: the server's own reading refuses form-encoded
        // bodies (curl's default type) beyond 8 KiB.
        auto reading = [&agent](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& reader) {
            std::string body;
            reader([&body](const char* data, size_t length) {
                body.append(data, length);
                return true;
            });
            agent.serve(request, body, response);
        };
        server.Get(".*", handler);
        server.Post(".*", reading);
        server.Delete(".*", handler);
        server.Put(".*", reading);
        server.set_keep_alive_max_count(100);
        // Enough workers that a hung route blocks no other.
        server.new_task_queue = [] { return new httplib::ThreadPool(k_Workers); };
        if (!Stopping()) {
            if (!server.bind_to_port("127.0.0.1", port)) {
                fprintf(stderr, "Agent.exe: cannot listen on 127.0.0.1:%d\n", port);
                RequestStop();
            } else {
                server.listen_after_bind();
            }
        }
    }
    WaitForStop(-1);
    mainDone.store(true);
    stopper.join();
    return 0;
}
