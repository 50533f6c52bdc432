// The flow controller's result handlers and request methods over a
// recording fake of the engine's front end: given a state and a result, the
// signals in order, the state reached and the backend's calls.

#include "CorvanaCommon.h"
#include "FlowController.h"
#include "FlowControllerPrivate.h"
#include "FlowTestSupport.h"
#include "Game.h"
#include "LauncherInfo.h"
#include "system/lock/Mutex.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

using Corvana::FlowController;
using Corvana::FlowControllerPrivate;
using FlowTest::FakeBackend;

namespace {

const char kGame[] = "Ashgrave_enUS";
const std::string kPersist = " If problems persist contact customer support.";

std::vector<std::string> g_sounds;
void RecordSound(const char* name, int volume) {
    g_sounds.push_back(std::string(name) + " " + std::to_string(volume));
}

// Every signal of the controller and every backend call, as one list of
// events in the order they happened.
class Events : public QObject {
    Q_OBJECT
public:
    explicit Events(FlowController* f) {
        const QMetaObject* meta = f->metaObject();
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("entered()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.name().startsWith("entered"))
                connect(f, method, this, slot, Qt::DirectConnection);
        }
        auto on = [this](const std::string& text) { Add(text); };
        const auto direct = Qt::DirectConnection;
        connect(f, &FlowController::showUI, this, [on] { on("showUI"); }, direct);
        connect(f, &FlowController::showPatchNotes, this,
                [on](const QString& v) { on("showPatchNotes(" + v.toStdString() + ")"); }, direct);
        connect(f, &FlowController::installCompleted, this, [on] { on("installCompleted"); }, direct);
        connect(f, &FlowController::gameUpdateProgressed, this,
                [on](const Corvana::UpdateProgressData& p) {
                    on("gameUpdateProgressed(" + std::to_string(static_cast<int>(p.Progress() * 100)) + ")");
                },
                direct);
        connect(f, &FlowController::installTicketFailed, this,
                [on](int c, const std::string& d) { on("installTicketFailed(" + std::to_string(c) + "," + d + ")"); },
                direct);
        connect(f, &FlowController::installModifyHasError, this,
                [on](int c, const std::string& d) { on("installModifyHasError(" + std::to_string(c) + "," + d + ")"); },
                direct);
        connect(f, &FlowController::installSetupAcquired, this, [on] { on("installSetupAcquired"); }, direct);
        connect(f, &FlowController::installModifyHasWarning, this,
                [on](int w) { on("installModifyHasWarning(" + std::to_string(w) + ")"); }, direct);
        connect(f, &FlowController::gameIsPlayable, this,
                [on](bool p) { on(std::string("gameIsPlayable(") + (p ? "true" : "false") + ")"); }, direct);
        connect(f, &FlowController::minSpecError, this,
                [on](const std::map<std::string, std::string>& m, bool goesOn) {
                    std::string text = "minSpecError(";
                    for (const auto& e : m)
                        text += e.first + "=" + e.second + ";";
                    on(text + (goesOn ? "true" : "false") + ")");
                },
                direct);
        connect(f, &FlowController::toolsPatchText, this,
                [on](int p, const QString& l) { on("toolsPatchText(" + std::to_string(p) + "," + l.toStdString() + ")"); },
                direct);
        connect(f, &FlowController::updateImpeded, this,
                [on](int c) { on("updateImpeded(" + std::to_string(c) + ")"); }, direct);
        connect(f, &FlowController::updateNotImpeded, this, [on] { on("updateNotImpeded"); }, direct);
        connect(f, &FlowController::errorOccurred, this,
                [on](const QString& t) { on("errorOccurred(" + t.toStdString() + ")"); }, direct);
        connect(f, &FlowController::fatalErrorOccurred, this,
                [on](const QString& t) { on("fatalErrorOccurred(" + t.toStdString() + ")"); }, direct);
        connect(f, &FlowController::fsmExit, this, [on] { on("fsmExit"); }, direct);
        connect(f, &FlowController::showConnectionInfo, this,
                [on](const ConnectionInfo& i) { on("showConnectionInfo(" + std::to_string(i.total) + ")"); }, direct);
        connect(f, &FlowController::downloaderPreferencesAcquired, this,
                [on](bool a, bool b, bool c, bool d) {
                    on("downloaderPreferencesAcquired(" + std::to_string(a) + std::to_string(b) + std::to_string(c) +
                       std::to_string(d) + ")");
                },
                direct);
        connect(f, &FlowController::relaunchNeeded, this,
                [on](bool c) { on(std::string("relaunchNeeded(") + (c ? "true" : "false") + ")"); }, direct);
        connect(f, &FlowController::corvanaIsReady, this, [on] { on("corvanaIsReady"); }, direct);
        connect(f, &FlowController::installSetupErrorOccurred, this, [on] { on("installSetupErrorOccurred"); },
                direct);
    }
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }

public slots:
    void entered() { Add(std::string("> ") + sender()->metaObject()->method(senderSignalIndex()).name().constData()); }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Actions from Init to each state used here.
const std::map<std::string, std::vector<const char*>> kPaths = {
    {"CheckInstalled", {"process command line", "run as Launcher", "corvana info found"}},
    {"GetInstallBlobURL", {"process command line", "run as Launcher", "corvana info found", "install not found"}},
    {"InstallOptions",
     {"process command line", "run as Launcher", "corvana info found", "install not found", "blob url downloaded",
      "install requested"}},
    {"Installing",
     {"process command line", "run as Launcher", "corvana info found", "install not found", "blob url downloaded",
      "install requested", "install initiated"}},
    {"CheckAgent", {"process command line", "run as Launcher", "corvana info found", "install found"}},
    {"CheckCorvana", {"process command line", "run as Launcher", "corvana info found", "install found", "agent ready"}},
    {"UpdatingInit",
     {"process command line", "run as Launcher", "corvana info found", "install found", "agent ready",
      "corvana ready"}},
    {"Updating",
     {"process command line", "run as Launcher", "corvana info found", "install found", "agent ready",
      "corvana ready", "updating game"}},
    {"Launching",
     {"process command line", "run as Launcher", "corvana info found", "install found", "agent ready",
      "corvana ready", "update complete", "play requested"}},
    {"Uninstalling",
     {"process command line", "run as Launcher", "corvana info found", "install not found", "blob url downloaded",
      "install requested", "install found", "uninstall requested"}},
};

template <typename ResultT>
ResultHandle Make(int type, const std::function<void(ResultT&)>& fill = nullptr, const std::string& uid = kGame) {
    Command command;
    command.type = type;
    command.uid = uid;
    ResultHandle handle;
    ResultT* result = Corvana::makeResult<ResultT>(command, handle);
    if (fill)
        fill(*result);
    return handle;
}

// Three stages with byte counts: a value that is valid.
void Staged(Corvana::UpdateProgressResult& r, int state, double progress) {
    r.setState(state);
    r.setProgress(progress);
    r.setThresholds({0.0, 0.4, 0.8});
    r.setDownloadTotal({1000, 1000, 1000});
    r.setDownloadCurrent({500, 0, 0});
    r.setUpdateTotal({10, 10, 10});
    r.setUpdateCurrent({0, 0, 0});
}

// Stages whose totals are zero: a value that is not valid.
void Empty(Corvana::UpdateProgressResult& r, int state) {
    r.setState(state);
    r.setThresholds({0.0});
    r.setDownloadTotal({0});
    r.setDownloadCurrent({0});
    r.setUpdateTotal({0});
    r.setUpdateCurrent({0});
}

class FlowHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        FlowTest::SetUpLogs();
        static int argc = 1;
        static char name[] = "launcher";
        static char* argv[] = {name, nullptr};
        application.reset(new QCoreApplication(argc, argv));
        g_sounds.clear();
        FlowControllerPrivate::soundPlayer = &RecordSound;
        FlowControllerPrivate::updatingGameDone = false;
        FlowControllerPrivate::installConflictPauseMs = 0;
        Reset();
    }
    void TearDown() override {
        Destroy();
        application.reset();
    }
    void Reset() {
        Destroy();
        Corvana::setCurrentGame(kGame);
        Corvana::gameForCode(kGame);
        backend = new FakeBackend;
        controller.reset(new FlowController(backend));
        controller->setApplicationMode(Corvana::ModeLauncher);
        events.reset(new Events(controller.get()));
        backend->onCall = [this](const std::string& call) { events->Add("call " + call); };
    }
    void Destroy() {
        if (controller) {
            controller->onFSMExit();
            events.reset();
            controller.reset();
        }
    }
    // Fresh controller in `state`, with the events of getting there dropped.
    void At(const std::string& state) {
        Reset();
        controller->onFSMStart(kPaths.at(state)[0]);
        const std::vector<const char*>& path = kPaths.at(state);
        for (size_t i = 1; i < path.size(); ++i)
            controller->performAction(path[i]);
        ASSERT_EQ(State(), state);
        events->Take();
    }
    void Dispatch(ResultHandle handle) { controller->dispatchResult(handle); }
    std::string State() { return controller->currentStateName().c_str(); }
    void WithGame(const std::function<void(Corvana::Game&)>& change) {
        Corvana::GameRegistry* registry = Corvana::GameRegistry::instance();
        Vestrane::Lock::AutoLock lock(registry->mutex());
        change(*registry->game(kGame));
    }
    Corvana::Game Copy() {
        Corvana::Game game;
        Corvana::GameRegistry::instance()->copyOf(kGame, &game);
        return game;
    }

    std::unique_ptr<QCoreApplication> application;
    FakeBackend* backend = nullptr;
    std::unique_ptr<FlowController> controller;
    std::unique_ptr<Events> events;
};

using Strings = std::vector<std::string>;

TEST_F(FlowHandlers, TheSignalsAreTheInterfaceTable) {
    const Strings expected = {
        "showUI()", "showPatchNotes(QString)", "installCompleted()", "gameUpdateProgressed(Corvana::UpdateProgressData)",
        "gameUninstallProgressed(int)", "enteredConfigAgentState()", "enteredCheckInstalledState()",
        "enteredGetInstallBlobURLState()", "enteredCheckAgentState()", "enteredCheckCorvanaState()",
        "enteredInstallWelcomeState()", "enteredInstallOptionsState()", "enteredPlayWelcomeState()",
        "enteredInstallingState()", "enteredInstallCompleteState()", "enteredCancelingState()",
        "enteredUpdatingInitState()", "enteredUpdatingState()", "enteredUpdateCompleteState()",
        "enteredUpdateSkippedState()", "enteredUninstallingState()", "enteredLaunchingState()", "enteredExitState()",
        "installTicketFailed(int,std::string)", "installModifyHasError(int,std::string)", "installSetupAcquired()",
        "installModifyHasWarning(int)", "gameIsPlayable(bool)", "minSpecError(std::map<std::string,std::string>,bool)",
        "toolsPatchText(int,QString)", "updateImpeded(int)", "updateNotImpeded()", "errorOccurred(QString)",
        "fatalErrorOccurred(QString)", "fsmStart(FSMAction)", "fsmExit()", "showConnectionInfo(ConnectionInfo)",
        "downloaderPreferencesAcquired(bool,bool,bool,bool)", "relaunchNeeded(bool)", "corvanaIsReady()",
        "installSetupErrorOccurred()"};
    Strings declared;
    const QMetaObject* meta = controller->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            declared.push_back(meta->method(i).methodSignature().constData());
    EXPECT_EQ(declared, expected);
    EXPECT_EQ(declared.size(), 41u);

    // The argument types cross threads: a queued emission arrives whole.
    QSignalSpy spy(controller.get(), &FlowController::minSpecError);
    QSignalSpy failed(controller.get(), &FlowController::installTicketFailed);
    QObject receiver;
    std::map<std::string, std::string> got;
    std::string dir;
    QObject::connect(controller.get(), &FlowController::minSpecError, &receiver,
                     [&got](const std::map<std::string, std::string>& m, bool) { got = m; }, Qt::QueuedConnection);
    QObject::connect(controller.get(), &FlowController::installTicketFailed, &receiver,
                     [&dir](int, const std::string& d) { dir = d; }, Qt::QueuedConnection);
    emit controller->minSpecError({{"ram", "4096"}}, true);
    emit controller->installTicketFailed(3, "/games/AG");
    QCoreApplication::processEvents();
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"ram", "4096"}}));
    EXPECT_EQ(dir, "/games/AG");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(failed.count(), 1);
}

TEST_F(FlowHandlers, AgentErrorAndInvalidFolderTexts) {
    const std::pair<int, const char*> cases[] = {
        {900, "Failed To Read."},           {901, "Failed To Write."},         {902, "Failed To Download."},
        {903, "File or Folder Locked."},    {904, "Failed To Set Permissions."}, {905, "Failed To Create Thread."},
        {906, "Decryption Error."},         {910, "Source File Mismatch."},    {911, "Failed to Execute."},
        {907, "An unknown error( 907 ) has occurred; please restart."},
        {-3, "An unknown error( -3 ) has occurred; please restart."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlowControllerPrivate::agentErrorText(c.first).toStdString(), c.second + kPersist);

    const std::string title = CorvanaCommon::productTitle().toStdString();
    At("CheckInstalled");
    Dispatch(Make<Corvana::ConfigAgentResult>(CommandType::ConfigAgent, [](auto& r) { r.setErrorCode(800); }));
    controller->setApplicationMode(Corvana::ModeInstaller);
    Dispatch(Make<Corvana::ConfigAgentResult>(CommandType::ConfigAgent, [](auto& r) { r.setErrorCode(800); }));
    Dispatch(Make<Corvana::ConfigAgentResult>(CommandType::ConfigAgent, [](auto& r) { r.setErrorCode(12); }));
    EXPECT_EQ(events->Take(),
              (Strings{"fatalErrorOccurred(" + title +
                           " cannot be launched from a folder that has one of the following characters: *><|?\")",
                       "fatalErrorOccurred(" + title +
                           " cannot be installed from a folder that has one of the following characters: *><|?\")",
                       "fatalErrorOccurred(The Vestrane Launcher must be in the same folder as a Vestrane game.)"}));
}

// ---- Progress ----

struct ProgressCase {
    const char* name;
    const char* state;
    bool installedBefore;
    int type;
    std::function<void(Corvana::UpdateProgressResult&)> fill;
    Strings events;
    const char* stateAfter;
    bool installedAfter;
    int sounds;
};

TEST_F(FlowHandlers, ProgressResults) {
    const std::string sound = ":InstallFailed.wav 100";
    const ProgressCase cases[] = {
        {"an update's failure with a message is fatal", "Updating", true, CommandType::UpdateProgress,
         [](auto& r) { Empty(r, 1200); r.setStateFailed(true); r.setMessage("boom"); },
         {"showUI", "fatalErrorOccurred(boom)", "updateNotImpeded"}, "Updating", true, 1},
        {"a fresh install's failure is shown and cancels", "Installing", false, CommandType::InstallProgress,
         [](auto& r) { Empty(r, 1200); r.setStateFailed(true); r.setErrorCode(902); },
         {"showUI", "errorOccurred(Failed To Download." + kPersist + ")", "call cancel(Ashgrave_enUS)", "> enteredCancelingState",
          "updateNotImpeded"},
         "Canceling", false, 1},
        {"an install's failure over an installed game is fatal", "Installing", true, CommandType::InstallProgress,
         [](auto& r) { Empty(r, 1200); r.setStateFailed(true); r.setErrorCode(77); },
         {"showUI", "fatalErrorOccurred(An unknown error( 77 ) has occurred; please restart." + kPersist + ")",
          "updateNotImpeded"},
         "Installing", true, 1},
        {"a state in the install range but not installed clears the flag", "Installing", true,
         CommandType::InstallProgress, [](auto& r) { Staged(r, 1050, 0.25); r.setPlayable(false); },
         {"updateNotImpeded", "gameUpdateProgressed(25)", "gameIsPlayable(false)"}, "Installing", false, 0},
        {"done in 1004 installs and completes", "Installing", false, CommandType::InstallProgress,
         [](auto& r) { Staged(r, 1004, 1.0); r.setPlayable(true); r.setDone(true); },
         {"updateNotImpeded", "installCompleted", "gameUpdateProgressed(100)", "gameIsPlayable(true)",
          "> enteredInstallCompleteState"},
         "InstallComplete", true, 0},
        {"a value that is not valid reports only being impeded", "Installing", false, CommandType::InstallProgress,
         [](auto& r) { Empty(r, 1150); r.setErrorCode(1234); r.setDone(true); }, {"updateImpeded(1234)"},
         "Installing", false, 0},
        {"unmet requirements that failed cancel", "Installing", false, CommandType::InstallProgress,
         [](auto& r) { Empty(r, 1201); r.setStateFailed(true); r.setErrorCode(907);
                       r.setSystemRequirements({{"ram", "2048"}, {"video", "x"}}); },
         {"minSpecError(ram=2048;video=x;false)", "call cancel(Ashgrave_enUS)", "> enteredCancelingState",
          "updateNotImpeded"},
         "Canceling", false, 1},
        {"unmet requirements the install goes on despite", "Installing", false, CommandType::InstallProgress,
         [](auto& r) { Empty(r, 1001); r.setSystemRequirements({{"ram", "2048"}}); },
         {"minSpecError(ram=2048;true)", "updateNotImpeded"}, "Installing", false, 0},
        {"the first valid result while updating starts shows the patch notes", "UpdatingInit", true,
         CommandType::UpdateProgress, [](auto& r) { Staged(r, 1001, 0.1); r.setPlayable(true); },
         {"updateNotImpeded", "gameUpdateProgressed(10)", "showPatchNotes(4711)", "gameIsPlayable(true)"},
         "UpdatingInit", false, 0},
        {"an update already complete is skipped", "UpdatingInit", true, CommandType::UpdateProgress,
         [](auto& r) { Staged(r, 1004, 1.0); r.setPlayable(true); r.setDone(true); },
         {"updateNotImpeded", "gameUpdateProgressed(100)", "showPatchNotes(4711)", "gameIsPlayable(true)",
          "> enteredUpdateSkippedState"},
         "UpdateSkipped", true, 0},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        At(c.state);
        WithGame([&c](Corvana::Game& g) { g.installed = c.installedBefore; g.currentVersion = "4711"; });
        g_sounds.clear();
        Dispatch(Make<Corvana::UpdateProgressResult>(c.type, c.fill));
        EXPECT_EQ(events->Take(), c.events);
        EXPECT_EQ(State(), c.stateAfter);
        EXPECT_EQ(Copy().installed, c.installedAfter);
        EXPECT_EQ(g_sounds, Strings(c.sounds, sound));
    }
}

TEST_F(FlowHandlers, State1003PerformsUpdatingGameOncePerProcess) {
    At("UpdatingInit");
    WithGame([](Corvana::Game& g) { g.installed = true; g.currentVersion = "4711"; });
    auto result = [](auto& r) { Staged(r, 1003, 0.5); r.setPlayable(true); };
    Dispatch(Make<Corvana::UpdateProgressResult>(CommandType::UpdateProgress, result));
    EXPECT_EQ(events->Take(), (Strings{"showUI", "updateNotImpeded", "> enteredUpdatingState",
                                       "gameUpdateProgressed(50)", "showPatchNotes(4711)", "gameIsPlayable(true)"}));
    Dispatch(Make<Corvana::UpdateProgressResult>(CommandType::UpdateProgress, result));
    EXPECT_EQ(events->Take(), (Strings{"showUI", "updateNotImpeded", "gameUpdateProgressed(50)", "gameIsPlayable(true)"}));
    EXPECT_EQ(State(), "Updating");

    // The flag outlives the controller: a later update never enters Updating.
    At("UpdatingInit");
    Dispatch(Make<Corvana::UpdateProgressResult>(CommandType::UpdateProgress, result));
    EXPECT_EQ(State(), "UpdatingInit");
}

// ---- Launch ----

TEST_F(FlowHandlers, LaunchResults) {
    struct Case {
        const char* name;
        bool launched;
        int error;
        const char* message;
        Strings events;
        const char* stateAfter;
        const char* logged;   // the failure's log line: what the agent answered
    };
    const Case cases[] = {
        {"launched", true, 0, "", {"> enteredExitState"}, "Exit", nullptr},
        {"911", false, 911, "", {"showUI", "fatalErrorOccurred(Game failed to launch.)"}, "Launching",
         "[FlowController] Game failed to launch.  HTTP status 500, agent error 911."},
        {"409", false, 409, "", {"showUI", "fatalErrorOccurred(Game is already running.)"}, "Launching",
         "[FlowController] Game failed to launch, it is already running.  HTTP status 500, agent error 409."},
        {"a conflict path", false, 5, "foo/bar", {"showUI", "call resolveConflict(Ashgrave_enUS, foo/bar, 22)"},
         "Launching", nullptr},
        {"no conflict path", false, 5, "", {"showUI", "fatalErrorOccurred(Game failed to launch.)"}, "Launching",
         "[FlowController] Game failed to launch.  HTTP status 500, agent error 5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At("Launching");
        FlowTest::ClearLog(FlowTest::LauncherLogPath());
        Dispatch(Make<Corvana::LaunchResult>(CommandType::Launch, [&c](auto& r) {
            r.setLaunched(c.launched);
            r.setErrorCode(c.error);
            r.setMessage(c.message);
            r.setHttpStatus(c.launched ? 200 : 500);
        }));
        if (c.logged != nullptr) {
            EXPECT_EQ(FlowTest::LogLines(FlowTest::LauncherLogPath(), "[FlowController] Game failed"),
                      Strings{c.logged});
        }
        Strings got = events->Take();
        if (c.launched) {
            // Exit's four requests follow the state's entry.
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back(), "> enteredExitState");
            EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& e) { return e.rfind("call ", 0) == 0; }),
                      4);
        } else {
            EXPECT_EQ(got, c.events);
        }
        EXPECT_EQ(State(), c.stateAfter);
    }

    // The resolution's result launches again; a conflict that keeps coming
    // back is resolved three times per play request, then fails.
    At("Launching");
    auto conflict = [](auto& r) { r.setErrorCode(5); r.setMessage("install/Ashgrave_enUS"); };
    for (int round = 0; round < 3; ++round) {
        Dispatch(Make<Corvana::LaunchResult>(CommandType::Launch, conflict));
        Dispatch(Make<Corvana::CancelResult>(CommandType::ResolveLaunchConflict, [](auto& r) { r.setDone(true); }));
        EXPECT_EQ(events->Take(), (Strings{"showUI", "call resolveConflict(Ashgrave_enUS, install/Ashgrave_enUS, 22)",
                                           "call launchGame(Ashgrave_enUS)"}));
    }
    Dispatch(Make<Corvana::LaunchResult>(CommandType::Launch, conflict));
    EXPECT_EQ(events->Take(), (Strings{"showUI", "fatalErrorOccurred(Game failed to launch.)"}));
}

// ---- Install setup, ticket, languages, folder ----

TEST_F(FlowHandlers, InstallSetupResults) {
    using Errors = std::map<std::string, int>;
    struct Case {
        const char* name;
        Errors errors;
        Strings events;
    };
    const std::string path = "/media/disc/Installer Scrivel 1.kpt";
    const Case cases[] = {
        {"702 sends the installer archive form", {{"scrivel_path", 702}}, {"call submitScrivelPath(Ashgrave_enUS)"}},
        {"800", {{"scrivel_path", 800}},
         {"errorOccurred(The path to the installer scrivel " + path +
              " has one of the following invalid characters: *><|?\")",
          "installSetupErrorOccurred", "call checkInstalled(Ashgrave_enUS)"}},
        {"802", {{"scrivel_path", 802}},
         {"errorOccurred(The disc was ejected.  We could not find: " + path + ")", "installSetupErrorOccurred",
          "call checkInstalled(Ashgrave_enUS)"}},
        {"806", {{"scrivel_path", 806}},
         {"errorOccurred(You do not have permissions to read the installer scrivel file: " + path + ")",
          "installSetupErrorOccurred", "call checkInstalled(Ashgrave_enUS)"}},
        {"807 before a root error", {{"scrivel_path", 807}, {"root", 902}},
         {"errorOccurred(Missing installer scrivel file: " + path + ")", "installSetupErrorOccurred",
          "call checkInstalled(Ashgrave_enUS)"}},
        {"another archive error", {{"scrivel_path", 3}},
         {"errorOccurred(Unknown Scrivel Path Error( 3 ))", "installSetupErrorOccurred",
          "call checkInstalled(Ashgrave_enUS)"}},
        {"root 902", {{"scrivel_path", 0}, {"root", 902}},
         {"fatalErrorOccurred(Failed to download required install data file: ashgrave_enus_web_win.blob. Please "
          "check your internet configuration.)"}},
        {"root 17", {{"root", 17}}, {"fatalErrorOccurred(Unknown install setup error ( 17 ).)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At("InstallOptions");
        WithGame([&path](Corvana::Game& g) { g.scrivelPath = path; g.gameLocale = "enUS"; });
        Dispatch(Make<Corvana::InstallResult>(CommandType::InstallSetup,
                                              [&c](auto& r) { r.setSectionErrors(c.errors); }));
        EXPECT_EQ(events->Take(), c.events);
        EXPECT_EQ(State(), "InstallOptions");
    }

    // An agent that keeps answering 702 is asked three times, then it is an
    // archive error like any other.
    At("InstallOptions");
    for (int i = 0; i < 3; ++i) {
        Dispatch(Make<Corvana::InstallResult>(CommandType::InstallSetup,
                                              [](auto& r) { r.setSectionErrors({{"scrivel_path", 702}}); }));
        EXPECT_EQ(events->Take(), Strings{"call submitScrivelPath(Ashgrave_enUS)"});
    }
    Dispatch(Make<Corvana::InstallResult>(CommandType::InstallSetup,
                                          [](auto& r) { r.setSectionErrors({{"scrivel_path", 702}}); }));
    EXPECT_EQ(events->Take(), (Strings{"errorOccurred(Unknown Scrivel Path Error( 702 ))", "installSetupErrorOccurred",
                                       "call checkInstalled(Ashgrave_enUS)"}));

    // Success: the answer is stored; a folder already chosen stays.
    for (const char* before : {"", "/home/me/Games"}) {
        SCOPED_TRACE(before);
        for (bool withLanguages : {true, false}) {
            At("InstallOptions");
            WithGame([before](Corvana::Game& g) { g.installDir = before; });
            Dispatch(Make<Corvana::InstallResult>(CommandType::InstallSetup, [withLanguages](auto& r) {
                r.setDefaultInstallPath("/opt/Ashgrave");
                r.setDirname("Ashgrave");
                r.setRequiredSpace(1500000000);
                r.setDefaultLanguages({"enUS"});
                r.setLanguageList({"enUS", "deDE"});
                if (withLanguages)
                    r.setLanguages({"deDE"});
            }));
            EXPECT_EQ(events->Take(), Strings{"installSetupAcquired"});
            Corvana::Game g = Copy();
            EXPECT_EQ(g.installDir, std::string(before).empty() ? "/opt/Ashgrave" : before);
            EXPECT_EQ(g.defaultDir, "/opt/Ashgrave");
            EXPECT_EQ(g.defaultGameDir, "Ashgrave");
            EXPECT_EQ(g.requiredSpace, 1500000000);
            EXPECT_EQ(g.availableLanguages, (Strings{"enUS", "deDE"}));
            EXPECT_EQ(g.selectedLanguages, withLanguages ? Strings{"deDE"} : Strings{"enUS"});
        }
    }
}

TEST_F(FlowHandlers, TicketLanguagesAndFolderResults) {
    At("InstallOptions");
    Dispatch(Make<Corvana::InstallResult>(CommandType::InstallTicket, [](auto& r) {
        r.setErrorCode(3);
        r.setGameDir("/x");
    }));
    EXPECT_EQ(events->Take(), Strings{"installTicketFailed(3,/x)"});
    Dispatch(Make<Corvana::InstallResult>(CommandType::InstallLanguages, [](auto& r) { r.setLanguages({"frFR"}); }));
    EXPECT_EQ(Copy().selectedLanguages, Strings{"frFR"});
    Dispatch(Make<Corvana::InstallResult>(CommandType::InstallFolder, [](auto& r) {
        r.setWarning(2);
        r.setErrorCode(9);
        r.setGameDir("/bad");
    }));
    EXPECT_EQ(events->Take(), (Strings{"installModifyHasWarning(2)", "installModifyHasError(9,/bad)"}));
    EXPECT_NE(Copy().installDir, "/bad");
    Dispatch(Make<Corvana::InstallResult>(CommandType::InstallFolder, [](auto& r) { r.setGameDir("/good"); }));
    EXPECT_TRUE(events->Take().empty());
    EXPECT_EQ(Copy().installDir, "/good");
    Dispatch(Make<Corvana::InstallResult>(CommandType::InstallTicket, [](auto& r) { r.setAccepted(true); }));
    EXPECT_EQ(events->Take(), Strings{"> enteredInstallingState"});
}

// ---- Launcher information, install data URL, presence ----

TEST_F(FlowHandlers, LauncherInfoBlobURLAndPresence) {
    const std::string launcher = CorvanaCommon::launcherTitle().toStdString();
    const std::string product = CorvanaCommon::productTitle().toStdString();
    Reset();
    controller->onFSMStart("process command line");
    controller->performAction("run as Launcher");
    events->Take();
    Dispatch(Make<Corvana::URLResult>(CommandType::LauncherInfo));
    EXPECT_EQ(events->Take(), Strings{"fatalErrorOccurred(Failed to retrieve " + launcher + " properties.)"});
    Dispatch(Make<Corvana::URLResult>(CommandType::LauncherInfo, [](auto& r) { r.setUrl("http://h/q"); }));
    EXPECT_EQ(Corvana::LauncherInfo::instance()->patchURL, "http://h/q");
    EXPECT_EQ(State(), "CheckInstalled");

    At("GetInstallBlobURL");
    Corvana::LauncherInfo::instance()->patchURL = "http://h/q";
    WithGame([](Corvana::Game& g) { g.gameLocale = "enUS"; });
    Dispatch(Make<Corvana::URLResult>(CommandType::InstallBlobURL));
    EXPECT_EQ(events->Take(),
              Strings{"fatalErrorOccurred(" + launcher +
                      ": Failed to resolve install data URL from http://h/q.  Please check your internet connection.)"});
    controller->requestInstallBlobURL();
    EXPECT_EQ(events->Take(), Strings{"call requestInstallBlobURL(http://h/q, jag)"});
    Dispatch(Make<Corvana::URLResult>(CommandType::InstallBlobURL, [](auto& r) {
        r.setFound(true);
        r.setUrl("http://h/blobs/");
    }));
    EXPECT_EQ(Copy().installDataURL, "http://h/blobs/ashgrave_enus_web_win.blob");
    EXPECT_EQ(State(), "InstallWelcome");

    struct Case {
        const char* name;
        std::function<void(Corvana::GamePresentResult&)> fill;
        Strings events;
        const char* stateAfter;
    };
    const Case cases[] = {
        {"installing", [](auto& r) { r.setInstalling(true); r.setMessage("install/Ashgrave_enUS"); },
         {"call resolveConflict(Ashgrave_enUS, install/Ashgrave_enUS, 21)"}, "CheckInstalled"},
        {"running", [](auto& r) { r.setSessionActive(true); r.setPresent(true); },
         {"fatalErrorOccurred(" + product + " is already running.)"}, "CheckInstalled"},
        {"present", [](auto& r) { r.setPresent(true); r.setCurrentVersion("777"); },
         {"> enteredCheckAgentState"}, "CheckAgent"},
        {"absent", nullptr, {"> enteredGetInstallBlobURLState"}, "GetInstallBlobURL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At("CheckInstalled");
        Dispatch(Make<Corvana::GamePresentResult>(CommandType::GamePresent, c.fill));
        EXPECT_EQ(events->Take(), c.events);
        EXPECT_EQ(State(), c.stateAfter);
        if (std::string(c.stateAfter) == "CheckAgent") {
            EXPECT_TRUE(Copy().installed);
            EXPECT_EQ(Copy().currentVersion, "777");
        }
    }

    // A conflict resolved checks again; one that never goes away is given
    // up after twenty rounds with the communication error.
    At("CheckInstalled");
    auto installing = [](auto& r) { r.setUpdating(true); r.setMessage("update/Ashgrave_enUS"); };
    for (int round = 0; round < 20; ++round) {
        Dispatch(Make<Corvana::GamePresentResult>(CommandType::GamePresent, installing));
        Dispatch(Make<Corvana::CancelResult>(CommandType::ResolveInstallConflict));
    }
    Strings got = events->Take();
    EXPECT_EQ(std::count(got.begin(), got.end(), "call checkInstalled(Ashgrave_enUS)"), 20);
    Dispatch(Make<Corvana::GamePresentResult>(CommandType::GamePresent, installing));
    EXPECT_EQ(events->Take(), Strings{"fatalErrorOccurred(A communication error occurred, please restart.  If "
                                      "problems persist contact customer support.)"});
}

// ---- Cancel, uninstall, update, launcher update, the rest ----

TEST_F(FlowHandlers, CancelUninstallAndUpdateResults) {
    struct Case {
        const char* name;
        const char* state;
        int type;
        bool done;
        const char* stateAfter;
    };
    const Case cases[] = {
        {"24 done", "Installing", CommandType::CancelInstall, true, "InstallOptions"},
        {"24 not done", "Installing", CommandType::CancelInstall, false, "Canceling"},
        {"25 done", "Installing", CommandType::CancelUpdate, true, "Exit"},
        {"26 done", "Installing", CommandType::CancelLauncherUpdate, true, "Canceling"},
        {"11 done", "Installing", CommandType::CancelInstallProgress, true, "InstallOptions"},
        {"12 done", "Installing", CommandType::CancelUpdateProgress, true, "Exit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At(c.state);
        controller->requestCancelInstall();
        ASSERT_EQ(State(), "Canceling");
        if (c.type == CommandType::CancelInstallProgress)
            Dispatch(Make<Corvana::CancelInstallProgressResult>(c.type, [&c](auto& r) { r.setDone(c.done); }));
        else if (c.type == CommandType::CancelUpdateProgress)
            Dispatch(Make<Corvana::CancelUpdateProgressResult>(c.type, [&c](auto& r) { r.setDone(c.done); }));
        else
            Dispatch(Make<Corvana::CancelResult>(c.type, [&c](auto& r) { r.setDone(c.done); }));
        EXPECT_EQ(State(), c.stateAfter);
    }

    // Exit asked for while updating: whatever ends the cancel leads to Exit.
    for (int type : {int(CommandType::CancelInstall), int(CommandType::UpdateProgress)}) {
        SCOPED_TRACE(type);
        At("Updating");
        controller->requestExit();
        ASSERT_EQ(State(), "Canceling");
        if (type == CommandType::CancelInstall)
            Dispatch(Make<Corvana::CancelResult>(type, [](auto& r) { r.setDone(true); }));
        else
            Dispatch(Make<Corvana::UpdateProgressResult>(type, [](auto& r) {
                Staged(r, 1004, 1.0);
                r.setDone(true);
            }));
        EXPECT_EQ(State(), "Exit");
    }

    At("Uninstalling");
    Dispatch(Make<Corvana::RemoveResult>(CommandType::Uninstall));
    EXPECT_EQ(State(), "InstallOptions");

    At("UpdatingInit");
    Dispatch(Make<Corvana::UpdateResult>(CommandType::Update, [](auto& r) { r.setErrorCode(5); }));
    EXPECT_TRUE(events->Take().empty());
    Dispatch(Make<Corvana::UpdateResult>(CommandType::Update, [](auto& r) { r.setErrorCode(703); }));
    Strings got = events->Take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "errorOccurred(Installed game directory was not found.)");
    EXPECT_EQ(State(), "Exit");
}

TEST_F(FlowHandlers, AgentAndLauncherUpdateResults) {
    const std::string launcher = CorvanaCommon::launcherTitle().toStdString();
    using Fill = std::function<void(Corvana::CorvanaUpdateProgressResult&)>;
    struct Case {
        const char* name;
        Fill fill;
        Strings events;
    };
    const Case cases[] = {
        {"applied and critical", [](auto& r) { r.setDone(true); r.setUpdateApplied(true); r.setCriticalUpdate(true); },
         {"showUI", "relaunchNeeded(true)"}},
        {"applied", [](auto& r) { r.setDone(true); r.setUpdateApplied(true); },
         {"showUI", "relaunchNeeded(false)", "corvanaIsReady"}},
        {"none", [](auto& r) { r.setDone(true); }, {"corvanaIsReady"}},
        {"failed 902", [](auto& r) { r.setStateFailed(true); r.setErrorCode(902); },
         {"showUI", "errorOccurred(" + launcher + ": Failed To Download." + kPersist + ")", "corvanaIsReady"}},
        {"running", [](auto& r) { r.setState(1003); r.setProgress(0.456); }, {"showUI", "toolsPatchText(45," + launcher + ")"}},
        {"running, a huge progress", [](auto& r) { r.setState(1003); r.setProgress(1e300); },
         {"showUI", "toolsPatchText(100," + launcher + ")"}},
        {"running, a negative progress", [](auto& r) { r.setState(1003); r.setProgress(-1e300); },
         {"showUI", "toolsPatchText(0," + launcher + ")"}},
        {"past 1004, not done", [](auto& r) { r.setState(1004); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At("CheckCorvana");
        Dispatch(Make<Corvana::CorvanaUpdateProgressResult>(CommandType::LauncherUpdateProgress, c.fill));
        EXPECT_EQ(events->Take(), c.events);
    }

    // A launcher update refused with a server error reads as a failed one.
    At("CheckCorvana");
    Dispatch(Make<Corvana::UpdateResult>(CommandType::LauncherUpdate, [](auto& r) { r.setErrorCode(503); }));
    EXPECT_EQ(events->Take(),
              (Strings{"showUI", "errorOccurred(" + launcher + ": An unknown error( 503 ) has occurred; please restart." +
                                     kPersist + ")",
                       "corvanaIsReady"}));
    Dispatch(Make<Corvana::UpdateResult>(CommandType::LauncherUpdate));
    EXPECT_TRUE(events->Take().empty());

    // The agent's own update.
    At("CheckAgent");
    Dispatch(Make<Corvana::UpdateProgressResult>(CommandType::AgentStatus, [](auto& r) { r.setState(1004); }));
    EXPECT_TRUE(events->Take().empty());
    Dispatch(Make<Corvana::UpdateProgressResult>(CommandType::AgentStatus, [](auto& r) {
        r.setState(1003);
        r.setProgress(0.3);
    }));
    EXPECT_EQ(events->Take(), (Strings{"showUI", "toolsPatchText(30,Tools)"}));
    Dispatch(Make<Corvana::UpdateProgressResult>(CommandType::AgentStatus, [](auto& r) { r.setStateFailed(true); }));
    EXPECT_EQ(events->Take(), (Strings{"showUI", "fatalErrorOccurred(Failed to update tools.)"}));
    Dispatch(Make<Corvana::UpdateProgressResult>(CommandType::AgentStatus, [](auto& r) { r.setDone(true); }));
    EXPECT_EQ(State(), "CheckCorvana");
}

TEST_F(FlowHandlers, PreferencesConnectionAndRequests) {
    At("CheckCorvana");
    Dispatch(Make<Corvana::GetOptionsResult>(CommandType::GetOptions, [](auto& r) {
        r.setP2penable(false);
        r.setBackfillafterquitting(false);
    }));
    Dispatch(Make<Corvana::ConnectionInfoResult>(CommandType::ConnectionInfo, [](auto& r) { r.setTotal(99); }));
    EXPECT_EQ(events->Take(), (Strings{"downloaderPreferencesAcquired(0010)", "showConnectionInfo(99)"}));

    WithGame([](Corvana::Game& g) { g.gamePath = ""; g.replaceInstall = true; });
    controller->checkInstalled();
    controller->recheckInstalled();
    controller->requestInstallSetup();
    controller->submitInstallLanguages({"deDE"});
    controller->updateInstallFolder("/f");
    controller->startUpdate();
    controller->checkAgent();
    controller->checkLauncherUpdate();
    controller->requestConnectionInfo();
    controller->requestDownloaderPreferences();
    controller->setDownloaderPreferences(true, false, true, false);
    Strings got = events->Take();
    EXPECT_EQ(got.size(), 11u);
    EXPECT_EQ(got.front(), "call checkInstalled(Ashgrave_enUS)");

    // The action requests.
    controller->notifyLauncherReady();
    EXPECT_EQ(State(), "UpdatingInit");
    controller->requestExit();
    EXPECT_EQ(State(), "Exit");
}

TEST_F(FlowHandlers, ExitReadyEndsTheEventLoopWithZero) {
    At("Launching");
    QTimer::singleShot(0, [this] { Dispatch(Make<Corvana::WaitForQueueResult>(CommandType::WaitForQueue)); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(events->Take(), Strings{"fsmExit"});
}

} // namespace

#include "FlowControllerHandlers_test.moc"
