// The launcher's first screen against a bare window, in the same run: the
// installed program ("Ornhall/Client/Vestrane Launcher.exe" of a temporary
// common data folder, beside the stand-in agent, which knows the game as
// not installed, so the first screen is the install welcome) under the offscreen
// platform, timed from its start until its log says "[UIController] Opening
// Screen", and a bare Qt Widgets program showing one window with a web view
// holding an empty page, timed until it says it is shown; beside them the
// same bare window with a view that never gets a page (the web engine left
// unset), for scale. They take turns (the launcher goes first in odd rounds,
// last in even ones); each figure is the median of the rounds
// ($VESTRANE_STARTUP_ROUNDS, 7 by default), after one start of each that is
// not counted (it fills the page cache). Peak memory is each program's
// largest resident set up to that point.
//
// Counters: ours_s and bare_s (median seconds to the first screen),
// time_ratio (ours_s / bare_s; the goal is 2 or less), throughput_ratio
// (bare_s / ours_s, starts per second, ours over the peer's), ours_MiB and
// bare_MiB (median peak resident set), bare_no_page_s and bare_no_page_MiB.
// Every round is written to stderr.
//
// $VESTRANE_STARTUP_LAUNCHER names another launcher program to lay out
// instead of the one built here (an earlier build, for a before and after).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "StandInAgent.h"
#include "support/FileText.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

extern char** environ;

namespace {

const char kLauncherMarker[] = "[UIController] Opening Screen";
const char kBareMarker[] = "shown\n";
constexpr int kTimeoutMs = 120000;

struct Start {
    double seconds = -1;  // < 0: the marker never came
    double peakMiB = 0;
};

bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    out << in.rdbuf();
    out.close();
    return out.good() && chmod(to.c_str(), mode) == 0;
}

off_t sizeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// Ends the program by its pid and collects it; its peak resident set.
double endProgram(pid_t pid) {
    kill(pid, SIGTERM);
    rusage usage = {};
    int status = 0;
    for (int waited = 0; waited < 10000; waited += 5) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            return static_cast<double>(usage.ru_maxrss) / 1024.0;
        if (done < 0)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

class Installation {
public:
    Installation() {
        const std::string client = m_data / "Ornhall/Client";
        mkdir((m_data / "Ornhall").c_str(), 0700);
        mkdir(client.c_str(), 0700);
        mkdir((client + "/Logs").c_str(), 0700);
        mkdir((m_data / "runtime").c_str(), 0700);
        m_launcher = client + "/Vestrane Launcher.exe";
        m_log = client + "/Logs/Vestrane Launcher.log";
        m_shown = m_data / "bare.shown";
        const char* other = std::getenv("VESTRANE_STARTUP_LAUNCHER");
        m_ready = copyFile(other != nullptr && *other != '\0' ? other : LAUNCHER_PROGRAM, m_launcher, 0755) &&
                  copyFile(CORVANA_EXTERNAL_RESOURCES, client + "/external_resources.rcc", 0644);
        m_agent.reset(new Vestrane::Test::StandInAgent(m_data.path(), "game Ashgrave_enUS\n"));
        m_ready = m_ready && m_agent->Start();

        const std::string host = "127.0.0.1:" + std::to_string(m_web.Port());
        const std::vector<std::pair<std::string, std::string>> set = {
            {"QT_QPA_PLATFORM", "offscreen"},
            {"VESTRANE_COMMON_APPDATA", m_data.path()},
            {"XDG_CONFIG_HOME", m_data / "config"},
            {"XDG_RUNTIME_DIR", m_data / "runtime"},
            {"VESTRANE_PRODUCT_HOST", host},
            {"VESTRANE_VERSION_HOST", host},
            {"VESTRANE_SUPPORT_HOST", host},
            {"no_proxy", "127.0.0.1"},
            {"NO_PROXY", "127.0.0.1"},
            {"LC_ALL", "C.UTF-8"},
            // Sanitizer builds: no leak report when a program is ended.
            {"ASAN_OPTIONS", "detect_leaks=0"},
        };
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            bool replaced = false;
            for (const auto& pair : set)
                replaced = replaced || text.compare(0, pair.first.size() + 1, pair.first + "=") == 0;
            if (!replaced)
                m_environment.push_back(text);
        }
        for (const auto& pair : set)
            m_environment.push_back(pair.first + "=" + pair.second);
    }

    ~Installation() {
        if (m_agent)
            m_agent->Stop();
    }

    bool ready() const { return m_ready; }

    Start launcher() { return run({m_launcher, "--game=Ashgrave_enUS"}, m_log, kLauncherMarker); }
    Start bare() { return run({BARE_WINDOW_PROGRAM, m_shown}, m_shown, kBareMarker); }
    Start bareNoPage() { return run({BARE_WINDOW_PROGRAM, m_shown, "--no-page"}, m_shown, kBareMarker); }

private:
    // Starts the program and waits until `file` gains `marker` past what it
    // held before the start.
    Start run(std::vector<std::string> arguments, const std::string& file, const char* marker) {
        Start start;
        const off_t before = sizeOf(file);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : m_environment)
            envp.push_back(&entry[0]);
        envp.push_back(nullptr);

        const auto began = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            return start;
        off_t seen = before;
        while (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(kTimeoutMs)) {
            const off_t size = sizeOf(file);
            if (size != seen) {
                seen = size;
                const std::string text = Vestrane::Test::ReadFile(file);
                if (text.size() > static_cast<size_t>(before) &&
                    text.find(marker, static_cast<size_t>(before)) != std::string::npos) {
                    start.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                    break;
                }
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return start;  // ended before it showed anything
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        start.peakMiB = endProgram(pid);
        return start;
    }

    Vestrane::Test::TemporaryFolder m_data{"startupbench"};
    Vestrane::Test::LoopbackHttpServer m_web;
    std::unique_ptr<Vestrane::Test::StandInAgent> m_agent;
    std::vector<std::string> m_environment;
    std::string m_launcher;
    std::string m_log;
    std::string m_shown;
    bool m_ready = false;
};

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int rounds() {
    const char* text = std::getenv("VESTRANE_STARTUP_ROUNDS");
    const int count = text != nullptr ? std::atoi(text) : 7;
    return count > 0 ? count : 7;
}

void BM_FirstScreenAgainstBareWindow(benchmark::State& state) {
    Installation installation;
    if (!installation.ready()) {
        state.SkipWithError("the launcher, its resources or the stand-in agent could not be laid out");
        return;
    }
    for (auto _ : state) {
        // Not counted: the first start of each reads its libraries from disk.
        if (installation.launcher().seconds < 0 || installation.bare().seconds < 0 ||
            installation.bareNoPage().seconds < 0) {
            state.SkipWithError("a program did not show its window");
            return;
        }
        std::vector<double> ours, bare, empty, oursMiB, bareMiB, emptyMiB;
        const int count = rounds();
        for (int round = 0; round < count; ++round) {
            Start a, b, c;
            if (round % 2 == 0) {
                a = installation.launcher();
                b = installation.bare();
                c = installation.bareNoPage();
            } else {
                c = installation.bareNoPage();
                b = installation.bare();
                a = installation.launcher();
            }
            if (a.seconds < 0 || b.seconds < 0 || c.seconds < 0) {
                state.SkipWithError("a program did not show its window");
                return;
            }
            std::fprintf(stderr,
                         "round %d: launcher %.3f s %.1f MiB, bare window %.3f s %.1f MiB (ratio %.2f),"
                         " without a page %.3f s %.1f MiB\n",
                         round + 1, a.seconds, a.peakMiB, b.seconds, b.peakMiB, a.seconds / b.seconds, c.seconds,
                         c.peakMiB);
            ours.push_back(a.seconds);
            bare.push_back(b.seconds);
            empty.push_back(c.seconds);
            oursMiB.push_back(a.peakMiB);
            bareMiB.push_back(b.peakMiB);
            emptyMiB.push_back(c.peakMiB);
        }
        const double oursSeconds = median(ours), bareSeconds = median(bare);
        state.SetIterationTime(oursSeconds);
        state.counters["ours_s"] = oursSeconds;
        state.counters["bare_s"] = bareSeconds;
        state.counters["time_ratio"] = oursSeconds / bareSeconds;
        state.counters["throughput_ratio"] = bareSeconds / oursSeconds;
        state.counters["ours_MiB"] = median(oursMiB);
        state.counters["bare_MiB"] = median(bareMiB);
        state.counters["bare_no_page_s"] = median(empty);
        state.counters["bare_no_page_MiB"] = median(emptyMiB);
    }
}
BENCHMARK(BM_FirstScreenAgainstBareWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
