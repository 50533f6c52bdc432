#pragma once
// Corvana::BackendInterface: the flow's only way into the engine.
//
// Each request operation turns its arguments into a Command, queues it and
// returns at once (true); the engine's command thread runs the commands in
// the order they were queued. Results come back through waitForResult. The
// operations may be called from the interface's thread and from the flow's
// message thread at the same time.
//
// The game argument is the caller's copy of a record; the operation copies
// what it needs before it returns.

#include <map>
#include <string>
#include <vector>

#include "ResultHandle.h"

namespace Corvana {

struct Game;

// The install ticket's texts: "target_dir", "target_language" (the language
// list text) and "replace_install" ("true" or anything else).
using InstallTicketMap = std::map<std::string, std::string>;
using LanguageList = std::vector<std::string>;

// Whether a command may bring up an agent that is not running. At exit
// nothing should start the agent just to tell it to stop or cancel: an
// unreachable agent then means there is nothing to do.
enum class AgentStart { IfNeeded, Never };

class BackendInterface {
public:
    virtual ~BackendInterface();

    virtual bool requestLauncherInfo(const Game& game) = 0;                       // 13, game code
    virtual bool checkInstalled(const Game& game) = 0;                            // 15
    virtual bool configureAgent(const Game& game) = 0;                            // 16, install_dir
    virtual bool submitInstallTicket(const Game& game, const InstallTicketMap& ticket) = 0;   // 5
    virtual bool requestInstallSetup(const Game& game) = 0;                       // 6, install-data URL body
    virtual bool submitInstallLanguages(const Game& game, const LanguageList& languages) = 0;   // 7
    virtual bool updateInstallFolder(const Game& game, const std::string& folder, bool replace) = 0;   // 8
    virtual bool submitScrivelPath(const Game& game) = 0;                         // 6, installer archive body
    virtual bool startUpdate(const Game& game) = 0;                               // 19
    virtual bool launchGame(const Game& game) = 0;                                // 20
    // `type` is 21 (ResolveInstallConflict) or 22 (ResolveLaunchConflict).
    virtual bool resolveConflict(const Game& game, const std::string& conflictUri, int type) = 0;
    virtual bool cancel(const Game& game, AgentStart start = AgentStart::IfNeeded) = 0;   // 23
    virtual bool cancelLauncherUpdate(AgentStart start = AgentStart::IfNeeded) = 0;       // 26, "client"
    // Runs the current product's preference reset on the calling thread;
    // queues nothing. The argument is not used.
    virtual bool resetGamePreferences(const Game& game) = 0;
    virtual bool requestConnectionInfo(const Game& game) = 0;                     // 27
    virtual bool requestDownloaderPreferences() = 0;                              // 28
    virtual bool setDownloaderPreferences(bool p2pEnable, bool ignoreSpeedTest, bool backfillWhilePlaying,
                                          bool backfillAfterQuitting) = 0;        // 29
    virtual bool checkAgent() = 0;                                                // 2, "agent"
    virtual bool checkLauncherUpdate() = 0;                                       // 30, "client"
    virtual bool requestInstallBlobURL(const std::string& queryURL, const std::string& productName) = 0;   // 14
    virtual bool uninstall(const Game& game) = 0;                                 // 17
    virtual bool stopAgent(const Game& game) = 0;                                 // 4
    virtual bool ensureAgentRunning() = 0;                                        // 3
    // Takes the front result into `handle` when there is one; otherwise waits
    // at most `milliseconds` for the result event and then takes the front
    // result when there is one. True when a result was taken.
    virtual bool waitForResult(ResultHandle* handle, int milliseconds) = 0;
    // Sets the result event: a waiting waitForResult returns at once.
    virtual void wakeResultWait() = 0;
    virtual void waitForQueue() = 0;                                              // 32
};

} // namespace Corvana
