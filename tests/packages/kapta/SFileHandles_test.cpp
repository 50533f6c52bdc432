// What one handle on a file of an archive may do in sequence (read, then
// rewrite; write twice; set a size and write nothing; write nothing at all)
// and what other handles see meanwhile: readers beside an in-place rewrite,
// lookups by MD5 beside moved rewrites, a second replacement of a name
// while the first is open, a file removed while a handle writes it. Every
// case goes through the public SFile API on real archives in a temporary
// folder, and checks the file in the session and after write-back.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "packages/kapta/ArchiveBuilder.h"
#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/KaptaModule.h"
#include "packages/kapta/Md5BlockArchive.h"
#include "packages/kapta/PowerLoss.h"
#include "packages/kapta/SFile.h"
#include "packages/kapta/SFileModify.h"
#include "support/TemporaryFolder.h"
#include "system/file/FileStack.h"
#include "system/util/Bits.h"
#include "system/util/MD5.h"

namespace {

using namespace KaptaTest;
using Bytes = std::vector<uint8_t>;
namespace VT = Vestrane::Test;
namespace MD5 = Vestrane::Util::MD5;

constexpr uint32_t kScomp = Kapta::KPT_COMPRESSED_SCOMP;
constexpr uint32_t kSingle = Kapta::KPT_COMPRESSED_SCOMP | Kapta::KPT_FILE_SINGLESECTOR;
constexpr uint32_t kMoved = SFILE_OPEN_FILE_WRITE;
constexpr uint32_t kInPlace = SFILE_OPEN_FILE_WRITE | SFILE_OPEN_FILE_IN_PLACE;
constexpr uint32_t kRaw = System_Kapta::k_OpenRaw;
constexpr uint32_t kSums = SFILE_OPEN_KEEP_MD5 | SFILE_OPEN_KEEP_CRC32;

const char* Version(uint32_t version) {
    return version == 0 ? "version 0" : version == 1 ? "version 1" : "version 3";
}

// A new archive of `version` holding `files` (each with its flags), closed.
bool MakeArchiveOf(const std::string& path, uint32_t version, uint32_t flags,
                   const std::vector<std::pair<std::string, std::pair<Bytes, uint32_t>>>& files) {
    HSARCHIVE archive = nullptr;
    if (!SFileCreateArchive(path.c_str(), version, 3, flags, &archive))
        return false;
    bool ok = true;
    for (const auto& f : files)
        ok = AddFile(archive, f.first, f.second.first, f.second.second) && ok;
    return SFileCloseArchive(archive) && ok;
}

Bytes ReadAllOf(HSFILE file) {
    const int64_t size = SFileGetFileSize(file);
    Bytes data(static_cast<size_t>(size > 0 ? size : 0));
    uint32_t got = 0;
    if (!SFileSetFilePointer(file, 0) || (size > 0 && !SFileReadFile(file, data.data(), static_cast<uint32_t>(size), &got)) ||
        got != data.size())
        return Bytes{1, 2, 3};  // no file reads back as this
    return data;
}

// `name` reads as `data` (the whole of it) and, when its MD5 is kept, a
// lookup by it finds it, with the module's MD5 check on read on (so a stored
// MD5 that does not match fails the read).
void ExpectFile(HSARCHIVE archive, const std::string& name, const Bytes& data, const char* when, bool byMD5 = true) {
    SCOPED_TRACE(when);
    uint32_t& check = Vestrane::Kapta::GetSettings()->verifyMD5OnRead;
    const uint32_t before = check;
    check = 1;
    Bytes got;
    EXPECT_TRUE(ReadFile(archive, name, &got)) << name << " reads";
    EXPECT_TRUE(got == data) << name << ": " << got.size() << " bytes, " << data.size() << " expected";
    if (byMD5) {
        EXPECT_TRUE(FoundByMD5(archive, name, data)) << name << " is found by its MD5";
    }
    check = before;
}

// A version-3 archive with an MD5 per 4096 bytes of every file and table
// (Md5BlockArchive.h), holding `files`: zlib sectors for kScomp, a single
// unit for kSingle.
Bytes Md5BlockArchive(const std::vector<std::pair<std::string, std::pair<Bytes, uint32_t>>>& files) {
    std::vector<FileSpec> specs;
    for (const auto& f : files) {
        FileSpec spec;
        spec.name = f.first;
        spec.data = f.second.first;
        if (f.second.second & kScomp) {
            spec.codecs = {{System_SComp::k_TypeZlib, 0}};
            spec.singleUnit = (f.second.second & Kapta::KPT_FILE_SINGLESECTOR) != 0;
            spec.checksums = !spec.singleUnit;
        }
        specs.push_back(spec);
    }
    return Md5BlockImage(std::move(specs));
}

void ExpectGone(HSARCHIVE archive, const std::string& name, const char* when) {
    HSFILE file = nullptr;
    EXPECT_EQ(SFileOpenFile(archive, name.c_str(), 0, &file), 0) << name << " is gone " << when;
    SFileCloseFile(file);
}

// The archive's block entry count as its header on disk says.
uint32_t BlockCountOnDisk(const std::string& path) {
    Bytes header(0x20);
    FILE* f = std::fopen(path.c_str(), "rb");
    const size_t got = f ? std::fread(header.data(), 1, header.size(), f) : 0;
    if (f)
        std::fclose(f);
    return got == header.size() ? Vestrane::Util::Load32(header.data() + 0x1C) : 0;
}

// --- Reading first, then rewriting -----------------------------------------

// A handle that reads a compressed file before it rewrites it gives the new
// content its own sector checksums: the old file's random sectors carried
// sums, the new text sectors need none, and none of the old ones stays.
TEST(ArchiveHandle, ASectoredFileReadThenRewrittenReadsBack) {
    struct Case {
        const char* what;
        uint32_t openFlags;
        size_t size;
    };
    const Case cases[] = {
        {"in place, 2 sectors", kInPlace, 5000},
        {"in place, 61 sectors", kInPlace, 61 * 4096 - 100},
        {"moved, 2 sectors", kMoved, 5000},
        {"moved, 61 sectors", kMoved, 61 * 4096 - 100},
    };
    for (uint32_t version : {1u, 3u})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + Version(version));
            VT::TemporaryFolder folder("kpt-readfirst");
            const std::string path = folder / "a.kpt";
            const Bytes old = MakeData(Kind::Random, c.size, 1);
            const Bytes fresh = MakeData(Kind::Text, c.size, 2);
            ASSERT_TRUE(MakeArchiveOf(path, version, 0, {{"x.bin", {old, kScomp}}}));
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFileEx(archive, "x.bin", nullptr, c.openFlags, &file), 1);
            EXPECT_TRUE(ReadAllOf(file) == old);
            EXPECT_TRUE(System_Kapta::HSFileWrite(file, fresh.data(), 0, static_cast<int32_t>(fresh.size())));
            EXPECT_TRUE(SFileCloseFile(file));
            Bytes got;
            EXPECT_TRUE(ReadFile(archive, "x.bin", &got) && got == fresh) << "in the session";
            EXPECT_TRUE(SFileCloseArchive(archive));
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
            EXPECT_TRUE(ReadFile(archive, "x.bin", &got) && got == fresh) << "after write-back";
            SFileCloseArchive(archive);
        }
}

// --- Writing twice, writing nothing ----------------------------------------

// One handle, several steps, then the file checked (its bytes, its MD5
// lookup, its MD5 check on read) in the session and after write-back, and
// a file added after it: it must not land in the first file's bytes.
TEST(ArchiveHandle, StepsThroughOneHandleLeaveOneWholeFile) {
    // WriteRefused: a write of random bytes that cannot fit the file's room
    // (a file lies behind it): refused, the last version stays.
    enum class Step { SetSize, Write, WriteNothing, WriteRefused };
    struct Action {
        Step step;
        size_t size;  // of the content written, or the size set
        uint32_t seed;
    };
    // Where the file is: stored before the session, placed in the session
    // of the handle, or placed in it right behind a file removed since.
    enum Placed { Stored, Session, BehindRemoved };
    struct Case {
        const char* what;
        uint32_t entryFlags;
        uint32_t openFlags;
        Placed placed;
        std::vector<Action> actions;
        bool kept;  // the file stays as it was
    };
    const Case cases[] = {
        {"raw, in place, written twice, larger the second time", 0, kInPlace, Session,
         {{Step::SetSize, 4000, 0}, {Step::Write, 4000, 3}, {Step::SetSize, 10000, 0}, {Step::Write, 10000, 4}}, false},
        {"raw, in place, written twice, stored file", 0, kInPlace, Stored,
         {{Step::SetSize, 4000, 0}, {Step::Write, 4000, 3}, {Step::SetSize, 10000, 0}, {Step::Write, 10000, 4}}, false},
        {"raw, in place, written twice, smaller the second time", 0, kInPlace, Session,
         {{Step::Write, 20000, 3}, {Step::Write, 7000, 4}}, false},
        {"single unit, in place, written twice", kSingle, kInPlace, Session,
         {{Step::Write, 3000, 3}, {Step::Write, 2000, 4}}, false},
        {"sectored, in place, written twice", kScomp, kInPlace, Session,
         {{Step::Write, 20000, 3}, {Step::Write, 9000, 4}}, false},
        {"raw, in place, size 0 and nothing written", 0, kInPlace, Stored, {{Step::SetSize, 0, 0}}, true},
        {"sectored, in place, size 0 and nothing written", kScomp, kInPlace, Stored, {{Step::SetSize, 0, 0}}, true},
        {"raw, in place, written empty", 0, kInPlace, Stored, {{Step::SetSize, 0, 0}, {Step::WriteNothing, 0, 0}},
         false},
        {"raw, in place, written empty, behind a removed file", 0, kInPlace, BehindRemoved,
         {{Step::SetSize, 0, 0}, {Step::WriteNothing, 0, 0}}, false},
        {"raw, moved with the raw flag", 0, kMoved | kRaw, Stored,
         {{Step::SetSize, 12000, 0}, {Step::Write, 12000, 3}}, false},
        {"raw, moved, size 0 and nothing written", 0, kMoved, Stored, {{Step::SetSize, 0, 0}}, false},
        // A size set after a version, and a write refused: the version stays.
        {"raw, in place, written, then larger and refused", 0, kInPlace, Stored,
         {{Step::Write, 12000, 3}, {Step::SetSize, 60000, 0}, {Step::WriteRefused, 60000, 4}}, false},
        {"sectored, in place, written, then larger and refused", kScomp, kInPlace, Stored,
         {{Step::Write, 12000, 3}, {Step::SetSize, 60000, 0}, {Step::WriteRefused, 60000, 4}}, false},
        {"single unit, in place, written, then emptied and refused", kSingle, kInPlace, Stored,
         {{Step::Write, 3000, 3}, {Step::SetSize, 0, 0}, {Step::WriteRefused, 0, 0}}, false},
    };
    struct Format {
        uint32_t version;
        bool md5Blocks;
    };
    for (const Format format : {Format{0, false}, Format{1, false}, Format{3, false}, Format{3, true}})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + Version(format.version) +
                         (format.md5Blocks ? " with MD5 blocks" : ""));
            VT::TemporaryFolder folder("kpt-steps");
            const std::string path = folder / "a.kpt";
            const Bytes old = MakeData(Kind::Random, (c.entryFlags & Kapta::KPT_FILE_SINGLESECTOR) ? 4000 : 20000, 1);
            const Bytes neighbour = MakeData(Kind::Text, 5000, 2);
            const Bytes added = MakeData(Kind::Random, 20000, 9);
            HSARCHIVE archive = nullptr;
            if (format.md5Blocks) {
                // Built by hand: its stored files keep no MD5s. A stored
                // x.bin has n.txt behind it.
                std::vector<std::pair<std::string, std::pair<Bytes, uint32_t>>> files;
                if (c.placed == Stored)
                    files.push_back({"x.bin", {old, c.entryFlags}});
                files.push_back({"n.txt", {neighbour, 0}});
                ASSERT_TRUE(WriteFileBytes(path, Md5BlockArchive(files)));
                ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE | kSums, &archive));
            } else if (c.placed != Stored) {
                ASSERT_TRUE(SFileCreateArchive(path.c_str(), format.version, 3, kSums, &archive));
            } else {
                ASSERT_TRUE(MakeArchiveOf(path, format.version, kSums,
                                          {{"x.bin", {old, c.entryFlags}}, {"n.txt", {neighbour, 0}}}));
                ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
            }
            if (c.placed != Stored) {
                if (c.placed == BehindRemoved) {
                    ASSERT_TRUE(AddFile(archive, "y.bin", neighbour, 0));
                }
                ASSERT_TRUE(AddFile(archive, "x.bin", old, c.entryFlags));
                if (c.placed == BehindRemoved) {
                    ASSERT_EQ(System_SFile::RemoveFile(archive, "y.bin", 0), System_SFile::k_RemovedFromArchive);
                }
            }
            // A stored file of a hand-built archive has no MD5 to look it up by.
            const bool xByMD5 = !(format.md5Blocks && c.placed == Stored && c.kept);
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFileEx(archive, "x.bin", nullptr, c.openFlags, &file), 1);
            Bytes expected = old;
            for (const Action& a : c.actions) {
                if (a.step == Step::SetSize) {
                    EXPECT_TRUE(System_Kapta::HSFileSetSize(file, static_cast<int64_t>(a.size)));
                    if (c.openFlags == (kMoved | 0u) && a.size == 0)
                        expected.clear();
                } else if (a.step == Step::WriteNothing) {
                    EXPECT_TRUE(System_Kapta::HSFileWrite(file, old.data(), 0, 0));
                    expected.clear();
                } else if (a.step == Step::WriteRefused) {
                    const Bytes data = MakeData(Kind::Random, a.size, a.seed);
                    EXPECT_FALSE(System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size())));
                } else {
                    const Bytes data = MakeData((c.entryFlags & kScomp) ? Kind::Text : Kind::Random, a.size, a.seed);
                    EXPECT_TRUE(System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size())));
                    expected = data;
                }
            }
            if (c.kept)
                expected = old;
            EXPECT_TRUE(SFileCloseFile(file));
            ExpectFile(archive, "x.bin", expected, "in the session", xByMD5);
            ASSERT_TRUE(AddFile(archive, "added.bin", added, 0));
            ExpectFile(archive, "x.bin", expected, "in the session, a file added after it", xByMD5);
            ExpectFile(archive, "added.bin", added, "in the session");
            EXPECT_TRUE(SFileCloseArchive(archive));
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_CHECK_MD5, &archive));
            ExpectFile(archive, "x.bin", expected, "after write-back", xByMD5);
            ExpectFile(archive, "added.bin", added, "after write-back");
            if (c.placed == Stored || format.md5Blocks) {
                ExpectFile(archive, "n.txt", neighbour, "after write-back", !format.md5Blocks);
            }
            SFileCloseArchive(archive);
        }
}

// One handle at a time rewrites a file: a second open to write it, while the
// first is open, is refused (two in place would write over each other's
// bytes, two moved would publish over each other's runs); once the first
// closes, the file is its version and may be opened to write again.
TEST(ArchiveHandle, OneHandleAtATimeRewritesAFile) {
    struct Case {
        const char* what;
        uint32_t first, second;
    };
    const Case cases[] = {
        {"in place, then in place", kInPlace, kInPlace},
        {"in place, then moved", kInPlace, kMoved},
        {"moved, then in place", kMoved, kInPlace},
        {"moved, then moved", kMoved, kMoved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VT::TemporaryFolder folder("kpt-onewriter");
        const std::string path = folder / "a.kpt";
        const Bytes old = MakeData(Kind::Random, 20000, 1), fresh = MakeData(Kind::Random, 10000, 2);
        ASSERT_TRUE(MakeArchiveOf(path, 1, 0, {{"x.bin", {old, 0}}}));
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
        HSFILE first = nullptr, second = nullptr;
        ASSERT_EQ(SFileOpenFileEx(archive, "x.bin", nullptr, c.first, &first), 1);
        EXPECT_EQ(SFileOpenFileEx(archive, "x.bin", nullptr, c.second, &second), 0);
        EXPECT_EQ(SFileGetLastError(), 1006u);
        SFileCloseFile(second);
        HSFILE reader = nullptr;
        EXPECT_EQ(SFileOpenFile(archive, "x.bin", 0, &reader), 1) << "readers are not refused";
        SFileCloseFile(reader);
        EXPECT_TRUE(System_Kapta::HSFileSetSize(first, static_cast<int64_t>(fresh.size())));
        EXPECT_TRUE(System_Kapta::HSFileWrite(first, fresh.data(), 0, static_cast<int32_t>(fresh.size())));
        EXPECT_TRUE(SFileCloseFile(first));
        ASSERT_EQ(SFileOpenFileEx(archive, "x.bin", nullptr, c.second, &second), 1) << "free again";
        EXPECT_TRUE(SFileCloseFile(second));
        ExpectFile(archive, "x.bin", fresh, "in the session", false);
        EXPECT_TRUE(SFileCloseArchive(archive));
    }
}

// --- Readers beside a writer -----------------------------------------------

// A layer of the core file stack that holds the thread making the first
// write to one file after it is armed, right after that write went out,
// until it is let go (10 s at most).
struct WriteHold {
    std::mutex mutex;
    std::condition_variable changed;
    std::string path;
    bool armed = false;
    bool holding = false;
    bool released = false;
};

WriteHold& Hold() {
    static WriteHold hold;
    return hold;
}

bool HoldOperation(Vestrane::File::FileStackLayer* layer, Vestrane::File::FileStackRequest* request) {
    using namespace Vestrane::File;
    const bool done = ForwardToNext(layer, request);
    if ((request->code == k_OpWrite || request->code == k_OpWriteFromOffset) && request->file) {
        WriteHold& hold = Hold();
        std::unique_lock<std::mutex> lock(hold.mutex);
        if (hold.armed && SystemPath(request->file->path) == hold.path) {
            hold.armed = false;
            hold.holding = true;
            hold.changed.notify_all();
            hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.released; });
            hold.holding = false;
        }
    }
    return done;
}

const Vestrane::File::FileStackLayer* HoldLayer() { return WritingLayer<&HoldOperation>(); }

// A reader that opens a file while an in-place rewrite has written its new
// bytes over the old ones (and not yet finished) gets the old file whole,
// the new one whole, or a clean failure (1006): never the new bytes
// followed by the old file's end.
TEST(ArchiveHandle, AReaderBesideAnInPlaceRewriteGetsOneWholeVersionOrFails) {
    struct Case {
        const char* what;
        uint32_t entryFlags;
        size_t oldSize;
        size_t newSize;
    };
    const Case cases[] = {
        {"raw, rewritten smaller", 0, 30000, 20000},
        {"raw, rewritten to the same size", 0, 30000, 30000},
        {"single unit, rewritten smaller", kSingle, 4000, 3000},
    };
    ASSERT_TRUE(Vestrane::File::PushLayer(HoldLayer()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VT::TemporaryFolder folder("kpt-torn");
        const std::string path = folder / "a.kpt";
        const Bytes old = MakeData(c.entryFlags ? Kind::Text : Kind::Random, c.oldSize, 1);
        const Bytes fresh = MakeData(c.entryFlags ? Kind::SparseText : Kind::Random, c.newSize, 2);
        ASSERT_TRUE(MakeArchiveOf(path, 1, 0, {{"x.bin", {old, c.entryFlags}}}));
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
        HSFILE writer = nullptr;
        ASSERT_EQ(SFileOpenFileEx(archive, "x.bin", nullptr, kInPlace, &writer), 1);
        ASSERT_TRUE(System_Kapta::HSFileSetSize(writer, static_cast<int64_t>(fresh.size())));
        {
            std::lock_guard<std::mutex> lock(Hold().mutex);
            Hold().path = SystemPath(path.c_str());
            Hold().armed = true;
            Hold().released = false;
        }
        std::atomic<bool> written{false};
        std::thread writing([&] {
            pthread_setname_np(pthread_self(), "held writer");
            written = System_Kapta::HSFileWrite(writer, fresh.data(), 0, static_cast<int32_t>(fresh.size()));
        });
        bool held;
        {
            std::unique_lock<std::mutex> lock(Hold().mutex);
            held = Hold().changed.wait_for(lock, std::chrono::seconds(10), [] { return Hold().holding; });
        }
        EXPECT_TRUE(held) << "the writer reached its data write";
        // The writer stands right after its data write.
        HSFILE reader = nullptr;
        if (held && SFileOpenFile(archive, "x.bin", 0, &reader) == 1) {
            Bytes got(c.oldSize);
            uint32_t read = 0;
            const bool ok = SFileReadFile(reader, got.data(), static_cast<uint32_t>(got.size()), &read);
            got.resize(read);
            EXPECT_TRUE(!ok || got == old || got == fresh) << "read " << read << " bytes of neither version";
            if (!ok) {
                EXPECT_EQ(SFileGetLastError(), 1006u);
            }
            SFileCloseFile(reader);
        }
        {
            std::lock_guard<std::mutex> lock(Hold().mutex);
            Hold().armed = false;
            Hold().released = true;
        }
        Hold().changed.notify_all();
        writing.join();
        EXPECT_TRUE(written);
        EXPECT_TRUE(SFileCloseFile(writer));
        Bytes now;
        EXPECT_TRUE(ReadFile(archive, "x.bin", &now) && now == fresh) << "the new file, once finished";
        EXPECT_TRUE(SFileCloseArchive(archive));
    }
    Vestrane::File::PopLayer(HoldLayer());
}

// Threads that open a file by the MD5 of one of its versions while another
// rewrites it (moved, and in place) get bytes with that MD5 or no handle;
// and every read returns one whole version or fails.
TEST(ArchiveHandle, ALookupByMD5BesideRewritesOpensBytesWithThatMD5) {
    struct Case {
        const char* what;
        uint32_t entryFlags;
        uint32_t openFlags;
    };
    const Case cases[] = {
        {"raw, moved", 0, kMoved},
        {"sectored, moved", kScomp, kMoved},
        {"raw, in place", 0, kInPlace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VT::TemporaryFolder folder("kpt-bymd5");
        const std::string path = folder / "a.kpt";
        const Bytes versions[2] = {MakeData(Kind::Random, 12000, 1), MakeData(Kind::Random, 12000, 2)};
        uint8_t digests[2][16];
        for (int v = 0; v < 2; ++v)
            MD5::Compute(digests[v], versions[v].data(), versions[v].size());
        ASSERT_TRUE(MakeArchiveOf(path, 1, SFILE_OPEN_KEEP_MD5, {{"x.bin", {versions[0], c.entryFlags}}}));
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
        std::atomic<bool> stop{false};
        std::atomic<int> wrongBytes{0}, mixed{0}, opened{0}, rewrites{0};
        std::thread writer([&] {
            pthread_setname_np(pthread_self(), "rewriter");
            for (int i = 1; !stop; ++i) {
                const Bytes& data = versions[i % 2];
                HSFILE file = nullptr;
                if (SFileOpenFileEx(archive, "x.bin", nullptr, c.openFlags, &file) == 1) {
                    System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size()));
                    if (SFileCloseFile(file))
                        ++rewrites;
                }
            }
        });
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r)
            readers.emplace_back([&, r] {
                pthread_setname_np(pthread_self(), ("md5 reader " + std::to_string(r)).c_str());
                for (int i = 0; !stop; ++i) {
                    const int v = (i + r) % 2;
                    HSFILE file = nullptr;
                    if (SFileOpenFileEx(archive, "x.bin", digests[v], 0, &file) != 1)
                        continue;
                    ++opened;
                    Bytes got(versions[v].size());
                    uint32_t read = 0;
                    if (SFileReadFile(file, got.data(), static_cast<uint32_t>(got.size()), &read)) {
                        got.resize(read);
                        if (got != versions[0] && got != versions[1])
                            ++mixed;
                        else if (got != versions[v])
                            ++wrongBytes;
                    }
                    SFileCloseFile(file);
                }
            });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        stop = true;
        writer.join();
        for (std::thread& t : readers)
            t.join();
        EXPECT_GT(rewrites, 10);
        EXPECT_GT(opened, 10);
        EXPECT_EQ(wrongBytes, 0) << "handles opened by one version's MD5 on the other's bytes";
        EXPECT_EQ(mixed, 0) << "reads of neither version";
        EXPECT_TRUE(SFileCloseArchive(archive));
    }
}

// --- Names: a second replacement, a removal during a rewrite ---------------

// Two replacements of one stored file open at once: the one closed last is
// the file, and nothing else of that name stays, in the session (a remove
// takes the name) and after write-back.
TEST(ArchiveHandle, OfTwoOpenReplacementsTheOneClosedLastIsTheFile) {
    for (bool firstClosesFirst : {true, false})
        for (bool removed : {false, true}) {
            SCOPED_TRACE(std::string(firstClosesFirst ? "first closed first" : "second closed first") +
                         (removed ? ", then removed" : ""));
            VT::TemporaryFolder folder("kpt-replace2");
            const std::string path = folder / "a.kpt";
            const Bytes old = MakeData(Kind::Text, 20000, 1);
            const Bytes one = MakeData(Kind::Random, 7000, 2), two = MakeData(Kind::Random, 9000, 3);
            ASSERT_TRUE(MakeArchiveOf(path, 1, 0, {{"x.bin", {old, 0}}}));
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
            HSFILE first = nullptr, second = nullptr;
            ASSERT_TRUE(SFileCreateFile(archive, "x.bin", one.size(), Kapta::KPT_ADD_REPLACE, &first));
            ASSERT_TRUE(SFileCreateFile(archive, "x.bin", two.size(), Kapta::KPT_ADD_REPLACE, &second));
            EXPECT_TRUE(System_Kapta::HSFileWrite(first, one.data(), 0, static_cast<int32_t>(one.size())));
            EXPECT_TRUE(System_Kapta::HSFileWrite(second, two.data(), 0, static_cast<int32_t>(two.size())));
            Bytes got;
            EXPECT_TRUE(ReadFile(archive, "x.bin", &got) && got == old) << "the old file until one is closed";
            EXPECT_TRUE(SFileCloseFile(firstClosesFirst ? first : second));
            EXPECT_TRUE(SFileCloseFile(firstClosesFirst ? second : first));
            const Bytes& last = firstClosesFirst ? two : one;
            EXPECT_TRUE(ReadFile(archive, "x.bin", &got) && got == last) << "the one closed last";
            if (removed) {
                EXPECT_EQ(System_SFile::RemoveFile(archive, "x.bin", 0), System_SFile::k_RemovedFromArchive);
                ExpectGone(archive, "x.bin", "in the session");
            }
            EXPECT_TRUE(SFileCloseArchive(archive));
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
            if (removed) {
                ExpectGone(archive, "x.bin", "after write-back");
            } else {
                EXPECT_TRUE(ReadFile(archive, "x.bin", &got) && got == last) << "after write-back";
            }
            SFileCloseArchive(archive);
            // The listfile, and the one file when it stays.
            EXPECT_EQ(BlockCountOnDisk(path), removed ? 1u : 2u);
        }
}

// A file removed while a handle rewrites it stays removed: the rewrite's
// close brings back no entry, nameless or named, and its bytes are given up.
TEST(ArchiveHandle, AFileRemovedWhileAHandleRewritesItStaysRemoved) {
    struct Case {
        const char* what;
        uint32_t entryFlags;
        uint32_t openFlags;
    };
    const Case cases[] = {
        {"raw, moved", 0, kMoved},
        {"raw, in place", 0, kInPlace},
        {"sectored, moved", kScomp, kMoved},
        {"sectored, in place", kScomp, kInPlace},
    };
    for (bool writtenFirst : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (writtenFirst ? ", written before the remove" : ""));
            VT::TemporaryFolder folder("kpt-removed");
            const std::string path = folder / "a.kpt";
            const Bytes old = MakeData(Kind::Text, 20000, 1), keep = MakeData(Kind::Random, 3000, 2);
            const Bytes fresh = MakeData(Kind::Text, 15000, 3);
            ASSERT_TRUE(MakeArchiveOf(path, 1, 0, {{"x.bin", {old, c.entryFlags}}, {"keep.bin", {keep, 0}}}));
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFileEx(archive, "x.bin", nullptr, c.openFlags, &file), 1);
            EXPECT_TRUE(System_Kapta::HSFileSetSize(file, static_cast<int64_t>(fresh.size())));
            if (writtenFirst) {
                EXPECT_TRUE(System_Kapta::HSFileWrite(file, fresh.data(), 0, static_cast<int32_t>(fresh.size())));
            }
            EXPECT_EQ(System_SFile::RemoveFile(archive, "x.bin", 0), System_SFile::k_RemovedFromArchive);
            if (!writtenFirst) {
                System_Kapta::HSFileWrite(file, fresh.data(), 0, static_cast<int32_t>(fresh.size()));
            }
            SFileCloseFile(file);
            ExpectGone(archive, "x.bin", "in the session");
            EXPECT_TRUE(SFileCloseArchive(archive));
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
            ExpectGone(archive, "x.bin", "after write-back");
            Bytes got;
            EXPECT_TRUE(ReadFile(archive, "keep.bin", &got) && got == keep);
            SFileCloseArchive(archive);
            EXPECT_EQ(BlockCountOnDisk(path), 2u) << "keep.bin and the listfile, no nameless entry";
        }
}

} // namespace
