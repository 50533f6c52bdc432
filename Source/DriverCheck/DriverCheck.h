#pragma once
// The check before Play: the game's rules file is fetched (revalidated
// against its cached copy with If-Modified-Since), the display adapters are
// surveyed and judged by the rules, every adapter is logged, and a verdict
// that calls for it is shown in a warning that offers the rule's page.
//
// Runs on the interface's thread, which blocks while the rules download;
// the HTTP client's answers arrive on its own threads and touch only the
// download's callback, which the waiting thread reads after its completion.
//
// Persistent state: the cache "<executable folder>/Support/<code>-driverinfo.txt"
// and the settings of organisation "Vestrane Entertainment", application
// "Launcher/DriverInfo-<code>" (a file under the user's configuration
// folder): "modifieddate" (the Last-Modified text of the last complete
// download, "" when it had none) and one "warned" key per adapter, driver
// version and verdict the user has seen.

#include <cstdint>

#include <QString>

#include "DriverRules.h"
#include "SystemCheckEngine.h"
#include "system/lock/Event.h"
#include "system/memory/CoreString.h"
#include "system/url/URL.h"

namespace Corvana {
struct Game;
}

// The call record of one check, built by the caller.
struct SystemStatusRequest {
    Vestrane::Lock::Event done;     // set when the check ends, on every path
    DeviceCheckResult result;       // the verdict: the last adapter judged
    Corvana::Game* game = nullptr;  // not owned
};

namespace DriverCheck {

// The warning's buttons.
enum PromptButton : int { k_ButtonYes = 1, k_ButtonNo = 2, k_ButtonOk = 4 };

// What the check reaches outside itself, replaceable by tests.
struct CheckSources {
    // The executable's folder with its trailing separator.
    bool (*executableDirectory)(char* buffer, int size);
    // The address of the game's rules file: its product's link 9.
    QString (*rulesUrl)(Corvana::Game* game);
    bool (*download)(const char* url, Vestrane::URL::DownloadCallback* callback);
    Vestrane::SystemCheck::OperatingSystemRecord (*operatingSystem)();
    // Fills the adapter table; true.
    bool (*adapters)(Vestrane::SystemCheck::AdapterTable* table);
    // Shows the warning text modally with the buttons (PromptButton bits,
    // the Prompt's flags); true when it was accepted (Yes or Ok), false for
    // No or Escape. The default is a Prompt. Null: no warning can be shown,
    // and play goes on.
    bool (*prompt)(const QString& text, int buttons);
    // The launcher log.
    const char* (*logPath)();
    int waitTimeoutMs;          // each connect and wait for data: 3000
    int overallLimitMs;         // the whole download
    uint32_t bodyLimitBytes;    // the largest rules file taken
};
const CheckSources& DefaultCheckSources();
// Replaces the sources (null: the defaults). Not thread-safe: for tests.
void SetCheckSources(const CheckSources* sources);
const CheckSources& CurrentCheckSources();

// 1 when rules were evaluated, 0 when there were no rules or no adapter.
// `request` is a SystemStatusRequest; its done event is set before this
// returns, whatever happens.
unsigned int CheckSystemStatus(void* request);

// True when play goes on: no warning to show, or the warning declined. An
// accepted warning opens the rule's page and answers false. Every verdict
// but 4 is remembered as warned.
bool ShowWarning(const DeviceCheckResult& result, Corvana::Game* game);
// The warning's text for a verdict (empty when there is none to show) and
// its buttons.
QString WarningText(const DeviceCheckResult& result, int* buttons);

bool WasWarned(const DeviceCheckResult& result, Corvana::Game* game);
// "%d;%s;%s;%d": kind, vendor, driver version, compatibility.
Vestrane::CoreString WarnedKey(const DeviceCheckResult& result);
void LogDevice(const DeviceCheckResult& result);

// The rules text of the game, or "" (no rules).
Vestrane::CoreString UpdateDriverInfoFile(Corvana::Game* game);

// <executable folder>/Support, or "" when the folder cannot be told.
Vestrane::CoreString SupportDirectory();
// <support>/<code>-driverinfo.txt; "" for a game without a usable code (one
// holding a separator or "..").
Vestrane::CoreString CacheFilePath(Corvana::Game* game);
// The cache's whole content; "" when it does not exist or cannot be read.
Vestrane::CoreString ReadCacheFile(Corvana::Game* game);
// Writes the cache whole (into a new file that then replaces the old one),
// creating the folder when missing. False when it was not written whole;
// the old cache then stays as it was.
bool WriteCacheFile(const char* bytes, uint32_t size, Corvana::Game* game);
// The stored "modifieddate" when the cache exists and the date is not empty.
bool ReadModifiedDate(Corvana::Game* game, Vestrane::CoreString* date);
void StoreModifiedDate(const char* text, Corvana::Game* game);
QString SettingsOrganization();
// "Launcher/DriverInfo-<code>"; empty for a game without a usable code.
QString SettingsApplication(Corvana::Game* game);

} // namespace DriverCheck
