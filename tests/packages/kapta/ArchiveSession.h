#pragma once
// What the write-back tests share with the helper program they kill: a
// fault layer on the core file stack that fails (or kills the process at)
// the Nth write, size change or flush (and every later one, as a full disk
// does), and one deterministic modification
// session with the file sets before and after it.

#include <signal.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "packages/kapta/Corpus.h"
#include "packages/kapta/SFile.h"
#include "packages/kapta/SFileModify.h"
#include "packages/kapta/WritingLayer.h"
#include "system/file/FileStack.h"
#include "system/util/MD5.h"

namespace KaptaTest {

using Contents = std::map<std::string, std::vector<uint8_t>>;

// --- The fault layer ------------------------------------------------------

struct FaultPlan {
    std::atomic<int> operations{0};
    std::atomic<int> failAt{-1};
    std::atomic<bool> kill{false};
    std::atomic<bool> once{false};
};

inline FaultPlan& Plan() {
    static FaultPlan plan;
    return plan;
}

inline bool CountedOperation(Vestrane::File::FileStackLayer* layer, Vestrane::File::FileStackRequest* request) {
    const int n = Plan().operations.fetch_add(1);
    const int failAt = Plan().failAt.load();
    // A full disk: the Nth operation and every later one fail; or the Nth
    // alone.
    if (failAt >= 0 && (Plan().once.load() ? n == failAt : n >= failAt)) {
        if (Plan().kill.load())
            raise(SIGKILL);
        return false;
    }
    return Vestrane::File::ForwardToNext(layer, request);
}

inline const Vestrane::File::FileStackLayer* FaultLayer() { return WritingLayer<&CountedOperation>(); }

// Counts from now on; fails operation `failAt` and every later one (or kills
// the process at it), -1 never.
inline void ArmFaults(int failAt, bool kill, bool once = false) {
    Plan().operations = 0;
    Plan().kill = kill;
    Plan().once = once;
    Plan().failAt = failAt;
}

// --- Archives -------------------------------------------------------------

inline bool AddFile(HSARCHIVE archive, const std::string& name, const std::vector<uint8_t>& data, uint32_t flags,
                    size_t chunk = 50000) {
    HSFILE file = nullptr;
    if (!SFileCreateFile(archive, name.c_str(), data.size(), flags, &file))
        return false;
    bool ok = true;
    for (size_t at = 0; ok && at < data.size(); at += chunk) {
        const size_t now = data.size() - at < chunk ? data.size() - at : chunk;
        ok = System_Kapta::HSFileWrite(file, data.data() + at, static_cast<int64_t>(at), static_cast<int32_t>(now));
    }
    ok = System_Kapta::HSFileFlush(file) && ok;
    SFileCloseFile(file);
    return ok;
}

inline bool ReadFile(HSARCHIVE archive, const std::string& name, std::vector<uint8_t>* data) {
    HSFILE file = nullptr;
    if (SFileOpenFile(archive, name.c_str(), 0, &file) != 1)
        return false;
    const int64_t size = SFileGetFileSize(file);
    data->assign(static_cast<size_t>(size < 0 ? 0 : size), 0);
    uint32_t got = 0;
    const bool ok = size >= 0 && (size == 0 || SFileReadFile(file, data->data(), static_cast<uint32_t>(size), &got)) &&
                    got == static_cast<uint64_t>(size);
    SFileCloseFile(file);
    return ok;
}

// Whether a lookup by the MD5 of `data` finds `name`.
inline bool FoundByMD5(HSARCHIVE archive, const std::string& name, const std::vector<uint8_t>& data) {
    uint8_t digest[16];
    Vestrane::Util::MD5::Compute(digest, data.data(), data.size());
    HSFILE file = nullptr;
    const bool found = SFileOpenFileEx(archive, name.c_str(), digest, 0, &file) == 1;
    SFileCloseFile(file);
    return found;
}

// The files of the archive before the session: `count` files of mixed
// kinds and sizes, half compressed.
inline Contents BeforeSession(int count) {
    Contents files;
    for (int i = 0; i < count; ++i) {
        const Kind kind = static_cast<Kind>(i % 5);
        const size_t size = static_cast<size_t>((i * 7919) % 30000 + (i % 3 == 0 ? 0 : 1));
        files["data\\file" + std::to_string(i) + ".bin"] = MakeData(kind, size, static_cast<uint32_t>(i + 1));
    }
    return files;
}

inline uint32_t FlagsFor(const std::string& name) {
    return std::hash<std::string>()(name) % 2 ? Kapta::KPT_COMPRESSED_SCOMP : 0u;
}

// What the session adds and removes.
inline std::string RemovedBySession() { return "data\\file1.bin"; }
inline Contents AddedBySession() {
    Contents added;
    added["new\\text.txt"] = MakeData(Kind::Text, 20000, 91);
    added["new\\noise.bin"] = MakeData(Kind::Random, 9000, 92);
    added["data\\file2.bin"] = MakeData(Kind::SparseText, 12000, 93);  // replaces
    return added;
}
inline Contents AfterSession(Contents files) {
    files.erase(RemovedBySession());
    for (const auto& item : AddedBySession())
        files[item.first] = item.second;
    return files;
}

inline bool MakeArchive(const std::string& path, uint32_t version, const Contents& files, uint32_t flags = 0) {
    HSARCHIVE archive = nullptr;
    if (!SFileCreateArchive(path.c_str(), version, 3, flags, &archive))
        return false;
    bool ok = true;
    for (const auto& item : files)
        ok = AddFile(archive, item.first, item.second, FlagsFor(item.first)) && ok;
    return SFileCloseArchive(archive) && ok;
}

// Opens the archive for writing, adds, replaces and removes, and closes it
// (write-back). False when any step failed.
inline bool RunSession(const std::string& path) {
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive))
        return false;
    bool ok = System_SFile::RemoveFile(archive, RemovedBySession().c_str(), 0) == System_SFile::k_RemovedFromArchive;
    for (const auto& item : AddedBySession())
        ok = AddFile(archive, item.first, item.second, FlagsFor(item.first) | Kapta::KPT_ADD_REPLACE, 7000) && ok;
    return SFileCloseArchive(archive) && ok;
}

// The in-place session: four files of BeforeSession(8) rewritten where they
// lie (two the same size, two smaller; mostly zeros, so they fit where
// sectored data was), and in the same session a file added, one removed and
// one replaced by a moved write. Its archive keeps MD5s and CRC-32s.
constexpr uint32_t k_InPlaceArchiveFlags = SFILE_OPEN_KEEP_MD5 | SFILE_OPEN_KEEP_CRC32;

inline Contents RewrittenInPlace(const Contents& before) {
    Contents rewritten;
    int k = 0;
    for (const char* name : {"data\\file1.bin", "data\\file2.bin", "data\\file3.bin", "data\\file4.bin"}) {
        const size_t size = k % 2 ? before.at(name).size() / 2 : before.at(name).size();
        std::vector<uint8_t> data(size, 0);
        for (size_t i = 0; i < size; i += 509)
            data[i] = static_cast<uint8_t>(1 + (i / 509 + static_cast<size_t>(k)) % 250);
        rewritten[name] = data;
        ++k;
    }
    return rewritten;
}
inline std::string RemovedByInPlaceSession() { return "data\\file5.bin"; }
inline Contents AddedByInPlaceSession() {
    Contents added;
    added["new\\added.txt"] = MakeData(Kind::Text, 12000, 81);
    added["data\\file6.bin"] = MakeData(Kind::SparseText, 9000, 82);  // replaced, moved
    return added;
}
inline Contents AfterInPlaceSession(Contents files) {
    for (const auto& item : RewrittenInPlace(files))
        files[item.first] = item.second;
    files.erase(RemovedByInPlaceSession());
    for (const auto& item : AddedByInPlaceSession())
        files[item.first] = item.second;
    return files;
}

inline bool RewriteInPlace(HSARCHIVE archive, const std::string& name, const std::vector<uint8_t>& data) {
    HSFILE file = nullptr;
    if (SFileOpenFileEx(archive, name.c_str(), nullptr, SFILE_OPEN_FILE_WRITE | SFILE_OPEN_FILE_IN_PLACE, &file) != 1)
        return false;
    bool ok = System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size()));
    ok = SFileCloseFile(file) && ok;
    return ok;
}

inline bool RunInPlaceSession(const std::string& path) {
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE | k_InPlaceArchiveFlags, &archive))
        return false;
    Contents before;
    for (const auto& item : BeforeSession(8))
        before[item.first] = item.second;
    bool ok = true;
    const Contents rewritten = RewrittenInPlace(before);
    auto at = rewritten.begin();
    // Two rewrites, the adds and the removal, then the other two.
    for (int i = 0; i < 2; ++i, ++at)
        ok = RewriteInPlace(archive, at->first, at->second) && ok;
    for (const auto& item : AddedByInPlaceSession())
        ok = AddFile(archive, item.first, item.second, FlagsFor(item.first) | Kapta::KPT_ADD_REPLACE, 7000) && ok;
    const int removed = System_SFile::RemoveFile(archive, RemovedByInPlaceSession().c_str(), 0);
    ok = removed == System_SFile::k_RemovedFromArchive && ok;
    for (; at != rewritten.end(); ++at)
        ok = RewriteInPlace(archive, at->first, at->second) && ok;
    return SFileCloseArchive(archive) && ok;
}

// Which of the two sets the archive at `path` holds: 0 the first, 1 the
// second, -1 neither (or it does not open).
// True when the archive opens, every file of either set it holds reads back
// as one of its two versions, and every file the two sets hold alike is
// there.
inline bool EveryFileIsOneOfItsVersions(const std::string& path, const Contents& first, const Contents& second) {
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, 0, &archive))
        return false;
    bool ok = true;
    for (const Contents* set : {&first, &second})
        for (const auto& item : *set) {
            const auto a = first.find(item.first), b = second.find(item.first);
            // A file both sets hold alike was never touched: it must be there.
            const bool untouched = a != first.end() && b != second.end() && a->second == b->second;
            HSFILE file = nullptr;
            if (SFileOpenFile(archive, item.first.c_str(), 0, &file) != 1) {
                ok = ok && !untouched;
                continue;
            }
            SFileCloseFile(file);
            std::vector<uint8_t> data;
            ok = ok && ReadFile(archive, item.first, &data) &&
                 ((a != first.end() && data == a->second) || (b != second.end() && data == b->second));
        }
    SFileCloseArchive(archive);
    return ok;
}

inline int WhichContents(const std::string& path, const Contents& first, const Contents& second) {
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, 0, &archive))
        return -1;
    int answer = -1;
    for (int which = 0; which < 2 && answer < 0; ++which) {
        const Contents& expected = which == 0 ? first : second;
        const Contents& other = which == 0 ? second : first;
        bool all = true;
        for (const auto& item : expected) {
            std::vector<uint8_t> data;
            all = all && ReadFile(archive, item.first, &data) && data == item.second;
        }
        // A name only the other set has must be absent.
        for (const auto& item : other)
            if (!expected.count(item.first)) {
                HSFILE file = nullptr;
                if (SFileOpenFile(archive, item.first.c_str(), 0, &file) == 1) {
                    SFileCloseFile(file);
                    all = false;
                }
            }
        if (all)
            answer = which;
    }
    SFileCloseArchive(archive);
    return answer;
}

} // namespace KaptaTest
