#pragma once
// The stand-in agent "Agent.exe" for one test: laid out under a temporary
// common application data folder as "Ornhall/Agent/Agent.exe" (a copy of the
// built program) with "Agent.dat" holding a free port and "Agent.scenario",
// started directly or found running after the code under test started it,
// and always ended by its pid.

#include <string>
#include <vector>

#include <sys/types.h>

namespace Vestrane {
namespace Test {

struct AgentRequestRecord {
    std::string method;
    std::string path;     // raw, as sent
    std::string status;   // of the answer: "200", or "hang", "drop", "200 cut"
    std::string headers;  // "Name: value\n" per header
    std::string body;

    // The header's value; "" when absent (names compared in any letter case).
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// A connection of our own to the agent on 127.0.0.1, for clients that
// behave as the launcher never does: it sends what it is told, when it is
// told, and reads what comes back, each wait bounded.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_fd >= 0; }
    // Sends all of `text` within 10 s, unless an answer comes first: false
    // then, or when it cannot be sent.
    bool send(const std::string& text);
    // What comes within `ms`, until `enough` says so of it or the agent
    // closes the connection (`ended` then tells).
    std::string receive(int ms, bool* ended, bool (*enough)(const std::string&));
    // Until the agent closes the connection.
    std::string receiveAll(int ms, bool* ended);
    // One whole answer, by its Content-Length.
    std::string receiveAnswer(int ms);

private:
    int m_fd = -1;
};

class StandInAgent {
public:
    // `folder` is the common application data folder; `scenario` the text of
    // Agent.scenario (an idle exit is added so that a crashed test leaves no
    // agent behind for long, and stages that advance by polls, 3 each,
    // unless the scenario sets its own pace).
    StandInAgent(const std::string& folder, const std::string& scenario = std::string());
    ~StandInAgent();
    StandInAgent(const StandInAgent&) = delete;
    StandInAgent& operator=(const StandInAgent&) = delete;

    // The built program.
    static std::string Program();

    const std::string& Directory() const { return m_directory; }
    std::string Executable() const { return m_directory + "/Agent.exe"; }
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const;

    // Rewrites the scenario (the agent reads it again on its next request).
    void SetScenario(const std::string& scenario);

    // Starts the program with these arguments (one per line) and, unless
    // `waitListening` is false, waits until it answers. False when it does
    // not start or answer within 20 s.
    bool Start(const std::string& arguments = "--locale=enUS", bool waitListening = true);
    // True once GET /agent answers 200.
    bool WaitListening(int timeoutMs = 20000);

    // The pid the program wrote at its start (0 when none yet).
    int Pid() const;
    // Waits until the program wrote its pid (it was started by someone else).
    bool WaitStarted(int timeoutMs = 20000);
    // Whether that process still runs.
    bool Alive() const;
    // The arguments it was started with, one per line.
    std::string Arguments() const;

    std::vector<AgentRequestRecord> Requests() const;
    // The requests as "METHOD path", in order.
    std::vector<std::string> RequestLines() const;
    void ClearRequests();

    // Ends the program by its pid (SIGTERM, then SIGKILL after 10 s) and
    // waits until it has gone.
    void Stop();

private:
    std::string m_directory;
    std::string m_scenarioHeader;
    int m_port = 0;
    pid_t m_child = 0;  // when started here
};

} // namespace Test
} // namespace Vestrane
