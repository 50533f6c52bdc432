// flowdrive: runs the launcher's flow from the command line to its exit with
// no window, answering the flow controller as the user interface does.
//
//   flowdrive --game=CODE [--install] [--scrivelPath=P] [--gamePath=P]
//             [--diskinstall] [--locale=ll_CC] [--restlog]
//             [--script=TRIGGER:MOVE,...] [--watchdog-ms=N]
//             [--poll-ms=N] [--request-timeout-ms=N]
//
// Every entered state, signal and error is printed on its own line:
// "state NAME", "signal NAME [ARGUMENTS]", "error TEXT", "fatal TEXT".
//
// The script holds the user's moves in order. A move is taken at the first
// event (a state or a signal name) that matches its trigger once the moves
// before it were taken; a move at a state takes the place of the usual
// answer there. Moves: install, play, uninstall, cancel, exit, none (no
// answer), prefs (read the downloader preferences, write them back
// inverted; the usual answer follows), connection (ask for the connection
// report; the usual answer follows).
//
// Exit status: 0 when Exit was reached and no error was shown, 1 when only
// non-fatal errors were shown, 2 after a fatal error, 3 when the watchdog
// fired (a hang), 4 when the event loop ended outside Exit, 5 for a bad
// script. An unknown game code ends the program before the flow starts.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QMetaMethod>
#include <QObject>
#include <QRegExp>
#include <QTimer>

#include "AgentTransport.h"
#include "Backend.h"
#include "CommandLine.h"
#include "Engine.h"
#include "FlowController.h"
#include "Game.h"
#include "system/lock/Mutex.h"
#include "UpdateProgressData.h"

namespace {

using Corvana::FlowController;

void print(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

struct Move {
    std::string trigger;
    std::string move;
};

bool parseScript(const std::string& text, std::vector<Move>* moves) {
    for (const QString& item : QString::fromStdString(text).split(',', Qt::SkipEmptyParts)) {
        const int colon = item.indexOf(':');
        if (colon <= 0 || colon == item.size() - 1)
            return false;
        Move move{item.left(colon).trimmed().toStdString(), item.mid(colon + 1).trimmed().toStdString()};
        static const char* const known[] = {"install", "play", "uninstall", "cancel", "exit",
                                            "none",    "prefs", "connection"};
        bool ok = false;
        for (const char* name : known)
            ok = ok || move.move == name;
        if (!ok)
            return false;
        moves->push_back(move);
    }
    return true;
}

// Reads the command line into the current game: code, locales, installer
// archive path, game folder and disk-install flag.
void readCommandLine() {
    const std::string code = CommandLine::value("game", "");
    Corvana::setCurrentGame(code);
    // An unknown code ends the program here (the unknown-product hook).
    Corvana::Game* game = Corvana::gameForCode(code);
    if (game == nullptr)
        std::exit(1);

    std::string gameLocale = CommandLine::locale().remove('_').toStdString();
    if (code.size() > 4) {
        const std::string tail = code.substr(code.size() - 4);
        gameLocale = tail.substr(0, 2) + QString::fromStdString(tail.substr(2)).toUpper().toStdString();
    }
    std::string uiLocale = gameLocale;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        if (QRegExp("--locale=([a-z]{2}_[A-Z]{2}).*", Qt::CaseInsensitive).exactMatch(argument)) {
            uiLocale = CommandLine::locale().remove('_').toStdString();
            break;
        }
    }
    std::string scrivelPath = CommandLine::value("scrivelPath", "");
    if (scrivelPath.empty())
        scrivelPath = QDir::current().filePath("Installer Scrivel 1.kpt").toStdString();

    Corvana::GameRegistry* registry = Corvana::GameRegistry::instance();
    Vestrane::Lock::AutoLock lock(registry->mutex());
    game->gameLocale = gameLocale;
    game->uiLocale = uiLocale;
    game->scrivelPath = scrivelPath;
    game->gamePath = CommandLine::value("gamePath", "");
    game->diskInstall = CommandLine::hasSwitch("diskinstall");
}

int intOption(const char* name, int fallback) {
    const std::string text = CommandLine::value(name, "");
    bool ok = false;
    const int value = QString::fromStdString(text).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

class Driver : public QObject {
    Q_OBJECT
public:
    Driver(FlowController* controller, std::vector<Move> moves) : m_flow(controller), m_moves(std::move(moves)) {
        connectStates();
        connectSignals();
    }

    int status() const {
        if (m_hang)
            return 3;
        if (!m_exitReached)
            return 4;
        if (m_fatal)
            return 2;
        return m_error ? 1 : 0;
    }

    void watchdog() {
        m_hang = true;
        print("watchdog: no exit in time, state " + std::string(m_flow->currentStateName().c_str()));
        QCoreApplication::exit(3);
    }

private slots:
    // "enteredXState()" of the controller.
    void entered() {
        const QByteArray name = QMetaObject::normalizedSignature(
            sender()->metaObject()->method(senderSignalIndex()).name().constData());
        onState(name.mid(7, name.size() - 12).toStdString());
    }

private:
    // The next scripted move when `event` is its trigger.
    std::string takeMove(const std::string& event) {
        if (m_next < m_moves.size() && m_moves[m_next].trigger == event) {
            print("move " + m_moves[m_next].move + " at " + event);
            return m_moves[m_next++].move;
        }
        return std::string();
    }

    // Runs a scripted move; true when it takes the place of the usual answer.
    bool perform(const std::string& move) {
        if (move.empty())
            return false;
        if (move == "install") m_flow->requestInstall();
        else if (move == "play") m_flow->requestPlay();
        else if (move == "uninstall") m_flow->requestUninstall();
        else if (move == "cancel") m_flow->requestCancelInstall();
        else if (move == "exit") m_flow->requestExit();
        else if (move == "prefs") {
            m_writePreferences = true;
            m_flow->requestDownloaderPreferences();
            return false;
        } else if (move == "connection") {
            m_flow->requestConnectionInfo();
            return false;
        }
        return true;
    }

    void onState(const std::string& name) {
        print("state " + name);
        if (name == "Exit")
            m_exitReached = true;
        if (perform(takeMove(name)))
            return;
        if (name == "ConfigAgent") m_flow->configureAgent();
        else if (name == "CheckInstalled") m_flow->checkInstalled();
        else if (name == "GetInstallBlobURL") m_flow->requestInstallBlobURL();
        else if (name == "CheckAgent") m_flow->checkAgent();
        else if (name == "InstallWelcome") m_flow->requestInstall();
        else if (name == "InstallOptions") m_flow->requestInstallSetup();
        else if (name == "CheckCorvana") m_flow->checkLauncherUpdate();
        else if (name == "UpdatingInit") m_flow->startUpdate();
        else if (name == "InstallComplete" || name == "UpdateComplete" || name == "UpdateSkipped")
            m_flow->requestPlay();
    }

    // A signal seen: printed, and a scripted move triggered by it taken.
    void onSignal(const std::string& name, const std::string& arguments = std::string()) {
        print("signal " + name + (arguments.empty() ? std::string() : " " + arguments));
        perform(takeMove(name));
    }

    void connectStates() {
        static const char* const states[] = {
            "ConfigAgent", "CheckInstalled", "GetInstallBlobURL", "CheckAgent",      "CheckCorvana",
            "InstallWelcome", "InstallOptions", "PlayWelcome",    "Installing",      "InstallComplete",
            "Canceling",   "UpdatingInit",   "Updating",          "UpdateComplete",  "UpdateSkipped",
            "Uninstalling", "Launching",     "Exit"};
        const QMetaObject* meta = m_flow->metaObject();
        for (const char* state : states) {
            const std::string signature = std::string("entered") + state + "State()";
            const int index = meta->indexOfSignal(signature.c_str());
            if (index < 0) {
                print("no signal " + signature);
                continue;
            }
            // Queued always: an action performed on this thread announces its
            // state inside the call, and the answer must not nest in it.
            QObject::connect(m_flow, meta->method(index), this,
                             metaObject()->method(metaObject()->indexOfSlot("entered()")), Qt::QueuedConnection);
        }
    }

    void connectSignals() {
        FlowController* f = m_flow;
        connect(f, &FlowController::showUI, this, [this] { onSignal("showUI"); });
        connect(f, &FlowController::showPatchNotes, this,
                [this](const QString& version) { onSignal("showPatchNotes", version.toStdString()); });
        connect(f, &FlowController::installCompleted, this, [this] { onSignal("installCompleted"); });
        connect(f, &FlowController::gameUpdateProgressed, this, [this](const Corvana::UpdateProgressData& p) {
            onSignal("gameUpdateProgressed", std::to_string(static_cast<int>(p.Progress() * 100)));
        });
        connect(f, &FlowController::installTicketFailed, this, [this](int code, const std::string& dir) {
            onSignal("installTicketFailed", std::to_string(code) + " " + dir);
            m_error = true;
            m_flow->requestExit();
        });
        connect(f, &FlowController::installModifyHasError, this, [this](int code, const std::string& dir) {
            onSignal("installModifyHasError", std::to_string(code) + " " + dir);
            m_error = true;
            m_flow->requestExit();
        });
        connect(f, &FlowController::installSetupAcquired, this, [this] {
            onSignal("installSetupAcquired");
            submitTicket();
        });
        connect(f, &FlowController::installModifyHasWarning, this,
                [this](int warning) { onSignal("installModifyHasWarning", std::to_string(warning)); });
        connect(f, &FlowController::gameIsPlayable, this,
                [this](bool playable) { onSignal("gameIsPlayable", playable ? "true" : "false"); });
        connect(f, &FlowController::minSpecError, this,
                [this](const std::map<std::string, std::string>& requirements, bool goesOn) {
                    std::string text;
                    for (const auto& entry : requirements)
                        text += entry.first + "=" + entry.second + " ";
                    onSignal("minSpecError", text + (goesOn ? "goes on" : "failed"));
                    if (!goesOn) {
                        m_error = true;
                        m_flow->requestExit();
                    }
                });
        connect(f, &FlowController::toolsPatchText, this, [this](int percent, const QString& label) {
            onSignal("toolsPatchText", std::to_string(percent) + " " + label.toStdString());
        });
        connect(f, &FlowController::updateImpeded, this,
                [this](int code) { onSignal("updateImpeded", std::to_string(code)); });
        connect(f, &FlowController::updateNotImpeded, this, [this] { onSignal("updateNotImpeded"); });
        connect(f, &FlowController::errorOccurred, this, [this](const QString& text) {
            print("error " + text.toStdString());
            m_error = true;
            perform(takeMove("errorOccurred"));
        });
        connect(f, &FlowController::fatalErrorOccurred, this, [this](const QString& text) {
            print("fatal " + text.toStdString());
            m_fatal = true;
            m_flow->requestExit();
        });
        connect(f, &FlowController::showConnectionInfo, this, [this](const ConnectionInfo& info) {
            onSignal("showConnectionInfo", std::string(info.error ? "error " : "") + "total=" +
                                               std::to_string(info.total) + " local=" +
                                               info.localAddress.toStdString());
        });
        connect(f, &FlowController::downloaderPreferencesAcquired, this, [this](bool a, bool b, bool c, bool d) {
            auto flag = [](bool v) { return v ? std::string("1") : std::string("0"); };
            onSignal("downloaderPreferencesAcquired", flag(a) + flag(b) + flag(c) + flag(d));
            if (m_writePreferences) {
                m_writePreferences = false;
                m_flow->setDownloaderPreferences(!a, !b, !c, !d);
            }
        });
        connect(f, &FlowController::relaunchNeeded, this, [this](bool critical) {
            onSignal("relaunchNeeded", critical ? "true" : "false");
            if (critical)
                m_flow->requestExit();
        });
        connect(f, &FlowController::corvanaIsReady, this, [this] {
            onSignal("corvanaIsReady");
            m_flow->notifyLauncherReady();
        });
        connect(f, &FlowController::installSetupErrorOccurred, this, [this] { onSignal("installSetupErrorOccurred"); });
    }

    // The install ticket of the options screen, from the current game.
    void submitTicket() {
        Corvana::Game game;
        Corvana::GameRegistry* registry = Corvana::GameRegistry::instance();
        registry->copyOf(registry->currentGame(), &game);
        std::string languages;
        for (const std::string& language : game.selectedLanguages)
            languages += (languages.empty() ? "\"" : ", \"") + language + "\"";
        Corvana::InstallTicketMap ticket{{"game", game.gameCode},
                                      {"target_dir", game.installDir},
                                      {"target_language", languages},
                                      {"replace_install", game.replaceInstall ? "true" : "false"}};
        m_flow->submitInstallTicket(ticket);
    }

    FlowController* m_flow;
    std::vector<Move> m_moves;
    size_t m_next = 0;
    bool m_writePreferences = false;
    bool m_exitReached = false;
    bool m_error = false;
    bool m_fatal = false;
    bool m_hang = false;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::vector<Move> moves;
    if (!parseScript(CommandLine::value("script", ""), &moves)) {
        print("bad script: " + CommandLine::value("script", ""));
        return 5;
    }
    readCommandLine();

    const int requestTimeoutMs = intOption("request-timeout-ms", 0);
    if (requestTimeoutMs > 0)
        Corvana::Transport::limits().requestTimeoutMs = requestTimeoutMs;
    const int pollMs = intOption("poll-ms", Corvana::Engine::k_PollIntervalMs);

    int status = 4;
    {
        // The engine as the launcher makes it: its agent client looks for the
        // agent at the flow's first command, on the command thread.
        std::unique_ptr<Corvana::Engine> engine(new Corvana::Engine(pollMs));
        FlowController controller(new Corvana::Backend(std::move(engine)));
        controller.setApplicationMode(CommandLine::hasSwitch("install") ? Corvana::ModeInstaller
                                                                        : Corvana::ModeLauncher);
        Driver driver(&controller, moves);
        QTimer::singleShot(intOption("watchdog-ms", 60000), &driver, [&driver] { driver.watchdog(); });
        controller.start();
        QCoreApplication::exec();
        status = driver.status();
    }
    print("exit status " + std::to_string(status));
    return status;
}

#include "FlowDrive.moc"
