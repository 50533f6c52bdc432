// The open-stream tracker: every open record of the operating-system layer,
// reported as leaked when the file stack shuts down while it is still open.
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include "system/file/FileStack.h"

namespace Vestrane {
namespace File {

namespace {

// Fibonacci hashing spreads the aligned addresses of heap records.
struct AddressHash {
    size_t operator()(const StreamRecord* record) const {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record) * 2654435761u);
    }
};

using StreamSet = std::unordered_set<StreamRecord*, AddressHash>;

std::mutex g_TrackerLock;
StreamSet* g_Tracker;

StreamSet& TrackerLocked() {
    if (g_Tracker == nullptr)
        g_Tracker = new StreamSet();
    return *g_Tracker;
}

bool ReportLocked() {
    const StreamSet& set = TrackerLocked();
    for (const StreamRecord* record : set) {
        // The full address: a 64-bit address cut to 32 bits would name nothing.
        std::fprintf(stderr, "Leaked %s %08" PRIXPTR " {pathname=\"%s\"}\n", "struct Vestrane::File::StreamRecord",
                     reinterpret_cast<uintptr_t>(record), record->path);
    }
    std::fflush(stderr);
    return set.empty();
}

} // namespace

bool InitStreamTracker() {
    std::lock_guard<std::mutex> lock(g_TrackerLock);
    TrackerLocked();
    return true;
}

bool TrackStream(StreamRecord* record) {
    std::lock_guard<std::mutex> lock(g_TrackerLock);
    return TrackerLocked().insert(record).second;
}

bool UntrackStream(StreamRecord* record) {
    std::lock_guard<std::mutex> lock(g_TrackerLock);
    return TrackerLocked().erase(record) > 0;
}

bool ReportLeakedStreams() {
    std::lock_guard<std::mutex> lock(g_TrackerLock);
    return ReportLocked();
}

bool DestroyStreamTracker() {
    std::lock_guard<std::mutex> lock(g_TrackerLock);
    bool result = ReportLocked();
    delete g_Tracker;
    g_Tracker = nullptr;
    return result;
}

} // namespace File
} // namespace Vestrane
