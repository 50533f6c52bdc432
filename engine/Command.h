#pragma once
// Command: one request from the flow to the engine, passed by value through
// the command queue, and copied into every result it produces.

#include <map>
#include <string>

// The request kinds. The numbers are fixed: results carry them back and the
// flow dispatches on them.
namespace CommandType {
enum Type : int {
    None = 0,                      // a default command; the engine refuses it
    AgentPresent = 1,              // the agent's authorization (agent client only, never queued)
    AgentStatus = 2,               // the agent's own state and progress (tracked)
    EnsureAgent = 3,               // start the agent if needed, refresh the authorization
    StopAgent = 4,                 // stop the agent unless a session or background download runs
    InstallTicket = 5,             // start the install with the chosen folder and languages
    InstallSetup = 6,              // hand the install data to the agent
    InstallLanguages = 7,          // submit the chosen install languages
    InstallFolder = 8,             // check a chosen install folder
    InstallProgress = 9,           // install progress (tracked)
    UpdateProgress = 10,           // update progress (tracked)
    CancelInstallProgress = 11,    // cancel of an install, repeated until done
    CancelUpdateProgress = 12,     // cancel of an update, repeated until done
    LauncherInfo = 13,             // the launcher's patch URL
    InstallBlobURL = 14,           // the install-data base URL from the version query
    GamePresent = 15,              // whether the game is installed, busy or running
    ConfigAgent = 16,              // configure the agent with the game folder
    Uninstall = 17,                // remove the game
    UninstallProgress = 18,        // the uninstall tracker's command; nothing runs
    Update = 19,                   // start updating the game
    Launch = 20,                   // launch the game
    ResolveInstallConflict = 21,   // delete a conflicting install or update
    ResolveLaunchConflict = 22,    // delete what blocks a launch
    Cancel = 23,                   // cancel whatever runs (becomes CancelInstall or CancelUpdate)
    CancelInstall = 24,            // cancel the install
    CancelUpdate = 25,             // cancel the update
    CancelLauncherUpdate = 26,     // cancel the launcher's own update
    ConnectionInfo = 27,           // the downloader's connection report
    GetOptions = 28,               // the downloader preferences
    SetOptions = 29,               // store the downloader preferences
    LauncherUpdate = 30,           // start the launcher's own update
    LauncherUpdateProgress = 31,   // launcher update progress (tracked)
    WaitForQueue = 32,             // a barrier: answered once every earlier command has run
};
} // namespace CommandType

struct Command {
    using Params = std::map<std::string, std::string>;

    int type = CommandType::None;   // a CommandType number
    Params params;                  // named parameters ("install_dir", "postdata", ...)
    std::string uid;                // what the request is about: a game code, "agent" or "client"
    // Set by the engine on the copy inside an error result: the result is a
    // Corvana::ErrorResult whatever the type says.
    bool failed = false;

    bool operator==(const Command& other) const {
        return type == other.type && params == other.params && uid == other.uid &&
               failed == other.failed;
    }
    bool operator!=(const Command& other) const { return !(*this == other); }
};
