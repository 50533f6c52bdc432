// The allocator stack: the default layers, fills, inheritance, the bootstrap,
// shutdown and the front end's contract.

#include "system/memory/StackedAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "system/memory/Memory.h"

namespace Vestrane {
namespace Memory {
namespace {

// ---------------------------------------------------------------------------
// A recording bottom layer: malloc underneath, new bytes pre-set to a pattern
// so that "no fill" can be told from a fill, and the bytes of every freed block
// copied out at release time.

const uint8_t k_Pattern = 0x5A;

struct Record {
    int allocates = 0;
    int frees = 0;
    int getSizes = 0;
    std::vector<uint8_t> lastFreed;  // the block's bytes when it reached the bottom
    AllocatorLayer* lastLayer = nullptr;
    std::string lastFile;
    uint32_t lastLine = 0;
    std::string lastTag;
};

Record g_record;

void Note(AllocatorLayer* layer, const AllocatorRequest* request) {
    g_record.lastLayer = layer;
    g_record.lastFile = request->file ? request->file : "";
    g_record.lastLine = request->line;
    g_record.lastTag = request->tag ? request->tag : "(null)";
}

bool RecordAllocate(AllocatorLayer* layer, AllocatorRequest* request) {
    ++g_record.allocates;
    Note(layer, request);
    request->block = std::malloc(request->size);
    if (request->block == nullptr)
        return false;
    std::memset(request->block, k_Pattern, request->size);
    return true;
}

// Blocks of this layer carry their malloc size in a side table.
std::vector<std::pair<void*, size_t>> g_sizes;

bool RecordAllocateSized(AllocatorLayer* layer, AllocatorRequest* request) {
    if (!RecordAllocate(layer, request))
        return false;
    g_sizes.push_back({request->block, request->size});
    return true;
}

size_t TakeSize(void* block) {
    for (size_t i = 0; i < g_sizes.size(); ++i) {
        if (g_sizes[i].first == block) {
            size_t size = g_sizes[i].second;
            g_sizes.erase(g_sizes.begin() + i);
            return size;
        }
    }
    ADD_FAILURE() << "free of a block the recording layer did not make";
    return 0;
}

bool RecordFree(AllocatorLayer* layer, AllocatorRequest* request) {
    ++g_record.frees;
    Note(layer, request);
    size_t size = TakeSize(request->block);
    const uint8_t* bytes = static_cast<const uint8_t*>(request->block);
    g_record.lastFreed.assign(bytes, bytes + size);
    request->oldSize = -1;
    std::free(request->block);
    return true;
}

bool RecordReallocate(AllocatorLayer* layer, AllocatorRequest* request) {
    Note(layer, request);
    size_t oldSize = request->block ? TakeSize(request->block) : 0;
    void* block = std::malloc(request->size);
    if (block == nullptr)
        return false;
    std::memset(block, k_Pattern, request->size);
    if (request->block != nullptr) {
        std::memcpy(block, request->block, oldSize < request->size ? oldSize : request->size);
        std::free(request->block);
    }
    g_sizes.push_back({block, request->size});
    request->oldSize = -1;  // like malloc's layer, this one does not know sizes
    request->oldBlock = request->block;
    request->block = block;
    return true;
}

bool RecordGetSize(AllocatorLayer* layer, AllocatorRequest* request) {
    ++g_record.getSizes;
    Note(layer, request);
    request->size = 42;
    return true;
}

bool RecordShutdown(AllocatorLayer*, AllocatorRequest*) {
    return true;
}

const AllocatorLayer k_Recorder = {
    &k_Recorder, nullptr, &RecordAllocateSized, &RecordGetSize, &RecordFree, &RecordReallocate,
    &RecordShutdown,
};

// A layer on top of a real stack that notes each request of the test's own
// thread and passes it on.
std::thread::id g_notedThread;

bool NotePassAllocate(AllocatorLayer* layer, AllocatorRequest* request) {
    if (std::this_thread::get_id() == g_notedThread) {
        ++g_record.allocates;
        Note(layer, request);
    }
    return PassOn(layer, request);
}
bool NotePassFree(AllocatorLayer* layer, AllocatorRequest* request) {
    if (std::this_thread::get_id() == g_notedThread) {
        ++g_record.frees;
        Note(layer, request);
    }
    return PassOn(layer, request);
}
bool NotePassGetSize(AllocatorLayer* layer, AllocatorRequest* request) {
    if (std::this_thread::get_id() == g_notedThread) {
        ++g_record.getSizes;
        Note(layer, request);
    }
    return PassOn(layer, request);
}
const AllocatorLayer k_Noter = {
    &k_Noter, nullptr, &NotePassAllocate, &NotePassGetSize, &NotePassFree, nullptr, nullptr,
};

// A stack assembled by hand: the recording layer at the bottom, then the
// default filters.
class RecordedStack : public ::testing::Test {
protected:
    void SetUp() override {
        g_record = Record();
        g_sizes.clear();
        m_stack.top.store(nullptr);
        ASSERT_TRUE(PushLayer(m_stack, &k_Recorder));
        ASSERT_TRUE(PushLayer(m_stack, &SizeHeaderFilter));
        ASSERT_TRUE(PushLayer(m_stack, &FillFilter));
        ASSERT_TRUE(PushLayer(m_stack, &MutexFilter));
    }
    void TearDown() override {
        StackShutdown(m_stack);
        EXPECT_TRUE(g_sizes.empty()) << "blocks left on the recording layer";
    }

    bool Reallocate(void** block, uint64_t size, uint32_t flags, AllocatorRequest* out) {
        AllocatorRequest request = {};
        request.op = k_OpReallocate;
        request.size = size;
        request.block = *block;
        request.flags = flags;
        request.file = "test";
        request.tag = "";
        request.oldSize = -1;
        bool ok = SendRequest(m_stack, &request);
        if (ok)
            *block = request.block;
        *out = request;
        return ok;
    }

    AllocatorStack m_stack;
};

bool AllBytes(const void* block, size_t size, uint8_t value) {
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != value)
            return false;
    return true;
}

uint32_t WordInFront(const void* block) {
    uint32_t word;
    std::memcpy(&word, static_cast<const uint8_t*>(block) - 4, sizeof word);
    return word;
}

TEST_F(RecordedStack, AllocateFillsAsTheFlagsAsk) {
    struct Case {
        const char* name;
        uint32_t flags;
        uint8_t expected;
    };
    const Case kCases[] = {
        {"no flags leave the bytes alone", 0, k_Pattern},
        {"zero fill", k_ZeroFill, 0x00},
        {"debug fill", k_DebugFill, 0xDD},
        {"flag 2 changes nothing", k_Reserved, k_Pattern},
        {"zero fill wins over debug fill", k_ZeroFill | k_DebugFill, 0x00},
        {"flag 2 with zero fill", k_Reserved | k_ZeroFill, 0x00},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        void* block = StackAllocate(m_stack, 10, c.flags, "test", 1, "");
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllBytes(block, 10, c.expected));
        EXPECT_EQ(StackGetSize(m_stack, block), 10u);
        EXPECT_EQ(WordInFront(block), 10u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        StackFree(m_stack, block, 0, "test", 2, "");
    }
}

TEST_F(RecordedStack, FreeFillsOnlyWithTheDebugFlag) {
    struct Case {
        const char* name;
        uint32_t flags;
        uint8_t expected;
    };
    const Case kCases[] = {
        {"debug fill overwrites the block", k_DebugFill, 0xBB},
        {"no flags leave it", 0, 0x11},
        {"flag 2 leaves it", k_Reserved, 0x11},
        {"zero fill means nothing to free", k_ZeroFill, 0x11},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        void* block = StackAllocate(m_stack, 100, 0, "test", 1, "");
        std::memset(block, 0x11, 100);
        int frees = g_record.frees;
        StackFree(m_stack, block, c.flags, "test", 2, "");
        ASSERT_EQ(g_record.frees, frees + 1);
        // The bottom sees the header and then the caller's bytes.
        ASSERT_EQ(g_record.lastFreed.size(), 116u);
        EXPECT_TRUE(AllBytes(g_record.lastFreed.data() + 16, 100, c.expected));
    }
}

TEST_F(RecordedStack, FreeOfNullReachesNoLayer) {
    StackFree(m_stack, nullptr, k_DebugFill, "test", 1, "");
    EXPECT_EQ(g_record.frees, 0);
    EXPECT_EQ(g_record.getSizes, 0);
}

TEST_F(RecordedStack, FreeReportsTheOldSizeFromTheSizeWord) {
    void* block = StackAllocate(m_stack, 37, 0, "test", 1, "");
    AllocatorRequest request = {};
    request.op = k_OpFree;
    request.block = block;
    request.tag = "";
    request.oldSize = -1;
    EXPECT_TRUE(SendRequest(m_stack, &request));
    EXPECT_EQ(request.oldSize, 37);
    EXPECT_EQ(request.block, block);
}

TEST_F(RecordedStack, ReallocateKeepsTheContentsAndFillsTheGrownTail) {
    struct Case {
        const char* name;
        uint64_t from;
        uint64_t to;
        uint32_t flags;
        uint8_t tail;
    };
    const Case kCases[] = {
        {"grow with debug fill", 8, 32, k_DebugFill, 0xDD},
        {"grow with zero fill", 8, 32, k_ZeroFill, 0x00},
        {"grow without fill", 8, 32, 0, k_Pattern},
        {"shrink", 32, 8, k_DebugFill, 0},
        {"same size", 16, 16, k_DebugFill, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        void* block = StackAllocate(m_stack, c.from, 0, "test", 1, "");
        std::memset(block, 0x33, c.from);
        AllocatorRequest answer;
        void* old = block;
        ASSERT_TRUE(Reallocate(&block, c.to, c.flags, &answer));
        EXPECT_EQ(answer.oldSize, static_cast<int32_t>(c.from));
        EXPECT_EQ(answer.oldBlock, old);
        EXPECT_EQ(answer.size, c.to);
        EXPECT_EQ(StackGetSize(m_stack, block), c.to);
        uint64_t kept = c.from < c.to ? c.from : c.to;
        EXPECT_TRUE(AllBytes(block, kept, 0x33));
        if (c.to > c.from) {
            EXPECT_TRUE(AllBytes(static_cast<uint8_t*>(block) + c.from, c.to - c.from, c.tail));
        }
        StackFree(m_stack, block, 0, "test", 2, "");
    }
}

TEST_F(RecordedStack, ReallocateOfNullMakesANewBlock) {
    void* block = nullptr;
    AllocatorRequest answer;
    ASSERT_TRUE(Reallocate(&block, 24, k_DebugFill, &answer));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(answer.oldSize, 0);
    EXPECT_EQ(StackGetSize(m_stack, block), 24u);
    EXPECT_TRUE(AllBytes(block, 24, 0xDD));
    StackFree(m_stack, block, 0, "test", 2, "");
}

// ---------------------------------------------------------------------------
// PushLayer.

bool PassAllocate(AllocatorLayer* layer, AllocatorRequest* request) {
    return PassOn(layer, request);
}
const AllocatorLayer k_NoGetSize = {
    &k_NoGetSize, nullptr, &PassAllocate, nullptr, nullptr, nullptr, nullptr,
};
const AllocatorLayer k_Empty = {
    &k_Empty, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

TEST(PushLayer, NullSlotsAreInheritedAndCalledWithTheNewTop) {
    g_record = Record();
    g_sizes.clear();
    AllocatorStack stack;
    stack.top.store(nullptr);
    ASSERT_TRUE(PushLayer(stack, &k_Recorder));
    AllocatorLayer* bottom = stack.top.load();
    ASSERT_TRUE(PushLayer(stack, &k_NoGetSize));
    AllocatorLayer* top = stack.top.load();

    EXPECT_EQ(top->identity, &k_NoGetSize);
    EXPECT_EQ(top->next, bottom);
    EXPECT_EQ(top->allocate, &PassAllocate);       // its own
    EXPECT_EQ(top->getSize, &RecordGetSize);       // inherited
    EXPECT_EQ(top->free, &RecordFree);             // inherited
    EXPECT_EQ(bottom->getSize, &RecordGetSize);    // the lower layer keeps its slots
    EXPECT_EQ(bottom->allocate, &RecordAllocateSized);

    int dummy;
    EXPECT_EQ(StackGetSize(stack, &dummy), 42u);
    EXPECT_EQ(g_record.getSizes, 1);
    EXPECT_EQ(g_record.lastLayer, top);

    void* block = StackAllocate(stack, 5, 0, "test", 1, "");
    EXPECT_EQ(g_record.lastLayer, bottom);  // passed on by the top's own operation
    StackFree(stack, block, 0, "test", 2, "");
    EXPECT_EQ(g_record.lastLayer, top);
    StackShutdown(stack);
    EXPECT_EQ(stack.top.load(), nullptr);
}

TEST(PushLayer, AnOperationNoLayerHasAnswersFalse) {
    AllocatorStack stack;
    stack.top.store(nullptr);
    ASSERT_TRUE(PushLayer(stack, &k_Empty));
    ASSERT_TRUE(PushLayer(stack, &k_Empty));
    const uint32_t kOps[] = {k_OpAllocate, k_OpGetSize, k_OpFree, k_OpReallocate, k_OpShutdown, 28};
    for (uint32_t op : kOps) {
        SCOPED_TRACE(op);
        AllocatorRequest request = {};
        request.op = op;
        EXPECT_FALSE(SendRequest(stack, &request));
    }
    StackShutdown(stack);
}

// ---------------------------------------------------------------------------
// The bootstrap.

void ExpectDefaultLayers(AllocatorStack& stack) {
    const AllocatorLayer* expected[] = {&MutexFilter, &FillFilter, &SizeHeaderFilter,
                                        &Allocator_Malloc};
    AllocatorLayer* layer = stack.top.load();
    for (const AllocatorLayer* identity : expected) {
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->identity, identity);
        layer = layer->next;
    }
    EXPECT_EQ(layer, nullptr);
}

// The default stack answers reallocate as its layers do one by one: the
// contents kept, the grown tail filled, the old size and block reported.
TEST(DefaultStack, Reallocate) {
    struct Case {
        const char* name;
        uint64_t from;  // 0: reallocate a null block
        uint64_t to;
        uint32_t flags;
        uint8_t tail;
    };
    const Case kCases[] = {
        {"grow with debug fill", 8, 4096, k_DebugFill, 0xDD},
        {"grow with zero fill", 8, 32, k_ZeroFill, 0x00},
        {"shrink", 32, 8, k_DebugFill, 0},
        {"a null block: every byte is new", 0, 24, k_DebugFill, 0xDD},
    };
    AllocatorStack stack;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        void* block = nullptr;
        if (c.from > 0) {
            block = StackAllocate(stack, c.from, 0, "test", 1, "");
            std::memset(block, 0x33, c.from);
        }
        AllocatorRequest request = {};
        request.op = k_OpReallocate;
        request.size = c.to;
        request.block = block;
        request.flags = c.flags;
        request.file = "test";
        request.tag = "";
        request.oldSize = -1;
        ASSERT_TRUE(SendRequest(stack, &request));
        EXPECT_EQ(request.oldSize, static_cast<int32_t>(c.from));
        EXPECT_EQ(request.oldBlock, c.from > 0 ? block : nullptr);
        EXPECT_EQ(StackGetSize(stack, request.block), c.to);
        EXPECT_EQ(WordInFront(request.block), c.to);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(request.block) % 16, 0u);
        const uint64_t kept = c.from < c.to ? c.from : c.to;
        EXPECT_TRUE(AllBytes(request.block, kept, 0x33));
        if (c.to > c.from) {
            EXPECT_TRUE(AllBytes(static_cast<uint8_t*>(request.block) + c.from, c.to - c.from, c.tail));
        }
        StackFree(stack, request.block, k_DebugFill, "test", 2, "");
    }
    ExpectDefaultLayers(stack);
    StackShutdown(stack);
}

TEST(Bootstrap, TheFirstRequestOfAnyKindBuildsTheStackAndIsServed) {
    // Blocks from the process stack have the same layout, so a fresh stack can
    // size and free them.
    struct Case {
        const char* name;
        uint32_t op;
    };
    const Case kCases[] = {
        {"allocate", k_OpAllocate},
        {"get size", k_OpGetSize},
        {"free", k_OpFree},
        {"reallocate", k_OpReallocate},
        {"shutdown", k_OpShutdown},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AllocatorStack stack;
        ASSERT_EQ(stack.top.load(), &stack.bootstrap);
        EXPECT_EQ(stack.bootstrap.identity, &BootstrapDescriptor);
        void* block = Allocate(20);
        AllocatorRequest request = {};
        request.op = c.op;
        request.size = c.op == k_OpGetSize ? 0 : 64;
        request.block = c.op == k_OpAllocate ? nullptr : block;
        request.flags = k_ZeroFill;
        request.tag = "";
        request.oldSize = -1;
        EXPECT_TRUE(CallLayer(stack.top.load(), &request));
        ExpectDefaultLayers(stack);
        switch (c.op) {
        case k_OpAllocate:
            EXPECT_TRUE(AllBytes(request.block, 64, 0));
            StackFree(stack, request.block, 0, "test", 1, "");
            Free(block);
            break;
        case k_OpGetSize:
            EXPECT_EQ(request.size, 20u);
            Free(block);
            break;
        case k_OpFree:
            EXPECT_EQ(request.oldSize, 20);
            break;
        case k_OpReallocate:
            EXPECT_EQ(request.oldSize, 20);
            EXPECT_EQ(StackGetSize(stack, request.block), 64u);
            EXPECT_TRUE(AllBytes(static_cast<uint8_t*>(request.block) + 20, 44, 0));
            StackFree(stack, request.block, 0, "test", 1, "");
            break;
        default:
            Free(block);
            break;
        }
        StackShutdown(stack);
        EXPECT_EQ(stack.top.load(), nullptr);
    }
}

TEST(Bootstrap, RacingFirstRequestsBuildOneStack) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        AllocatorStack stack;
        std::atomic<bool> go{false};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < 100; ++i) {
                    void* block = StackAllocate(stack, 48, k_DebugFill, "test", 1, "");
                    if (!AllBytes(block, 48, 0xDD) || StackGetSize(stack, block) != 48)
                        ++failures;
                    StackFree(stack, block, k_DebugFill, "test", 2, "");
                }
            });
        }
        go.store(true);
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(failures.load(), 0);
        ExpectDefaultLayers(stack);
        StackShutdown(stack);
    }
}

// ---------------------------------------------------------------------------
// The process stack and its front end.

TEST(ProcessStack, HasTheDefaultLayers) {
    Free(Allocate(1));
    ExpectDefaultLayers(ProcessStack());
}

TEST(ProcessStack, FillsAndSizes) {
    struct Case {
        const char* name;
        size_t size;
        uint32_t flags;
    };
    const Case kCases[] = {
        {"ten zero bytes", 10, k_ZeroFill},
        {"debug fill", 10, k_DebugFill},
        {"empty block", 0, k_ZeroFill},
        {"a page", 4096, k_DebugFill},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        void* block = Allocate(c.size, c.flags);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllBytes(block, c.size, (c.flags & k_ZeroFill) ? 0x00 : 0xDD));
        EXPECT_EQ(GetSize(block), c.size);
        EXPECT_EQ(WordInFront(block), c.size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        Free(block, c.flags);
    }
}

TEST(ProcessStack, ManyThreadsAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&failures, t] {
            std::vector<void*> blocks;
            for (int i = 0; i < 2000; ++i) {
                size_t size = 1 + (i * 37 + t * 11) % 700;
                void* block = Allocate(size, k_ZeroFill);
                if (!AllBytes(block, size, 0))
                    ++failures;
                std::memset(block, t, size);
                blocks.push_back(block);
                if (blocks.size() > 50) {
                    void* old = blocks.front();
                    blocks.erase(blocks.begin());
                    if (!AllBytes(old, GetSize(old), static_cast<uint8_t>(t)))
                        ++failures;
                    Free(old, k_DebugFill);
                }
            }
            for (void* block : blocks)
                Free(block);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// Puts the noting layer on top of the process stack for one test.
class NotedProcessStack : public ::testing::Test {
protected:
    void SetUp() override {
        Free(Allocate(1));  // the stack is built
        g_record = Record();
        g_notedThread = std::this_thread::get_id();
        m_saved = ProcessStack().top.load();
        ASSERT_TRUE(PushLayer(ProcessStack(), &k_Noter));
    }
    void TearDown() override {
        AllocatorLayer* noter = ProcessStack().top.load();
        ProcessStack().top.store(m_saved);
        std::free(noter);
    }
    AllocatorLayer* m_saved = nullptr;
};

TEST_F(NotedProcessStack, FrontEndCallsNameTheirPosition) {
    const std::string here = "source/system/memory/StackedAllocator.cpp";
    void* a = Allocate(8);
    EXPECT_EQ(g_record.lastFile, here);
    EXPECT_EQ(g_record.lastLine, 147u);
    EXPECT_EQ(g_record.lastTag, "");
    void* b = Allocate(8, k_ZeroFill);
    EXPECT_EQ(g_record.lastLine, 152u);
    EXPECT_EQ(GetSize(b), 8u);
    EXPECT_EQ(g_record.lastLine, 273u);
    void* c = Allocate(8, 0, "caller.cpp", 9, "Tagged");
    EXPECT_EQ(g_record.lastFile, "caller.cpp");
    EXPECT_EQ(g_record.lastLine, 9u);
    EXPECT_EQ(g_record.lastTag, "Tagged");
    Free(a);
    EXPECT_EQ(g_record.lastFile, here);
    EXPECT_EQ(g_record.lastLine, 187u);
    Free(b, k_DebugFill);
    EXPECT_EQ(g_record.lastLine, 192u);
    Free(c, 0, "caller.cpp", 10, "Tagged");
    EXPECT_EQ(g_record.lastLine, 10u);
    EXPECT_EQ(g_record.allocates, 3);
    EXPECT_EQ(g_record.frees, 3);
}

TEST_F(NotedProcessStack, FreeChainFreesEveryNodeAfterTheHead) {
    struct Node {
        Node* next;
        int value;
    };
    Node head = {nullptr, 0};
    Node* tail = &head;
    for (int i = 0; i < 3; ++i) {
        Node* node = static_cast<Node*>(Allocate(sizeof(Node), k_ZeroFill));
        tail->next = node;
        tail = node;
    }
    int frees = g_record.frees;
    FreeChain(&head);
    EXPECT_EQ(head.next, nullptr);
    EXPECT_EQ(g_record.frees, frees + 3);
    FreeChain(&head);  // an empty chain
    EXPECT_EQ(g_record.frees, frees + 3);
}

TEST(Memory, CopyHandlesOverlap) {
    struct Case {
        const char* name;
        size_t destination;
        size_t source;
        size_t length;
    };
    const Case kCases[] = {
        {"apart", 20, 0, 10},
        {"overlap forward", 3, 0, 10},
        {"overlap backward", 0, 3, 10},
        {"same place", 5, 5, 10},
        {"nothing", 0, 10, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        uint8_t buffer[32];
        uint8_t expected[32];
        for (int i = 0; i < 32; ++i)
            buffer[i] = expected[i] = static_cast<uint8_t>(i);
        std::memmove(expected + c.destination, expected + c.source, c.length);
        Copy(buffer + c.destination, buffer + c.source, c.length);
        EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
    }
    uint8_t bytes[8] = {};
    Fill(bytes + 2, 4, 0x7E);
    const uint8_t filled[8] = {0, 0, 0x7E, 0x7E, 0x7E, 0x7E, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, filled, sizeof bytes), 0);
}

// ---------------------------------------------------------------------------
// Where the allocator stops the program.

TEST(MemoryDeathTest, AfterShutdown) {
    EXPECT_DEATH(
        {
            Free(Allocate(4));
            Shutdown();
            Allocate(16);
        },
        "Assertion failed: false  \"allocation failed\"");
    EXPECT_DEATH(
        {
            void* block = Allocate(4);
            Shutdown();
            GetSize(block);
        },
        "Assertion failed: false  \"get size failed\"");
    EXPECT_EXIT(
        {
            void* block = Allocate(4);
            Shutdown();
            Free(block);
            Free(block, k_DebugFill);
            Shutdown();
            std::_Exit(Vestrane::Memory::ProcessStack().top.load() == nullptr ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(MemoryDeathTest, SizesOf4GiBAndMore) {
    struct Case {
        const char* name;
        uint64_t size;
        const char* message;
    };
    const Case kCases[] = {
        {"4 GiB", 0x100000000ull, "malloc cannot allocate a block this big"},
        {"just under 4 GiB with the header", 0xFFFFFFF8ull,
         "malloc cannot allocate a block this big"},
        {"the largest size", UINT64_MAX, "malloc cannot allocate a block this big"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(Allocate(static_cast<size_t>(c.size)), c.message);
    }
    EXPECT_DEATH(MemFill(nullptr, 0x100000000ull, k_ZeroFill),
                 "Assertion failed: size <= 0xFFFFFFFF  \"MemFill currently cannot handle a block "
                 "this big\"");
}

TEST(MemoryDeathTest, ReallocateOf4GiB) {
    // The malloc layer's own check for resizing.
    AllocatorStack stack;
    void* block = StackAllocate(stack, 8, 0, "test", 1, "");
    AllocatorRequest request = {};
    request.op = k_OpReallocate;
    request.size = 0x100000000ull;
    request.block = block;
    request.tag = "";
    request.oldSize = -1;
    EXPECT_DEATH(SendRequest(stack, &request),
                 "Assertion failed: parms->size <= 0xFFFFFFFF  \"realloc cannot allocate a block "
                 "this big\"");
    StackFree(stack, block, 0, "test", 2, "");
    StackShutdown(stack);
}


// The memory lock is shared by every stack with a mutex layer. Shutting a
// private stack down must leave it to the process stack, whose users on other
// threads may be inside the allocator at that moment.
TEST(StackedAllocator, PrivateStackShutdownLeavesTheProcessLockAlone) {
    std::atomic<bool> stop{false};
    std::thread user([&stop] {
        while (!stop.load()) {
            void* block = Allocate(64);
            Free(block);
        }
    });
    for (int round = 0; round < 200; ++round) {
        AllocatorStack stack;
        void* block = StackAllocate(stack, 32, 0, __FILE__, __LINE__, "");
        StackFree(stack, block, 0, __FILE__, __LINE__, "");
        StackShutdown(stack);
    }
    stop.store(true);
    user.join();
    void* block = Allocate(16);
    EXPECT_NE(block, nullptr);
    Free(block);
}

// A layer with state of its own below the mutex layer: its requests run one
// at a time under the memory lock, whichever thread sends them.
int g_inside = 0;       // requests inside the counting layer now (plain int: the lock guards it)
int g_overlaps = 0;     // times a request found another one inside
long g_served = 0;

bool CountingAllocate(AllocatorLayer*, AllocatorRequest* request) {
    if (++g_inside != 1)
        ++g_overlaps;
    ++g_served;
    request->block = std::malloc(request->size);
    std::this_thread::yield();
    --g_inside;
    return request->block != nullptr;
}
bool CountingFree(AllocatorLayer*, AllocatorRequest* request) {
    if (++g_inside != 1)
        ++g_overlaps;
    ++g_served;
    std::free(request->block);
    --g_inside;
    return true;
}
const AllocatorLayer k_Counting = {
    &k_Counting, nullptr, &CountingAllocate, nullptr, &CountingFree, nullptr, nullptr,
};

TEST(StackedAllocator, ALayerWithStateBelowTheMutexLayerIsEnteredOneRequestAtATime) {
    AllocatorStack stack;
    stack.top.store(nullptr);
    ASSERT_TRUE(PushLayer(stack, &k_Counting));
    ASSERT_TRUE(PushLayer(stack, &SizeHeaderFilter));
    ASSERT_TRUE(PushLayer(stack, &FillFilter));
    ASSERT_TRUE(PushLayer(stack, &MutexFilter));
    const int kThreads = 8;
    const int kRounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&stack] {
            for (int i = 0; i < kRounds; ++i) {
                void* block = StackAllocate(stack, 24, k_ZeroFill, __FILE__, __LINE__, "");
                StackFree(stack, block, 0, __FILE__, __LINE__, "");
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    StackShutdown(stack);
    EXPECT_EQ(0, g_overlaps);
    EXPECT_EQ(2L * kThreads * kRounds, g_served);
}

} // namespace
} // namespace Memory
} // namespace Vestrane
