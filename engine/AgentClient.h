#pragma once
// Corvana::AgentClient: the engine's client of the local agent. It turns one
// engine Command into the requests of the local agent protocol and leaves at
// most one result in the caller's handle.
//
// Construction sets up libcurl for the process (for the life of the client),
// makes sure the agent runs (starting it when none answers: up to about 30 s)
// and fetches the agent's authorization token, which every later request
// carries. execute() is called from several threads at once; the token is
// the only state they share, copied and replaced under its own lock.
//
// An answer of 401 or 403 (a token the agent no longer issues, as after its
// restart) fetches the token again and, when the agent issues another, tries
// the request once more; a refusal that stays is an HTTP error (code 5) and
// is never read as data (only a launch reads its refusal's error number).
//
// Failures are Corvana::EngineException: transport failures by libcurl
// result (code 4 could not connect, 3 time-out, 1 other), an HTTP status an
// operation does not accept (1, or 5 for Uninstall and SetOptions), a reply
// the reader cannot use (6), a missing result or parameter and a game code
// with characters other than letters, digits, '_' and '-' (7).

#include "AsyncStatusCheck.h"
#include "Command.h"
#include "CorvanaCommon.h"
#include "ResultHandle.h"

#include <string>

namespace Corvana {

class AgentInterface {
public:
    virtual ~AgentInterface();
    // True when this call placed a result in `handle`.
    virtual bool execute(const Command& command, ResultHandle& handle) = 0;
};

struct AgentClientSettings {
    // The default agent executable (where its debug file is looked for).
    std::string agentExecutablePath = CorvanaCommon::agentExecutablePath();
    // Passed to a started agent as "--locale=<locale>".
    std::string locale = "enUS";
    // The launcher log ("[AgentClient] Performing operation %d"); empty: none.
    std::string launcherLogPath = CorvanaCommon::logFilePath();
    // The process id sent as "monitor_pid".
    int monitorPid = 0;  // 0: this process's id
    Agent::StatusCheckSources statusCheckSources = Agent::defaultStatusCheckSources();
    Agent::StatusCheckLimits statusCheckLimits;
    // True: construction makes sure the agent runs and fetches the token.
    // False: construction returns at once, and the first command that may
    // start an agent does that first, on its own thread; when no agent
    // answers within the status check's budget that command fails with
    // code 3 instead of waiting for its requests' own time-outs.
    bool connectAtConstruction = true;
};

class AgentClientPrivate;

class AgentClient : public AgentInterface {
public:
    explicit AgentClient(const AgentClientSettings& settings = AgentClientSettings());
    ~AgentClient() override;
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;

    bool execute(const Command& command, ResultHandle& handle) override;
    // ensureRunning, then refreshAuthorization.
    virtual bool connect();
    virtual void stopAgent(const Command& command);
    // GET agent; a non-empty authorization replaces the token. Never throws.
    virtual bool refreshAuthorization();

    // The token now in use, and the agent's port.
    std::string token() const;
    int port() const;

private:
    AgentClientPrivate* d;
};

// Letters, digits, '_' and '-' only: what may go into a path as it stands.
bool isPlainUid(const std::string& uid);

} // namespace Corvana
