#include "Backend.h"

#include <unistd.h>

#include <atomic>

#include "AgentRequestBodies.h"
#include "Command.h"
#include "Engine.h"
#include "Game.h"
#include "LockedQueue.h"
#include "ProductSpecific.h"
#include "system/lock/Event.h"
#include "system/thread/Thread.h"

namespace Corvana {

namespace {

const char kCommandThreadName[] = "Corvana Backend Internal Command Thread";
constexpr uint32_t kCommandWaitMs = 1000;

std::string ticketText(const InstallTicketMap& ticket, const char* key) {
    auto found = ticket.find(key);
    return found != ticket.end() ? found->second : std::string();
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

} // namespace

BackendInterface::~BackendInterface() = default;

class BackendInternal {
public:
    explicit BackendInternal(std::unique_ptr<Engine> engine);
    ~BackendInternal();

    void queue(int type, const std::string& uid, Command::Params params = Command::Params());
    static int commandThread(void* argument);

    std::unique_ptr<Engine> engine;
    LockedQueue<Command> commands;
    Vestrane::Lock::Event commandEvent;
    std::atomic<bool> running{false};
    Vestrane::Thread::ThreadRecord* thread = nullptr;
};

BackendInternal::BackendInternal(std::unique_ptr<Engine> engineIn) : engine(std::move(engineIn)) {
    running = true;
    if (!Vestrane::Thread::Create(&BackendInternal::commandThread, this, &thread, kCommandThreadName))
        running = false;
}

BackendInternal::~BackendInternal() {
    running = false;
    // A command the thread is retrying ends after its current try, without
    // starting an agent.
    engine->stop();
    commandEvent.Set();
    Vestrane::Thread::Join(thread);
    Vestrane::Thread::Release(thread);
    thread = nullptr;
    // The commands still queued are dropped with the queue; then the engine.
}

void BackendInternal::queue(int type, const std::string& uid, Command::Params params) {
    Command command;
    command.type = type;
    command.uid = uid;
    command.params = std::move(params);
    commands.push(command);
    commandEvent.Set();
}

int BackendInternal::commandThread(void* argument) {
    BackendInternal* self = static_cast<BackendInternal*>(argument);
    while (self->running) {
        self->commandEvent.TimedWait(kCommandWaitMs);
        Command command;
        // Running is checked before each command: once the backend is being
        // destroyed, what is still queued never reaches the agent.
        while (self->running && self->commands.tryPop(command))
            self->engine->dispatch(command);
    }
    return 0;
}

Backend::Backend() : d(new BackendInternal(std::unique_ptr<Engine>(new Engine()))) {}

Backend::Backend(std::unique_ptr<Engine> engine) : d(new BackendInternal(std::move(engine))) {}

Backend::~Backend() {
    delete d;
}

Engine& Backend::engine() {
    return *d->engine;
}

bool Backend::requestLauncherInfo(const Game& game) {
    d->queue(CommandType::LauncherInfo, game.gameCode);
    return true;
}

bool Backend::checkInstalled(const Game& game) {
    d->queue(CommandType::GamePresent, game.gameCode);
    return true;
}

bool Backend::configureAgent(const Game& game) {
    d->queue(CommandType::ConfigAgent, game.gameCode, {{"install_dir", game.gamePath}});
    return true;
}

bool Backend::submitInstallTicket(const Game& game, const InstallTicketMap& ticket) {
    // A ticket missing a text reads it as empty.
    const std::string body =
        buildInstallTicketData(static_cast<int>(getpid()), game.gameCode, ticketText(ticket, "target_dir"),
                               ticketText(ticket, "replace_install") == "true",
                               ticketText(ticket, "target_language"));
    d->queue(CommandType::InstallTicket, game.gameCode, {{"install_data", body}});
    return true;
}

bool Backend::requestInstallSetup(const Game& game) {
    d->queue(CommandType::InstallSetup, game.gameCode,
             {{"install_data",
               buildBlobUrlInstallData(static_cast<int>(getpid()), game.gameCode, game.installDataURL)}});
    return true;
}

bool Backend::submitInstallLanguages(const Game& game, const LanguageList& languages) {
    d->queue(CommandType::InstallLanguages, game.gameCode,
             {{"install_data", buildInstallLanguagesData(game.gameCode, languages)}});
    return true;
}

bool Backend::updateInstallFolder(const Game& game, const std::string& folder, bool replace) {
    d->queue(CommandType::InstallFolder, game.gameCode,
             {{"install_data", buildInstallFolderData(game.gameCode, folder, replace)}});
    return true;
}

bool Backend::submitScrivelPath(const Game& game) {
    d->queue(CommandType::InstallSetup, game.gameCode,
             {{"install_data", buildScrivelPathData(game.gameCode, game.scrivelPath)}});
    return true;
}

bool Backend::startUpdate(const Game& game) {
    d->queue(CommandType::Update, game.gameCode);
    return true;
}

bool Backend::launchGame(const Game& game) {
    d->queue(CommandType::Launch, game.gameCode);
    return true;
}

bool Backend::resolveConflict(const Game& game, const std::string& conflictUri, int type) {
    d->queue(type, game.gameCode, {{"conflictUri", conflictUri}});
    return true;
}

namespace {
Command::Params agentStartParams(AgentStart start) {
    Command::Params params;
    if (start == AgentStart::Never)
        params[Engine::k_NoAgentStartParam] = "never";
    return params;
}
} // namespace

bool Backend::cancel(const Game& game, AgentStart start) {
    d->queue(CommandType::Cancel, game.gameCode, agentStartParams(start));
    return true;
}

bool Backend::cancelLauncherUpdate(AgentStart start) {
    d->queue(CommandType::CancelLauncherUpdate, "client", agentStartParams(start));
    return true;
}

bool Backend::resetGamePreferences(const Game&) {
    BaseProductSpecific* product = currentProductSpecific();
    return product != nullptr && product->resetGamePreferences();
}

bool Backend::requestConnectionInfo(const Game& game) {
    d->queue(CommandType::ConnectionInfo, game.gameCode);
    return true;
}

bool Backend::requestDownloaderPreferences() {
    d->queue(CommandType::GetOptions, std::string());
    return true;
}

bool Backend::setDownloaderPreferences(bool p2pEnable, bool ignoreSpeedTest, bool backfillWhilePlaying,
                                       bool backfillAfterQuitting) {
    d->queue(CommandType::SetOptions, std::string(),
             {{"p2penable", boolText(p2pEnable)},
              {"ignorespeedtest", boolText(ignoreSpeedTest)},
              {"backfillwhileplaying", boolText(backfillWhilePlaying)},
              {"backfillafterquitting", boolText(backfillAfterQuitting)}});
    return true;
}

bool Backend::checkAgent() {
    d->queue(CommandType::AgentStatus, "agent");
    return true;
}

bool Backend::checkLauncherUpdate() {
    d->queue(CommandType::LauncherUpdate, "client");
    return true;
}

bool Backend::requestInstallBlobURL(const std::string& queryURL, const std::string& productName) {
    d->queue(CommandType::InstallBlobURL, "client", {{"queryURL", queryURL}, {"productName", productName}});
    return true;
}

bool Backend::uninstall(const Game& game) {
    d->queue(CommandType::Uninstall, game.gameCode);
    return true;
}

bool Backend::stopAgent(const Game& game) {
    d->queue(CommandType::StopAgent, game.gameCode);
    return true;
}

bool Backend::ensureAgentRunning() {
    d->queue(CommandType::EnsureAgent, std::string());
    return true;
}

bool Backend::waitForResult(ResultHandle* handle, int milliseconds) {
    // What is queued is taken at once: the event is set once for any number
    // of results, so waiting first would hold every result behind the one
    // before it for a whole wait.
    if (d->engine->results().tryPop(*handle))
        return true;
    d->engine->resultEvent().TimedWait(milliseconds > 0 ? static_cast<uint32_t>(milliseconds) : 0);
    return d->engine->results().tryPop(*handle);
}

void Backend::wakeResultWait() {
    d->engine->resultEvent().Set();
}

void Backend::waitForQueue() {
    d->queue(CommandType::WaitForQueue, std::string());
}

} // namespace Corvana
