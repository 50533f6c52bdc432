// The timing filter (with a fake clock and sleep) and the read-only filter.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "system/file/FileStack.h"

using namespace Vestrane::File;
using FileTest::TempFolder;

namespace {

int64_t g_now = 0;
int64_t g_readTakes = 0;  // nanoseconds each forwarded read appears to take
bool g_clockReadBefore = false;
std::vector<uint32_t> g_sleeps;

int64_t FakeClock() {
    // Alternate calls are before and after the forwarded read.
    g_clockReadBefore = !g_clockReadBefore;
    if (!g_clockReadBefore)
        g_now += g_readTakes;
    return g_now;
}

void FakeSleep(uint32_t milliseconds) { g_sleeps.push_back(milliseconds); }

class FileTimingFilter : public ::testing::Test {
protected:
    void SetUp() override {
        FileTest::WriteText(folder / "data", std::string(3 * 56888, 'd'));
        ASSERT_TRUE(Open((folder / "data").c_str(), Mode::read, &file));
        SetTimingFilterHooks(&FakeClock, &FakeSleep);
        SetTimingDebt(0);
        g_sleeps.clear();
        g_readTakes = 0;
        g_clockReadBefore = false;
        ASSERT_TRUE(PushLayer(TimingFilterDescriptor()));
    }
    void TearDown() override {
        EXPECT_TRUE(PopLayer(TimingFilterDescriptor()));
        SetTimingFilterHooks(nullptr, nullptr);
        SetTimingDebt(0);
        EXPECT_TRUE(Close(file));
    }
    bool ReadAt(int64_t offset, uint32_t count) {
        std::vector<char> buffer(count);
        return ReadBlockFromOffset(file, buffer.data(), offset, count);
    }

    TempFolder folder;
    StreamRecord* file = nullptr;
};

TEST_F(FileTimingFilter, OneSecondOfBytesSleepsOneSecond) {
    ASSERT_TRUE(ReadAt(0, 56888));
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{1000});
    EXPECT_EQ(GetTimingDebt(), 0);
}

TEST_F(FileTimingFilter, SmallReadsSleepOnceTheDebtPassesTenMilliseconds) {
    // 500 bytes are 8.79 ms at the rate: nothing yet, then 17 ms.
    ASSERT_TRUE(ReadAt(0, 500));
    EXPECT_TRUE(g_sleeps.empty());
    ASSERT_TRUE(ReadAt(500, 500));
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{17});
    EXPECT_GE(GetTimingDebt(), 0);
    EXPECT_LT(GetTimingDebt(), 1000000);
    // The current-position read is timed too.
    std::vector<char> buffer(56888);
    uint32_t count = 56888;
    ASSERT_TRUE(Read(file, buffer.data(), &count));
    EXPECT_EQ(g_sleeps.size(), 2u);
    EXPECT_EQ(g_sleeps[1], 1000u);
}

TEST_F(FileTimingFilter, ASlowReadClampsTheDebt) {
    g_readTakes = 5000000000;
    ASSERT_TRUE(ReadAt(0, 500));
    EXPECT_EQ(GetTimingDebt(), -1000000000);
    g_readTakes = 0;
    ASSERT_TRUE(ReadAt(0, 56888));
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(GetTimingDebt(), 0);
}

TEST_F(FileTimingFilter, AnswersShutdownItselfAndPassesOtherOperationsOn) {
    // Shutdown stops at the filter: the tracker below still knows the stream.
    FileStackRequest request{};
    request.code = k_OpShutdown;
    EXPECT_TRUE(CallLayer(GetTopLayer(), &request));
    EXPECT_TRUE(UntrackStream(file));
    EXPECT_TRUE(TrackStream(file));
    EXPECT_EQ(Exists((folder / "data").c_str()), Kind::file);
    uint32_t count = 4;
    char buffer[4];
    EXPECT_TRUE(WriteFromOffset(file, buffer, 0, &count) == false);  // opened for reading only
    EXPECT_TRUE(g_sleeps.empty());
}

TEST(FileReadOnlyFilter, RefusesWritesWithoutAnErrorCodeAndPassesTheRestOn) {
    TempFolder folder;
    FileTest::WriteText(folder / "f", "abc");
    FileTest::WriteText(folder / "doomed", "x");
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open((folder / "f").c_str(), Mode::read | Mode::write, &file));
    ASSERT_TRUE(PushLayer(ReadOnlyFilterDescriptor()));
    FileTest::ClearError();
    uint32_t count = 2;
    EXPECT_FALSE(Write(file, "zz", &count));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(WriteBlockFromOffset(file, "zz", 0, 2));
    EXPECT_EQ(FileTest::LastError(), 0);
    char buffer[3];
    EXPECT_TRUE(ReadBlockFromOffset(file, buffer, 0, 3));
    EXPECT_TRUE(Delete((folder / "doomed").c_str()));
    EXPECT_FALSE(FileTest::PathExists(folder / "doomed"));
    // Shutdown is passed on to the layer below.
    FileStackLayer* top = GetTopLayer();
    EXPECT_EQ(top->slots[SlotIndex(k_OpShutdown)], &ForwardToNext);
    EXPECT_TRUE(PopLayer(ReadOnlyFilterDescriptor()));
    EXPECT_TRUE(Close(file));
    EXPECT_EQ(FileTest::ReadText(folder / "f"), "abc");
}

} // namespace
