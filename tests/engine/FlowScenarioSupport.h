#pragma once
// What the flow scenario tests share: flowdrive run against a stand-in agent
// in a temporary common application data folder, its output and the
// requests the stand-in received.

#include "StandInAgent.h"
#include "support/TemporaryFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace FlowTest {

using Vestrane::Test::AgentRequestRecord;
using Vestrane::Test::StandInAgent;
using Strings = std::vector<std::string>;

const char kGame[] = "Ashgrave_enUS";

struct FlowRun {
    int status = -1;
    std::vector<std::string> lines;      // the driver's output
    std::vector<std::string> requests;   // "METHOD path" in order
    std::vector<AgentRequestRecord> records;
};

// Whether `expected` appears in `actual` in this order (other lines between).
inline ::testing::AssertionResult InOrder(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& line : actual)
        if (at < expected.size() && line == expected[at])
            ++at;
    if (at == expected.size())
        return ::testing::AssertionSuccess();
    std::string text = "missing \"" + expected[at] + "\" (in order) in:\n";
    for (const std::string& line : actual)
        text += "  " + line + "\n";
    return ::testing::AssertionFailure() << text;
}

inline int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return Count(lines, line) > 0;
}

inline std::vector<std::string> States(const FlowRun& run) {
    std::vector<std::string> states;
    for (const std::string& line : run.lines)
        if (line.compare(0, 6, "state ") == 0)
            states.push_back(line.substr(6));
    return states;
}

class FlowScenario : public ::testing::Test {
protected:
    // Runs flowdrive with `arguments` (the game and quick polls added) with
    // `folder` as the common data folder, where the agent lies; the agent is
    // stopped by its pid after.
    FlowRun Drive(StandInAgent& agent, const std::vector<std::string>& arguments, int timeoutMs = 90000) {
        return DriveIn(data.path(), agent, arguments, timeoutMs);
    }
    FlowRun DriveIn(const std::string& folder, StandInAgent& agent, const std::vector<std::string>& arguments,
                int timeoutMs = 90000) {
        QStringList list{QString("--game=") + kGame, "--restlog", "--poll-ms=50", "--watchdog-ms=60000"};
        for (const std::string& argument : arguments)
            list << QString::fromStdString(argument);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VESTRANE_COMMON_APPDATA", QString::fromStdString(folder));
        environment.insert("no_proxy", "127.0.0.1");
        environment.insert("NO_PROXY", "127.0.0.1");
        environment.insert("LC_ALL", "C.UTF-8");
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(folder));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString(VESTRANE_FLOWDRIVE), list);
        FlowRun run;
        if (!process.waitForStarted(20000)) {
            ADD_FAILURE() << "flowdrive did not start";
            return run;
        }
        // Lines are taken as they come, so that onLine can act during the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto takeLines = [&] {
            while (process.canReadLine()) {
                std::string line = QString::fromUtf8(process.readLine()).trimmed().toStdString();
                if (line.empty())
                    continue;
                run.lines.push_back(line);
                if (onLine)
                    onLine(line);
            }
        };
        bool finished = false;
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            finished = process.waitForFinished(100);
            takeLines();
        }
        if (!finished) {
            ADD_FAILURE() << "flowdrive did not end in time";
            process.kill();
            process.waitForFinished(10000);
        } else {
            run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        }
        takeLines();
        const std::string rest = QString::fromUtf8(process.readAll()).trimmed().toStdString();
        if (!rest.empty())
            run.lines.push_back(rest);
        run.records = agent.Requests();
        for (const AgentRequestRecord& record : run.records)
            run.requests.push_back(record.method + " " + record.path);
        agent.Stop();
        return run;
    }

    std::string Output(const FlowRun& run) {
        std::string text;
        for (const std::string& line : run.lines)
            text += line + "\n";
        return text;
    }

    Vestrane::Test::TemporaryFolder data{"flowscenario"};
    // Called with each output line while flowdrive runs.
    std::function<void(const std::string&)> onLine;
};

const std::string kInstalled = std::string("game ") + kGame + " installed version=12345\n";
const std::string kNotInstalled = std::string("game ") + kGame + "\n";

} // namespace FlowTest
