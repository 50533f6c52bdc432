#pragma once
// What the flow and engine tests share: the logs in a temporary folder, a
// recording fake of the engine's front end, and a small wait helper.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BackendInterface.h"
#include "LockedQueue.h"
#include "ResultHandle.h"
#include "system/lock/Event.h"

namespace FlowTest {

// Points the launcher log and class 4 ("Logs/engine.log") at a temporary
// folder made once per process (the launcher log's path is fixed at its
// first use); lines carry no time stamp.
void SetUpLogs();
std::string LauncherLogPath();
std::string EngineLogPath();
// The lines of a log that start with `prefix` (all lines for ""), without
// the log's session header.
std::vector<std::string> LogLines(const std::string& path, const std::string& prefix = std::string());
void ClearLog(const std::string& path);

// Waits up to `timeoutMs` for `condition`, polling every few milliseconds.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// The engine's front end as a recorder: every request becomes one line
// "operation(argument, ...)" with the game's code for a game; results
// pushed by the test come back through waitForResult.
class FakeBackend : public Corvana::BackendInterface {
public:
    std::vector<std::string> Calls();
    void ClearCalls();
    void PushResult(ResultHandle& handle);
    // Runs on every call, after it is recorded (the test sees the order of
    // calls and signals).
    std::function<void(const std::string&)> onCall;

    bool requestLauncherInfo(const Corvana::Game& game) override;
    bool checkInstalled(const Corvana::Game& game) override;
    bool configureAgent(const Corvana::Game& game) override;
    bool submitInstallTicket(const Corvana::Game& game, const Corvana::InstallTicketMap& ticket) override;
    bool requestInstallSetup(const Corvana::Game& game) override;
    bool submitInstallLanguages(const Corvana::Game& game, const Corvana::LanguageList& languages) override;
    bool updateInstallFolder(const Corvana::Game& game, const std::string& folder, bool replace) override;
    bool submitScrivelPath(const Corvana::Game& game) override;
    bool startUpdate(const Corvana::Game& game) override;
    bool launchGame(const Corvana::Game& game) override;
    bool resolveConflict(const Corvana::Game& game, const std::string& conflictUri, int type) override;
    bool cancel(const Corvana::Game& game, Corvana::AgentStart start) override;
    bool cancelLauncherUpdate(Corvana::AgentStart start) override;
    bool resetGamePreferences(const Corvana::Game& game) override;
    bool requestConnectionInfo(const Corvana::Game& game) override;
    bool requestDownloaderPreferences() override;
    bool setDownloaderPreferences(bool a, bool b, bool c, bool d) override;
    bool checkAgent() override;
    bool checkLauncherUpdate() override;
    bool requestInstallBlobURL(const std::string& queryURL, const std::string& productName) override;
    bool uninstall(const Corvana::Game& game) override;
    bool stopAgent(const Corvana::Game& game) override;
    bool ensureAgentRunning() override;
    bool waitForResult(ResultHandle* handle, int milliseconds) override;
    void wakeResultWait() override;
    void waitForQueue() override;

private:
    bool Record(const std::string& call);

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    LockedQueue<ResultHandle> m_results;
    Vestrane::Lock::Event m_event;
};

} // namespace FlowTest
