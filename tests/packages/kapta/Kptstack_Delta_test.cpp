// Delta files in real archives of a set, in a temporary folder: chains of
// patches whose sources lie in later archives, read whole and in parts, and
// the ways a crafted or incomplete chain fails (cleanly, without large
// allocations).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveBuilder.h"
#include "Corpus.h"
#include "DeltaFiles.h"
#include "packages/kapta/KaptaDelta.h"
#include "packages/kapta/KaptaModule.h"
#include "packages/kapta/SFile.h"
#include "packages/kapta/SFileModify.h"
#include "packages/kapta/SFilePackedTables.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"

namespace {

using DeltaTest::Bytes;
using KaptaTest::ArchiveBuilder;
using KaptaTest::FileSpec;
using namespace System_Kapta;

constexpr const char* k_Name = "Data\\Item.bin";

// Errors are looked for down to the newest mark only, so that one case's
// errors cannot answer for the next one.
constexpr const char* kMark = "-- delta test mark --";
void MarkErrors() { Vestrane::Debug::PushError(0, kMark, 0); }

bool IsMark(const Vestrane::Debug::ErrorEntry* e) { return e->text && std::string(e->text) == kMark; }

bool ErrorsMention(const std::string& needle) {
    for (const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack(); e && !IsMark(e); e = e->next)
        if (e->text && std::string(e->text).find(needle) != std::string::npos)
            return true;
    return false;
}

bool CodeOnStack(int32_t code) {
    for (const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack(); e && !IsMark(e); e = e->next)
        if (e->code == code)
            return true;
    return false;
}

// How a file is stored in the test archives.
enum class Storage { Raw, MD5Blocks, Zlib };

struct Archives {
    Storage storage = Storage::Raw;
    char firstLetter = 'a';
    std::vector<std::vector<FileSpec>> files;  // per archive, in set order

    static FileSpec Plain(const Bytes& data, const char* name = k_Name) {
        FileSpec f;
        f.name = name;
        f.data = data;
        DeltaTest::Digest(f.md5, data);
        return f;
    }
    // A delta file whose content is `target`, stored as `stored` (record and
    // patch).
    static FileSpec Delta(const Bytes& target, const Bytes& stored, const char* name = k_Name) {
        FileSpec f = Plain(target, name);
        f.storedOverride = stored;
        f.extraFlags = System_SFile::k_FileDelta;
        return f;
    }

    ArchiveBuilder Builder() const {
        ArchiveBuilder builder;
        if (storage == Storage::MD5Blocks) {
            builder.version = 3;
            builder.md5BlockSize = 4096;
        }
        return builder;
    }

    // Writes the archives ("a.kpt", "b.kpt", ... sort in set order) and opens
    // them.
    bool Open(const Vestrane::Test::TemporaryFolder& folder) {
        for (size_t i = 0; i < files.size(); ++i) {
            ArchiveBuilder builder = Builder();
            for (FileSpec f : files[i]) {
                if (storage == Storage::Zlib) {
                    f.codecs = {{System_SComp::k_TypeZlib, 0}};
                    if (!f.storedOverride.empty()) {
                        // The record, then the patch in zlib sectors.
                        FileSpec patch;
                        patch.name = f.name;
                        patch.data.assign(f.storedOverride.begin() + k_MetadataRecordSize, f.storedOverride.end());
                        patch.codecs = f.codecs;
                        const KaptaTest::Built sectored = builder.Store(patch, 0);
                        f.storedOverride.resize(k_MetadataRecordSize);
                        f.storedOverride.insert(f.storedOverride.end(), sectored.stored.begin(),
                                                sectored.stored.end());
                    }
                }
                builder.files.push_back(f);
            }
            const Bytes image = builder.Build();
            const std::string path = folder / (std::string(1, static_cast<char>(firstLetter + i)) + ".kpt");
            if (image.empty() || !KaptaTest::WriteFileBytes(path, image))
                return false;
            HSARCHIVE handle = nullptr;
            if (!SFileOpenArchive(path.c_str(), 0, 0, &handle))
                return false;
            handles.push_back(handle);
            // The entries' MD5s come from "(attributes)", which the builder
            // does not write: they are given to the loaded tables.
            System_SFile::Archive* archive = System_SFile::GetArchivePtr(handle, false);
            if (!System_SFile::LoadTables(archive) || archive->blockTable.size() != builder.files.size())
                return false;
            for (size_t k = 0; k < builder.files.size(); ++k)
                std::memcpy(archive->blockTable[k].md5, builder.files[k].md5, 16);
        }
        return true;
    }
    ~Archives() {
        for (HSARCHIVE h : handles)
            SFileCloseArchive(h);
    }
    std::vector<HSARCHIVE> handles;
};

Bytes Read(HSFILE file, int64_t position, uint32_t amount, bool* ok) {
    Bytes out(amount);
    uint32_t got = 0;
    *ok = SFileSetFilePointer(file, position) && SFileReadFile(file, out.data(), amount, &got);
    out.resize(got);
    return out;
}

// Versions of one file: each an edit of the one before.
std::vector<Bytes> Versions(size_t count, size_t size) {
    std::vector<Bytes> versions{KaptaTest::MakeData(KaptaTest::Kind::Text, size, 7)};
    for (size_t i = 1; i < count; ++i) {
        Bytes next = versions.back();
        for (size_t at = i * 13; at < next.size(); at += 997)
            next[at] = static_cast<uint8_t>(next[at] ^ (0x11 * i));
        // Each version a little longer, so every level has its own size.
        const Bytes tail = KaptaTest::MakeData(KaptaTest::Kind::Random, 100 * i, static_cast<uint32_t>(i));
        next.insert(next.end(), tail.begin(), tail.end());
        versions.push_back(next);
    }
    return versions;
}

// The newest version in the first archive, each older one (as a delta of the
// one before it, down to the plain base) in the next.
Archives Chain(size_t depth, size_t size, Storage storage, std::vector<Bytes>* versions) {
    *versions = Versions(depth + 1, size);
    Archives set;
    set.storage = storage;
    for (size_t level = depth; level > 0; --level) {
        const Bytes& target = (*versions)[level];
        const Bytes& source = (*versions)[level - 1];
        set.files.push_back({Archives::Delta(target, DeltaTest::Stored(DeltaTest::BSDiffPatch(source, target)))});
    }
    set.files.push_back({Archives::Plain(versions->front())});
    return set;
}

TEST(DeltaFiles, ChainsAcrossTheSetReadTheNewestTarget) {
    struct Case {
        const char* what;
        size_t depth;
        size_t size;
        Storage storage;
    };
    const Case cases[] = {
        {"one level, raw", 1, 10000, Storage::Raw},
        {"three levels, raw", 3, 10000, Storage::Raw},
        {"three levels, per-block MD5s", 3, 10000, Storage::MD5Blocks},
        // 8190 bytes are two sectors; the patch needs three: the handler keeps
        // the larger table on the heap.
        {"three levels, zlib sectors", 3, 8190 - 300, Storage::Zlib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vestrane::Test::TemporaryFolder folder("kapta-delta");
        std::vector<Bytes> versions;
        Archives set = Chain(c.depth, c.size, c.storage, &versions);
        ASSERT_TRUE(set.Open(folder));
        const Bytes& newest = versions.back();

        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFile(nullptr, k_Name, 0, &file), 1);
        EXPECT_EQ(SFileGetFileSize(file), static_cast<int64_t>(newest.size()));
        bool ok = false;
        EXPECT_EQ(Read(file, 0, static_cast<uint32_t>(newest.size()), &ok), newest) << "whole, into the caller's buffer";
        EXPECT_TRUE(ok);
        EXPECT_EQ(DeltaStateOf(file->handle)->patched, nullptr);
        struct Range {
            int64_t position;
            uint32_t amount;
        };
        for (const Range r : {Range{0, 1}, Range{5000, 100}, Range{static_cast<int64_t>(newest.size()) - 5, 5}}) {
            const Bytes got = Read(file, r.position, r.amount, &ok);
            EXPECT_TRUE(ok);
            EXPECT_EQ(got, Bytes(newest.begin() + r.position, newest.begin() + r.position + r.amount)) << r.position;
        }
        // A read past the end is short.
        EXPECT_EQ(Read(file, static_cast<int64_t>(newest.size()) - 2, 10, &ok).size(), 2u);
        EXPECT_TRUE(ok);
        EXPECT_EQ(SFileGetLastError(), 38u);
        if (c.storage == Storage::MD5Blocks) {
            // The handler reads through the view attached before the record
            // was read.
            ASSERT_NE(file->handle->verifyView, nullptr);
            EXPECT_EQ(file->handle->ioHandler->ArchiveFile(), file->handle->verifyView->handle);
        }
        // The chain hangs off the file: each level's source is the next.
        const FileHandle* at = file->handle;
        size_t levels = 0;
        while (const FileHandle* source = DeltaSourceOf(at)) {
            ++levels;
            at = source;
        }
        EXPECT_EQ(levels, c.depth);
        SFileCloseFile(file);
    }
}

std::string s_report;
void OnMD5Failure(const char*, const char* report) { s_report = report; }

// A delta file checked by MD5 on read: the checksum layer above the delta
// layer sees the target's bytes and checks the entry's (the target's) MD5
// once they are all read; a failure's report lists the chain.
TEST(DeltaFiles, TheChecksumLayerChecksTheTarget) {
    Vestrane::Kapta::SetVerifyMD5OnRead(1);
    Vestrane::Kapta::SetMD5FailureCallback(&OnMD5Failure);
    for (const bool rightDigest : {true, false}) {
        SCOPED_TRACE(rightDigest);
        Vestrane::Test::TemporaryFolder folder("kapta-delta");
        std::vector<Bytes> versions;
        Archives set = Chain(1, 6000, Storage::Raw, &versions);
        ASSERT_TRUE(set.Open(folder));
        System_SFile::Archive* first = System_SFile::GetArchivePtr(set.handles[0], false);
        first->blockTable[0].md5Checked = 1;
        if (!rightDigest)
            first->blockTable[0].md5[3] ^= 1;
        s_report.clear();
        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFile(nullptr, k_Name, 0, &file), 1);
        bool ok = false;
        EXPECT_EQ(Read(file, 0, 3000, &ok), Bytes(versions[1].begin(), versions[1].begin() + 3000));
        EXPECT_TRUE(ok);
        EXPECT_EQ(GetSigningMode(file->handle), SigningMode::VerifyMD5);
        Read(file, 3000, static_cast<uint32_t>(versions[1].size()) - 3000, &ok);
        EXPECT_EQ(ok, rightDigest);
        // Checked at the target's end, not the patch's: a pass clears the
        // mark, a failure reports the delta's archive and its source's.
        EXPECT_EQ(first->blockTable[0].md5Checked, rightDigest ? 0 : 1);
        if (!rightDigest) {
            const std::string a = System_SFile::DisplayName(first).c_str();
            const std::string b = System_SFile::DisplayName(System_SFile::GetArchivePtr(set.handles[1], false)).c_str();
            EXPECT_NE(s_report.find(" 6100 0\n" + a + "\n" + b + "\n"), std::string::npos) << s_report;
        }
        SFileCloseFile(file);
    }

    // With the source missing the checksum layer's open below fails: a plain
    // failure of the read.
    Vestrane::Test::TemporaryFolder folder("kapta-delta");
    const std::vector<Bytes> v = Versions(2, 3000);
    Archives alone;
    alone.files = {{Archives::Delta(v[1], DeltaTest::Stored(DeltaTest::BSDiffPatch(v[0], v[1])))}};
    ASSERT_TRUE(alone.Open(folder));
    System_SFile::GetArchivePtr(alone.handles[0], false)->blockTable[0].md5Checked = 1;
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(nullptr, k_Name, 0, &file), 1);
    bool ok = true;
    Read(file, 0, 10, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(ErrorsMention("System_Kapta::DeltaData::OpenSrcFile - fail to open "));
    SFileCloseFile(file);
    Vestrane::Kapta::SetMD5FailureCallback(nullptr);
    Vestrane::Kapta::SetVerifyMD5OnRead(0);
}

// A target longer than its patch and source can make, and a source of
// another size than the patch was made from, fail before the target is
// allocated.
TEST(DeltaFiles, ATargetThePatchCannotMakeIsRefusedBeforeItIsAllocated) {
    const std::vector<Bytes> v = Versions(2, 6000);
    const Bytes patch = DeltaTest::BSDiffPatch(v[0], v[1]);
    struct Case {
        const char* what;
        Bytes target;
        Bytes stored;
        const char* text;
    };
    Bytes huge(8u << 20, 0x11);
    DeltaTest::ChunkedOptions claimsHuge;
    claimsHuge.targetSize = static_cast<int64_t>(huge.size());
    Bytes otherSource = v[0];
    otherSource.push_back(0);
    const Case cases[] = {
        {"8 MiB from a 6 KB patch", huge,
         DeltaTest::Stored(DeltaTest::Chunked(v[0], huge, DeltaTest::Difference(v[0], v[1]), claimsHuge)),
         "longer than a patch of"},
        {"a source of another size", v[1], DeltaTest::Stored(DeltaTest::BSDiffPatch(otherSource, v[1])),
         "the patch's is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vestrane::Test::TemporaryFolder folder("kapta-delta");
        Archives set;
        set.files.push_back({Archives::Delta(c.target, c.stored)});
        // The source under the MD5 the patch names, of another size in the
        // second case.
        FileSpec source = Archives::Plain(v[0]);
        if (c.target == v[1] && c.stored != DeltaTest::Stored(patch))
            DeltaTest::Digest(source.md5, otherSource);
        set.files.push_back({source});
        ASSERT_TRUE(set.Open(folder));
        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFileEx(set.handles[0], k_Name, nullptr, 0, &file), 1);
        MarkErrors();
        bool ok = true;
        Read(file, 0, 100, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(ErrorsMention(c.text));
        SFileCloseFile(file);
    }
}

TEST(DeltaFiles, BrokenChainsFailTheFirstRead) {
    const std::vector<Bytes> v = Versions(2, 6000);
    const Bytes patch = DeltaTest::BSDiffPatch(v[0], v[1]);
    Bytes flipped = DeltaTest::Stored(patch);
    flipped[flipped.size() - 10] ^= 0x40;  // the record's MD5 no longer matches
    DeltaTest::ChunkedOptions wrongSize;
    wrongSize.targetSize = static_cast<int64_t>(v[1].size()) + 1;
    DeltaTest::ChunkedOptions wrapping;
    wrapping.strayChunk = true;
    wrapping.strayChunkSize = 0xFFFFFFF8u;  // 32-bit offsets would wrap back to the start
    DeltaTest::ChunkedOptions looping;
    looping.strayChunk = true;
    looping.strayChunkSize = 0;
    const uint8_t wrongDigest[16] = {1, 2, 3};
    DeltaTest::ChunkedOptions wrongTarget;
    wrongTarget.targetMD5 = wrongDigest;
    DeltaTest::ChunkedOptions copy;
    copy.transform = Vestrane::Patch::k_TagCOPY;
    const Bytes same = v[0];
    struct Case {
        const char* what;
        Bytes stored;        // the delta file's stored bytes
        bool withBase;       // v[0] in the second archive
        bool baseFirst;      // ... or in the first, before the delta
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"the source is missing", DeltaTest::Stored(patch), false, false, 1006,
         "System_Kapta::DeltaData::OpenSrcFile - fail to open "},
        {"the source is in an earlier archive", DeltaTest::Stored(patch), false, true, 1006,
         "System_Kapta::DeltaData::OpenSrcFile - fail to open "},
        {"the patch does not match its record", flipped, true, false, 104,
         "System_Kapta::DeltaData::PatchLevel - Read delta error 0 "},
        {"a target size other than the entry's", DeltaTest::Stored(DeltaTest::Chunked(v[0], v[1], DeltaTest::Difference(v[0], v[1]), wrongSize)),
         true, false, 131, "target size"},
        {"a chunk size that wraps the walk", DeltaTest::Stored(DeltaTest::Chunked(v[0], v[1], DeltaTest::Difference(v[0], v[1]), wrapping)),
         true, false, 131, "no MD5_ chunk"},
        {"a chunk of size 0", DeltaTest::Stored(DeltaTest::Chunked(v[0], v[1], DeltaTest::Difference(v[0], v[1]), looping)),
         true, false, 131, "no MD5_ chunk"},
        {"a target that is not the one promised", DeltaTest::Stored(DeltaTest::Chunked(v[0], v[1], DeltaTest::Difference(v[0], v[1]), wrongTarget)),
         true, false, 131, "System_Kapta::DeltaData::PatchLevel - target MD5 mismatch"},
        {"a patch that changes nothing", DeltaTest::Stored(DeltaTest::Chunked(v[0], same, {}, copy)), true, false, 131,
         "source and target MD5 are equal"},
        {"a record longer than the stored data", DeltaTest::Stored(patch, 0xFFFFFFF0), true, false, 87,
         "m_deltaSize 4294967280 beyond the stored size"},
        {"a record of no patch", DeltaTest::Stored(patch, 0), true, false, 87, "m_deltaSize is 0"},
        {"a legacy patch", DeltaTest::Stored(PatchTest::Legacy(Vestrane::Patch::k_FlagBSDP, v[0], static_cast<uint32_t>(v[1].size()),
                                                               DeltaTest::Difference(v[0], v[1]))),
         true, false, 131, "no MD5_ chunk"},
    };
    // The same with the handle's own lock (0x20): the failed first read
    // runs inside the locked call that reopens the handle.
    for (uint32_t openFlags : {0u, 0x20u})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (openFlags ? ", locked" : ""));
            Vestrane::Test::TemporaryFolder folder("kapta-delta");
            const Bytes& target =
                c.stored == DeltaTest::Stored(DeltaTest::Chunked(v[0], same, {}, copy)) ? same : v[1];
            Archives set;
            if (c.baseFirst)
                set.files.push_back({Archives::Plain(v[0])});
            set.files.push_back({Archives::Delta(target, c.stored)});
            if (c.withBase)
                set.files.push_back({Archives::Plain(v[0])});
            ASSERT_TRUE(set.Open(folder));
            HSFILE file = nullptr;
            ASSERT_EQ(SFileOpenFileEx(set.handles[c.baseFirst ? 1 : 0], k_Name, nullptr, openFlags, &file), 1);
            MarkErrors();
            bool ok = true;
            const Bytes got = Read(file, 0, static_cast<uint32_t>(target.size()), &ok);
            EXPECT_FALSE(ok);
            EXPECT_TRUE(CodeOnStack(c.code));
            EXPECT_TRUE(ErrorsMention(c.text));
            // Nothing partial was served, and the file stays failed.
            Read(file, 0, 16, &ok);
            EXPECT_FALSE(ok);
            SFileCloseFile(file);
        }
}

// One delta handle opened with the lock flag, shared by eight threads: the
// first read moves the handle onto the delta stack while the others wait on
// the handle's lock, and every thread reads the target.
TEST(DeltaFiles, ALockedHandleSharedByThreadsReadsTheTarget) {
    std::vector<Bytes> v;
    Archives set = Chain(1, 20000, Storage::Raw, &v);
    Vestrane::Test::TemporaryFolder folder("kapta-delta");
    ASSERT_TRUE(set.Open(folder));
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFileEx(set.handles[0], k_Name, nullptr, 0x20, &file), 1);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                const int64_t at = (t * 997 + round * 31) % 10000;
                Bytes got(5000);
                int32_t read = 0;
                if (!HSFileRead(file, got.data(), at, static_cast<int32_t>(got.size()), &read) ||
                    read != static_cast<int32_t>(got.size()) ||
                    !std::equal(got.begin(), got.end(), v[1].begin() + at))
                    ++wrong;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    SFileCloseFile(file);
}

// The "PTCH" chunk takes 16 bytes whatever its size field holds: a patch
// whose field is 0 (or any other value) applies like one whose field is 16.
TEST(DeltaFiles, APTCHChunkOfAnySizeFieldApplies) {
    const std::vector<Bytes> v = Versions(2, 6000);
    for (uint32_t field : {16u, 0u, 8u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(field);
        DeltaTest::ChunkedOptions options;
        options.ptchSize = field;
        Vestrane::Test::TemporaryFolder folder("kapta-delta");
        Archives set;
        set.files.push_back(
            {Archives::Delta(v[1], DeltaTest::Stored(DeltaTest::Chunked(v[0], v[1], DeltaTest::Difference(v[0], v[1]), options)))});
        set.files.push_back({Archives::Plain(v[0])});
        ASSERT_TRUE(set.Open(folder));
        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFileEx(set.handles[0], k_Name, nullptr, 0, &file), 1);
        MarkErrors();
        bool ok = false;
        EXPECT_EQ(Read(file, 0, static_cast<uint32_t>(v[1].size()), &ok), v[1]);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(ErrorsMention("couldn't find MD5 chunk"));
        SFileCloseFile(file);
    }
}

TEST(DeltaFiles, DeltaHandlingOffServesThePatch) {
    Vestrane::Test::TemporaryFolder folder("kapta-delta");
    const std::vector<Bytes> v = Versions(2, 5000);
    const Bytes patch = DeltaTest::BSDiffPatch(v[0], v[1]);
    Archives set;
    set.files = {{Archives::Delta(v[1], DeltaTest::Stored(patch))}};  // no source needed
    ASSERT_TRUE(set.Open(folder));
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFileEx(set.handles[0], k_Name, nullptr, k_OpenNoDelta, &file), 1);
    EXPECT_EQ(SFileGetFileSize(file), static_cast<int64_t>(patch.size()));
    bool ok = false;
    EXPECT_EQ(Read(file, 0, static_cast<uint32_t>(patch.size()), &ok), patch);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Read(file, 16, 40, &ok), Bytes(patch.begin() + 16, patch.begin() + 56));
    SFileCloseFile(file);
}

struct Patched {
    Bytes target;
    uint8_t md5[16];
    HSFILE kept = nullptr;
    int calls = 0;
} s_patched;

void OnPatched(const uint8_t* target, int64_t length, HSFILE file, const uint8_t md5[16]) {
    ++s_patched.calls;
    s_patched.target.assign(target, target + length);
    std::memcpy(s_patched.md5, md5, 16);
    s_patched.kept = WrapHandle(nullptr);
    CopyHSFILE(s_patched.kept, file);
}

TEST(DeltaFiles, ThePatchedResultHookSeesEachTarget) {
    Vestrane::Test::TemporaryFolder folder("kapta-delta");
    std::vector<Bytes> versions;
    Archives set = Chain(1, 3000, Storage::Raw, &versions);
    ASSERT_TRUE(set.Open(folder));
    SetPatchedResultHook(&OnPatched);
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFile(nullptr, k_Name, 0, &file), 1);
    bool ok = false;
    Read(file, 10, 10, &ok);
    EXPECT_TRUE(ok);
    Read(file, 100, 10, &ok);
    SetPatchedResultHook(nullptr);
    EXPECT_EQ(s_patched.calls, 1) << "patched once";
    EXPECT_EQ(s_patched.target, versions[1]);
    uint8_t digest[16];
    DeltaTest::Digest(digest, versions[1]);
    EXPECT_EQ(std::memcmp(s_patched.md5, digest, 16), 0);
    ASSERT_NE(s_patched.kept, nullptr);
    EXPECT_EQ(s_patched.kept->handle, file->handle);
    SFileCloseFile(file);
    FreeHSFILE(s_patched.kept);  // the last reference closes the file
}

// A delta file written through the archive API, in one write and in
// pieces: its entry describes the target over record and patch, its record
// lies in front of the patch, and it reads back as the target with its source
// in the next archive.
TEST(DeltaFiles, AWrittenDeltaReadsBackItsTarget) {
    for (const size_t pieces : {size_t(1), size_t(3)}) {
        SCOPED_TRACE(pieces);
        Vestrane::Test::TemporaryFolder folder("kapta-delta");
        const std::vector<Bytes> v = Versions(2, 6000);
        const Bytes patch = DeltaTest::BSDiffPatch(v[0], v[1]);
        const std::string path = folder / "a.kpt";
        int64_t placed = -1;
        {
            HSARCHIVE created = nullptr;
            ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &created));
            HSFILE file = nullptr;
            ASSERT_TRUE(SFileCreateFile(created, k_Name, patch.size(), System_SFile::k_FileDelta, &file));
            ASSERT_TRUE(file->handle->stack->flag & STACK_DELTA);
            // A plain file placed after the first piece: the later pieces
            // must not run into it.
            const size_t piece = (patch.size() + pieces - 1) / pieces;
            const Bytes next(100, 0x77);
            for (size_t at = 0; at < patch.size(); at += piece) {
                const size_t n = std::min(piece, patch.size() - at);
                ASSERT_TRUE(HSFileWrite(file, patch.data() + at, static_cast<int64_t>(at), static_cast<int32_t>(n)));
                if (at == 0) {
                    HSFILE other = nullptr;
                    ASSERT_TRUE(SFileCreateFile(created, "next.bin", next.size(), 0, &other));
                    ASSERT_TRUE(HSFileWrite(other, next.data(), 0, static_cast<int32_t>(next.size())));
                    EXPECT_TRUE(SFileCloseFile(other));
                }
            }
            EXPECT_TRUE(SFileCloseFile(file));
            System_SFile::Archive* archive = System_SFile::GetArchivePtr(created, false);
            const uint32_t slot = System_SFile::LookupHashTable(archive, k_Name, true);
            ASSERT_NE(slot, System_SFile::k_NotFound);
            System_SFile::BlockEntry entry{};
            ASSERT_TRUE(System_SFile::GetBlockEntry(archive, archive->hashTable[slot].blockIndex, &entry));
            EXPECT_EQ(entry.logicalSize, v[1].size());
            EXPECT_EQ(entry.storedSize, patch.size() + k_MetadataRecordSize);
            EXPECT_EQ(entry.delta, 1);
            uint8_t digest[16];
            DeltaTest::Digest(digest, v[1]);
            EXPECT_EQ(std::memcmp(entry.md5, digest, 16), 0);
            placed = entry.offset;
            ASSERT_TRUE(SFileCloseArchive(created));
        }
        // The record, then the patch, at the placed offset.
        std::ifstream in(path, std::ios::binary);
        const Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Bytes expected = DeltaTest::Stored(patch);
        ASSERT_GE(placed, 0);
        ASSERT_LE(static_cast<size_t>(placed) + expected.size(), image.size());
        EXPECT_EQ(Bytes(image.begin() + placed, image.begin() + placed + static_cast<int64_t>(expected.size())), expected);
        EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 8), (Bytes{0x1C, 0, 0, 0, 0, 0, 0, 0x80}));

        HSARCHIVE written = nullptr;
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &written));
        Archives base;
        base.firstLetter = 'b';
        base.files = {{Archives::Plain(v[0])}};
        ASSERT_TRUE(base.Open(folder));
        HSFILE file = nullptr;
        ASSERT_EQ(SFileOpenFileEx(written, k_Name, nullptr, 0, &file), 1);
        bool ok = false;
        EXPECT_EQ(Read(file, 0, static_cast<uint32_t>(v[1].size()), &ok), v[1]);
        EXPECT_TRUE(ok);
        SFileCloseFile(file);
        ASSERT_EQ(SFileOpenFileEx(written, "next.bin", nullptr, 0, &file), 1);
        EXPECT_EQ(Read(file, 0, 100, &ok), Bytes(100, 0x77));
        SFileCloseFile(file);
        SFileCloseArchive(written);
    }
}

TEST(DeltaFiles, AWriteThatIsNoPatchFails) {
    Vestrane::Test::TemporaryFolder folder("kapta-delta");
    const std::string path = folder / "a.kpt";
    HSARCHIVE created = nullptr;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &created));
    HSFILE file = nullptr;
    ASSERT_TRUE(SFileCreateFile(created, k_Name, 100, System_SFile::k_FileDelta, &file));
    const Bytes junk(100, 0x41);
    EXPECT_FALSE(HSFileWrite(file, junk.data(), 0, 100));
    EXPECT_TRUE(ErrorsMention("System_Kapta::delta_write - no PTCH and MD5_ chunks in the first write"));
    SFileCloseFile(file);
    EXPECT_TRUE(SFileCloseArchive(created));
}

} // namespace
