#pragma once
// Corvana::Game: everything the launcher knows about one game, and
// GameRegistry: the process's one record per game code plus the code of the
// current game.
//
// Locking: the registry has one recursive mutex (GameRegistry::mutex()).
// Every read or write of a record's fields, and every copy of a record, is
// made while holding it; a record handed to another thread is a copy made
// under the lock (GameRegistry::copyOf). Lock order: the state machine's
// lock, then this mutex, then the engine's queue mutexes.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QString>

#include "system/lock/Mutex.h"

namespace Corvana {

class BaseProductSpecific;

struct Game {
    explicit Game(const std::string& code = std::string()) : gameCode(code) {}

    // Owned by the registry; copies of the record share it.
    BaseProductSpecific* product = nullptr;
    std::string scrivelPath;        // installer archive path (command line)
    std::string gameCode;           // the agent's uid of the game
    std::string currentVersion;     // installed version as the agent reports it
    std::string gamePath;           // game folder from the command line
    std::string gameLocale;         // four letters, such as "enUS"
    std::string uiLocale;           // four letters
    std::string installDir;         // the agent's default, an accepted folder, or the user's choice
    std::string defaultDir;         // the agent's default install path
    std::string defaultGameDir;     // the agent's default folder name
    std::string installDataURL;     // base URL from the version query + install-data file name
    int64_t requiredSpace = 0;      // bytes
    bool playable = false;
    bool replaceInstall = false;
    bool installed = false;
    bool diskInstall = false;
    bool externalResourcesRegistered = false;
    std::vector<std::string> defaultLanguages;
    std::vector<std::string> availableLanguages;
    std::vector<std::string> selectedLanguages;
};

class GameRegistry {
public:
    // The registry, created on the first call (before other threads use it).
    static GameRegistry* instance();
    // Destroys the registry with every record and product description; the
    // next instance() starts afresh.
    static void destroyInstance();

    void setCurrentGame(const std::string& code);
    std::string currentGame();

    // The record of `code`, created on first request with the product the
    // code names. An empty, malformed or unknown code takes the unknown-code
    // path of createProductSpecific (which ends the process); if that handler
    // returns, no record is made and the result is null. The pointer stays
    // valid until the registry is destroyed; its fields are read and written
    // under mutex().
    Game* game(const std::string& code);

    // The record of `code` if it exists (nothing is created), or null.
    Game* find(const std::string& code);

    // A copy of the record of `code` made under the lock (for another thread).
    // False, leaving `out` alone, when no record can be made.
    bool copyOf(const std::string& code, Game* out);

    // The registry's recursive mutex, for callers that read or write fields.
    Vestrane::Lock::Mutex& mutex() { return m_mutex; }

    GameRegistry(const GameRegistry&) = delete;
    GameRegistry& operator=(const GameRegistry&) = delete;

private:
    GameRegistry();
    ~GameRegistry();

    Vestrane::Lock::Mutex m_mutex;
    std::string m_currentGame;
    std::map<std::string, Game*> m_games;
};

// What an unknown game code leads to: `message` is the text to show. The
// handler is expected to end the process with a non-zero status; the default
// one writes the message to standard error and exits with status 1 (the
// interface installs one that shows a message box first).
using UnknownProductHandler = void (*)(const QString& message);
// Installs `handler` (null restores the default) and returns the previous one.
UnknownProductHandler setUnknownProductHandler(UnknownProductHandler handler);

void setCurrentGame(const std::string& code);
Game* gameForCode(const std::string& code);
std::string currentGameCode();
// The product description of the current game's record (null when there is none).
BaseProductSpecific* currentProductSpecific();

// Game codes are used in agent URL paths and JSON bodies: only letters,
// digits, '_' and '-' are accepted, and at least one of them.
bool isValidGameCode(const QString& code);

// 1 for codes containing "ashgrave_beta", 2 for codes containing "ashgrave"
// (in any letter case), 4 for every other code, the empty one included.
int classifyProductCode(const QString& code);

// A new product description for `code` (the caller owns it). An empty,
// malformed or unknown code calls the unknown-product handler with "Please
// run the game launcher from your game directory." or "Product code ( %1 )
// not recognized."; null if that handler returns.
BaseProductSpecific* createProductSpecific(const QString& code);

} // namespace Corvana
