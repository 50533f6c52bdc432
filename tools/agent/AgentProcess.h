#pragma once
// Whether a pid is the stand-in agent: the one check made before a pid read
// from the agent's pid file is signalled (by the tests and their scripts,
// through "Agent.exe --running-pid"). A pid file outlives an agent that was
// killed, and its pid may be taken by any program since.

#include <string>

namespace StandIn {

// `pid` is a live process (not a zombie) of the program file `executable`
// (the same path once links are resolved; a file replaced while the program
// ran counts as the same), and not one of the agent's stand-in games.
bool IsStandInAgent(int pid, const std::string& executable);

// The pid that the pid file beside `executable` names, when that process is
// the stand-in agent of that executable; 0 otherwise (no pid file, a stale
// one, a pid now taken by another program).
int RunningAgentPid(const std::string& executable);

} // namespace StandIn
