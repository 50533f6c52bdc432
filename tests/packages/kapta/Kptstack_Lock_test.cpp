#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "packages/kapta/LayerStack.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"

namespace {

using namespace KaptaTest;

// Eight threads share one handle whose cache and alignment buffer are
// shared state; the lock layer keeps them apart (ThreadSanitizer checks).
TEST(LockLayer, ThreadsSharingOneHandleAreSerialised) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = folder / "shared.bin";
    std::ofstream(path, std::ios::binary) << "";
    HSFILE file = OpenLooseFileHandle("shared.bin", path.c_str(),
                                      k_OpenWrite | k_OpenLock | k_OpenAligned | k_OpenWriteVerify);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->handle->lock, nullptr);
    constexpr int k_Threads = 8;
    constexpr int k_Piece = 300000;  // straddles the cache's blocks
    std::vector<std::thread> threads;
    std::vector<int> failures(k_Threads, 0);
    for (int t = 0; t < k_Threads; ++t) {
        threads.emplace_back([&, t] {
            const std::string piece(k_Piece, static_cast<char>('A' + t));
            std::string back(k_Piece, '\0');
            for (int round = 0; round < 4; ++round) {
                const int64_t at = int64_t(t) * k_Piece;
                int32_t got = 0;
                if (!HSFileWrite(file, piece.data(), at, k_Piece) ||
                    !HSFileRead(file, &back[0], at, k_Piece, &got) || got != k_Piece || back != piece)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < k_Threads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_TRUE(FreeHSFILE(file));
    std::string expected;
    for (int t = 0; t < k_Threads; ++t)
        expected += std::string(k_Piece, static_cast<char>('A' + t));
    EXPECT_TRUE(Vestrane::Test::ReadFile(path) == expected);
}

} // namespace
