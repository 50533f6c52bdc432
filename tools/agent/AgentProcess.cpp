// Telling the stand-in agent's process apart from any other.

#include "AgentProcess.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace StandIn {

namespace {

std::string ReadProcFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

bool IsStandInAgent(int pid, const std::string& executable) {
    if (pid <= 0)
        return false;
    const std::string process = "/proc/" + std::to_string(pid);
    std::string stat = ReadProcFile(process + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X')
        return false;
    char link[PATH_MAX + 1];
    ssize_t length = readlink((process + "/exe").c_str(), link, PATH_MAX);
    if (length <= 0)
        return false;
    std::string running(link, static_cast<size_t>(length));
    // The kernel's mark of a program file removed or replaced while it ran.
    static const char k_Deleted[] = " (deleted)";
    const size_t mark = sizeof k_Deleted - 1;
    if (running.size() > mark && running.compare(running.size() - mark, mark, k_Deleted) == 0)
        running.resize(running.size() - mark);
    std::string expected = ResolvedPath(executable);
    if (expected.empty() || running != expected)
        return false;
    // The games are the same program, started with their uid first.
    std::string arguments = ReadProcFile(process + "/cmdline");
    size_t first = arguments.find('\0');
    return first == std::string::npos || arguments.compare(first + 1, 16, "--stand-in-game=") != 0;
}

int RunningAgentPid(const std::string& executable) {
    size_t slash = executable.rfind('/');
    size_t dot = executable.rfind('.');
    std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? executable.substr(0, dot)
                           : executable;
    std::string text = ReadProcFile(base + ".pid");
    if (text.empty() || text.find_first_not_of("0123456789\n") != std::string::npos)
        return 0;
    int pid = atoi(text.c_str());
    return IsStandInAgent(pid, executable) ? pid : 0;
}

} // namespace StandIn
