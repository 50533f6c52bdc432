#pragma once
// The registry of streamed archives and content servers, and the choice of a
// server for each download.
//
// One registry per process, made on first use and destroyed by the streaming
// layer's shutdown (or DestroyRegistry). Archives are keyed by their canonical
// local path; servers by name. Every operation takes the registry's mutex.
//
// What a manifest would say is entered through RegisterArchive and
// RegisterServer; they refuse what could make the storage rewrite files
// outside the game folder or read local files on a server's behalf.

#include <cstdint>
#include <map>
#include <vector>

#include "system/lock/Time.h"
#include "system/memory/CoreString.h"

namespace Vestrane {
namespace Streaming {

using TextList = std::vector<CoreString>;

// The MD5 block size d and the piece size P (archive bytes per piece).
struct PieceLayout {
    int32_t blockSize;
    int32_t pieceSize;
};

namespace Manifests {

class ManifestItem {
public:
    CoreString name;

    virtual bool SetAttribute(const char* name, const char* value);
    virtual ~ManifestItem();
};

struct TimeSlot {
    Time::Timestamp timeOfDay;  // on 2000-01-01
    int32_t percent;
};

class ServerItem : public ManifestItem {
public:
    CoreString location;
    TextList timeSlotIds;
    std::vector<TimeSlot> timeSlots{TimeSlot{0, 100}};  // ascending
    int32_t useCount = 0;
    int32_t candeactivate = 0;
    int32_t maxretry = 5;
    int32_t active = 1;
    // After a time-out the server is passed over until then while another
    // server has weight (registry clock).
    Time::Timestamp restingUntil = 0;

    // "location" (http only), "timeslotid", "maxretry", "candeactivate";
    // names without regard to case. False for another or a null name and for
    // a location this system will not fetch from.
    bool SetAttribute(const char* name, const char* value) override;
    // Adds (or replaces) the slot at a time of day written "%d:%d".
    bool AddTimeSlot(const char* timeOfDay, int32_t percent);
    // The weight at a time of day; 0 before the first slot or when inactive.
    int32_t PercentAt(Time::Timestamp timeOfDay) const;
};

} // namespace Manifests

class ArchiveItem : public Manifests::ManifestItem {
public:
    CoreString localPath;        // canonical: absolute, '\\' separators
    CoreString serverDirectory;  // after the server's location in the URL ...
    CoreString serverName;       // ... and then this
    int64_t size = 0;            // 0: a directory entry
    bool hasLayout = false;
    PieceLayout layout{0, 0};
    CoreString tagText;          // decimal: the tag kept in the part file
    TextList serverNames;
    CoreString extra1;
    CoreString extra2;
};

// What a registration of an archive gives.
struct ArchiveRegistration {
    const char* localPath;        // absolute or relative to the working directory
    const char* serverDirectory;
    const char* serverName;
    int64_t size;
    const PieceLayout* layout;    // null: one plain file per archive
    const char* tagText;
    TextList serverNames;
};

// Enters an archive. Refused (false, nothing entered): a local path that,
// made canonical, does not lie inside `folder`; a negative or too large size;
// a layout with a block or piece size of 0 or less, a piece size that is not a
// multiple of the block size, or pieces too large to receive in one buffer;
// a tag text that is not a decimal number.
bool RegisterArchive(const ArchiveRegistration& registration, const char* folder);

// Enters or updates a server from name/value attributes (as a manifest gives
// them). False when an attribute is refused; the others are kept.
bool RegisterServer(const char* name, const std::vector<std::pair<const char*, const char*>>& attributes);
// A server the program itself provides, whose location may be a "file://" URL.
bool RegisterLocalServer(const char* name, const char* location);

// The server of that name, made with the defaults when missing. The pointer
// stays valid until the registry is destroyed.
Manifests::ServerItem* GetServerItem(const char* name);
// The registry's own item: valid only until the archive is registered again
// or the registry is destroyed, so only for the registry's lock holders and
// tests. Others take a copy.
ArchiveItem* FindArchiveItem(const char* canonicalPath);
bool CopyArchiveItem(const char* canonicalPath, ArchiveItem* copy);
// A copy of the archive's layout; false for an unknown archive or one without.
bool GetPieceLayout(const char* canonicalPath, PieceLayout* layout);
CoreString GetServerUrl(const char* canonicalPath);
CoreString ChooseServer(const TextList& names);
int32_t GetMaxRetry(const char* url, const char* canonicalPath);
void DeactivateServer(const char* url, const char* canonicalPath);
// How long a server that timed out is passed over.
constexpr int64_t k_ServerRestSeconds = 60;
// The server of the URL timed out: ChooseServer passes it over for
// k_ServerRestSeconds while another server has weight.
void RestServer(const char* url, const char* canonicalPath);
TextList ListStreamedFiles(const char* directory);
TextList ListStreamedDirectories(const char* directory);

// The clock and the random source of server choice, replaceable for tests
// (null: the system's). `next(n)` gives a number in [0, n).
struct RegistryHooks {
    Time::Timestamp (*now)();
    uint32_t (*next)(uint32_t n);
};
void SetRegistryHooks(const RegistryHooks* hooks);

// Frees every item. The next use makes a new, empty registry.
void DestroyRegistry();

} // namespace Streaming
} // namespace Vestrane
