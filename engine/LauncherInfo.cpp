#include "LauncherInfo.h"

#include <mutex>

namespace Corvana {

namespace {
std::mutex g_launcherInfoMutex;
LauncherInfo* g_launcherInfo = nullptr;
} // namespace

LauncherInfo* LauncherInfo::instance() {
    // Made under a lock: the first use may come from any thread.
    std::lock_guard<std::mutex> lock(g_launcherInfoMutex);
    if (g_launcherInfo == nullptr)
        g_launcherInfo = new LauncherInfo();
    return g_launcherInfo;
}

void LauncherInfo::destroyInstance() {
    std::lock_guard<std::mutex> lock(g_launcherInfoMutex);
    delete g_launcherInfo;
    g_launcherInfo = nullptr;
}

} // namespace Corvana
