#pragma once
// The engine's answers: one result class per kind of answer, all built on
// Corvana::CommandResult. A result is made by a factory into a ResultHandle
// (ResultHandle.h), filled by the thread that ran the command, and owned by
// whoever pops it from the result queue.
//
// Every field has a getter (const, and a non-const one for filling in place)
// and a setter. Two "failed" flags exist and mean different things:
// Command::failed marks an error result; ProgressResult::stateFailed() marks
// an agent state in one of its failed ranges.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Command.h"
#include "EngineException.h"

// Declares one field `m_<name>` with `name()` and `setter(value)`.
#define CORVANA_RESULT_FIELD(Type, name, setter, initial)              \
public:                                                                \
    const Type& name() const { return m_##name; }                      \
    Type& name() { return m_##name; }                                  \
    void setter(const Type& value) { m_##name = value; }               \
                                                                       \
private:                                                               \
    Type m_##name = initial;

namespace Corvana {

using StringList = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;
using NumberList = std::vector<double>;

class CommandResult {
public:
    explicit CommandResult(const Command& command) : m_command(command) {}
    virtual ~CommandResult();

    CORVANA_RESULT_FIELD(Command, command, setCommand, Command())
    // The agent's error number or an HTTP status.
    CORVANA_RESULT_FIELD(int, errorCode, setErrorCode, 0)
    // The HTTP status of the agent's answer to the operation's request
    // (0 when none was read), for the logs.
    CORVANA_RESULT_FIELD(int, httpStatus, setHttpStatus, 0)
    // The operation finished.
    CORVANA_RESULT_FIELD(bool, done, setDone, false)
    // Text for the user interface: the agent's error message, a conflict
    // path, the accepted installer archive path.
    CORVANA_RESULT_FIELD(std::string, message, setMessage, std::string())

public:
    // An error result: its command is marked failed and it is an ErrorResult.
    bool isError() const { return m_command.failed; }
};

class URLResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    CORVANA_RESULT_FIELD(std::string, url, setUrl, std::string())
    CORVANA_RESULT_FIELD(bool, found, setFound, false)
};

class ConfigAgentResult : public CommandResult {
public:
    using CommandResult::CommandResult;
};

class RemoveResult : public CommandResult {
public:
    using CommandResult::CommandResult;
};

class WaitForQueueResult : public CommandResult {
public:
    using CommandResult::CommandResult;
};

class SetOptionsResult : public CommandResult {
public:
    using CommandResult::CommandResult;
};

class CancelResult : public CommandResult {
public:
    using CommandResult::CommandResult;
};

class UpdateResult : public CommandResult {
public:
    using CommandResult::CommandResult;
};

// The downloader's connection report; amounts in bytes, rates in bytes per second.
class ConnectionInfoResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    CORVANA_RESULT_FIELD(int64_t, total, setTotal, 0)
    CORVANA_RESULT_FIELD(int64_t, completed, setCompleted, 0)
    CORVANA_RESULT_FIELD(int64_t, downloaded, setDownloaded, 0)
    CORVANA_RESULT_FIELD(int64_t, downloadRate, setDownloadRate, 0)
    CORVANA_RESULT_FIELD(std::string, localAddress, setLocalAddress, std::string())
    CORVANA_RESULT_FIELD(std::string, publicAddress, setPublicAddress, std::string())
    CORVANA_RESULT_FIELD(int64_t, p2pDownload, setP2pDownload, 0)
    CORVANA_RESULT_FIELD(int64_t, p2pDownloadRate, setP2pDownloadRate, 0)
    CORVANA_RESULT_FIELD(int64_t, directDownload, setDirectDownload, 0)
    CORVANA_RESULT_FIELD(int64_t, directDownloadRate, setDirectDownloadRate, 0)
    CORVANA_RESULT_FIELD(int64_t, uploaded, setUploaded, 0)
    CORVANA_RESULT_FIELD(int64_t, uploadRate, setUploadRate, 0)
};

class InstallResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    CORVANA_RESULT_FIELD(bool, accepted, setAccepted, false)
    CORVANA_RESULT_FIELD(int64_t, requiredSpace, setRequiredSpace, 0)
    CORVANA_RESULT_FIELD(int, warning, setWarning, 0)
    CORVANA_RESULT_FIELD(std::string, defaultInstallPath, setDefaultInstallPath, std::string())
    CORVANA_RESULT_FIELD(std::string, dirname, setDirname, std::string())
    CORVANA_RESULT_FIELD(std::string, gameDir, setGameDir, std::string())
    // Error numbers by form section ("root", "scrivel_path").
    using SectionErrors = std::map<std::string, int>;
    CORVANA_RESULT_FIELD(SectionErrors, sectionErrors, setSectionErrors, SectionErrors())
    CORVANA_RESULT_FIELD(StringList, defaultLanguages, setDefaultLanguages, StringList())
    CORVANA_RESULT_FIELD(StringList, languageList, setLanguageList, StringList())
    CORVANA_RESULT_FIELD(StringList, languages, setLanguages, StringList())
};

class GetOptionsResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    CORVANA_RESULT_FIELD(bool, p2penable, setP2penable, true)
    CORVANA_RESULT_FIELD(bool, ignorespeedtest, setIgnorespeedtest, false)
    CORVANA_RESULT_FIELD(bool, backfillwhileplaying, setBackfillwhileplaying, true)
    CORVANA_RESULT_FIELD(bool, backfillafterquitting, setBackfillafterquitting, true)
};

class ProgressResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    // 0 to 1.
    CORVANA_RESULT_FIELD(double, progress, setProgress, 0.0)
    // The agent's state is in one of its failed ranges (not an error result).
    CORVANA_RESULT_FIELD(bool, stateFailed, setStateFailed, false)
};

class CancelInstallProgressResult : public ProgressResult {
public:
    using ProgressResult::ProgressResult;
};

class CancelUpdateProgressResult : public ProgressResult {
public:
    using ProgressResult::ProgressResult;
};

class UpdateProgressResult : public ProgressResult {
public:
    using ProgressResult::ProgressResult;
    // The agent's state number.
    CORVANA_RESULT_FIELD(int, state, setState, 0)
    CORVANA_RESULT_FIELD(bool, playable, setPlayable, false)
    CORVANA_RESULT_FIELD(bool, gamePresent, setGamePresent, false)
    // One element per stage; thresholds as fractions.
    CORVANA_RESULT_FIELD(NumberList, thresholds, setThresholds, NumberList())
    CORVANA_RESULT_FIELD(NumberList, downloadCurrent, setDownloadCurrent, NumberList())
    CORVANA_RESULT_FIELD(NumberList, downloadTotal, setDownloadTotal, NumberList())
    CORVANA_RESULT_FIELD(NumberList, updateCurrent, setUpdateCurrent, NumberList())
    CORVANA_RESULT_FIELD(NumberList, updateTotal, setUpdateTotal, NumberList())
    CORVANA_RESULT_FIELD(StringMap, systemRequirements, setSystemRequirements, StringMap())
    CORVANA_RESULT_FIELD(int64_t, downloadRate, setDownloadRate, 0)
    CORVANA_RESULT_FIELD(std::string, authorization, setAuthorization, std::string())

public:
    // The agent reports the operation as held up: 1100 <= state < 1200.
    bool isImpeded() const { return m_state >= 1100 && m_state < 1200; }
    bool hasSystemRequirements() const { return !m_systemRequirements.empty(); }
};

class CorvanaUpdateProgressResult : public UpdateProgressResult {
public:
    using UpdateProgressResult::UpdateProgressResult;
    CORVANA_RESULT_FIELD(bool, criticalUpdate, setCriticalUpdate, false)
    CORVANA_RESULT_FIELD(bool, updateApplied, setUpdateApplied, false)
};

class GamePresentResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    CORVANA_RESULT_FIELD(bool, present, setPresent, false)
    CORVANA_RESULT_FIELD(bool, installing, setInstalling, false)
    CORVANA_RESULT_FIELD(bool, updating, setUpdating, false)
    CORVANA_RESULT_FIELD(bool, sessionActive, setSessionActive, false)
    CORVANA_RESULT_FIELD(std::string, currentVersion, setCurrentVersion, std::string())
    CORVANA_RESULT_FIELD(std::string, installDir, setInstallDir, std::string())
};

class LaunchResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    CORVANA_RESULT_FIELD(bool, launched, setLaunched, false)
};

// The failure of a command, delivered like any other result; readers meet it
// again as the same exception (EngineException::rethrowStored).
class ErrorResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    CORVANA_RESULT_FIELD(EngineException, exception, setException, EngineException())
};

class AgentPresentResult : public CommandResult {
public:
    using CommandResult::CommandResult;
    CORVANA_RESULT_FIELD(std::string, authorization, setAuthorization, std::string())
};

} // namespace Corvana

#undef CORVANA_RESULT_FIELD
