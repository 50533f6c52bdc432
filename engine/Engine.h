#pragma once
// Corvana::Engine runs commands through the agent client, retries commands
// that failed because the agent could not be reached, turns failures into
// error results, and keeps long-running operations under observation with
// trackers: one "Corvana::Engine::Internal::Tracker Thread" per tracked uid,
// polling every 500 ms until the operation is done, failed or cancelled.
//
// Everything the engine learns reaches the flow as results on its result
// queue; the backend waits on the result event and pops them. No exception
// leaves the engine: a failure becomes a Corvana::ErrorResult, and the first
// one clears running, which ends every tracker for the rest of the run.
//
// execute() runs on the command thread and on every tracker thread at once.
// trackerLock guards the tracker map and each tracker's kind and stop flag;
// it is never held while a command runs or a thread is waited for. The
// destructor waits for every tracker thread to end.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Command.h"
#include "LockedQueue.h"
#include "ResultHandle.h"
#include "system/lock/Event.h"
#include "system/lock/Mutex.h"

namespace Vestrane {
namespace Thread {
struct ThreadRecord;
}
} // namespace Vestrane

namespace Corvana {

class AgentInterface;

class Engine {
public:
    // What a tracker polls (see pollTypeOf).
    enum TrackerKind : int {
        InstallProgress = 0,
        AgentStatus = 1,
        UpdateProgress = 2,
        Uninstall = 3,
        CancelInstall = 4,
        CancelUpdate = 5,
        LauncherUpdate = 6,
    };

    // A tracker that polls this many times in a row without getting a result
    // reports code 7 (30 s at one poll every 500 ms); Uninstall trackers poll
    // a command that never has one and are exempt.
    static constexpr int k_MaxPollsWithoutResult = 60;
    static constexpr int k_PollIntervalMs = 500;

    // The launcher's engine: over the real agent client, which looks for the
    // agent (and starts it) at the first command, on that command's thread;
    // trackers poll every `pollIntervalMs`.
    explicit Engine(int pollIntervalMs = k_PollIntervalMs);
    // Over `agent`, which the engine owns from here on; trackers poll every
    // `pollIntervalMs`.
    explicit Engine(std::unique_ptr<AgentInterface> agent, int pollIntervalMs = k_PollIntervalMs);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Stops the engine for good: no command is tried again and no agent is
    // started from here on (a try under way ends by itself), and every
    // tracker ends after its current poll. The backend calls it before it
    // waits for its command thread; the destructor calls it too.
    void stop();

    // The command thread's entry: AgentStatus starts a tracker, WaitForQueue
    // posts the barrier, anything else is executed.
    void dispatch(Command& command);

    // Runs one command with retries and tracker bookkeeping; true when a
    // result of a successful run was queued.
    bool execute(Command& command);

    void startTracker(int commandType, const std::string& uid, int kind);
    void retargetTracker(const Command& command, int kind);
    void finishTracker(const Command& command);
    // Cancel (23) becomes CancelInstall (24) or CancelUpdate (25) by the
    // uid's tracker, or type 0 (nothing sent) for any other tracker kind.
    void translateCancel(Command& command);
    // Queues the barrier's result (after every earlier command's) and sets
    // the result event.
    void postWaitForQueueResult(const Command& command);

    // The command type a tracker of `kind` polls (0 for an unknown kind).
    static int pollTypeOf(int kind);

    LockedQueue<ResultHandle>& results() { return m_results; }
    Vestrane::Lock::Event& resultEvent() { return m_resultEvent; }
    bool running() const { return m_running.load(); }

    // The kind of the uid's tracker, or -1 when it has none (tests, diagnostics).
    int trackerKindOf(const std::string& uid);
    // Trackers started whose threads have not yet left their loop (counted
    // from before the thread exists).
    int trackerCount() const { return m_trackerCount.load(); }

    // Marks a command that must not bring up an agent that is not running:
    // an unreachable agent then means there is nothing to do.
    static const char k_NoAgentStartParam[];   // "agentStart" = "never"
    static bool mayStartAgent(const Command& command);

private:
    struct Tracker;

    // A tracker to start once the command's result is queued (kind -1: none).
    struct TrackerStart {
        int commandType = 0;
        std::string uid;
        int kind = -1;
    };

    bool run(Command& command, Tracker* tracker);
    TrackerStart bookkeeping(const Command& command, const ResultHandle& handle);
    void queueResult(ResultHandle& handle, bool setEvent);
    void queueError(Command& command, int code, const std::string& message);
    Tracker* startTrackerLocked(int commandType, const std::string& uid, int kind, bool noAgentStart);
    void reapFinishedTrackersLocked(std::vector<Tracker*>& finished);
    // Joins and frees trackers taken off the list (outside trackerLock).
    static void joinTrackers(std::vector<Tracker*>& trackers);
    static int trackerMain(void* argument);
    void trackerLoop(Tracker* tracker);
    bool sleepBetweenPolls();

    std::unique_ptr<AgentInterface> m_agent;
    LockedQueue<ResultHandle> m_results;
    Vestrane::Lock::Event m_resultEvent;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_trackerCount{0};
    const int m_pollIntervalMs;
    std::map<std::string, Tracker*> m_trackers;   // at most one per uid
    std::vector<Tracker*> m_allTrackers;          // every tracker whose thread is not yet joined
    Vestrane::Lock::Mutex m_trackerLock;

    // Wakes sleeping trackers when the engine stops.
    std::mutex m_sleepMutex;
    std::condition_variable m_sleepWake;
};

// Whether a command of this type answers with a result (EnsureAgent,
// StopAgent, UninstallProgress and an untranslated Cancel do not).
bool commandHasResult(int type);

} // namespace Corvana
