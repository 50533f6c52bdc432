#include "FlowTestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CorvanaCommon.h"
#include "Game.h"
#include "support/TemporaryFolder.h"
#include "system/file/File.h"
#include "system/log/Log.h"

namespace FlowTest {

namespace {

Vestrane::Test::TemporaryFolder& Folder() {
    static Vestrane::Test::TemporaryFolder folder("flowtest");
    return folder;
}

const char* BoolText(bool value) {
    return value ? "true" : "false";
}

} // namespace

void SetUpLogs() {
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::string& root = Folder().path();
    Vestrane::File::CreateDirectory((root + "/Logs").c_str(), true);
    Vestrane::File::SetWorkingDirectory(root.c_str());
    static const std::string directory = root + "/";
    Vestrane::Log::SetClassOption(4, Vestrane::Log::k_OptionDirectory, directory.c_str());
    Vestrane::Log::SetClassOption(4, Vestrane::Log::k_OptionNoTimestamp, true);
    Vestrane::Log::SetClassOption(2, Vestrane::Log::k_OptionDirectory, directory.c_str());
    Vestrane::Log::SetClassOption(2, Vestrane::Log::k_OptionNoTimestamp, true);
    CorvanaCommon::logFilePath();
}

std::string LauncherLogPath() {
    SetUpLogs();
    return CorvanaCommon::logFilePath();
}

std::string EngineLogPath() {
    SetUpLogs();
    return Folder().path() + "/Logs/engine.log";
}

std::vector<std::string> LogLines(const std::string& path, const std::string& prefix) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')   // the log's session header
            continue;
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
    }
    return lines;
}

void ClearLog(const std::string& path) {
    if (truncate(path.c_str(), 0) != 0) {
        // Not written yet: nothing to clear.
    }
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> FakeBackend::Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void FakeBackend::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

void FakeBackend::PushResult(ResultHandle& handle) {
    m_results.push(std::move(handle));
    m_event.Set();
}

bool FakeBackend::Record(const std::string& call) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    if (onCall)
        onCall(call);
    return true;
}

using Corvana::Game;

bool FakeBackend::requestLauncherInfo(const Game& g) { return Record("requestLauncherInfo(" + g.gameCode + ")"); }
bool FakeBackend::checkInstalled(const Game& g) { return Record("checkInstalled(" + g.gameCode + ")"); }
bool FakeBackend::configureAgent(const Game& g) {
    return Record("configureAgent(" + g.gameCode + ", " + g.gamePath + ")");
}
bool FakeBackend::submitInstallTicket(const Game& g, const Corvana::InstallTicketMap&) {
    return Record("submitInstallTicket(" + g.gameCode + ")");
}
bool FakeBackend::requestInstallSetup(const Game& g) { return Record("requestInstallSetup(" + g.gameCode + ")"); }
bool FakeBackend::submitInstallLanguages(const Game& g, const Corvana::LanguageList&) {
    return Record("submitInstallLanguages(" + g.gameCode + ")");
}
bool FakeBackend::updateInstallFolder(const Game& g, const std::string& folder, bool replace) {
    return Record("updateInstallFolder(" + g.gameCode + ", " + folder + ", " + BoolText(replace) + ")");
}
bool FakeBackend::submitScrivelPath(const Game& g) { return Record("submitScrivelPath(" + g.gameCode + ")"); }
bool FakeBackend::startUpdate(const Game& g) { return Record("startUpdate(" + g.gameCode + ")"); }
bool FakeBackend::launchGame(const Game& g) { return Record("launchGame(" + g.gameCode + ")"); }
bool FakeBackend::resolveConflict(const Game& g, const std::string& uri, int type) {
    return Record("resolveConflict(" + g.gameCode + ", " + uri + ", " + std::to_string(type) + ")");
}
bool FakeBackend::cancel(const Game& g, Corvana::AgentStart start) {
    return Record("cancel(" + g.gameCode + (start == Corvana::AgentStart::Never ? ", never" : "") + ")");
}
bool FakeBackend::cancelLauncherUpdate(Corvana::AgentStart start) {
    return Record(std::string("cancelLauncherUpdate(") + (start == Corvana::AgentStart::Never ? "never" : "") +
                  ")");
}
bool FakeBackend::resetGamePreferences(const Game& g) { return Record("resetGamePreferences(" + g.gameCode + ")"); }
bool FakeBackend::requestConnectionInfo(const Game& g) {
    return Record("requestConnectionInfo(" + g.gameCode + ")");
}
bool FakeBackend::requestDownloaderPreferences() { return Record("requestDownloaderPreferences()"); }
bool FakeBackend::setDownloaderPreferences(bool a, bool b, bool c, bool d) {
    return Record(std::string("setDownloaderPreferences(") + BoolText(a) + ", " + BoolText(b) + ", " +
                  BoolText(c) + ", " + BoolText(d) + ")");
}
bool FakeBackend::checkAgent() { return Record("checkAgent()"); }
bool FakeBackend::checkLauncherUpdate() { return Record("checkLauncherUpdate()"); }
bool FakeBackend::requestInstallBlobURL(const std::string& q, const std::string& p) {
    return Record("requestInstallBlobURL(" + q + ", " + p + ")");
}
bool FakeBackend::uninstall(const Game& g) { return Record("uninstall(" + g.gameCode + ")"); }
bool FakeBackend::stopAgent(const Game& g) { return Record("stopAgent(" + g.gameCode + ")"); }
bool FakeBackend::ensureAgentRunning() { return Record("ensureAgentRunning()"); }

bool FakeBackend::waitForResult(ResultHandle* handle, int milliseconds) {
    m_event.TimedWait(milliseconds > 0 ? static_cast<uint32_t>(milliseconds) : 0);
    return m_results.tryPop(*handle);
}

void FakeBackend::wakeResultWait() {
    m_event.Set();
}

void FakeBackend::waitForQueue() {
    Record("waitForQueue()");
}

} // namespace FlowTest
