// The space of archives rewritten many times, through the public API: runs
// files give up are used again, so an archive stays near the size of what it
// holds; and files read while others are rewritten and replaced.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/Corpus.h"
#include "packages/kapta/KaptaStacks.h"
#include "packages/kapta/SFile.h"
#include "support/TemporaryFolder.h"
#include "system/util/Bits.h"

namespace {

using namespace KaptaTest;
using Bytes = std::vector<uint8_t>;
using Contents = std::map<std::string, Bytes>;
namespace VT = Vestrane::Test;

constexpr uint32_t kScomp = Kapta::KPT_COMPRESSED_SCOMP;
const char kTarget[] = "data\\target.bin";

// Gives `name` new content through a handle opened for writing (a rewrite
// moved to a new run) or through a create that replaces it.
bool Rewrite(HSARCHIVE archive, const std::string& name, const Bytes& data, uint32_t fileFlags, bool replace) {
    if (replace)
        return AddFile(archive, name, data, fileFlags | Kapta::KPT_ADD_REPLACE);
    HSFILE file = nullptr;
    bool ok = SFileOpenFileEx(archive, name.c_str(), nullptr, 0x4, &file) == 1 &&
              System_Kapta::HSFileSetSize(file, static_cast<int64_t>(data.size())) &&
              System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size()));
    return SFileCloseFile(file) && ok;
}

// The i-th content of the rewritten file: the same size, bigger, smaller.
Bytes Generation(int i) {
    static const size_t kSizes[] = {30000, 36000, 24000};
    return MakeData(Kind::Random, kSizes[i % 3], 1000 + i);
}

uint32_t HeaderWord(const std::string& path, size_t at) {
    Bytes header(48);
    FILE* f = std::fopen(path.c_str(), "rb");
    const size_t got = f ? std::fread(header.data(), 1, header.size(), f) : 0;
    if (f)
        std::fclose(f);
    return got == header.size() ? Vestrane::Util::Load32(header.data() + at) : 0;
}

TEST(ArchiveSpace, AThousandRewritesStayWithinTwiceTheLiveBytesPlusTheLargestFileAndTables) {
    struct Case {
        const char* what;
        uint32_t fileFlags;
        bool replace;
        bool reopen;  // every rewrite in an open of its own
        int rewrites;
    };
    const Case kCases[] = {
        {"raw, moved, one open", 0, false, false, 1000},
        {"raw, replaced, one open", 0, true, false, 1000},
        {"sectored, moved, one open", kScomp, false, false, 1000},
        {"sectored, replaced, one open", kScomp, true, false, 1000},
        // Each open writes back and syncs: fewer, still far past the bound
        // were nothing reused.
        {"raw, moved, an open each", 0, false, true, 150},
        {"sectored, replaced, an open each", kScomp, true, true, 150},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        VT::TemporaryFolder folder("kptspace");
        const std::string path = folder / "a.kpt";
        // 95 KB: three files beside the 30 KB one.
        Contents files = {{"data\\a.bin", MakeData(Kind::Random, 40000, 1)},
                          {"data\\b.txt", MakeData(Kind::Text, 20000, 2)},
                          {"c.bin", MakeData(Kind::Random, 5000, 3)},
                          {kTarget, Generation(0)}};
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &archive));
        for (const auto& file : files)
            ASSERT_TRUE(AddFile(archive, file.first, file.second, c.fileFlags));
        ASSERT_TRUE(SFileCloseArchive(archive));

        HSARCHIVE session = nullptr;
        for (int i = 1; i <= c.rewrites; ++i) {
            if (!session) {
                ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &session));
            }
            ASSERT_TRUE(Rewrite(session, kTarget, Generation(i), c.fileFlags, c.replace)) << i;
            if (c.reopen || i == c.rewrites) {
                ASSERT_TRUE(SFileCloseArchive(session));
                session = nullptr;
            }
        }

        files[kTarget] = Generation(c.rewrites);
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        uint64_t live = 0;
        for (const char* name : {"(listfile)", "(attributes)"}) {
            Bytes special;
            if (ReadFile(archive, name, &special))
                live += special.size();
        }
        for (const auto& file : files) {
            Bytes back;
            ASSERT_TRUE(ReadFile(archive, file.first, &back)) << file.first;
            EXPECT_EQ(back, file.second) << file.first;
            live += file.second.size();
        }
        ASSERT_TRUE(SFileCloseArchive(archive));
        const uint64_t tables = 16ull * (HeaderWord(path, 0x18) + HeaderWord(path, 0x1C));
        const uint64_t bound = 2 * live + 40000 + tables;
        EXPECT_LE(std::filesystem::file_size(path), bound) << "live " << live << ", tables " << tables;
    }
}

// Generation `g` of a file read while it is rewritten: its first four bytes
// say which generation it is.
Bytes Stamped(uint32_t g, size_t size) {
    Bytes data = MakeData(g % 2 ? Kind::Text : Kind::Random, size, g);
    Vestrane::Util::Store32(data.data(), g);
    return data;
}

// An in-place rewrite that is smaller leaves its run's end free for the next
// one, in the same open and after write-back: a file between two others
// rewritten smaller and back to its size, and one at the archive's end
// growing past its run, are all taken, and every file reads as written.
TEST(ArchiveSpace, InPlaceRewritesUseTheRoomUpToTheNextRunInUse) {
    for (uint32_t fileFlags : {0u, kScomp})
        for (bool reopen : {false, true}) {
            SCOPED_TRACE(std::string(fileFlags ? "sectored" : "raw") + (reopen ? ", an open each" : ", one open"));
            VT::TemporaryFolder folder("kptspace");
            const std::string path = folder / "a.kpt";
            Contents files = {{"first.bin", MakeData(Kind::Random, 30000, 1)},
                              {"second.bin", MakeData(Kind::Random, 8000, 2)},
                              {"last.bin", MakeData(Kind::Random, 10000, 3)}};
            HSARCHIVE archive = nullptr;
            ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &archive));
            for (const char* name : {"first.bin", "second.bin", "last.bin"})
                ASSERT_TRUE(AddFile(archive, name, files[name], fileFlags));
            ASSERT_TRUE(SFileCloseArchive(archive));
            HSARCHIVE session = nullptr;
            for (int i = 1; i <= 20; ++i) {
                if (!session) {
                    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &session));
                }
                const char* name = i % 2 ? "first.bin" : "last.bin";
                const Bytes data = MakeData(Kind::Random, i % 2 ? (i % 4 == 1 ? 24000 : 30000) : 10000 + 1000 * i,
                                            100 + i);
                HSFILE file = nullptr;
                ASSERT_EQ(SFileOpenFileEx(session, name, nullptr, SFILE_OPEN_FILE_WRITE | SFILE_OPEN_FILE_IN_PLACE,
                                          &file), 1);
                EXPECT_TRUE(System_Kapta::HSFileSetSize(file, static_cast<int64_t>(data.size())));
                EXPECT_TRUE(System_Kapta::HSFileWrite(file, data.data(), 0, static_cast<int32_t>(data.size())))
                    << name << " " << data.size();
                EXPECT_TRUE(SFileCloseFile(file));
                files[name] = data;
                if (reopen || i == 20) {
                    ASSERT_TRUE(SFileCloseArchive(session));
                    session = nullptr;
                }
            }
            ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
            for (const auto& file : files) {
                Bytes back;
                EXPECT_TRUE(ReadFile(archive, file.first, &back) && back == file.second) << file.first;
            }
            ASSERT_TRUE(SFileCloseArchive(archive));
        }
}

// A version-1 header points no further than 4 GiB from the archive's start:
// a create or a rewrite that would take the archive past it is refused when
// it is asked, and the rest of the session (a file that fits, a file added
// after) is written back. The files' bytes lie sparse in the archive file.
TEST(ArchiveSpace, AVersion1SessionStaysWhereItsHeaderCanPoint) {
    constexpr uint64_t kHuge = 5ull << 30;
    for (bool rewrite : {false, true}) {
        SCOPED_TRACE(rewrite ? "a rewrite grown past 4 GiB" : "a file created past 4 GiB");
        VT::TemporaryFolder folder("kptspace4g");
        const std::string path = folder / "a.kpt";
        const Bytes fits = MakeData(Kind::Random, 1000, 1), small = MakeData(Kind::Random, 3000, 2);
        HSARCHIVE archive = nullptr;
        ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &archive));
        ASSERT_TRUE(AddFile(archive, "fits.bin", fits, 0));
        HSFILE huge = nullptr;
        bool asked;
        if (rewrite) {
            ASSERT_EQ(SFileOpenFileEx(archive, "fits.bin", nullptr, SFILE_OPEN_FILE_WRITE, &huge), 1);
            asked = System_Kapta::HSFileSetSize(huge, static_cast<int64_t>(kHuge)) &&
                    System_Kapta::HSFileWrite(huge, small.data(), 0, 1);
        } else {
            asked = SFileCreateFile(archive, "huge.bin", kHuge, 0, &huge) &&
                    System_Kapta::HSFileWrite(huge, small.data(), 0, 1);
        }
        EXPECT_FALSE(asked) << "refused when asked";
        EXPECT_TRUE(AddFile(archive, "small.bin", small, 0));
        SFileCloseFile(huge);
        EXPECT_TRUE(SFileCloseArchive(archive)) << "the archive's close";
        ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
        Bytes back;
        EXPECT_TRUE(ReadFile(archive, "fits.bin", &back) && back == fits) << "fits.bin after reopening";
        EXPECT_TRUE(ReadFile(archive, "small.bin", &back) && back == small) << "small.bin after reopening";
        SFileCloseArchive(archive);
    }
}

// Whole content of an open file, or empty on a failed read.
Bytes ReadOpen(HSFILE file) {
    const int64_t size = SFileGetFileSize(file);
    Bytes data(size > 0 ? static_cast<size_t>(size) : 0);
    uint32_t got = 0;
    if (size < 4 || !SFileReadFile(file, data.data(), static_cast<uint32_t>(size), &got) || got != size)
        return {};
    return data;
}

// One writer rewrites a sectored file (moved to a new run) and replaces a
// raw one (KPT_ADD_REPLACE) over and over; readers open and read both the
// whole time, some holding a handle across several rewrites. Every open
// finds the file, and every read gives one whole generation: the old one
// until the new entry is stored, and the one a handle opened, whatever was
// written since (its run is not given to another file while it is open).
TEST(ArchiveSpace, FilesReadWhileTheirRewritesFinishAreAlwaysOneWholeGeneration) {
    VT::TemporaryFolder folder("kptspace");
    const std::string path = folder / "a.kpt";
    const size_t kSectoredSize = 20000, kRawSize = 9000;
    HSARCHIVE archive = nullptr;
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), 1, 3, 0, &archive));
    ASSERT_TRUE(AddFile(archive, "sectored.bin", Stamped(0, kSectoredSize), kScomp));
    ASSERT_TRUE(AddFile(archive, "raw.bin", Stamped(0, kRawSize), 0));
    ASSERT_TRUE(SFileCloseArchive(archive));
    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive));

    constexpr uint32_t kGenerations = 300;
    std::atomic<bool> writing{true};
    std::atomic<int> failedWrites{0}, failedOpens{0}, badReads{0}, reads{0};
    std::thread writer([&] {
        for (uint32_t g = 1; g <= kGenerations; ++g) {
            if (!Rewrite(archive, "sectored.bin", Stamped(g, kSectoredSize), kScomp, false) ||
                !Rewrite(archive, "raw.bin", Stamped(g, kRawSize), 0, true))
                ++failedWrites;
        }
        writing = false;
    });
    auto reader = [&](int holdFor) {
        std::vector<std::pair<HSFILE, size_t>> held;
        while (writing) {
            for (const auto& file : {std::make_pair("sectored.bin", kSectoredSize), std::make_pair("raw.bin", kRawSize)}) {
                HSFILE handle = nullptr;
                if (SFileOpenFile(archive, file.first, 0, &handle) != 1) {
                    ++failedOpens;
                    continue;
                }
                held.push_back({handle, file.second});
            }
            // The handles held longest are read (and closed) first.
            while (held.size() > static_cast<size_t>(2 * holdFor)) {
                const Bytes data = ReadOpen(held.front().first);
                ++reads;
                if (data.empty() || data != Stamped(Vestrane::Util::Load32(data.data()), held.front().second))
                    ++badReads;
                SFileCloseFile(held.front().first);
                held.erase(held.begin());
            }
        }
        for (auto& h : held)
            SFileCloseFile(h.first);
    };
    std::thread quick(reader, 0), holding(reader, 3);
    writer.join();
    quick.join();
    holding.join();
    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(failedOpens, 0);
    EXPECT_EQ(badReads, 0) << "of " << reads;
    ASSERT_TRUE(SFileCloseArchive(archive));

    ASSERT_TRUE(SFileOpenArchive(path.c_str(), 0, 0, &archive));
    Bytes back;
    ASSERT_TRUE(ReadFile(archive, "sectored.bin", &back));
    EXPECT_EQ(back, Stamped(kGenerations, kSectoredSize));
    ASSERT_TRUE(ReadFile(archive, "raw.bin", &back));
    EXPECT_EQ(back, Stamped(kGenerations, kRawSize));
    ASSERT_TRUE(SFileCloseArchive(archive));
}

} // namespace
