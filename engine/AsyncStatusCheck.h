#pragma once
// Agent::AsyncStatusCheck: finds the local agent, tells whether it answers,
// and starts it when it does not.
//
// The agent executable is "Agent.exe" in "Ornhall/Agent" under the common
// application data folder, unless a debug file beside the default executable
// ("Agent.DEBUG") names another folder with "agentdir=" (the executable in it)
// or "ornhdir=" (the executable in its subfolder "Agent"). The agent's port is
// the number in the file beside the executable named like it with ".dat"
// (1119 when there is none).
//
// A status check asks "http://127.0.0.1:<port>/agent" through the core HTTP
// client (synchronously, on the caller's thread, without a proxy) and counts
// only a complete 200 answer holding "version" (at most 31 characters), "pid"
// of a running process of the agent's name, and "authorization" (at most 32
// characters).
//
// A status check's time-out bounds the whole request (a server that sends a
// byte now and then is cut off), and ensureRunning has one budget for all of
// it, its first check included: against an agent that never answers it ends
// after about 30 s.
//
// ensureRunning starts no agent while the agent's program runs, whoever
// started it (this check, an earlier launcher, the user): it only waits for
// that one to answer, within the same budget.
//
// ensureRunning holds the check's mutex for the whole check-and-start, so
// concurrent callers run one after the other and a caller that waited finds
// the agent answering. port() is read without that mutex.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vestrane {
namespace URL {
class DownloadCallback;
}
} // namespace Vestrane

namespace Agent {

// What the check asks of the system; tests replace these.
struct StatusCheckSources {
    // A process with the executable's file name runs.
    bool (*isRunning)(const char* executablePath);
    // A process of that very executable file runs.
    bool (*programRuns)(const char* executablePath);
    // `pid` is a running process with the executable's file name.
    bool (*isAgentProcess)(int pid, const char* executablePath);
    // Starts the executable with these arguments (one per line), not watched.
    bool (*launch)(const char* executablePath, const char* arguments);
    // A monotonic millisecond clock, and a sleep.
    uint64_t (*milliseconds)();
    void (*sleep)(uint32_t milliseconds);
    // Vestrane::URL::Download.
    bool (*download)(const char* url, Vestrane::URL::DownloadCallback* callback);
};

// The system's own operations.
StatusCheckSources defaultStatusCheckSources();

struct StatusCheckLimits {
    int firstTimeoutMs = 30000;     // the check before any start
    int startBudgetMs = 30000;      // the whole of ensureRunning, its first check included
    int firstWaitMs = 1000;         // time-out of the first check after a start; doubled each round
    int maxWaitMs = 30000;          // the doubled time-out never goes beyond this
    int sleepAfterStartMs = 100;
    int sleepBetweenChecksMs = 100;
    size_t statusBodyCapBytes = 64 * 1024;
    size_t fileCapBytes = 64 * 1024;  // debug file and port file
};

enum { k_DefaultPort = 1119 };

class AsyncStatusCheck {
public:
    // `agentPath` is the default executable (where the debug file is looked
    // for); `locale` is passed to a started agent as "--locale=<locale>".
    // With the system's own operations and the default limits.
    AsyncStatusCheck(const std::string& agentPath, const std::string& locale);
    AsyncStatusCheck(const std::string& agentPath, const std::string& locale,
                     const StatusCheckSources& sources, const StatusCheckLimits& limits);
    ~AsyncStatusCheck();
    AsyncStatusCheck(const AsyncStatusCheck&) = delete;
    AsyncStatusCheck& operator=(const AsyncStatusCheck&) = delete;

    // True when an agent answered a status check, after starting it if need be.
    bool ensureRunning();

    // The port of the last successful check (1119 before any).
    int port() const;
    // What the last successful check read.
    bool running() const;
    int pid() const;
    std::string version() const;
    std::string authorization() const;

    // The steps, for the tests.
    bool checkStatus(int timeoutMs);
    bool launchAgent(int sleepMs);
    int readPort();
    // The agent executable found, or empty when none exists.
    std::string findAgentExecutable();

    class Impl;

private:
    Impl* m_impl;
};

// The default agent executable, worked out afresh as the launcher's agent
// path is (CorvanaCommon::buildServicePaths): the common application data
// folder joined with "Ornhall/Agent/Agent.exe", or the relative
// "Ornhall/Agent/Agent.exe" when no folder can be had or it is too long.
std::string defaultAgentExecutablePath();

// The value after `key` in `text` up to the first CR or LF (or the end).
bool readDebugValue(const std::string& text, const char* key, std::string* value);

// Searches of the status body (which is not parsed as JSON): the key in
// double quotes, then an integer after it, or a string value whose length
// with one quote is at most `size` (so at most size - 1 characters).
bool findQuotedIntField(const std::string& text, const char* key, int* out);
bool findQuotedStringField(const std::string& text, const char* key, std::string* out, size_t size);

} // namespace Agent
