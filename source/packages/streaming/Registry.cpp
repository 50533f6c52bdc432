#include "packages/streaming/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "packages/streaming/PartialFile.h"
#include "system/file/Inode.h"
#include "system/string/String.h"

namespace Vestrane {
namespace Streaming {

namespace {

// Pieces are received whole into one buffer: at most this many bytes each.
const int64_t k_MaxPhysicalPiece = int64_t(1) << 30;

uint32_t SystemNext(uint32_t n);
const RegistryHooks k_SystemHooks = {&Time::Now, &SystemNext};

struct Registry {
    std::map<CoreString, Manifests::ServerItem*> servers;
    std::map<CoreString, ArchiveItem*> archives;
    std::mt19937 random{static_cast<uint32_t>(Time::Now() / 1000)};
};

std::recursive_mutex g_Lock;
Registry* g_Registry;
RegistryHooks g_Hooks = k_SystemHooks;

Registry& Get() {
    if (g_Registry == nullptr)
        g_Registry = new Registry();
    return *g_Registry;
}

uint32_t SystemNext(uint32_t n) { return n == 0 ? 0 : Get().random() % n; }

bool IsHttpLocation(const char* value) {
    return value != nullptr && String::StartsWithNoCase(value, "http://") && value[7] != '\0';
}

// The servers whose location prefixes the URL (without regard to case); only
// the longest such locations, so "http://a" does not claim "http://ab/...".
std::vector<Manifests::ServerItem*> ServersOf(const char* url) {
    std::vector<Manifests::ServerItem*> found;
    size_t longest = 0;
    for (auto& entry : Get().servers) {
        Manifests::ServerItem* server = entry.second;
        const size_t length = server->location.size();
        if (length == 0 || !String::StartsWithNoCase(url, server->location.c_str()) || length < longest)
            continue;
        if (length > longest)
            found.clear();
        longest = length;
        found.push_back(server);
    }
    return found;
}

Manifests::ServerItem* ServerLocked(const char* name) {
    CoreString key(name != nullptr ? name : "");
    auto& servers = Get().servers;
    auto found = servers.find(key);
    if (found != servers.end())
        return found->second;
    Manifests::ServerItem* server = new Manifests::ServerItem();
    server->name = key;
    servers.emplace(key, server);
    return server;
}

Time::Timestamp TimeOfDay(Time::Timestamp time) {
    Time::Date date{};
    Time::ToDate(time, &date);
    Time::Date day{2000, 1, 1, date.hour, date.minute, 0, 0, 0, 0};
    return Time::FromDate(&day);
}

bool ParseTag(const char* text) {
    if (text == nullptr || *text == '\0')
        return true;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= INT32_MIN && value <= UINT32_MAX;
}

// The canonical form of a directory, ending with its separator; empty when it
// cannot be made absolute.
CoreString CanonicalDirectory(const char* directory) {
    CoreString canonical = Inode::GetCanonicalPath(directory);
    if (!canonical.empty() && canonical.back() != '\\')
        canonical += '\\';
    return canonical;
}

TextList List(const char* directory, bool files) {
    TextList names;
    const CoreString wanted = CanonicalDirectory(directory);
    if (wanted.empty())
        return names;
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    for (auto& entry : Get().archives) {
        const ArchiveItem* item = entry.second;
        if ((item->size > 0) != files)
            continue;
        const size_t cut = item->localPath.rfind('\\');
        if (cut == CoreString::npos || cut + 1 > 259)
            continue;
        if (cut + 1 == wanted.size() && item->localPath.compare(0, cut + 1, wanted) == 0)
            names.push_back(item->localPath.substr(cut + 1));
    }
    return names;
}

} // namespace

namespace Manifests {

ManifestItem::~ManifestItem() = default;
bool ManifestItem::SetAttribute(const char*, const char*) { return false; }

bool ServerItem::SetAttribute(const char* attribute, const char* value) {
    if (attribute == nullptr)
        return false;
    const char* text = value != nullptr ? value : "";
    if (String::EqualNoCase(attribute, "location")) {
        if (!IsHttpLocation(text))
            return false;
        location = text;
        return true;
    }
    if (String::EqualNoCase(attribute, "timeslotid")) {
        timeSlotIds.push_back(CoreString(text));
        return true;
    }
    if (String::EqualNoCase(attribute, "maxretry")) {
        maxretry = std::atoi(text);
        return true;
    }
    if (String::EqualNoCase(attribute, "candeactivate")) {
        candeactivate = std::atoi(text);
        return true;
    }
    return false;
}

bool ServerItem::AddTimeSlot(const char* timeOfDay, int32_t percent) {
    int hours = 0, minutes = 0;
    if (timeOfDay == nullptr || std::sscanf(timeOfDay, "%d:%d", &hours, &minutes) != 2 || hours < 0 || hours > 23 ||
        minutes < 0 || minutes > 59)
        return false;
    Time::Date day{2000, 1, 1, hours, minutes, 0, 0, 0, 0};
    TimeSlot slot{Time::FromDate(&day), percent};
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    for (auto it = timeSlots.begin(); it != timeSlots.end(); ++it) {
        if (it->timeOfDay == slot.timeOfDay) {
            it->percent = percent;
            return true;
        }
        if (it->timeOfDay > slot.timeOfDay) {
            timeSlots.insert(it, slot);
            return true;
        }
    }
    timeSlots.push_back(slot);
    return true;
}

int32_t ServerItem::PercentAt(Time::Timestamp timeOfDay) const {
    if (active == 0)
        return 0;
    int32_t percent = 0;
    for (const TimeSlot& slot : timeSlots) {
        if (slot.timeOfDay > timeOfDay)
            break;
        percent = slot.percent;
    }
    return percent;
}

} // namespace Manifests

bool RegisterArchive(const ArchiveRegistration& registration, const char* folder) {
    if (registration.localPath == nullptr || folder == nullptr || registration.size < 0 ||
        registration.size > Storage::k_MaxDataSize || !ParseTag(registration.tagText))
        return false;
    if (registration.layout != nullptr) {
        const int64_t d = registration.layout->blockSize;
        const int64_t p = registration.layout->pieceSize;
        if (d <= 0 || p <= 0 || p % d != 0 || p + 32 * (p / d) > k_MaxPhysicalPiece)
            return false;
    }
    const CoreString root = CanonicalDirectory(folder);
    const CoreString path = Inode::GetCanonicalPath(registration.localPath);
    if (root.empty() || path.empty())
        return false;
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 || path.back() == '\\')
        return false;

    ArchiveItem* item = new ArchiveItem();
    item->name = path;
    item->localPath = path;
    item->serverDirectory = registration.serverDirectory != nullptr ? registration.serverDirectory : "";
    item->serverName = registration.serverName != nullptr ? registration.serverName : "";
    item->size = registration.size;
    item->hasLayout = registration.layout != nullptr;
    if (item->hasLayout)
        item->layout = *registration.layout;
    item->tagText = registration.tagText != nullptr ? registration.tagText : "";
    item->serverNames = registration.serverNames;
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    auto& archives = Get().archives;
    auto found = archives.find(path);
    if (found != archives.end()) {
        delete found->second;
        found->second = item;
    } else {
        archives.emplace(path, item);
    }
    return true;
}

bool RegisterServer(const char* name, const std::vector<std::pair<const char*, const char*>>& attributes) {
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    Manifests::ServerItem* server = ServerLocked(name);
    bool ok = true;
    for (const auto& attribute : attributes)
        ok = server->SetAttribute(attribute.first, attribute.second) && ok;
    return ok;
}

bool RegisterLocalServer(const char* name, const char* location) {
    if (location == nullptr || !(String::StartsWithNoCase(location, "file://") || IsHttpLocation(location)))
        return false;
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    ServerLocked(name)->location = location;
    return true;
}

Manifests::ServerItem* GetServerItem(const char* name) {
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    return ServerLocked(name);
}

ArchiveItem* FindArchiveItem(const char* canonicalPath) {
    if (canonicalPath == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    auto& archives = Get().archives;
    auto found = archives.find(CoreString(canonicalPath));
    return found != archives.end() ? found->second : nullptr;
}

bool CopyArchiveItem(const char* canonicalPath, ArchiveItem* copy) {
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    const ArchiveItem* item = FindArchiveItem(canonicalPath);
    if (item == nullptr)
        return false;
    *copy = *item;
    return true;
}

bool GetPieceLayout(const char* canonicalPath, PieceLayout* layout) {
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    ArchiveItem* item = FindArchiveItem(canonicalPath);
    if (item == nullptr || !item->hasLayout)
        return false;
    *layout = item->layout;
    return true;
}

CoreString ChooseServer(const TextList& names) {
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    const Time::Timestamp t = TimeOfDay(g_Hooks.now());
    struct Candidate {
        Manifests::ServerItem* server;
        int64_t cumulative;
    };
    const Time::Timestamp now = g_Hooks.now();
    Candidate candidates[5];
    int count = 0;
    int64_t total = 0;
    bool skipResting = true;
    auto consider = [&](Manifests::ServerItem* server) {
        if (count == 5)
            return;
        const int32_t weight = server->PercentAt(t);
        if (weight <= 0 || (skipResting && server->restingUntil > now))
            return;
        total += weight;
        candidates[count++] = Candidate{server, total};
    };
    auto& servers = Get().servers;
    // Servers that timed out lately only when no other has weight.
    for (int pass = 0; pass < 2 && total == 0; ++pass, skipResting = false) {
        count = 0;
        if (names.empty()) {
            for (auto& entry : servers)
                consider(entry.second);
        } else {
            for (const CoreString& name : names) {
                auto found = servers.find(name);
                if (found != servers.end())
                    consider(found->second);
            }
        }
    }
    if (total == 0 || total > UINT32_MAX)
        return CoreString();
    const uint32_t r = g_Hooks.next(static_cast<uint32_t>(total));
    for (int i = 0; i < count; ++i) {
        if (candidates[i].cumulative > r) {
            ++candidates[i].server->useCount;
            return candidates[i].server->location;
        }
    }
    return CoreString();
}

CoreString GetServerUrl(const char* canonicalPath) {
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    ArchiveItem* item = FindArchiveItem(canonicalPath);
    if (item == nullptr)
        return CoreString();
    return ChooseServer(item->serverNames) + item->serverDirectory + item->serverName;
}

int32_t GetMaxRetry(const char* url, const char* canonicalPath) {
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    if (url == nullptr || FindArchiveItem(canonicalPath) == nullptr)
        return 2;
    std::vector<Manifests::ServerItem*> servers = ServersOf(url);
    return servers.empty() ? 2 : servers.front()->maxretry;
}

void DeactivateServer(const char* url, const char* canonicalPath) {
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    if (url == nullptr || FindArchiveItem(canonicalPath) == nullptr)
        return;
    for (Manifests::ServerItem* server : ServersOf(url)) {
        if (server->candeactivate > 0)
            server->active = 0;
    }
}

void RestServer(const char* url, const char* canonicalPath) {
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    if (url == nullptr || FindArchiveItem(canonicalPath) == nullptr)
        return;
    const Time::Timestamp until = g_Hooks.now() + k_ServerRestSeconds * 1000000000LL;
    for (Manifests::ServerItem* server : ServersOf(url))
        server->restingUntil = until;
}

TextList ListStreamedFiles(const char* directory) { return List(directory, true); }
TextList ListStreamedDirectories(const char* directory) { return List(directory, false); }

void SetRegistryHooks(const RegistryHooks* hooks) {
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    g_Hooks = hooks != nullptr ? *hooks : k_SystemHooks;
}

void DestroyRegistry() {
    std::lock_guard<std::recursive_mutex> lock(g_Lock);
    if (g_Registry == nullptr)
        return;
    for (auto& entry : g_Registry->servers)
        delete entry.second;
    for (auto& entry : g_Registry->archives)
        delete entry.second;
    delete g_Registry;
    g_Registry = nullptr;
}

} // namespace Streaming
} // namespace Vestrane
