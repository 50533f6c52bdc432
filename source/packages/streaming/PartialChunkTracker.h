#pragma once
// What arrived of chunks that are only partly received.
//
// Each such chunk keeps the byte intervals received so far (merged, in order),
// so bytes written twice count once and a chunk is complete exactly when its
// intervals cover it. A tracker destroyed with entries left saves them under
// its key in a process-wide map; the next tracker of that key takes them over,
// so a part file closed and reopened within the process keeps its half chunks.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "system/memory/CoreString.h"

namespace Vestrane {
namespace Storage {

class PartialChunkTracker {
public:
    using Intervals = std::vector<std::pair<int32_t, int32_t>>;  // [first, end) within the chunk
    using Entries = std::map<uint32_t, Intervals>;

    // `lastChunkSize` is the size of the last chunk when the data size is not a
    // multiple of the chunk size, else 0.
    PartialChunkTracker(int32_t chunkSize, uint32_t chunkCount, int32_t lastChunkSize, const char* key);
    ~PartialChunkTracker();
    PartialChunkTracker(const PartialChunkTracker&) = delete;
    PartialChunkTracker& operator=(const PartialChunkTracker&) = delete;

    // Records bytes [first, end) of `chunk` (offsets within the chunk). True
    // when the chunk is now complete; it then leaves the tracker.
    bool Add(uint32_t chunk, int32_t first, int32_t end);
    // Forgets what arrived of `chunk`.
    void Forget(uint32_t chunk);
    // Bytes received of `chunk` so far.
    int32_t Received(uint32_t chunk) const;
    // The intervals received of `chunk`; null when none.
    const Intervals* Written(uint32_t chunk) const;
    size_t Size() const { return m_entries.size(); }

    // Whether entries are saved under `key`.
    static bool HasSaved(const char* key);
    // Forgets the entries saved under `key`: the part file they were saved
    // for has started afresh, so its half chunks are no longer its own.
    static void DropSaved(const char* key);
    // Empties the process-wide map of saved entries.
    static void ClearSaved();
    static size_t SavedCount();

private:
    int32_t FullSize(uint32_t chunk) const;

    int32_t m_chunkSize;
    uint32_t m_chunkCount;
    int32_t m_lastChunkSize;
    CoreString m_key;
    Entries m_entries;
};

} // namespace Storage
} // namespace Vestrane
