// Reading the agent's replies into engine results.

#include "AgentReplies.h"

#include "CommandResult.h"

#include "system/string/Path.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>
#include <vector>

namespace Corvana {

namespace {

const int k_PathBufferSize = 4096;

// Lenient reads: the member is made (or turned into) the kind asked for.
double Number(json::Object& object, const char* name) {
    json::Number& number = object[name];
    return number.Value();
}

bool Boolean(json::Object& object, const char* name) {
    json::Boolean& boolean = object[name];
    return boolean.Value();
}

std::string String(json::Object& object, const char* name) {
    json::String& string = object[name];
    return string.Value();
}

// Strict reads of an element.
double StrictNumber(const json::UnknownElement& element) {
    return element.CastTo<json::Number>().Value();
}

std::string StrictString(const json::UnknownElement& element) {
    return element.CastTo<json::String>().Value();
}

// The elements of an array read strictly as numbers.
std::vector<double> StrictNumbers(json::Object& object, const char* name) {
    json::Array& array = object[name];
    std::vector<double> numbers;
    for (const json::UnknownElement& element : array)
        numbers.push_back(StrictNumber(element));
    return numbers;
}

bool SameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

int clampToInt(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int64_t clampToInt64(double value) {
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

bool isFailedState(double state) {
    return (state >= 400 && state < 1000) || (state >= 1200 && state < 1300);
}

DeleteOutcome progressDeleteOutcome(int status) {
    if (status == 200 || status == 400 || status == 404)
        return DeleteOutcome::done;
    if (status == 202)
        return DeleteOutcome::accepted;
    return DeleteOutcome::unexpected;
}

bool plainDeleteDone(int status) {
    return status == 200 || status == 400 || status == 404;
}

bool runReplyReader(ReplyReader reader, json::Object& reply, const Command& command, ResultHandle& handle,
                    int status) {
    try {
        return reader(reply, command, handle, status);
    } catch (const json::Exception& e) {
        throw EngineException(EngineException::BadReply, e.what());
    }
}

bool parseAgentPresentReply(json::Object& reply, const Command& command, ResultHandle& handle, int status) {
    AgentPresentResult* result = makeResult<AgentPresentResult>(command, handle);
    if (status != 404)
        result->setAuthorization(String(reply, "authorization"));
    return true;
}

bool parseAgentStatusReply(json::Object& reply, const Command& command, ResultHandle& handle, int) {
    UpdateProgressResult* result = makeResult<UpdateProgressResult>(command, handle);
    double state = Number(reply, "state");
    result->setState(clampToInt(state));
    result->setProgress(Number(reply, "progress") / 100.0);
    result->setErrorCode(clampToInt(Number(reply, "error")));
    result->setMessage(String(reply, "error_message"));
    result->setAuthorization(String(reply, "authorization"));
    result->setDone(state == 1004);
    result->setStateFailed(isFailedState(state));
    return true;
}

bool parseProgressReply(json::Object& reply, const Command& command, ResultHandle& handle, int status) {
    UpdateProgressResult* result = makeResult<UpdateProgressResult>(command, handle);
    if (status == 404)
        return false;
    double state = Number(reply, "state");
    double progress = Number(reply, "progress");
    bool playable = Boolean(reply, "playable");
    double error = Number(reply, "error");
    std::string message = String(reply, "error_message");
    std::vector<double> thresholds = StrictNumbers(reply, "thresholds");
    for (double& threshold : thresholds)
        threshold /= 100.0;
    result->setThresholds(thresholds);
    result->setDownloadCurrent(StrictNumbers(reply, "download_current"));
    result->setDownloadTotal(StrictNumbers(reply, "download_total"));
    result->setUpdateCurrent(StrictNumbers(reply, "update_current"));
    result->setUpdateTotal(StrictNumbers(reply, "update_total"));
    result->setState(clampToInt(state));
    result->setProgress(progress / 100.0);
    result->setDone(state == 1004);
    result->setPlayable(playable);
    result->setErrorCode(clampToInt(error));
    result->setMessage(message);
    if (error == 907) {
        json::Object& requirements = reply["system_requirements"];
        for (json::Object::Member& member : requirements) {
            json::String& value = member.element;
            result->systemRequirements()[member.name] = value.Value();
        }
    }
    result->setStateFailed(isFailedState(state));
    return true;
}

bool parseDownloadRateReply(json::Object& reply, const Command& command, ResultHandle& handle, int status) {
    UpdateProgressResult& result = readResult<UpdateProgressResult>(handle);
    if (status == 404) {
        result.setDownloadRate(0);
        return true;
    }
    json::Object& game = reply[command.uid];
    const json::Object& constGame = game;
    if (constGame.Find("download_rate") == constGame.End())
        return true;
    result.setDownloadRate(clampToInt64(StrictNumber(constGame["download_rate"])));
    return true;
}

bool parseGameReply(json::Object& reply, const Command& command, ResultHandle& handle, int status) {
    GamePresentResult* result = makeResult<GamePresentResult>(command, handle);
    if (status == 404)
        return true;
    result->setPresent(true);
    result->setCurrentVersion(std::to_string(clampToInt(Number(reply, "current_version"))));
    result->setInstallDir(String(reply, "install_dir"));
    return true;
}

bool parseUpdateReply(json::Object& reply, const Command& command, ResultHandle& handle, int) {
    UpdateResult* result = makeResult<UpdateResult>(command, handle);
    result->setErrorCode(clampToInt(Number(reply, "error")));
    String(reply, "conflict_uri");  // read, not kept
    return true;
}

bool parseOptionsReply(json::Object& reply, const Command& command, ResultHandle& handle, int) {
    GetOptionsResult* result = makeResult<GetOptionsResult>(command, handle);
    result->setP2penable(Boolean(reply, "p2penable"));
    result->setIgnorespeedtest(Boolean(reply, "ignorespeedtest"));
    result->setBackfillwhileplaying(Boolean(reply, "backfillwhileplaying"));
    result->setBackfillafterquitting(Boolean(reply, "backfillafterquitting"));
    return true;
}

bool parseLauncherUpdateProgressReply(json::Object& reply, const Command& command, ResultHandle& handle,
                                      int status) {
    CorvanaUpdateProgressResult* result = makeResult<CorvanaUpdateProgressResult>(command, handle);
    if (status == 404) {
        result->setDone(true);
        return true;
    }
    int state = clampToInt(Number(reply, "state"));
    double error = Number(reply, "error");
    double progress = Number(reply, "progress");
    bool critical = Boolean(reply, "critical_update");
    bool applied = Boolean(reply, "update_applied");
    result->setState(state);
    if (state < 1200 || state > 1299) {
        result->setDone(state == 1004);
        result->setCriticalUpdate(critical);
        result->setUpdateApplied(applied);
        result->setProgress(progress / 100.0);
    } else {
        result->setStateFailed(true);
        result->setErrorCode(clampToInt(error));
    }
    return true;
}

bool parseLauncherInfoReply(json::Object& reply, const Command& command, ResultHandle& handle, int status) {
    URLResult* result = makeResult<URLResult>(command, handle);
    if (status >= 400 && status <= 999)
        return true;
    std::string url = String(reply, "patch_url");
    url = url.substr(0, strlen(url.c_str()));  // up to its first zero byte
    result->setUrl(url);
    result->setFound(!url.empty());
    return true;
}

bool parseConfigInstallReply(json::Object& reply, const Command& command, ResultHandle& handle, int status) {
    ConfigAgentResult* result = makeResult<ConfigAgentResult>(command, handle);
    if (status >= 400 && status <= 499) {
        result->setErrorCode(clampToInt(Number(reply, "error")));
        result->setMessage(String(reply, "file"));
    }
    return true;
}

bool parseConnectionInfoReply(json::Object& reply, const Command& command, ResultHandle& handle, int status) {
    ConnectionInfoResult* result = makeResult<ConnectionInfoResult>(command, handle);
    if (status == 404) {
        result->setErrorCode(404);
        return true;
    }
    json::Object& game = reply[command.uid];
    const json::Object& g = game;
    int64_t total = clampToInt64(StrictNumber(g["total"]));
    double fraction = StrictNumber(g["completed"]);
    result->setTotal(total);
    result->setCompleted(clampToInt64(static_cast<double>(total) * fraction));
    result->setDownloaded(clampToInt64(StrictNumber(g["downloaded"])));
    result->setDownloadRate(clampToInt64(StrictNumber(g["download_rate"])));
    result->setP2pDownload(clampToInt64(StrictNumber(g["p2p_download"])));
    result->setP2pDownloadRate(clampToInt64(StrictNumber(g["p2p_download_rate"])));
    result->setDirectDownload(clampToInt64(StrictNumber(g["direct_download"])));
    result->setDirectDownloadRate(clampToInt64(StrictNumber(g["direct_download_rate"])));
    result->setUploaded(clampToInt64(StrictNumber(g["uploaded"])));
    result->setUploadRate(clampToInt64(StrictNumber(g["upload_rate"])));
    result->setLocalAddress(StrictString(g["local_address"]));
    result->setPublicAddress(StrictString(g["public_address"]));
    return true;
}

namespace {

void ReadGameDirSection(json::Object& section, InstallResult* result) {
    std::string defaultDir, dirname, gameDir;
    for (json::Object::Member& member : section) {
        const json::UnknownElement& value = member.element;
        if (SameName(member.name, "required_space"))
            result->setRequiredSpace(clampToInt64(StrictNumber(value)));
        else if (SameName(member.name, "error"))
            result->setErrorCode(clampToInt(StrictNumber(value)));
        else if (SameName(member.name, "warning"))
            result->setWarning(clampToInt(StrictNumber(value)));
        else if (SameName(member.name, "default"))
            defaultDir = StrictString(value);
        else if (SameName(member.name, "dirname"))
            dirname = StrictString(value);
        else if (SameName(member.name, "game_dir"))
            gameDir = StrictString(value);
    }
    if (defaultDir.empty() || dirname.empty())
        return;
    // Path::Join asserts on a directory too long for its buffer: a path that
    // does not fit sets nothing.
    if (defaultDir.size() + 1 + dirname.size() + 1 > static_cast<size_t>(k_PathBufferSize))
        return;
    std::vector<char> joined(k_PathBufferSize);
    Vestrane::Path::Join(joined.data(), k_PathBufferSize, defaultDir.c_str(), dirname.c_str());
    result->setDefaultInstallPath(joined.data());
    result->setDirname(dirname);
    result->setGameDir(gameDir.empty() ? std::string(joined.data()) : gameDir);
}

void ReadScrivelSection(json::Object& section, InstallResult* result) {
    for (json::Object::Member& member : section) {
        const json::UnknownElement& value = member.element;
        if (SameName(member.name, "error"))
            result->sectionErrors()["scrivel_path"] = clampToInt(StrictNumber(value));
        else if (SameName(member.name, "scrivel_path"))
            result->setMessage(StrictString(value));
    }
}

void ReadLanguageSection(json::Object& section, InstallResult* result) {
    for (json::Object::Member& member : section) {
        if (!member.element.IsArray())
            continue;
        StringList* list = nullptr;
        if (SameName(member.name, "default"))
            list = &result->defaultLanguages();
        else if (SameName(member.name, "list"))
            list = &result->languageList();
        else if (SameName(member.name, "language"))
            list = &result->languages();
        if (!list)
            continue;
        const json::Array& array = member.element;
        for (const json::UnknownElement& element : array) {
            if (element.IsString())
                list->push_back(element.CastTo<json::String>().Value());
        }
    }
}

} // namespace

bool parseInstallReply(json::Object& reply, const Command& command, ResultHandle& handle, int status) {
    InstallResult* result = makeResult<InstallResult>(command, handle);
    if (status >= 400 && status <= 999) {
        result->sectionErrors()["root"] = clampToInt(Number(reply, "error"));
        return true;
    }
    json::Object& form = reply["form"];
    // A section is taken from the form by its lower-case name, which may add
    // a member to the form while it is walked; the member list keeps the
    // walk's position valid.
    for (json::Object::iterator it = form.begin(); it != form.end(); ++it) {
        if (!it->element.IsObject())
            continue;
        if (SameName(it->name, "game_dir"))
            ReadGameDirSection(form["game_dir"], result);
        else if (SameName(it->name, "scrivel_path"))
            ReadScrivelSection(form["scrivel_path"], result);
        else if (SameName(it->name, "language"))
            ReadLanguageSection(form["language"], result);
    }
    result->setAccepted(status == 202);
    return true;
}

void readLaunchReply(json::Object* reply, LaunchResult& result, int status) {
    if (!reply)
        return;
    std::string conflict = String(*reply, "conflict_uri");
    result.setErrorCode(clampToInt(Number(*reply, "error")));
    if (status >= 200 && status <= 299) {
        result.setLaunched(true);
    } else if (status == 409) {
        if (conflict.compare(0, 12, "/gamesession") == 0)
            result.setErrorCode(409);
        else
            result.setMessage(conflict);
    }
}

} // namespace Corvana
