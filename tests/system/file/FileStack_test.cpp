// The layer machinery: building, pushing and linking, forwarding, shutdown.
#include <atomic>
#include <regex>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "system/file/FileStack.h"

using namespace Vestrane::File;
using FileTest::TempFolder;

namespace {

std::atomic<int> g_counted[k_SlotCount];

bool CountAndForward(FileStackLayer* layer, FileStackRequest* request) {
    g_counted[SlotIndex(request->code)]++;
    return ForwardToNext(layer, request);
}

void ResetCounts() {
    for (auto& count : g_counted)
        count = 0;
}

int TotalCount() {
    int total = 0;
    for (auto& count : g_counted)
        total += count;
    return total;
}

// A filter that implements Read only; everything else is linked from below.
FileStackLayer MakeReadCounter(const FileStackLayer* identity) {
    FileStackLayer layer{};
    layer.identity = identity;
    layer.slots[SlotIndex(k_OpRead)] = &CountAndForward;
    return layer;
}
FileStackLayer g_readCounter = MakeReadCounter(&g_readCounter);

// A filter that counts every operation before passing it on.
FileStackLayer MakeCounterOfAll(const FileStackLayer* identity) {
    FileStackLayer layer{};
    layer.identity = identity;
    for (int i = 0; i < k_SlotCount; ++i)
        layer.slots[i] = &CountAndForward;
    return layer;
}
FileStackLayer g_allCounter = MakeCounterOfAll(&g_allCounter);

// Pushes a layer for one test and pops it again.
class PushedLayer {
public:
    explicit PushedLayer(const FileStackLayer* descriptor) : m_descriptor(descriptor) {
        ResetCounts();
        EXPECT_TRUE(PushLayer(descriptor));
    }
    ~PushedLayer() { EXPECT_TRUE(PopLayer(m_descriptor)); }

private:
    const FileStackLayer* m_descriptor;
};

TEST(FileStack, DefaultStackIsTheOperatingSystemLayerOverTheBaseLayer) {
    TempFolder folder;
    FileTest::WriteText(folder / "f", "x");
    EXPECT_EQ(Exists((folder / "f").c_str()), Kind::file);
    EXPECT_EQ(Exists(folder.path().c_str()), Kind::directory);
    EXPECT_EQ(Exists((folder / "missing").c_str()), Kind::none);

    FileStackLayer* top = GetTopLayer();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->identity, OSLayerDescriptor());
    ASSERT_NE(top->next, nullptr);
    EXPECT_EQ(top->next->identity, BaseLayerDescriptor());
    EXPECT_EQ(top->next->next, nullptr);
}

TEST(FileStack, PushedFilterSeesItsOperationAndEverythingElseFallsThrough) {
    TempFolder folder;
    FileTest::WriteText(folder / "f", "hello");
    PushedLayer pushed(&g_readCounter);

    FileStackLayer* top = GetTopLayer();
    ASSERT_EQ(top->identity, &g_readCounter);
    ASSERT_EQ(FindLayer(&g_readCounter), top);
    // Empty slots were taken from the layer below; the filter's own slot stays.
    FileStackLayer* os = FindLayer(OSLayerDescriptor());
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(top->slots[SlotIndex(k_OpExists)], os->slots[SlotIndex(k_OpExists)]);
    EXPECT_EQ(top->slots[SlotIndex(k_OpRead)], &CountAndForward);
    // The descriptor itself is untouched.
    EXPECT_EQ(g_readCounter.slots[SlotIndex(k_OpExists)], nullptr);

    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open((folder / "f").c_str(), Mode::read, &file));
    char buffer[8];
    uint32_t count = sizeof buffer;
    ASSERT_TRUE(Read(file, buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "hello");
    EXPECT_TRUE(Close(file));
    EXPECT_EQ(g_counted[SlotIndex(k_OpRead)], 1);
    EXPECT_EQ(TotalCount(), 1);
}

TEST(FileStack, ExistsOfNullPathSendsNoRequest) {
    PushedLayer pushed(&g_allCounter);
    EXPECT_EQ(Exists(nullptr), Kind::none);
    EXPECT_FALSE(IsFile(nullptr));
    EXPECT_EQ(ExistsOnLayer(GetTopLayer(), nullptr), Kind::none);
    EXPECT_EQ(ExistsOnLayer(nullptr, "/"), Kind::none);
    EXPECT_EQ(TotalCount(), 0);
    EXPECT_EQ(Exists("/"), Kind::directory);
    EXPECT_EQ(g_counted[SlotIndex(k_OpExists)], 1);
}

TEST(FileStack, OnLayerCallsSkipTheLayersAbove) {
    TempFolder folder;
    FileTest::WriteText(folder / "f", "x");
    PushedLayer pushed(&g_allCounter);
    FileStackLayer* os = FindLayer(OSLayerDescriptor());
    EXPECT_EQ(ExistsOnLayer(os, (folder / "f").c_str()), Kind::file);
    StreamRecord* file = nullptr;
    ASSERT_TRUE(OpenOnLayer(os, (folder / "f").c_str(), Mode::read, &file));
    EXPECT_EQ(TotalCount(), 0);
    EXPECT_TRUE(Close(file));
    EXPECT_EQ(g_counted[SlotIndex(k_OpClose)], 1);
}

TEST(FileStack, PopRemovesOnlyTheNamedTopLayer) {
    EXPECT_FALSE(PopLayer(&g_readCounter));
    ASSERT_TRUE(PushLayer(&g_readCounter));
    EXPECT_FALSE(PopLayer(&g_allCounter));
    EXPECT_TRUE(PopLayer(&g_readCounter));
    EXPECT_EQ(GetTopLayer()->identity, OSLayerDescriptor());
}

TEST(FileStack, ReservedCodeIsUnsupported) {
    FileStackRequest request{};
    request.code = k_OpReserved;
    FileTest::ClearError();
    EXPECT_FALSE(SendRequest(&request));
    EXPECT_EQ(FileTest::LastError(), Error::unsupported);
    request.code = 13;  // names no slot
    EXPECT_FALSE(SendRequest(&request));
}

TEST(FileStack, AfterShutdownEveryCallFailsWithoutALayer) {
    TempFolder folder;
    FileTest::WriteText(folder / "f", "x");
    std::string path = folder / "f";
    FileTest::ChildResult child = FileTest::RunInChild([&] {
        Shutdown();
        StreamRecord* file = nullptr;
        bool anyAnswered = Open(path.c_str(), Mode::read, &file) || Exists(path.c_str()) != 0 ||
                           IsDirectory("/") || PushLayer(&g_allCounter) || GetTopLayer() != nullptr;
        Shutdown();  // a second shutdown finds nothing to do
        return anyAnswered ? 1 : 0;
    });
    EXPECT_EQ(child.exitCode, 0) << child.errorOutput;
    EXPECT_EQ(child.errorOutput, "");
}

TEST(FileStack, ShutdownReportsEveryStreamLeftOpen) {
    TempFolder folder;
    FileTest::WriteText(folder / "open", "x");
    FileTest::WriteText(folder / "closed", "x");
    std::string open = folder / "open";
    std::string closed = folder / "closed";

    FileTest::ChildResult clean = FileTest::RunInChild([&] {
        StreamRecord* file = nullptr;
        if (!Open(closed.c_str(), Mode::read, &file) || !Close(file))
            return 1;
        Shutdown();
        return 0;
    });
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.errorOutput, "");

    FileTest::ChildResult leaky = FileTest::RunInChild([&] {
        StreamRecord* kept = nullptr;
        StreamRecord* file = nullptr;
        if (!Open(open.c_str(), Mode::read, &kept) || !Open(closed.c_str(), Mode::read, &file) || !Close(file))
            return 1;
        Shutdown();
        return 0;
    });
    EXPECT_EQ(leaky.exitCode, 0);
    std::string expected = "pathname=\"" + FileTest::Backslashed(open) + "\"}\n";
    EXPECT_EQ(leaky.errorOutput.rfind("Leaked struct Vestrane::File::StreamRecord ", 0), 0u) << leaky.errorOutput;
    ASSERT_GE(leaky.errorOutput.size(), expected.size());
    EXPECT_EQ(leaky.errorOutput.substr(leaky.errorOutput.size() - expected.size()), expected);
    EXPECT_EQ(std::count(leaky.errorOutput.begin(), leaky.errorOutput.end(), '\n'), 1);
    EXPECT_TRUE(std::regex_search(leaky.errorOutput, std::regex("^Leaked struct Vestrane::File::StreamRecord "
                                                                "[0-9A-F]{8,16} \\{pathname=")));
}

TEST(FileStackDeathTest, NullFileAndNullAmountAreAssertions) {
    EXPECT_DEATH(Close(nullptr), "file != NULL");
    EXPECT_DEATH(Flush(nullptr), "file != NULL");
    TempFolder folder;
    FileTest::WriteText(folder / "f", "x");
    StreamRecord* file = nullptr;
    ASSERT_TRUE(Open((folder / "f").c_str(), Mode::read, &file));
    char buffer[4];
    EXPECT_DEATH(Read(file, buffer, nullptr), "amount != NULL");
    EXPECT_DEATH(ReadFromOffset(file, buffer, 0, nullptr), "amount != NULL");
    EXPECT_TRUE(Close(file));
}

} // namespace
