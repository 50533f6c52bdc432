#pragma once
// Corvana::Backend: the one implementation of Corvana::BackendInterface.
//
// Each request operation queues a Command and sets the command event; the
// "Corvana Backend Internal Command Thread" wakes (at the latest every
// 1000 ms) and hands the queued commands, one at a time and in order, to the
// engine. Results come back on the engine's result queue.
//
// Destruction stops the engine (a command being tried again ends with the try
// under way and starts no agent), then the thread after the command it is
// running (a command stuck in the agent holds it up; the transport's
// time-outs bound that), and drops the commands still queued; then the
// engine goes.

#include <memory>

#include "BackendInterface.h"

namespace Corvana {

class AgentInterface;
class Engine;
class BackendInternal;

class Backend : public BackendInterface {
public:
    // Over the real engine and agent client; returns at once (the agent is
    // looked for by the first command, on the command thread).
    Backend();
    // Over `engine` (owned from here on).
    explicit Backend(std::unique_ptr<Engine> engine);
    ~Backend() override;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    bool requestLauncherInfo(const Game& game) override;
    bool checkInstalled(const Game& game) override;
    bool configureAgent(const Game& game) override;
    bool submitInstallTicket(const Game& game, const InstallTicketMap& ticket) override;
    bool requestInstallSetup(const Game& game) override;
    bool submitInstallLanguages(const Game& game, const LanguageList& languages) override;
    bool updateInstallFolder(const Game& game, const std::string& folder, bool replace) override;
    bool submitScrivelPath(const Game& game) override;
    bool startUpdate(const Game& game) override;
    bool launchGame(const Game& game) override;
    bool resolveConflict(const Game& game, const std::string& conflictUri, int type) override;
    bool cancel(const Game& game, AgentStart start = AgentStart::IfNeeded) override;
    bool cancelLauncherUpdate(AgentStart start = AgentStart::IfNeeded) override;
    bool resetGamePreferences(const Game& game) override;
    bool requestConnectionInfo(const Game& game) override;
    bool requestDownloaderPreferences() override;
    bool setDownloaderPreferences(bool p2pEnable, bool ignoreSpeedTest, bool backfillWhilePlaying,
                                  bool backfillAfterQuitting) override;
    bool checkAgent() override;
    bool checkLauncherUpdate() override;
    bool requestInstallBlobURL(const std::string& queryURL, const std::string& productName) override;
    bool uninstall(const Game& game) override;
    bool stopAgent(const Game& game) override;
    bool ensureAgentRunning() override;
    bool waitForResult(ResultHandle* handle, int milliseconds) override;
    void wakeResultWait() override;
    void waitForQueue() override;

    // The engine (tests).
    Engine& engine();

private:
    BackendInternal* d;
};

} // namespace Corvana
