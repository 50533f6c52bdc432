#include "LauncherInfo.h"

namespace Corvana {

namespace {
LauncherInfo* g_launcherInfo = nullptr;
} // namespace

LauncherInfo* LauncherInfo::instance() {
    if (g_launcherInfo == nullptr)
        g_launcherInfo = new LauncherInfo();
    return g_launcherInfo;
}

void LauncherInfo::destroyInstance() {
    delete g_launcherInfo;
    g_launcherInfo = nullptr;
}

} // namespace Corvana
