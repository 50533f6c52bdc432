#pragma once
// The launcher's body in one test process: a temporary common data folder
// with the stand-in agent, the launcher log there, the sound service on a
// null sink, the driver check on a loopback rules server and a fake
// adapter, recorded URLs, and the application made with the test's
// command line. ctest runs each test in a process of its own (the service
// folder and the application are made once per process).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QStringList>

#include "StandInAgent.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

class QApplication;
class QWidget;

namespace Corvana {
class BackendInterface;
class UIController;
}

namespace LauncherTest {

class Environment {
public:
    // `scenario` is the stand-in's; `arguments` the command line after the
    // program ("--game=Ashgrave_enUS" is added unless one is given).
    Environment(const std::string& scenario, const QStringList& arguments);
    ~Environment();

    // False (with a failure) when this process already made its application.
    bool ready() const { return m_ready; }

    // The real backend over the agent client, polling every `pollIntervalMs`.
    static Corvana::BackendInterface* makeBackend(int pollIntervalMs = 50);

    Vestrane::Test::StandInAgent& agent() { return *m_agent; }
    Vestrane::Test::LoopbackHttpServer& web() { return m_web; }
    const std::string& folder() const { return m_data.path(); }

    // "METHOD path" of every request the stand-in received.
    std::vector<std::string> requests();
    // The sounds started since the last call.
    std::vector<std::string> takeSounds();
    // The URLs handed to the browser.
    std::vector<std::string> openedUrls();
    // Lines of the launcher log beginning with `prefix`.
    std::vector<std::string> logLines(const std::string& prefix);

    // Lays the launcher program out in "Ornhall/Client" (where a relaunch
    // starts it) with its external resources; its path.
    std::string installProgram();

    // Replaces the external resource file beside the default installer
    // archive (before the controller is made).
    void replaceExternalResources(const std::string& bytes);
    // Qt's debug lines since the environment was made.
    std::vector<std::string> debugLines();

    // The driver check's rules text ("" answers 404) and what the warning
    // prompt answers.
    void setRules(const std::string& rules);
    void setWarningAnswer(bool accept);
    int warningsShown() const;

private:
    Vestrane::Test::TemporaryFolder m_data{"launcher"};
    Vestrane::Test::LoopbackHttpServer m_web;
    std::unique_ptr<Vestrane::Test::StandInAgent> m_agent;
    bool m_ready = false;
};

// Runs the event loop until the flow ends it (or `timeoutMs` passes: -1).
int runEventLoop(int timeoutMs = 90000);

// Calls `step` every 20 ms on the GUI thread until it answers true or the
// event loop ends.
void whenever(const std::function<bool()>& step);

// Waits (without the event loop) up to `timeoutMs` for `condition`.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 60000);

// The modal dialog shown now, or null.
QWidget* modalDialog();

// Saves widget->grab() as <build>/tests/artefacts/launcher-<name>.png.
void saveScreenshot(QWidget* widget, const std::string& name);

// Whether `expected` appears in `actual` in this order.
bool inOrder(const std::vector<std::string>& actual, const std::vector<std::string>& expected);
std::string joined(const std::vector<std::string>& lines);

} // namespace LauncherTest
