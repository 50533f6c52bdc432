#pragma once
// Helpers shared by the thread module's tests.

#include <cstdint>
#include <fstream>
#include <string>

namespace ThreadTest {

// The system's name of a thread of this process.
inline std::string OsThreadName(uint32_t threadId) {
    std::ifstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace ThreadTest
