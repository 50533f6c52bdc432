#pragma once
// The stand-in agent's scenario: a text file beside the program
// ("Agent.scenario"), one setting per line, '#' starting a comment line.
//
//   token T1                     the authorization it issues (default: random)
//   require_token true|false     answer 403 to a wrong token (default true; GET /agent never needs one)
//   listen_delay_ms 1500         start listening only after this long
//   listen never                 never listen
//   idle_exit_ms 120000          exit after this long without a request (0: never)
//   stage_ms 3000                each stage of an install or update lasts this
//                                long: an install is checked, downloaded, playable,
//                                then optimal, and done (the default pace)
//   poll_steps 3                 stages advance by polls instead: a running stage
//                                lasts this many polls (the last of stage_ms and
//                                poll_steps decides; tests use poll_steps)
//   game_ms 15000                a launched stand-in game runs this long (0: until
//                                its process is ended or the agent stops)
//   request_log_bytes 1048576    the request log is started anew beyond this size
//   version 1.0.0                the version text of the status answer
//   game ag [installed] [version=12345] [dir=/games/AG]
//   session ag                   a game session of ag runs
//   backfill ag                  a background download of ag runs
//   launcher_update [critical] [applied]   a launcher update is offered
//   answer METHOD PATH STATUS|normal [delay=MS] [hang[=MS]] [drop] [cut] [| BODY]
//
// "answer" lines for one METHOD and raw PATH form a sequence: each request
// takes the next one; when they are used up the normal answer comes back.
// "normal" keeps the normal answer but applies the delay or fault. In BODY,
// \n, \r, \t and \\ stand for a line feed, a carriage return, a tab and a
// backslash. A changed file is read again, its sequences from the start.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace StandIn {

enum class Fault { none, hang, drop, cut };

struct ScriptedAnswer {
    bool normal = false;   // the normal answer, with this delay or fault
    int status = 200;
    int delayMs = 0;
    Fault fault = Fault::none;
    int hangMs = -1;       // -1: until the agent stops
    bool hasBody = false;
    std::string body;
};

struct GameSetting {
    bool installed = false;
    long long version = 12345;
    std::string dir;
};

struct Scenario {
    std::string token;
    bool requireToken = true;
    int listenDelayMs = 0;
    bool listenNever = false;
    int idleExitMs = 0;
    int pollSteps = 3;
    bool pollPaced = false;   // stages advance by polls, not by time
    int stageMs = 3000;
    int gameMs = 15000;
    long long requestLogBytes = 1024 * 1024;
    std::string version = "1.0.0";
    std::map<std::string, GameSetting> games;
    std::set<std::string> sessions;
    std::set<std::string> backfills;
    bool launcherUpdate = false;
    bool launcherCritical = false;
    bool launcherApplied = false;
    // "METHOD PATH" -> the answers in order.
    std::map<std::string, std::vector<ScriptedAnswer>> answers;
};

// False with a message naming the line for a line it does not understand.
bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error);

// \n \r \t \\ in scenario bodies.
std::string DecodeEscapes(const std::string& text);

} // namespace StandIn
