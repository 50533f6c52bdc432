// Finding, checking and starting the local agent.

#include "AsyncStatusCheck.h"

#include "CorvanaCommon.h"

#include "system/file/File.h"
#include "system/lock/Event.h"
#include "system/lock/Mutex.h"
#include "system/lock/Time.h"
#include "system/process/Process.h"
#include "system/string/Path.h"
#include "system/string/String.h"
#include "system/process/ProcessInfo.h"
#include "system/thread/Thread.h"
#include "system/url/URL.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Agent {

namespace {

const char k_AgentFileName[] = "Agent.exe";
const int k_PathBufferSize = 4096;
const std::size_t k_ServicePathSize = 260;  // the launcher's service paths

// Path::Join into a buffer of k_PathBufferSize, only when the result fits
// (Join asserts on a directory too long for its buffer).
bool JoinIfFits(const std::string& directory, const char* name, std::string* out) {
    if (directory.size() + 1 + strlen(name) + 1 > static_cast<size_t>(k_PathBufferSize))
        return false;
    std::vector<char> buffer(k_PathBufferSize);
    Vestrane::Path::Join(buffer.data(), k_PathBufferSize, directory.c_str(), name);
    *out = buffer.data();
    return true;
}

// The whole of a file through the file layer, at most `cap` bytes; false
// when it cannot be opened or read.
bool ReadSmallFile(const std::string& path, size_t cap, std::string* text) {
    using namespace Vestrane::File;
    StreamRecord* file = nullptr;
    if (!Open(path.c_str(), Mode::read | Mode::shareRead | Mode::mustExist, &file))
        return false;
    text->clear();
    char chunk[4096];
    bool ok = true;
    while (text->size() < cap) {
        uint32_t count = static_cast<uint32_t>(std::min(sizeof chunk, cap - text->size()));
        if (!Read(file, chunk, &count)) {
            ok = false;
            break;
        }
        if (count == 0)
            break;
        text->append(chunk, count);
    }
    Close(file);
    return ok;
}

bool IsFileThere(const std::string& path) {
    return Vestrane::File::Exists(path.c_str()) == Vestrane::File::Kind::file;
}

// A locale goes into the agent's command line: letters, digits, '_' and '-' only.
bool IsPlainLocale(const std::string& locale) {
    if (locale.empty() || locale.size() > 16)
        return false;
    for (char c : locale) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool SystemIsRunning(const char* executablePath) {
    return Vestrane::Process::IsRunning(executablePath, true);
}

bool SystemProgramRuns(const char* executablePath) {
    return Vestrane::Process::IsRunning(executablePath, false);
}

// That one process is read, not the whole process list.
bool SystemIsAgentProcess(int pid, const char* executablePath) {
    if (pid <= 0)
        return false;
    char name[512];
    return Vestrane::Process::GetProcessName(static_cast<uint32_t>(pid), name, sizeof name) &&
           Vestrane::String::EqualNoCase(name, Vestrane::Path::FileName(executablePath));
}

bool SystemLaunch(const char* executablePath, const char* arguments) {
    return Vestrane::Process::Launch(executablePath, arguments);
}

void SystemSleep(uint32_t milliseconds) {
    Vestrane::Thread::Sleep(milliseconds);
}

// One synchronous status GET: direct connection, the body kept up to a cap.
// The time-out bounds the whole request, not only each wait for data: a
// server that sends a byte of its headers or its body now and then is
// cut off once it has passed (the transport ends it as timed out). Its clock
// starts when the check does; a check whose time-out is spent before the
// request starts asks nothing (see spent()).
class StatusCallback : public Vestrane::URL::DownloadCallback {
public:
    StatusCallback(int timeoutMs, size_t capBytes, uint64_t (*milliseconds)())
        : m_timeoutMs(timeoutMs),
          m_cap(capBytes),
          m_milliseconds(milliseconds),
          m_deadline(milliseconds() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0)) {}

    // The time-out has passed (a request made now could only be late).
    bool spent() const { return m_milliseconds() >= m_deadline; }

    const char* GetVerb() override { return "GET"; }
    int GetTimeout() override { return m_timeoutMs; }
    int GetTimeLimit() override {
        const uint64_t now = m_milliseconds();
        if (now >= m_deadline) {
            m_late = true;  // the client ends it as timed out; it counts as none here whatever it says
            return 1;
        }
        return static_cast<int>(std::min<uint64_t>(m_deadline - now, INT_MAX));
    }
    bool late() const { return m_late; }
    bool IsSynchronous() override { return true; }
    bool UseDirectConnection() override { return true; }
    void WaitForCompletion() override { m_completed.Wait(); }
    void OnStatusCode(int status) override { m_status = status; }
    bool OnData(const void* bytes, uint32_t count) override {
        if (count == 0)
            return true;
        if (count > m_cap - m_body.size())
            return false;  // a status answer is small; a huge one is not the agent's
        m_body.append(static_cast<const char*>(bytes), count);
        return true;
    }
    void OnComplete(Vestrane::URL::DownloadResult result) override {
        m_result = result;
        m_completed.Set();
    }

    int status() const { return m_status; }
    Vestrane::URL::DownloadResult result() const { return m_result; }
    const std::string& body() const { return m_body; }

private:
    int m_timeoutMs;
    size_t m_cap;
    uint64_t (*m_milliseconds)();
    uint64_t m_deadline;
    bool m_late = false;
    int m_status = 0;
    Vestrane::URL::DownloadResult m_result = Vestrane::URL::failed;
    std::string m_body;
    Vestrane::Lock::Event m_completed;
};

} // namespace

StatusCheckSources defaultStatusCheckSources() {
    StatusCheckSources sources;
    sources.isRunning = &SystemIsRunning;
    sources.programRuns = &SystemProgramRuns;
    sources.isAgentProcess = &SystemIsAgentProcess;
    sources.launch = &SystemLaunch;
    sources.milliseconds = &Vestrane::Time::Milliseconds;
    sources.sleep = &SystemSleep;
    sources.download = &Vestrane::URL::Download;
    return sources;
}

std::string defaultAgentExecutablePath() {
    // Worked out (afresh) as the launcher's own service paths are, so that
    // the debug file beside the launcher's agent path and the default agent
    // are looked for in one place, also for a folder too long for them.
    char appData[k_PathBufferSize];
    char service[k_ServicePathSize], agent[k_ServicePathSize], client[k_ServicePathSize];
    const bool haveAppData = Vestrane::File::GetCommonAppDataDirectory(appData, sizeof appData);
    if (!haveAppData || !CorvanaCommon::buildServicePaths(appData, service, agent, client, k_ServicePathSize))
        CorvanaCommon::buildServicePaths(nullptr, service, agent, client, k_ServicePathSize);
    return agent;
}

bool readDebugValue(const std::string& text, const char* key, std::string* value) {
    size_t at = text.find(key);
    if (at == std::string::npos)
        return false;
    size_t begin = at + strlen(key);
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string::npos)
        end = text.size();
    *value = text.substr(begin, end - begin);
    return true;
}

namespace {

size_t FindQuotedKey(const std::string& text, const char* key) {
    std::string quoted = std::string("\"") + key + "\"";
    size_t at = text.find(quoted);
    return at == std::string::npos ? at : at + quoted.size();
}

} // namespace

bool findQuotedIntField(const std::string& text, const char* key, int* out) {
    size_t pos = FindQuotedKey(text, key);
    if (pos == std::string::npos)
        return false;
    while (pos < text.size() && !(text[pos] >= '0' && text[pos] <= '9') && text[pos] != '.' &&
           text[pos] != '-')
        ++pos;
    bool negative = false;
    bool taken = false;
    if (pos < text.size() && text[pos] == '-') {
        negative = true;
        taken = true;
        ++pos;
    }
    long long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (value <= INT_MAX)
            value = value * 10 + (text[pos] - '0');
        taken = true;
        ++pos;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    *out = static_cast<int>(value);
    return taken;
}

bool findQuotedStringField(const std::string& text, const char* key, std::string* out, size_t size) {
    size_t pos = FindQuotedKey(text, key);
    if (pos == std::string::npos)
        return false;
    // Between the key and its value only the colon and blanks: a number or
    // another member's name is not this key's string.
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' ||
                                 text[pos] == '\n' || text[pos] == ':'))
        ++pos;
    if (pos >= text.size() || text[pos] != '"')
        return false;
    size_t open = pos;
    size_t close = open + 1;
    while (close < text.size() && !(text[close] == '"' && text[close - 1] != '\\'))
        ++close;
    if (close >= text.size())
        return false;
    if (close - open > size)
        return false;
    *out = text.substr(open + 1, close - open - 1);
    return true;
}

class AsyncStatusCheck::Impl {
public:
    Impl(const std::string& agentPath, const std::string& locale, const StatusCheckSources& sources,
         const StatusCheckLimits& limits)
        : agentPath(agentPath), locale(locale), sources(sources), limits(limits) {
        mutex.Init();
    }
    ~Impl() { mutex.Destroy(); }

    bool findAgentFromDebugFile(std::string* found);
    std::string findAgentExecutable();
    int readPort();
    bool checkStatus(int timeoutMs);
    // Starts `executable`, as the caller found it (empty: none to start).
    bool launchAgent(const std::string& executable, int sleepMs);
    bool ensureRunning();

    bool running = false;
    int pid = -1;
    std::atomic<int> port{k_DefaultPort};
    std::string version;
    std::string authorization;
    std::string agentPath;
    std::string locale;
    int cachedPort = 0;
    std::string statusUrl;
    Vestrane::Lock::Mutex mutex;
    StatusCheckSources sources;
    StatusCheckLimits limits;
};

bool AsyncStatusCheck::Impl::findAgentFromDebugFile(std::string* found) {
    // The debug file is the default executable's path with "DEBUG" as extension.
    std::string debugPath = agentPath.substr(0, Vestrane::Path::ExtensionStart(agentPath.c_str()) - agentPath.c_str());
    debugPath += ".DEBUG";
    std::string text;
    if (!ReadSmallFile(debugPath, limits.fileCapBytes, &text))
        return false;
    std::string folder, candidate, agentFolder;
    if (readDebugValue(text, "agentdir=", &folder) && folder.size() + 1 <= static_cast<size_t>(k_PathBufferSize)) {
        if (!JoinIfFits(folder, k_AgentFileName, &candidate))
            return false;
    } else if (readDebugValue(text, "ornhdir=", &folder)) {
        if (!JoinIfFits(folder, "Agent", &agentFolder) || !JoinIfFits(agentFolder, k_AgentFileName, &candidate))
            return false;
    } else {
        return false;
    }
    if (!IsFileThere(candidate))
        return false;
    *found = candidate;
    return true;
}

std::string AsyncStatusCheck::Impl::findAgentExecutable() {
    std::string found;
    if (findAgentFromDebugFile(&found))
        return found;
    found = defaultAgentExecutablePath();
    if (!found.empty() && IsFileThere(found))
        return found;
    return std::string();
}

int AsyncStatusCheck::Impl::readPort() {
    std::string executable = findAgentExecutable();
    if (executable.empty())
        return k_DefaultPort;
    std::string portPath =
        executable.substr(0, Vestrane::Path::ExtensionStart(executable.c_str()) - executable.c_str()) + ".dat";
    std::string text;
    if (!ReadSmallFile(portPath, limits.fileCapBytes, &text) || text.empty())
        return k_DefaultPort;
    // atoi's reading (blanks, a sign, digits), clamped instead of overflowing.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= INT_MAX)
        value = value * 10 + (text[i++] - '0');
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

bool AsyncStatusCheck::Impl::checkStatus(int timeoutMs) {
    if (!sources.isRunning(agentPath.c_str()))
        return false;
    StatusCallback callback(timeoutMs, limits.statusBodyCapBytes, sources.milliseconds);
    int portRead = cachedPort;
    cachedPort = 0;
    if (portRead == 0) {
        portRead = readPort();
        statusUrl = "http://127.0.0.1:" + std::to_string(portRead) + "/agent";
    }
    // Reading the port may have taken the check's whole time.
    if (callback.spent() || !sources.download(statusUrl.c_str(), &callback))
        return false;
    if (callback.late() || callback.result() != Vestrane::URL::complete || callback.status() != 200)
        return false;
    const std::string& body = callback.body();
    std::string newVersion, newAuthorization;
    int newPid = -1;
    if (!findQuotedStringField(body, "version", &newVersion, 32) ||
        !findQuotedIntField(body, "pid", &newPid) ||
        !findQuotedStringField(body, "authorization", &newAuthorization, 33))
        return false;
    // Any local program can listen on the port: the answer counts only when
    // the pid it reports is a running agent.
    if (!sources.isAgentProcess(newPid, agentPath.c_str()))
        return false;
    version = newVersion;
    authorization = newAuthorization;
    pid = newPid;
    cachedPort = portRead;
    running = true;
    port.store(portRead);
    return true;
}

bool AsyncStatusCheck::Impl::launchAgent(const std::string& executable, int sleepMs) {
    if (executable.empty() || !IsPlainLocale(locale))
        return false;
    std::string argument = "--locale=" + locale;
    if (!sources.launch(executable.c_str(), argument.c_str()))
        return false;
    sources.sleep(static_cast<uint32_t>(sleepMs));
    return true;
}

bool AsyncStatusCheck::Impl::ensureRunning() {
    Vestrane::Lock::AutoLock lock(mutex);
    // One budget for the whole of it, the first check included: each check
    // gets at most what is left of it, and none starts once it is spent.
    const uint64_t start = sources.milliseconds();
    const uint64_t budget = static_cast<uint64_t>(limits.startBudgetMs > 0 ? limits.startBudgetMs : 0);
    auto left = [&]() -> int {
        uint64_t passed = sources.milliseconds() - start;
        return passed >= budget ? 0 : static_cast<int>(budget - passed);
    };
    auto checkWithin = [&](int timeoutMs) {
        int remaining = left();
        return remaining > 0 && checkStatus(std::min(timeoutMs, remaining));
    };
    if (checkWithin(limits.firstTimeoutMs))
        return true;
    if (left() == 0)
        return false;
    // An agent whose program runs is only waited for, whoever started it: a
    // hung one is not joined by another at every check, nor at every start
    // of the launcher. One that ends while it is waited for (an agent asked
    // to stop just before) is started once.
    const std::string executable = findAgentExecutable();
    bool started = false;
    auto startUnlessItRuns = [&] {
        if (started || (!executable.empty() && sources.programRuns(executable.c_str())))
            return true;
        started = true;
        return launchAgent(executable, limits.sleepAfterStartMs);
    };
    if (!startUnlessItRuns())
        return false;
    int wait = limits.firstWaitMs;
    for (;;) {
        if (checkWithin(wait))
            return true;
        sources.sleep(static_cast<uint32_t>(limits.sleepBetweenChecksMs));
        wait = wait > limits.maxWaitMs / 2 ? limits.maxWaitMs : wait * 2;
        if (left() == 0 || !startUnlessItRuns())
            return false;
    }
}

AsyncStatusCheck::AsyncStatusCheck(const std::string& agentPath, const std::string& locale)
    : m_impl(new Impl(agentPath, locale, defaultStatusCheckSources(), StatusCheckLimits())) {}

AsyncStatusCheck::AsyncStatusCheck(const std::string& agentPath, const std::string& locale,
                                   const StatusCheckSources& sources, const StatusCheckLimits& limits)
    : m_impl(new Impl(agentPath, locale, sources, limits)) {}

AsyncStatusCheck::~AsyncStatusCheck() {
    delete m_impl;
}

bool AsyncStatusCheck::ensureRunning() {
    return m_impl->ensureRunning();
}

int AsyncStatusCheck::port() const {
    return m_impl->port.load();
}

bool AsyncStatusCheck::running() const {
    Vestrane::Lock::AutoLock lock(m_impl->mutex);
    return m_impl->running;
}

int AsyncStatusCheck::pid() const {
    Vestrane::Lock::AutoLock lock(m_impl->mutex);
    return m_impl->pid;
}

std::string AsyncStatusCheck::version() const {
    Vestrane::Lock::AutoLock lock(m_impl->mutex);
    return m_impl->version;
}

std::string AsyncStatusCheck::authorization() const {
    Vestrane::Lock::AutoLock lock(m_impl->mutex);
    return m_impl->authorization;
}

bool AsyncStatusCheck::checkStatus(int timeoutMs) {
    Vestrane::Lock::AutoLock lock(m_impl->mutex);
    return m_impl->checkStatus(timeoutMs);
}

bool AsyncStatusCheck::launchAgent(int sleepMs) {
    Vestrane::Lock::AutoLock lock(m_impl->mutex);
    return m_impl->launchAgent(m_impl->findAgentExecutable(), sleepMs);
}

int AsyncStatusCheck::readPort() {
    Vestrane::Lock::AutoLock lock(m_impl->mutex);
    return m_impl->readPort();
}

std::string AsyncStatusCheck::findAgentExecutable() {
    Vestrane::Lock::AutoLock lock(m_impl->mutex);
    return m_impl->findAgentExecutable();
}

} // namespace Agent
