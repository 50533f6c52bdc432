// The agent client: every operation of the local agent protocol.

#include "AgentClient.h"

#include "AgentReplies.h"
#include "AgentRequestBodies.h"
#include "AgentTransport.h"
#include "CommandResult.h"
#include "Engine.h"
#include "JsonReply.h"
#include "VersionQuery.h"

#include "system/lock/Mutex.h"
#include "system/log/Log.h"
#include "system/memory/CoreString.h"

#include <curl/curl.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace Corvana {

namespace {

const int k_LauncherLogClass = 4;

} // namespace

AgentInterface::~AgentInterface() = default;

bool isPlainUid(const std::string& uid) {
    for (char c : uid) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

class AgentClientPrivate {
public:
    explicit AgentClientPrivate(const AgentClientSettings& settings)
        : settings(settings) {
        curl_global_init(CURL_GLOBAL_ALL);
        tokenLock.Init();
        statusCheck.reset(new Agent::AsyncStatusCheck(settings.agentExecutablePath, settings.locale,
                                                      settings.statusCheckSources, settings.statusCheckLimits));
        monitorPid = settings.monitorPid ? settings.monitorPid : static_cast<int>(getpid());
    }
    ~AgentClientPrivate() {
        statusCheck.reset();
        tokenLock.Destroy();
        curl_global_cleanup();
    }

    std::string currentToken() {
        Vestrane::Lock::AutoLock lock(tokenLock);
        return std::string(token.begin(), token.end());
    }
    void replaceToken(const std::string& text) {
        if (text.empty() || !Transport::isUsableToken(text))
            return;
        Vestrane::Lock::AutoLock lock(tokenLock);
        token.assign(text.begin(), text.end());
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(statusCheck->port()) + "/" + path;
    }

    bool refreshAuthorization();
    // What send throws: a failed transfer and a refusal (401 or 403) that
    // stays; only a failed transfer; nothing (a failed transfer gives 0).
    enum class Failures { thrown, transferThrown, returned };
    // One request to the agent with the current token (a POST when `body` is
    // given). An answer of 401 or 403 fetches the token again and, when it
    // is another, tries once more. The HTTP status; the reply goes to
    // `reply` when given.
    int send(const char* method, const std::string& path, const std::string* body, std::string* reply,
             Failures failures);
    // send with failures thrown.
    int get(const std::string& path, std::string* reply = nullptr);
    int post(const std::string& path, const std::string& body, std::string* reply = nullptr);
    int deleteStatus(const std::string& path);
    bool resourceExists(const std::string& path);
    bool getAndParse(const std::string& path, ReplyReader reader, const Command& command, ResultHandle& handle,
                     bool accept404);
    bool postAndParse(const std::string& path, const std::string& body, ReplyReader reader, const Command& command,
                      ResultHandle& handle, bool accept404);
    bool queryProgress(const Command& command, ResultHandle& handle);
    bool queryGamePresent(const Command& command, ResultHandle& handle);
    bool queryInstallBlobURL(const Command& command, ResultHandle& handle);
    bool launch(const Command& command, ResultHandle& handle);
    void stopAgent(const Command& command);
    bool run(const Command& command, ResultHandle& handle);

    // The connection construction left to the first command (see
    // AgentClientSettings::connectAtConstruction); throws code 3 when no
    // agent answered.
    void connectOnce();

    AgentClientSettings settings;
    std::mutex connectMutex;
    std::atomic<bool> connectPending{false};
    Vestrane::CoreString token;
    std::unique_ptr<Agent::AsyncStatusCheck> statusCheck;
    Vestrane::Lock::Mutex tokenLock;
    int monitorPid = 0;
};

namespace {

std::string Param(const Command& command, const char* name, bool* present = nullptr) {
    auto found = command.params.find(name);
    if (present)
        *present = found != command.params.end();
    return found == command.params.end() ? std::string() : found->second;
}

// Reads the reply as JSON unless a 404 is accepted and came; then runs the
// reader. False (no reader run) when the body is not a JSON object.
bool ReadReply(const std::string& reply, int status, ReplyReader reader, const Command& command,
               ResultHandle& handle, bool accept404) {
    json::Object object;
    if (!(accept404 && status == 404) && !parseJsonReply(reply, object))
        return false;
    const bool produced = runReplyReader(reader, object, command, handle, status);
    // An operation of several requests keeps the status of its first, its own.
    if (Corvana::CommandResult* result = handle.get(); result != nullptr && result->httpStatus() == 0)
        result->setHttpStatus(status);
    return produced;
}

} // namespace

bool AgentClientPrivate::refreshAuthorization() {
    try {
        Command command;
        command.type = CommandType::AgentPresent;
        ResultHandle handle;
        bool produced = getAndParse("agent", &parseAgentPresentReply, command, handle, true);
        const AgentPresentResult& result = readResult<AgentPresentResult>(handle);
        replaceToken(result.authorization());
        return produced;
    } catch (const EngineException& e) {
        Vestrane::Log::Write(Transport::k_LogClass, Transport::k_LogName, "AgentRunning Engine Exception: %s\n\n",
                             e.message().c_str());
        return false;
    }
}

namespace {

bool IsTokenRefused(int status) {
    return status == 401 || status == 403;
}

} // namespace

int AgentClientPrivate::send(const char* method, const std::string& path, const std::string* body,
                             std::string* reply, Failures failures) {
    std::string target = url(path), ignored;
    std::string& out = reply ? *reply : ignored;
    int curl = 0, status = 0;
    std::string token;
    auto perform = [&]() {
        token = currentToken();
        if (body != nullptr)
            return Transport::httpPost(token, target, *body, out, &curl, &status);
        if (method[0] == 'D')
            return Transport::httpDelete(token, target, out, &curl, &status);
        return Transport::httpGet(token, target, out, &curl, &status);
    };
    bool done = perform();
    // The agent refuses a token it no longer issues (as after its restart):
    // fetch the current one and, when it is another, try once more. The
    // status GET of "agent" needs no token; its refusal is no token to fetch.
    if (done && IsTokenRefused(status) && !(body == nullptr && method[0] == 'G' && path == "agent")) {
        const std::string refused = token;
        refreshAuthorization();
        if (currentToken() != refused) {
            target = url(path);
            out.clear();
            done = perform();
        }
    }
    if (failures == Failures::returned)
        return done ? status : 0;
    if (!done)
        Transport::raiseTransportError(curl, target, method, status);
    // A refusal is an error, never an answer whose body is read as data.
    if (failures == Failures::thrown && IsTokenRefused(status))
        Transport::raiseTransportError(CURLE_HTTP_RETURNED_ERROR, target, method, status);
    return status;
}

int AgentClientPrivate::get(const std::string& path, std::string* reply) {
    return send("GET", path, nullptr, reply, Failures::thrown);
}

int AgentClientPrivate::post(const std::string& path, const std::string& body, std::string* reply) {
    return send("POST", path, &body, reply, Failures::thrown);
}

int AgentClientPrivate::deleteStatus(const std::string& path) {
    return send("DELETE", path, nullptr, nullptr, Failures::thrown);
}

bool AgentClientPrivate::resourceExists(const std::string& path) {
    return get(path) != 404;
}

bool AgentClientPrivate::getAndParse(const std::string& path, ReplyReader reader, const Command& command,
                                     ResultHandle& handle, bool accept404) {
    std::string reply;
    int status = get(path, &reply);
    return ReadReply(reply, status, reader, command, handle, accept404);
}

bool AgentClientPrivate::postAndParse(const std::string& path, const std::string& body, ReplyReader reader,
                                      const Command& command, ResultHandle& handle, bool accept404) {
    std::string reply;
    int status = post(path, body, &reply);
    return ReadReply(reply, status, reader, command, handle, accept404);
}

bool AgentClientPrivate::queryProgress(const Command& command, ResultHandle& handle) {
    std::string path = (command.type == CommandType::InstallProgress ? "install/" : "update/") + command.uid;
    if (getAndParse(path, &parseProgressReply, command, handle, true))
        return getAndParse("agent/download", &parseDownloadRateReply, command, handle, true);
    if (resourceExists("game/" + command.uid) && command.type == CommandType::InstallProgress) {
        readResult<UpdateProgressResult>(handle).setGamePresent(true);
        return true;
    }
    return false;
}

bool AgentClientPrivate::queryGamePresent(const Command& command, ResultHandle& handle) {
    bool answer = getAndParse("game/" + command.uid, &parseGameReply, command, handle, true);
    if (resourceExists("install/" + command.uid)) {
        GamePresentResult& result = readResult<GamePresentResult>(handle);
        result.setInstalling(true);
        result.setMessage("install/" + command.uid);
    } else if (resourceExists("update/" + command.uid)) {
        GamePresentResult& result = readResult<GamePresentResult>(handle);
        result.setUpdating(true);
        result.setMessage("update/" + command.uid);
    }
    if (resourceExists("gamesession/" + command.uid) || resourceExists("backfill/" + command.uid))
        readResult<GamePresentResult>(handle).setSessionActive(true);
    return answer;
}

bool AgentClientPrivate::queryInstallBlobURL(const Command& command, ResultHandle& handle) {
    URLResult* result = makeResult<URLResult>(command, handle);
    Versioning::QueryAnswer answer = Versioning::queryInstallDataUrl(Param(command, "queryURL"),
                                                                     Param(command, "productName"));
    result->setFound(answer.found);
    result->setUrl(answer.url);
    return true;
}

bool AgentClientPrivate::launch(const Command& command, ResultHandle& handle) {
    LaunchResult* result = makeResult<LaunchResult>(command, handle);
    bool present = false;
    std::string body = Param(command, "postdata", &present);
    if (!present)
        body = buildUidBody(command.uid);
    // The launch's refusals carry its error number: a refusal that stays
    // after the token was fetched again is read like any answer.
    std::string reply;
    int status = send("POST", "gamesession", &body, &reply, Failures::transferThrown);
    result->setHttpStatus(status);
    json::Object object;
    readLaunchReply(parseJsonReply(reply, object) ? &object : nullptr, *result, status);
    return true;
}

void AgentClientPrivate::stopAgent(const Command& command) {
    try {
        if (resourceExists("gamesession/" + command.uid))
            return;
    } catch (const EngineException& e) {
        // No agent to stop: nothing to do, and nothing for the engine to
        // retry (a retry would start an agent only to stop it).
        if (e.code() == EngineException::CannotConnect)
            return;
        throw;
    }
    if (resourceExists("backfill/" + command.uid))
        return;
    send("DELETE", "agent", nullptr, nullptr, Failures::returned);
}

bool AgentClientPrivate::run(const Command& command, ResultHandle& handle) {
    const std::string& uid = command.uid;
    switch (command.type) {
    case CommandType::AgentStatus: {
        getAndParse("agent", &parseAgentStatusReply, command, handle, false);
        const UpdateProgressResult& result = readResult<UpdateProgressResult>(handle);
        replaceToken(result.authorization());
        return true;
    }
    case CommandType::EnsureAgent:
        connectPending = false;
        if (statusCheck->ensureRunning())
            refreshAuthorization();
        return false;
    case CommandType::StopAgent:
        stopAgent(command);
        return false;
    case CommandType::InstallTicket:
    case CommandType::InstallSetup:
    case CommandType::InstallLanguages:
    case CommandType::InstallFolder: {
        bool present = false;
        std::string data = Param(command, "install_data", &present);
        if (!present)
            throw EngineException(EngineException::NoResult, "Missing Install Data");
        return postAndParse("install", data, &parseInstallReply, command, handle, true);
    }
    case CommandType::InstallProgress:
    case CommandType::UpdateProgress:
        return queryProgress(command, handle);
    case CommandType::CancelInstallProgress:
    case CommandType::CancelUpdateProgress: {
        std::string path = (command.type == CommandType::CancelInstallProgress ? "install/" : "update/") + uid;
        ProgressResult* result;
        if (command.type == CommandType::CancelInstallProgress)
            result = makeResult<CancelInstallProgressResult>(command, handle);
        else
            result = makeResult<CancelUpdateProgressResult>(command, handle);
        int status = deleteStatus(path);
        switch (progressDeleteOutcome(status)) {
        case DeleteOutcome::done: result->setDone(true); break;
        case DeleteOutcome::accepted: break;
        case DeleteOutcome::unexpected: Transport::raiseTransportError(0, url(path), "DELETE", status);
        }
        return true;
    }
    case CommandType::LauncherInfo:
        return getAndParse("game/Client", &parseLauncherInfoReply, command, handle, true);
    case CommandType::InstallBlobURL:
        return queryInstallBlobURL(command, handle);
    case CommandType::GamePresent:
        return queryGamePresent(command, handle);
    case CommandType::ConfigAgent:
        return postAndParse("install", buildConfigInstallBody(uid, Param(command, "install_dir")),
                            &parseConfigInstallReply, command, handle, false);
    case CommandType::Uninstall: {
        RemoveResult* result = makeResult<RemoveResult>(command, handle);
        std::string path = "game/" + uid;
        int status = deleteStatus(path);
        // An answer that is neither done nor accepted is a failure to show,
        // not an uninstall to report as complete.
        if (status != 200 && status != 202 && status != 400 && status != 404)
            Transport::raiseTransportError(CURLE_HTTP_RETURNED_ERROR, url(path), "DELETE", status);
        result->setDone(plainDeleteDone(status));
        return true;
    }
    case CommandType::Update:
        return postAndParse("update", buildUpdateBody(monitorPid, uid), &parseUpdateReply, command, handle, false);
    case CommandType::Launch:
        return launch(command, handle);
    case CommandType::ResolveInstallConflict:
    case CommandType::ResolveLaunchConflict:
    case CommandType::CancelInstall:
    case CommandType::CancelUpdate:
    case CommandType::CancelLauncherUpdate: {
        CancelResult* result = makeResult<CancelResult>(command, handle);
        std::string path;
        if (command.type == CommandType::CancelInstall)
            path = "install/" + uid;
        else if (command.type == CommandType::CancelUpdate || command.type == CommandType::CancelLauncherUpdate)
            path = "update/" + uid;
        else
            path = Param(command, "conflictUri");
        result->setDone(plainDeleteDone(deleteStatus(path)));
        return true;
    }
    case CommandType::ConnectionInfo:
        return getAndParse("agent/download", &parseConnectionInfoReply, command, handle, true);
    case CommandType::GetOptions:
        return getAndParse("option", &parseOptionsReply, command, handle, false);
    case CommandType::SetOptions: {
        makeResult<SetOptionsResult>(command, handle);
        int status = post("option", buildOptionsBody(command.params));
        if (status < 200 || status > 299)
            Transport::raiseTransportError(CURLE_HTTP_RETURNED_ERROR, url("option"), "POST", status);
        return true;
    }
    case CommandType::LauncherUpdate: {
        UpdateResult* result = makeResult<UpdateResult>(command, handle);
        int status = post("update", buildUidBody(uid));
        // A server error is the launcher update's failure, for the flow to
        // report; it is not an engine error, which would stop every tracker.
        if (status >= 500)
            result->setErrorCode(status);
        return true;
    }
    case CommandType::LauncherUpdateProgress:
        return getAndParse("update/" + uid, &parseLauncherUpdateProgressReply, command, handle, true);
    default:
        return false;
    }
}

void AgentClientPrivate::connectOnce() {
    std::lock_guard<std::mutex> lock(connectMutex);
    if (!connectPending.load())
        return;
    connectPending = false;
    if (statusCheck->ensureRunning()) {
        refreshAuthorization();
        return;
    }
    throw EngineException(EngineException::TimedOut, "AgentClient Error - The agent did not answer");
}

AgentClient::AgentClient(const AgentClientSettings& settings) : d(new AgentClientPrivate(settings)) {
    if (!settings.connectAtConstruction) {
        d->connectPending = true;
        return;
    }
    if (d->statusCheck->ensureRunning())
        d->refreshAuthorization();
}

AgentClient::~AgentClient() {
    delete d;
}

bool AgentClient::execute(const Command& command, ResultHandle& handle) {
    if (!isPlainUid(command.uid))
        throw EngineException(EngineException::NoResult, "Invalid Game Code");
    // EnsureAgent makes sure itself; a command that must not bring up an
    // agent (at exit) leaves the connection to a later one.
    if (d->connectPending.load() && command.type != CommandType::EnsureAgent && Engine::mayStartAgent(command))
        d->connectOnce();
    bool answer = d->run(command, handle);
    if (command.type != CommandType::InstallProgress && command.type != CommandType::UpdateProgress &&
        !d->settings.launcherLogPath.empty())
        Vestrane::Log::Write(k_LauncherLogClass, d->settings.launcherLogPath.c_str(),
                             "[AgentClient] Performing operation %d\n", command.type);
    return answer;
}

bool AgentClient::connect() {
    if (!d->statusCheck->ensureRunning())
        return false;
    return d->refreshAuthorization();
}

void AgentClient::stopAgent(const Command& command) {
    if (!isPlainUid(command.uid))
        throw EngineException(EngineException::NoResult, "Invalid Game Code");
    d->stopAgent(command);
}

bool AgentClient::refreshAuthorization() {
    return d->refreshAuthorization();
}

std::string AgentClient::token() const {
    return d->currentToken();
}

int AgentClient::port() const {
    return d->statusCheck->port();
}

} // namespace Corvana
