#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "packages/kapta/LayerStack.h"
#include "packages/kapta/SFile.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"
#include "system/file/File.h"

namespace {

using namespace KaptaTest;
using System_Kapta::CacheData::k_blockSize;
namespace Mode = Vestrane::File::Mode;

constexpr int64_t MiB = k_blockSize;

std::string Pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&bytes[i], &state, std::min<size_t>(8, size - i));
    }
    return bytes;
}

// The file as a plain byte vector.
struct Model {
    std::string bytes;
    void Write(int64_t p, const std::string& data) {
        if (bytes.size() < p + data.size())
            bytes.resize(p + data.size(), '\0');
        bytes.replace(p, data.size(), data);
    }
};

TEST(CacheLayer, FollowsAByteVectorUnderRandomOperations) {
    Vestrane::Test::TemporaryFolder folder;
    for (int base : {1, 0}) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << (base ? "file" : "memory") << " base, seed " << seed);
            const std::string path = folder / ("model" + std::to_string(seed) + ".bin");
            LayerStack stack({base ? &Kptstack_File : &Kptstack_Memory, &Kptstack_Cache});
            ASSERT_TRUE(base ? stack.OpenFile(path, Mode::read | Mode::write | Mode::create) : stack.OpenMemory());
            Model model;
            std::mt19937 random(seed);
            // Positions near block edges, inside blocks and at the end.
            auto position = [&](int64_t size) -> int64_t {
                switch (random() % 4) {
                case 0: return (random() % 6) * MiB;
                case 1: return (random() % 6) * MiB + static_cast<int64_t>(random() % 9) - 4;
                case 2: return size ? static_cast<int64_t>(random() % size) : 0;
                default: return size - static_cast<int64_t>(random() % 3);
                }
            };
            auto amount = [&]() -> int64_t {
                switch (random() % 3) {
                case 0: return random() % 5000;
                case 1: return (1 + random() % 2) * MiB + static_cast<int64_t>(random() % 3) - 1;
                default: return random() % (5 * MiB / 2);
                }
            };
            for (int step = 0; step < 60; ++step) {
                const int64_t size = static_cast<int64_t>(model.bytes.size());
                const int op = random() % 10;
                int64_t p = std::max<int64_t>(0, position(size));
                if (p > 5 * MiB)
                    p = 5 * MiB;
                if (op < 5) {
                    const std::string data = Pattern(static_cast<size_t>(amount()), random());
                    ASSERT_TRUE(stack.Write(data, p)) << "step " << step;
                    model.Write(p, data);
                } else if (op < 9) {
                    const int64_t n = amount();
                    std::string got(static_cast<size_t>(n), '\0');
                    int32_t delivered = -1;
                    if (p > size) {
                        EXPECT_FALSE(stack.Read(got.data(), p, static_cast<int32_t>(n), &delivered));
                        continue;
                    }
                    ASSERT_TRUE(stack.Read(got.data(), p, static_cast<int32_t>(n), &delivered)) << "step " << step;
                    const int64_t expected = std::min<int64_t>(n, size - p);
                    ASSERT_EQ(delivered, expected) << "step " << step;
                    ASSERT_TRUE(got.compare(0, expected, model.bytes, p, expected) == 0) << "step " << step;
                } else {
                    const int64_t newSize = static_cast<int64_t>(random() % (5 * MiB));
                    ASSERT_TRUE(stack.SetSize(newSize));
                    model.bytes.resize(newSize, '\0');
                }
                ASSERT_EQ(stack.GetSize(), static_cast<int64_t>(model.bytes.size()));
            }
            if (base) {
                ASSERT_TRUE(stack.Close());
                EXPECT_TRUE(Vestrane::Test::ReadFile(path) == model.bytes);
            }
        }
    }
}

std::vector<Seen> TakeSeen() {
    std::vector<Seen> seen;
    seen.swap(SeenLog());
    return seen;
}

TEST(CacheLayer, WholeBlocksPassInOneRequestAndPartialOnesStayCached) {
    LayerStack stack({&Kptstack_Memory, RecordingProbe(), &Kptstack_Cache});
    ASSERT_TRUE(stack.OpenMemory());
    TakeSeen();
    // Mid-block to mid-block: the two whole blocks between go down at once.
    const std::string data = Pattern(3 * MiB, 7);
    ASSERT_TRUE(stack.Write(data, MiB / 2));
    EXPECT_EQ(TakeSeen(), (std::vector<Seen>{{k_OpWrite, MiB, static_cast<int32_t>(2 * MiB)}}));
    // Both partial blocks are dirty: the flush writes them, in file order,
    // the last one only up to the end of the file.
    ASSERT_TRUE(stack.Flush());
    EXPECT_EQ(TakeSeen(), (std::vector<Seen>{{k_OpWrite, 0, static_cast<int32_t>(MiB)},
                                            {k_OpWrite, 3 * MiB, static_cast<int32_t>(MiB / 2)}}));
    // A read that ends at the end of the file goes down in one request.
    std::string got(static_cast<size_t>(2 * MiB), '\0');
    ASSERT_TRUE(stack.Read(got.data(), 3 * MiB / 2, static_cast<int32_t>(2 * MiB)));
    // (its first, partial block through the cache)
    EXPECT_EQ(TakeSeen(), (std::vector<Seen>{{k_OpRead, MiB, static_cast<int32_t>(MiB)},
                                            {k_OpRead, 2 * MiB, static_cast<int32_t>(3 * MiB / 2)}}));
    EXPECT_TRUE(got == data.substr(MiB, 2 * MiB));
}

TEST(CacheLayer, ReadsBackWhatWasJustWrittenNearTheEnd) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = folder / "end.bin";
    const std::string old = Pattern(3 * MiB, 1);
    {
        LayerStack plain({&Kptstack_File});
        ASSERT_TRUE(plain.OpenFile(path, Mode::read | Mode::write | Mode::create));
        ASSERT_TRUE(plain.Write(old, 0));
    }
    LayerStack stack({&Kptstack_File, &Kptstack_Cache});
    ASSERT_TRUE(stack.OpenFile(path, Mode::read | Mode::write | Mode::mustExist));
    ASSERT_TRUE(stack.Write("0123456789", 3 * MiB - 5));
    char got[10];
    int32_t delivered = 0;
    ASSERT_TRUE(stack.Read(got, 3 * MiB - 5, 10, &delivered));
    EXPECT_EQ(std::string(got, delivered), "0123456789");
    EXPECT_EQ(stack.GetSize(), 3 * MiB + 5);
}

// A file opened through the archive API with write-verify (the cache above
// it): bytes inside the file that the disk does not hold yet (a block still
// cached further on) read as the zeros they are, in full.
TEST(CacheLayer, AReadInsideTheFileBeforeItsLaterBlocksReachTheDiskIsWhole) {
    Vestrane::Test::TemporaryFolder folder("kapta-cache");
    const std::string path = folder / "sparse.bin";
    std::ofstream(path, std::ios::binary).flush();
    HSFILE file = nullptr;
    ASSERT_EQ(SFileOpenFileEx(nullptr, path.c_str(), nullptr, SFILE_FIND_LOOSE_PATH | 0x4 | 0x80, &file), 2);
    const std::string ten = Pattern(10, 3);
    ASSERT_TRUE(System_Kapta::HSFileWrite(file, ten.data(), 3 * MiB + 5, 10));
    EXPECT_EQ(System_Kapta::HSFileGetSize(file), 3 * MiB + 15);
    for (const int64_t end : {2 * MiB, 3 * MiB + 5}) {
        SCOPED_TRACE(end);
        std::string got(static_cast<size_t>(end), 'x');
        int32_t read = -1;
        ASSERT_TRUE(System_Kapta::HSFileRead(file, &got[0], 0, static_cast<int32_t>(end), &read));
        EXPECT_EQ(read, end);
        EXPECT_TRUE(got == std::string(static_cast<size_t>(end), '\0'));
    }
    EXPECT_TRUE(SFileCloseFile(file));
    const std::string disk = Vestrane::Test::ReadFile(path);
    EXPECT_EQ(disk.size(), static_cast<size_t>(3 * MiB + 15));
    EXPECT_TRUE(disk.substr(3 * MiB + 5) == ten);
}

TEST(CacheLayer, ShrinkingZeroesTheTailOfTheCachedBlock) {
    LayerStack stack({&Kptstack_Memory, &Kptstack_Cache});
    ASSERT_TRUE(stack.OpenMemory());
    ASSERT_TRUE(stack.Write(std::string(MiB + 100, 'x'), 0));
    ASSERT_TRUE(stack.SetSize(MiB + 50));
    ASSERT_TRUE(stack.SetSize(MiB + 100));
    std::string got(100, '?');
    ASSERT_TRUE(stack.Read(got.data(), MiB, 100));
    EXPECT_EQ(got, std::string(50, 'x') + std::string(50, '\0'));
}

TEST(CacheLayer, ReadsPastTheEndAreARangeError) {
    LayerStack stack({&Kptstack_Memory, &Kptstack_Cache});
    ASSERT_TRUE(stack.OpenMemory());
    ASSERT_TRUE(stack.Write("abc", 0));
    char byte;
    int32_t got = -1;
    EXPECT_TRUE(stack.Read(&byte, 3, 1, &got));
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(stack.Read(&byte, 4, 1, &got));
    EXPECT_EQ(Vestrane::Debug::GetLastErrorCode(), 10);
    ASSERT_NE(Vestrane::Debug::ErrorStack(), nullptr);
    EXPECT_STREQ(Vestrane::Debug::ErrorStack()->text, "IOAlignUnit::Read - Range Error");
    EXPECT_EQ(Vestrane::Debug::ErrorStack()->category, 1);
    EXPECT_FALSE(stack.Read(&byte, 0, -1, &got));
    EXPECT_FALSE(stack.Write("x", -1, 1));
}

TEST(CacheLayer, CloseReachesTheFileEvenWhenTheWriteBackFails) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = folder / "readonly.bin";
    {
        LayerStack plain({&Kptstack_File});
        ASSERT_TRUE(plain.OpenFile(path, Mode::read | Mode::write | Mode::create));
        ASSERT_TRUE(plain.Write("abcdef", 0));
    }
    LayerStack stack({&Kptstack_File, &Kptstack_Cache});
    ASSERT_TRUE(stack.OpenFile(path, Mode::read | Mode::mustExist));
    ASSERT_TRUE(stack.Write("XY", 1));  // cached: the file cannot take it
    ASSERT_NE(stack.handle().stream, nullptr);
    EXPECT_FALSE(stack.Close());
    EXPECT_EQ(stack.handle().stream, nullptr) << "the file stayed open";
    EXPECT_EQ(Vestrane::Test::ReadFile(path), "abcdef");
}

} // namespace
