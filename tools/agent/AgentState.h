#pragma once
// The stand-in agent's answers: what it knows of games, installs, updates,
// sessions and options, and the answer to every request of the local agent
// protocol. No sockets here; the server in Agent.cpp feeds requests in and
// carries out the delays and faults an answer asks for.

#include "Scenario.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace StandIn {

struct AgentRequest {
    std::string method;
    std::string rawPath;        // as sent, "//install/ag" included
    std::string authorization;  // empty when the header is absent
    std::string body;
};

struct AgentAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0;
    Fault fault = Fault::none;
    int hangMs = -1;
    bool exitAfter = false;     // DELETE /agent: stop once answered
};

class AgentState {
public:
    // `port` names the version-query route in "patch_url"; `pid` is reported.
    AgentState(int port, int pid, const std::string& defaultToken);

    // A new scenario: settings, games and sequences start over.
    void setScenario(const Scenario& scenario);
    Scenario scenario() const;

    AgentAnswer handle(const AgentRequest& request);

    std::string token() const;

private:
    struct Progress {
        int polls = 0;        // answered GETs
        bool finished = false;
    };

    AgentAnswer route(const AgentRequest& request, const std::string& path);
    AgentAnswer statusAnswer() const;
    AgentAnswer progressAnswer(const std::string& uid, bool update);
    AgentAnswer launcherUpdateAnswer();
    AgentAnswer connectionAnswer() const;
    AgentAnswer installPost(const std::string& body);
    AgentAnswer deleteProgress(std::map<std::string, Progress>& table, const std::string& uid, bool update);
    std::string progressObject(int state, int progress, bool playable) const;
    void noteUid(const std::string& uid);

    mutable std::mutex m_mutex;
    int m_port;
    int m_pid;
    std::string m_defaultToken;
    Scenario m_scenario;
    std::map<std::string, size_t> m_cursor;  // next scripted answer per "METHOD PATH"
    std::map<std::string, GameSetting> m_games;
    std::set<std::string> m_sessions;
    std::map<std::string, Progress> m_installs;
    std::map<std::string, Progress> m_updates;
    bool m_launcherUpdateStarted = false;
    int m_launcherPolls = 0;
    std::map<std::string, bool> m_options;
    std::set<std::string> m_uids;
};

// The text of a JSON string (quotes included) with the usual escapes.
std::string JsonString(const std::string& text);

// The value of a string member named `key` in a request body (either
// spacing), or "" when there is none.
std::string BodyString(const std::string& body, const std::string& key);

} // namespace StandIn
