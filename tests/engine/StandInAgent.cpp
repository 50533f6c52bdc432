#include "StandInAgent.h"

#include "AgentProcess.h"

#include "support/FileText.h"
#include <gtest/gtest.h>
#include "support/LoopbackHttpServer.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <thread>

extern char** environ;

namespace Vestrane {
namespace Test {

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    rename(temporary.c_str(), path.c_str());
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A copy, not a link: the launcher tells its agent's processes from other
// tests' agents by their executable file. The descriptor is closed on exec,
// so no program another thread starts keeps the copy open for writing (which
// would make it busy to start).
bool CopyProgram(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    bool copied = out >= 0;
    char buffer[1 << 16];
    while (copied) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        copied = got > 0 && write(out, buffer, static_cast<size_t>(got)) == got;
    }
    close(in);
    if (out >= 0 && close(out) != 0)
        copied = false;
    return copied;
}

size_t Discard(void*, size_t size, size_t count, void*) {
    return size * count;
}

} // namespace

RawConnection::RawConnection(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

RawConnection::~RawConnection() {
    if (m_fd >= 0)
        close(m_fd);
}

bool RawConnection::send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        pollfd entry{m_fd, POLLOUT | POLLIN, 0};
        if (poll(&entry, 1, 10000) <= 0 || (entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0)
            return false;
        ssize_t sent = ::send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (sent <= 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

std::string RawConnection::receive(int ms, bool* ended, bool (*enough)(const std::string&)) {
    std::string got;
    *ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!enough(got)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{m_fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            *ended = true;
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

std::string RawConnection::receiveAll(int ms, bool* ended) {
    return receive(ms, ended, [](const std::string&) { return false; });
}

std::string RawConnection::receiveAnswer(int ms) {
    bool ended = false;
    return receive(ms, &ended, [](const std::string& got) {
        size_t end = got.find("\r\n\r\n");
        size_t length = got.find("Content-Length: ");
        return end != std::string::npos && length != std::string::npos && length < end &&
               got.size() >= end + 4 + strtoul(got.c_str() + length + 16, nullptr, 10);
    });
}

std::string AgentRequestRecord::Header(const std::string& name) const {
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0)
            return line.substr(colon + 1 + (colon + 1 < line.size() && line[colon + 1] == ' ' ? 1 : 0));
    }
    return std::string();
}

bool AgentRequestRecord::HasHeader(const std::string& name) const {
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0)
            return true;
    }
    return false;
}

StandInAgent::StandInAgent(const std::string& folder, const std::string& scenario) {
    m_directory = folder + "/Ornhall/Agent";
    std::string ornhall = folder + "/Ornhall";
    mkdir(ornhall.c_str(), 0700);
    mkdir(m_directory.c_str(), 0700);
    unlink(Executable().c_str());
    unlink((m_directory + "/Agent.requests").c_str());
    unlink((m_directory + "/Agent.pid").c_str());
    if (!CopyProgram(Program(), Executable()))
        ADD_FAILURE_AT(__FILE__, __LINE__) << "cannot copy " << Program() << " to " << Executable();
    m_port = LoopbackHttpServer::UnusedPort();
    WriteText(m_directory + "/Agent.dat", std::to_string(m_port) + "\n");
    // Installs and updates advance by polls, not by the watchable pace.
    m_scenarioHeader = "idle_exit_ms 120000\npoll_steps 3\n";
    SetScenario(scenario);
}

StandInAgent::~StandInAgent() {
    Stop();
}

std::string StandInAgent::Program() {
    return VESTRANE_STAND_IN_AGENT;
}

std::string StandInAgent::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void StandInAgent::SetScenario(const std::string& scenario) {
    WriteText(m_directory + "/Agent.scenario", m_scenarioHeader + scenario);
}

namespace {

// Waits up to 10 s until no agent holds the folder's lock: one that was
// asked to stop lets go of it only as its process ends, a moment after its
// pid file is gone, and an agent started before then would end at once.
void WaitForLockFree(const std::string& lockFile) {
    int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(fd);  // lets go of it, when taken
}

} // namespace

bool StandInAgent::Start(const std::string& arguments, bool waitListening) {
    WaitForLockFree(m_directory + "/Agent.lock");
    std::vector<std::string> words;
    std::istringstream in(arguments);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            words.push_back(line);
    std::string executable = Executable();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    m_child = pid;
    if (!WaitStarted())
        return false;
    return !waitListening || WaitListening();
}

bool StandInAgent::WaitListening(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string url = Url("/agent");
    while (std::chrono::steady_clock::now() < deadline) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 2000L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
        CURLcode result = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(easy);
        if (result == CURLE_OK && status == 200)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int StandInAgent::Pid() const {
    return atoi(ReadFile(m_directory + "/Agent.pid").c_str());
}

bool StandInAgent::WaitStarted(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Pid() > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool StandInAgent::Alive() const {
    if (m_child > 0) {
        // Its pid file is gone a moment before the process.
        int status = 0;
        if (waitpid(m_child, &status, WNOHANG) != m_child)
            return true;
        const_cast<StandInAgent*>(this)->m_child = 0;
        return false;
    }
    return StandIn::IsStandInAgent(Pid(), Executable());
}

std::string StandInAgent::Arguments() const {
    return ReadFile(m_directory + "/Agent.args");
}

std::vector<AgentRequestRecord> StandInAgent::Requests() const {
    std::vector<AgentRequestRecord> records;
    std::istringstream in(ReadFile(m_directory + "/Agent.requests"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t from = 0;
        for (;;) {
            size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (fields.size() != 5)
            continue;
        AgentRequestRecord record;
        record.method = fields[0];
        record.path = Unescape(fields[1]);
        record.status = Unescape(fields[2]);
        record.headers = Unescape(fields[3]);
        record.body = Unescape(fields[4]);
        records.push_back(record);
    }
    return records;
}

std::vector<std::string> StandInAgent::RequestLines() const {
    std::vector<std::string> lines;
    for (const AgentRequestRecord& record : Requests())
        lines.push_back(record.method + " " + record.path);
    return lines;
}

void StandInAgent::ClearRequests() {
    unlink((m_directory + "/Agent.requests").c_str());
}

void StandInAgent::Stop() {
    // Only the stand-in is signalled: a pid file left by an agent that was
    // killed may name any program by now.
    int pid = StandIn::RunningAgentPid(Executable());
    auto childRuns = [this] {
        if (m_child > 0 && waitpid(m_child, nullptr, WNOHANG) == m_child)
            m_child = 0;
        return m_child > 0;
    };
    if (pid <= 0 && childRuns())
        pid = m_child;  // started here, its pid file not written yet or already removed
    auto runs = [&] { return pid == m_child ? childRuns() : StandIn::IsStandInAgent(pid, Executable()); };
    if (pid > 0) {
        kill(pid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (runs() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (runs())
            kill(pid, SIGKILL);
    }
    if (childRuns())
        kill(m_child, SIGKILL);
    if (m_child > 0) {
        waitpid(m_child, nullptr, 0);
        m_child = 0;
    }
    unlink((m_directory + "/Agent.pid").c_str());
}

} // namespace Test
} // namespace Vestrane
