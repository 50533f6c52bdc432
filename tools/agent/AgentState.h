#pragma once
// The stand-in agent's answers: what it knows of games, installs, updates,
// sessions and options, and the answer to every request of the local agent
// protocol. No sockets here; the server in Agent.cpp feeds requests in and
// carries out the delays and faults an answer asks for.

#include "Scenario.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace StandIn {

// The stand-in games a launch starts: processes in the agent, a record of
// calls in tests. Called with the state's lock held: calls nothing back.
class GameProcesses {
public:
    virtual ~GameProcesses() = default;
    // Starts the game of `uid` to run `ms` (0: until it is ended); its pid,
    // or 0 when it could not be started.
    virtual int start(const std::string& uid, int ms) = 0;
    // Asks that game to end; it is gone once gameEnded is called with it.
    virtual void end(int pid) = 0;
};

// Milliseconds from an arbitrary start.
using MillisecondClock = std::function<long long()>;

// The longest request body the agent reads.
const unsigned long long k_LargestBodyBytes = 1024 * 1024;

// A uid is a product code: 1 to 64 letters, digits, '_' and '-'. A request
// naming another is refused with 400.
const size_t k_LongestProductCode = 64;
bool IsProductCode(const std::string& uid);

// The games the agent knows of at most: those it keeps (installed, or with
// an install, update or session, or named by the scenario) stay; to make
// room for another the one used longest ago of the rest is forgotten, and
// when none can be, a request for a new game is refused with 503.
const size_t k_MostKnownGames = 64;

// The longest folder the agent takes for a game.
const size_t k_LongestFolder = 4096;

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
    // Stages that advance by time read `clock` (the steady clock when empty).
    AgentState(int port, int pid, const std::string& defaultToken, MillisecondClock clock = MillisecondClock());

    // Without game processes a launch records a session that lasts until
    // its DELETE.
    void setGameProcesses(GameProcesses* games);
    // The game with this pid has ended: its session ends with it, and it
    // no longer counts among the games that run.
    void gameEnded(int pid);
    // The sessions that have a game running: uid and pid.
    std::vector<std::pair<std::string, int>> games() const;

    // A new scenario: settings and sequences start over; the games and
    // sessions it names are set over what the agent knew of them.
    void setScenario(const Scenario& scenario);
    Scenario scenario() const;

    // What a real agent keeps between its runs (the games with their install
    // state, version and folder, and the options), as the text of the state
    // file: a JSON object.
    std::string savedState() const;
    // Takes what a state file holds. False, with the reason, for a text that
    // is not such an object or holds a value of the wrong kind; the state is
    // then left as it was. Games the agent does not keep (not named by a
    // product code, with too long a folder, beyond the most it knows of) are
    // left out, and said in `leftOut`.
    bool restoreState(const std::string& text, std::string* error, std::string* leftOut = nullptr);

    AgentAnswer handle(const AgentRequest& request);

    // The answer due from the request's headers alone, before any of its
    // body is read (`request.body` is not looked at): the 403 that handle
    // would give for a wrong token (unless a scripted answer for the request
    // is next, which handle takes), or 413 for a body longer than
    // k_LargestBodyBytes. Status 0: the body may be read.
    AgentAnswer answerBeforeBody(const AgentRequest& request, unsigned long long bodyLength) const;

    std::string token() const;

private:
    struct Progress {
        int polls = 0;        // answered GETs
        bool finished = false;
        long long startMs = 0;
    };

    bool refusesToken(const AgentRequest& request, const std::string& path) const;
    // The answer next in the scenario's sequence for "METHOD PATH", or null.
    const ScriptedAnswer* nextScripted(const std::string& key) const;
    AgentAnswer route(const AgentRequest& request, const std::string& path);
    AgentAnswer statusAnswer() const;
    AgentAnswer progressAnswer(const std::string& uid, bool update);
    AgentAnswer launcherUpdateAnswer();
    AgentAnswer connectionAnswer() const;
    AgentAnswer installPost(const std::string& body);
    // Whether an install has come far enough to be played.
    bool reachedPlayable(const Progress& progress) const;
    AgentAnswer deleteProgress(std::map<std::string, Progress>& table, const std::string& uid, bool update);
    std::string progressObject(int state, int progress, bool playable) const;
    std::string stagedProgressObject(int state, double progress, bool playable) const;
    AgentAnswer launch(const std::string& body);
    Progress newProgress() const;
    // Knows of `uid` (a product code) from now on; false when there is no
    // room for another game.
    bool noteUid(const std::string& uid);
    bool forgetAGame();

    mutable std::mutex m_mutex;
    int m_port;
    int m_pid;
    std::string m_defaultToken;
    Scenario m_scenario;
    std::map<std::string, size_t> m_cursor;  // next scripted answer per "METHOD PATH"
    std::map<std::string, GameSetting> m_games;
    MillisecondClock m_clock;
    GameProcesses* m_gameProcesses = nullptr;
    std::map<std::string, int> m_sessions;   // uid -> its game's pid (0: none)
    std::set<int> m_ending;                   // games asked to end whose sessions are gone
    std::map<std::string, Progress> m_installs;
    std::map<std::string, Progress> m_updates;
    bool m_launcherUpdateStarted = false;
    int m_launcherPolls = 0;
    std::map<std::string, bool> m_options;
    std::map<std::string, unsigned long long> m_known;  // every game known of -> when last used
    unsigned long long m_tick = 0;
};

// The text of a JSON string (quotes included) with the usual escapes.
std::string JsonString(const std::string& text);

} // namespace StandIn
