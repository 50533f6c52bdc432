// AllocSTL and CoreString: standard containers over the allocator stack.

#include <Vestrane/Sys/Allocator_STL.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "system/memory/CoreString.h"
#include "system/memory/Memory.h"
#include "system/memory/StackedAllocator.h"

namespace Vestrane {
namespace Memory {
namespace {

struct Call {
    uint32_t op;
    std::string file;
    uint32_t line;
    std::string tag;
    uint64_t size;
};
std::vector<Call>* g_calls = nullptr;
std::thread::id g_callsThread;

bool Remember(AllocatorLayer* layer, AllocatorRequest* request) {
    if (g_calls != nullptr && std::this_thread::get_id() == g_callsThread)
        g_calls->push_back({request->op, request->file ? request->file : "", request->line,
                            request->tag ? request->tag : "(null)", request->size});
    return PassOn(layer, request);
}
const AllocatorLayer k_Rememberer = {
    &k_Rememberer, nullptr, &Remember, nullptr, &Remember, nullptr, nullptr,
};

// Notes the process stack's allocations and frees for one test.
class RememberedProcessStack : public ::testing::Test {
protected:
    void SetUp() override {
        Free(Allocate(1));
        m_saved = ProcessStack().top.load();
        ASSERT_TRUE(PushLayer(ProcessStack(), &k_Rememberer));
        g_callsThread = std::this_thread::get_id();
        g_calls = &m_calls;
    }
    void TearDown() override {
        g_calls = nullptr;
        AllocatorLayer* layer = ProcessStack().top.load();
        ProcessStack().top.store(m_saved);
        std::free(layer);
    }
    AllocatorLayer* m_saved = nullptr;
    std::vector<Call> m_calls;
};

TEST_F(RememberedProcessStack, AllocSTLNamesTheHeaderAndItsLines) {
    {
        std::vector<uint32_t, AllocSTL<uint32_t>> numbers;
        numbers.reserve(10);
        ASSERT_EQ(m_calls.size(), 1u);
        EXPECT_EQ(m_calls[0].op, k_OpAllocate);
        EXPECT_EQ(m_calls[0].file, "Allocator_STL.h");
        EXPECT_EQ(m_calls[0].line, 71u);
        EXPECT_EQ(m_calls[0].tag, "");
        EXPECT_EQ(m_calls[0].size, 40u);
        EXPECT_EQ(GetSize(numbers.data()), 40u);
    }
    ASSERT_EQ(m_calls.size(), 2u);
    EXPECT_EQ(m_calls[1].op, k_OpFree);
    EXPECT_EQ(m_calls[1].file, "Allocator_STL.h");
    EXPECT_EQ(m_calls[1].line, 90u);
}

TEST_F(RememberedProcessStack, CoreStringAllocatesOnlyBeyond15Characters) {
    CoreString inside("123456789012345");
    EXPECT_EQ(inside.capacity(), 15u);
    EXPECT_TRUE(m_calls.empty());
    {
        CoreString outside("1234567890123456");
        ASSERT_EQ(m_calls.size(), 1u);
        EXPECT_GE(GetSize(outside.data()), 17u);
        outside += " and more text";
        EXPECT_EQ(outside, "1234567890123456 and more text");
    }
    size_t allocates = 0, frees = 0;
    for (const Call& call : m_calls)
        (call.op == k_OpAllocate ? allocates : frees)++;
    EXPECT_EQ(allocates, frees);
}

TEST(AllocSTL, InstancesAreEqualAndContainersWork) {
    AllocSTL<int> a;
    AllocSTL<double> b;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    std::map<int, CoreString, std::less<int>, AllocSTL<std::pair<const int, CoreString>>> names;
    for (int i = 0; i < 100; ++i)
        names[i] = CoreString("a name long enough to leave the string ") + char('0' + i % 10);
    EXPECT_EQ(names[42].back(), '2');
}

TEST(AllocSTLDeathTest, ACountTooBigForItsByteSizeIsRefused) {
    AllocSTL<uint64_t> allocator;
    EXPECT_DEATH(allocator.allocate(SIZE_MAX / 4), "malloc cannot allocate a block this big");
}

} // namespace
} // namespace Memory
} // namespace Vestrane
