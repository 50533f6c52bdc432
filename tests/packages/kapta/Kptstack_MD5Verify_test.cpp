#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "packages/kapta/KaptaHandlers.h"
#include "packages/kapta/KaptaLayers.h"
#include "packages/kapta/SFileArchive.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"
#include "system/util/MD5.h"

namespace {

using namespace System_Kapta;
namespace MD5 = Vestrane::Util::MD5;

constexpr int64_t k_Region = 100;  // where the region starts in the file

std::string Digests(const std::string& data, size_t b) {
    std::string table;
    for (size_t at = 0; at < data.size(); at += b) {
        uint8_t digest[16];
        MD5::Compute(digest, data.data() + at, std::min(b, data.size() - at));
        table.append(reinterpret_cast<const char*>(digest), 16);
    }
    return table;
}

std::string Content(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 131 + i / 7);
    return data;
}

// The archive file the view reads: reached by the view's read and write
// functions at positions inside the region, as its I/O handler would.
HSFILE s_backing = nullptr;
std::vector<std::pair<int64_t, int32_t>> s_reads;

bool BackingRead(IOHandler*, void* buffer, int64_t position, int32_t* amount) {
    s_reads.emplace_back(position, *amount);
    return HSFileRead(s_backing, buffer, k_Region + position, *amount, amount);
}

bool BackingWrite(IOHandler*, const void* buffer, int64_t position, int32_t amount) {
    return HSFileWrite(s_backing, buffer, k_Region + position, amount);
}

// Repairs by giving back bytes and digests from a good copy.
struct RepairFromCopy : KptErrorHandler {
    std::string good, goodTable;
    int calls = 0;
    bool HandleMD5BlockError(FileHandle*, void* data, int64_t, int32_t index, int32_t blockSize, int32_t length,
                             uint8_t* digest) override {
        ++calls;
        if (good.empty())
            return false;
        std::memcpy(data, good.data() + size_t(index) * blockSize, static_cast<size_t>(length));
        std::memcpy(digest, goodTable.data() + size_t(index) * 16, 16);
        return true;
    }
};

// A file holding, at k_Region, a protected region and its digests, and a
// verification view over it.
struct ProtectedFile {
    Vestrane::Test::TemporaryFolder folder;
    std::string path = folder / "archive.bin";
    HSFILE backing = nullptr;
    HSFILE verified = nullptr;
    HSFILE view = nullptr;
    RepairFromCopy* repair = nullptr;

    void Write(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    void Put(const std::string& data, const std::string& table) {
        Write(std::string(k_Region, 'h') + data + table + "tail");
    }
    bool Open(uint64_t length, uint32_t blockSize, uint32_t flags = 0, System_SFile::Archive* archive = nullptr) {
        s_backing = backing = OpenLooseFileHandle("archive.bin", path.c_str(), k_OpenWrite);
        verified = OpenMemoryHandle(nullptr);
        verified->handle->blockEntry.offset = k_Region;
        verified->handle->blockEntry.storedSize = length;
        verified->handle->blockEntry.logicalSize = length;
        verified->handle->archivePtr = archive;
        view = OpenVerifyHandle(verified, blockSize, flags);
        if (!view)
            return false;
        view->handle->read = &BackingRead;
        view->handle->write = &BackingWrite;
        repair = new RepairFromCopy();
        view->handle->errorHandler = repair;
        s_reads.clear();
        return true;
    }
    bool Read(std::string* out, int64_t p, int32_t n) {
        out->assign(static_cast<size_t>(n), '\0');
        int32_t got = 0;
        return HSFileRead(view, &(*out)[0], k_Region + p, n, &got) && got == n;
    }
    bool Close() {
        bool ok = true;
        if (view)
            ok = HSFileGetSize(view) == -1;  // the view answers no size
        FreeHSFILE(view);
        view = nullptr;
        FreeHSFILE(verified);
        verified = nullptr;
        FreeHSFILE(backing);
        backing = nullptr;
        return ok;
    }
    ~ProtectedFile() { Close(); }
};

// Texts of the entries pushed since `depth`.
std::vector<std::string> ErrorsSince(int32_t depth) {
    std::vector<std::string> texts;
    for (const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack(); e && e->depth > depth; e = e->next)
        texts.push_back(e->text);
    return texts;
}

int32_t Depth() {
    const Vestrane::Debug::ErrorEntry* e = Vestrane::Debug::ErrorStack();
    return e ? e->depth : -1;
}

TEST(MD5VerifyLayer, ReadsAreCheckedOnlyOnTheBlocksTheyTouch) {
    const std::string data = Content(10000);
    struct Case {
        const char* what;
        int64_t p;
        int32_t n;
        std::vector<int> touched;
    };
    const Case cases[] = {
        {"the whole region", 0, 10000, {0, 1, 2}},
        {"one byte inside block 1", 5000, 1, {1}},
        {"spanning, partial at both ends", 4000, 5000, {0, 1, 2}},
        {"the short last block", 8192, 1808, {2}},
        {"a whole middle block", 4096, 4096, {1}},
        {"two blocks, partial at the start", 100, 8092, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every digest of a block the read does not touch is wrong.
        std::string table = Digests(data, 4096);
        ASSERT_EQ(table.size(), 48u);
        for (int k = 0; k < 3; ++k)
            if (std::find(c.touched.begin(), c.touched.end(), k) == c.touched.end())
                table[size_t(k) * 16] ^= 1;
        ProtectedFile file;
        file.Put(data, table);
        ASSERT_TRUE(file.Open(10000, 4096));
        std::string got;
        ASSERT_TRUE(file.Read(&got, c.p, c.n));
        EXPECT_TRUE(got == data.substr(c.p, c.n));
        EXPECT_EQ(file.repair->calls, 0);
    }
}

TEST(MD5VerifyLayer, ACorruptBlockFailsEveryReadTouchingIt) {
    const std::string data = Content(10000);
    const std::string table = Digests(data, 4096);
    std::string bad = data;
    bad[5000] ^= 0x40;
    ProtectedFile file;
    file.Put(bad, table);
    ASSERT_TRUE(file.Open(10000, 4096));
    std::string got;
    EXPECT_TRUE(file.Read(&got, 0, 4096));
    int reloads = 0;  // the first read keeps the table the last one loaded
    for (const auto& range : {std::make_pair(4000, 200), std::make_pair(5000, 1), std::make_pair(0, 10000)}) {
        SCOPED_TRACE(range.first);
        const int32_t depth = Depth();
        s_reads.clear();
        EXPECT_FALSE(file.Read(&got, range.first, range.second));
        const std::vector<std::string> errors = ErrorsSince(depth);
        ASSERT_EQ(errors.size(), 4u);
        EXPECT_EQ(errors[0], "System_Kapta::MD5VerifyData::ValidateRead - InitializeMD5Buffer fail " +
                                 std::to_string(range.second == 10000 ? 0 : range.second == 1 ? 1 : 2) + " " +
                                 std::to_string(range.first));
        for (int attempt = 1; attempt <= 3; ++attempt)
            EXPECT_EQ(errors[4 - attempt],
                      "System_Kapta::MD5VerifyData::ValidateBlock - ValidateBlock fail 1 4096 " +
                          std::to_string(attempt) + " 0");
        // The table was dropped by the failure before: it is read again.
        EXPECT_EQ(std::count(s_reads.begin(), s_reads.end(), std::make_pair(int64_t(10000), 48)), reloads);
        reloads = 1;
    }
    EXPECT_EQ(file.repair->calls, 9);

    // A handler that fetches the block again repairs it on the first try.
    file.repair->good = data;
    file.repair->goodTable = table;
    const int32_t depth = Depth();
    EXPECT_TRUE(file.Read(&got, 4000, 200));
    EXPECT_TRUE(got == data.substr(4000, 200));
    EXPECT_TRUE(ErrorsSince(depth).empty()) << "a repair that worked reports nothing";
}

// The first block and the last, short one are checked like the middle one:
// a read that touches a changed block fails, one that does not reads.
TEST(MD5VerifyLayer, EveryBlockIsChecked) {
    const std::string data = Content(10000);
    const std::string table = Digests(data, 4096);
    struct Case {
        int64_t changed;   // the byte changed
        int64_t inside;    // a read inside its block
        int64_t outside;   // a read in another block
    };
    for (const Case c : {Case{100, 50, 5000}, Case{5000, 4500, 9000}, Case{9999, 8500, 100}}) {
        SCOPED_TRACE(c.changed);
        std::string bad = data;
        bad[static_cast<size_t>(c.changed)] ^= 0x40;
        ProtectedFile file;
        file.Put(bad, table);
        ASSERT_TRUE(file.Open(10000, 4096));
        std::string got;
        EXPECT_TRUE(file.Read(&got, c.outside, 100));
        EXPECT_TRUE(got == data.substr(static_cast<size_t>(c.outside), 100));
        EXPECT_FALSE(file.Read(&got, c.inside, 100));
        EXPECT_FALSE(file.Read(&got, 0, 10000));
    }
}

TEST(MD5VerifyLayer, RangesOutsideTheRegionFail) {
    const std::string data = Content(10000);
    ProtectedFile file;
    file.Put(data, Digests(data, 4096));
    ASSERT_TRUE(file.Open(10000, 4096));
    std::string got;
    EXPECT_TRUE(file.Read(&got, 10000, 0));
    EXPECT_FALSE(file.Read(&got, 9990, 11)) << "a read past the region would run into its digests";
    EXPECT_EQ(Vestrane::Debug::ErrorStack()->code, 87);
    EXPECT_FALSE(file.Read(&got, 10001, 1));
    EXPECT_FALSE(file.Read(&got, -1, 1));
}

TEST(MD5VerifyLayer, OpenRefusesBadBlockSizesAndRegionsOutsideTheArchive) {
    for (uint32_t b : {0u, 16u, (16u << 20) + 1, 0x80000000u}) {
        SCOPED_TRACE(b);
        ProtectedFile file;
        file.Put("x", "");
        EXPECT_FALSE(file.Open(1, b));
        EXPECT_EQ(Vestrane::Debug::ErrorStack()->code, 1006);
    }
    System_SFile::Archive archive;
    archive.start = 0;
    archive.end = k_Region + 10000 + 47;  // one byte short of the digests
    ProtectedFile file;
    file.Put(Content(10000), Digests(Content(10000), 4096));
    EXPECT_FALSE(file.Open(10000, 4096, 0, &archive));
    archive.end += 1;
    ProtectedFile fits;
    fits.Put(Content(10000), Digests(Content(10000), 4096));
    EXPECT_TRUE(fits.Open(10000, 4096, 0, &archive));
}

TEST(MD5VerifyLayer, WritingStoresTheDigestsBehindTheData) {
    struct Case {
        const char* what;
        size_t length;
        std::vector<std::pair<size_t, size_t>> writes;  // (position, amount), in order
    };
    std::vector<std::pair<size_t, size_t>> random;
    for (size_t at = 0, step = 1; at < 10000; at += step, step = step * 7 % 1999 + 1)
        random.emplace_back(at, std::min(step, 10000 - at));
    const Case cases[] = {
        {"sequential pieces of many sizes", 10000, random},
        {"the delta layer's order: behind the record, then the record", 10000, {{28, 9972}, {0, 28}}},
        {"a multiple of the block size", 8192, {{0, 8192}}},
        {"one byte", 1, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = Content(c.length);
        ProtectedFile file;
        file.Write(std::string(k_Region, 'h'));
        ASSERT_TRUE(file.Open(c.length, 4096, k_OpenWrite));
        for (const auto& w : c.writes)
            ASSERT_TRUE(HSFileWrite(file.view, data.data() + w.first, k_Region + static_cast<int64_t>(w.first),
                                    static_cast<int32_t>(w.second)));
        file.Close();
        const std::string expected = std::string(k_Region, 'h') + data + Digests(data, 4096);
        EXPECT_TRUE(Vestrane::Test::ReadFile(file.path) == expected);
        EXPECT_EQ(Digests(data, 4096).size(), (c.length + 4095) / 4096 * 16);
    }
}

} // namespace
