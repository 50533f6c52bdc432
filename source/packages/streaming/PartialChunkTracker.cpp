#include "packages/streaming/PartialChunkTracker.h"

#include <algorithm>
#include <mutex>

#include "system/debug/Assert.h"

namespace Vestrane {
namespace Storage {

namespace {

const char k_SourceFile[] = "source/packages/streaming/PartialChunkTracker.cpp";

std::mutex g_SavedLock;
std::map<CoreString, PartialChunkTracker::Entries>* g_Saved;

} // namespace

PartialChunkTracker::PartialChunkTracker(int32_t chunkSize, uint32_t chunkCount, int32_t lastChunkSize,
                                         const char* key)
    : m_chunkSize(chunkSize), m_chunkCount(chunkCount), m_lastChunkSize(lastChunkSize), m_key(key ? key : "") {
    std::lock_guard<std::mutex> lock(g_SavedLock);
    if (g_Saved == nullptr)
        return;
    auto found = g_Saved->find(m_key);
    if (found != g_Saved->end()) {
        m_entries = std::move(found->second);
        g_Saved->erase(found);
        // Entries saved under another geometry are not trusted.
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->first >= m_chunkCount || it->second.empty() || it->second.back().second > FullSize(it->first))
                it = m_entries.erase(it);
            else
                ++it;
        }
    }
}

PartialChunkTracker::~PartialChunkTracker() {
    if (m_entries.empty())
        return;
    std::lock_guard<std::mutex> lock(g_SavedLock);
    if (g_Saved == nullptr)
        g_Saved = new std::map<CoreString, Entries>();
    (*g_Saved)[m_key] = std::move(m_entries);
}

int32_t PartialChunkTracker::FullSize(uint32_t chunk) const {
    return (chunk + 1 == m_chunkCount && m_lastChunkSize != 0) ? m_lastChunkSize : m_chunkSize;
}

bool PartialChunkTracker::Add(uint32_t chunk, int32_t first, int32_t end) {
    const int32_t completesize = FullSize(chunk);
    first = std::max(first, 0);
    end = std::min(end, completesize);
    if (chunk >= m_chunkCount || end <= first)
        return false;
    Intervals& intervals = m_entries[chunk];
    // Insert, then merge every interval that touches or overlaps another.
    intervals.emplace_back(first, end);
    std::sort(intervals.begin(), intervals.end());
    Intervals merged;
    for (const auto& interval : intervals) {
        if (!merged.empty() && interval.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, interval.second);
        else
            merged.push_back(interval);
    }
    intervals.swap(merged);
    int64_t received = 0;
    for (const auto& interval : intervals)
        received += interval.second - interval.first;
    VESTRANE_ASSERT_AT(received <= completesize, "iter->second <= completesize", "", k_SourceFile, __LINE__);
    if (received == completesize) {
        m_entries.erase(chunk);
        return true;
    }
    return false;
}

void PartialChunkTracker::Forget(uint32_t chunk) { m_entries.erase(chunk); }

int32_t PartialChunkTracker::Received(uint32_t chunk) const {
    auto found = m_entries.find(chunk);
    if (found == m_entries.end())
        return 0;
    int32_t received = 0;
    for (const auto& interval : found->second)
        received += interval.second - interval.first;
    return received;
}

const PartialChunkTracker::Intervals* PartialChunkTracker::Written(uint32_t chunk) const {
    auto found = m_entries.find(chunk);
    return found == m_entries.end() ? nullptr : &found->second;
}

bool PartialChunkTracker::HasSaved(const char* key) {
    std::lock_guard<std::mutex> lock(g_SavedLock);
    return g_Saved != nullptr && key != nullptr && g_Saved->count(CoreString(key)) != 0;
}

void PartialChunkTracker::DropSaved(const char* key) {
    std::lock_guard<std::mutex> lock(g_SavedLock);
    if (g_Saved != nullptr && key != nullptr)
        g_Saved->erase(CoreString(key));
}

void PartialChunkTracker::ClearSaved() {
    std::lock_guard<std::mutex> lock(g_SavedLock);
    delete g_Saved;
    g_Saved = nullptr;
}

size_t PartialChunkTracker::SavedCount() {
    std::lock_guard<std::mutex> lock(g_SavedLock);
    return g_Saved == nullptr ? 0 : g_Saved->size();
}

} // namespace Storage
} // namespace Vestrane
