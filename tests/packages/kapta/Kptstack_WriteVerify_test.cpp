#include <gtest/gtest.h>

#include <string>

#include "packages/kapta/LayerStack.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"

namespace {

using namespace KaptaTest;
constexpr int32_t MiB = System_Kapta::WriteVerifyData::k_blockSize;

TEST(WriteVerifyLayer, WritesAreReadBackAndCompared) {
    LayerStack stack({&Kptstack_Memory, CorruptingProbe(), &Kptstack_WriteVerify});
    ASSERT_TRUE(stack.OpenMemory());
    const std::string block(MiB, 'a');
    struct Case {
        const char* what;
        int64_t position;
        int32_t amount;
        bool corrupt;
        bool ok;
    };
    const Case cases[] = {
        {"three whole blocks", 0, 3 * MiB, false, true},
        {"a position inside a block", 10, MiB, false, false},
        {"a short write ending before the end", MiB, 10, false, false},
        {"whole blocks inside the file", MiB, MiB, false, true},
        {"a short write reaching past the end", 2 * MiB, MiB + 10, false, true},
        {"a block changed on its way down", 0, MiB, true, false},
    };
    const std::string data(3 * MiB, 'b');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CorruptWrites() = c.corrupt;
        EXPECT_EQ(stack.Write(data.data(), c.position, c.amount), c.ok);
        CorruptWrites() = false;
    }
    EXPECT_EQ(stack.GetSize(), 3 * MiB + 10);
    EXPECT_TRUE(stack.SetSize(MiB));
    EXPECT_EQ(stack.GetSize(), MiB);
}

TEST(WriteVerifyLayer, LooseFileStackWritesThroughCacheAndVerify) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = folder / "verified.bin";
    std::string expected;
    {
        std::ofstream(path, std::ios::binary) << "";
        HSFILE file = OpenLooseFileHandle("verified.bin", path.c_str(), k_OpenWrite | k_OpenWriteVerify);
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < 700; ++i) {
            const std::string piece(3000 + i, static_cast<char>('a' + i % 26));
            ASSERT_TRUE(HSFileWrite(file, piece.data(), static_cast<int64_t>(expected.size()),
                                    static_cast<int32_t>(piece.size())));
            expected += piece;
        }
        EXPECT_EQ(HSFileGetSize(file), static_cast<int64_t>(expected.size()));
        EXPECT_TRUE(FreeHSFILE(file));
    }
    EXPECT_TRUE(Vestrane::Test::ReadFile(path) == expected);
}

} // namespace
