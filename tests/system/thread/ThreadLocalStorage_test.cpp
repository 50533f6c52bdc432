// Thread-local storage: values per thread, made once, destroyed exactly once on
// every kind of thread, and the table of values of threads the core did not make.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "system/lock/Event.h"
#include "system/thread/Thread.h"
#include "system/thread/ThreadLocalStorage.h"

namespace TLS = Vestrane::ThreadLocalStorage;
namespace Thread = Vestrane::Thread;
using Vestrane::TLSSlot;

namespace {

// A value that counts how often it was destroyed.
struct Value {
    std::atomic<int> destroyed{0};
};

void DestroyValue(void* value) {
    static_cast<Value*>(value)->destroyed.fetch_add(1);
}

std::atomic<int> g_factoryCalls{0};

void* MakeValue(void* argument) {
    g_factoryCalls.fetch_add(1);
    return argument;
}

// Runs `body` on a thread of the requested kind and waits for it to end.
enum class Kind { Core, Foreign };

template <typename Body>
void RunOn(Kind kind, Body body) {
    if (kind == Kind::Foreign) {
        std::thread thread(body);
        thread.join();
        return;
    }
    struct Call {
        static int Run(void* argument) {
            (*static_cast<Body*>(argument))();
            return 0;
        }
    };
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(&Call::Run, &body, &record, "tls test"));
    ASSERT_TRUE(Thread::Join(record));
    Thread::Release(record);
}

TEST(ThreadLocalStorage, ZeroFilledSlotIsAllocatedOnFirstUseAndMadeOncePerThread) {
    // Slots stay allocated for the life of the process: a fresh one per run.
    TLSSlot& slot = *new TLSSlot();
    EXPECT_FALSE(Thread::TLSSlotIsAllocated(slot));

    Value mainValue;
    g_factoryCalls = 0;
    EXPECT_EQ(&mainValue, TLS::GetOrCreate(slot, &MakeValue, &mainValue, nullptr));
    EXPECT_TRUE(Thread::TLSSlotIsAllocated(slot));
    Value other;
    EXPECT_EQ(&mainValue, TLS::GetOrCreate(slot, &MakeValue, &other, nullptr));
    EXPECT_EQ(1, g_factoryCalls.load());

    for (Kind kind : {Kind::Core, Kind::Foreign}) {
        SCOPED_TRACE(kind == Kind::Core ? "core thread" : "foreign thread");
        Value threadValue;
        void* first = nullptr;
        void* second = nullptr;
        RunOn(kind, [&] {
            first = TLS::GetOrCreate(slot, &MakeValue, &threadValue, nullptr);
            second = TLS::GetOrCreate(slot, &MakeValue, &other, nullptr);
        });
        EXPECT_EQ(&threadValue, first);
        EXPECT_EQ(&threadValue, second);
    }
    EXPECT_EQ(3, g_factoryCalls.load());
    EXPECT_EQ(&mainValue, TLS::GetValue(slot));
}

// What a thread sets in one slot with a destructor before it ends, and how
// often each value must have been destroyed then.
struct SetCase {
    const char* name;
    Kind kind;
    int sets;            // SetValue calls: value 0, then `sets - 1` more
    bool sameValue;      // every call sets value 0 again
    bool clearAtEnd;     // a final SetValue(null): the thread took the value back
    int destroyedFirst;  // destructions of value 0
    int destroyedLast;   // destructions of the last value set
};

const SetCase kSetCases[] = {
    {"core thread, one value", Kind::Core, 1, true, false, 1, 1},
    {"foreign thread, one value", Kind::Foreign, 1, true, false, 1, 1},
    {"foreign thread, same value set twice", Kind::Foreign, 2, true, false, 1, 1},
    {"core thread, same value set twice", Kind::Core, 2, true, false, 1, 1},
    {"foreign thread, value replaced", Kind::Foreign, 2, false, false, 0, 1},
    {"core thread, value replaced", Kind::Core, 2, false, false, 0, 1},
    {"foreign thread, value cleared", Kind::Foreign, 1, true, true, 0, 0},
    {"core thread, value cleared", Kind::Core, 1, true, true, 0, 0},
};

TEST(ThreadLocalStorage, ValuesAreDestroyedExactlyOnceWhenTheirThreadEnds) {
    static TLSSlot slot;
    ASSERT_TRUE(TLS::AllocSlotOnce(slot, &DestroyValue));
    const int foreignBefore = TLS::ForeignEntryCount();
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(c.name);
        std::vector<Value> values(c.sets);
        RunOn(c.kind, [&] {
            for (int i = 0; i < c.sets; ++i)
                TLS::SetValue(slot, &values[c.sameValue ? 0 : i]);
            if (c.clearAtEnd)
                TLS::SetValue(slot, nullptr);
        });
        const Value& last = values[c.sameValue ? 0 : c.sets - 1];
        EXPECT_EQ(c.destroyedFirst, values.front().destroyed.load());
        EXPECT_EQ(c.destroyedLast, last.destroyed.load());
        EXPECT_EQ(foreignBefore, TLS::ForeignEntryCount());
    }
}

TEST(ThreadLocalStorage, CoreThreadsDoNotUseTheForeignTable) {
    static TLSSlot slot;
    ASSERT_TRUE(TLS::AllocSlotOnce(slot, &DestroyValue));
    const int before = TLS::ForeignEntryCount();
    Value value;
    int during = -1;
    RunOn(Kind::Core, [&] {
        TLS::SetValue(slot, &value);
        during = TLS::ForeignEntryCount();
    });
    EXPECT_EQ(before, during);
    EXPECT_EQ(1, value.destroyed.load());
}

// A foreign thread that outlives the module's shutdown: its value is destroyed
// by the shutdown, reads as null afterwards (no dangling pointer) and is not
// destroyed again when the thread exits.
TEST(ThreadLocalStorage, ShutdownDestroysLiveForeignValuesOnce) {
    static TLSSlot slot;
    static TLSSlot plainSlot;  // no destructor: its value is not the core's
    ASSERT_TRUE(TLS::AllocSlotOnce(slot, &DestroyValue));
    ASSERT_TRUE(TLS::AllocSlotOnce(plainSlot, nullptr));
    Value value;
    Value remade;
    int plain = 0;
    Vestrane::Lock::Event valueSet;
    Vestrane::Lock::Event shutDown;
    void* afterShutdown = &value;
    void* plainAfterShutdown = nullptr;
    void* recreated = nullptr;
    std::thread thread([&] {
        TLS::SetValue(slot, &value);
        TLS::SetValue(plainSlot, &plain);
        valueSet.Set();
        shutDown.Wait();
        afterShutdown = TLS::GetValue(slot);
        plainAfterShutdown = TLS::GetValue(plainSlot);
        recreated = TLS::GetOrCreate(slot, &MakeValue, &remade, &DestroyValue);
    });
    valueSet.Wait();
    TLS::Shutdown();
    EXPECT_EQ(1, value.destroyed.load());
    EXPECT_EQ(0, TLS::ForeignEntryCount());
    shutDown.Set();
    thread.join();
    EXPECT_EQ(nullptr, afterShutdown);
    EXPECT_EQ(&plain, plainAfterShutdown);
    EXPECT_EQ(&remade, recreated);
    EXPECT_EQ(1, value.destroyed.load());
    EXPECT_EQ(1, remade.destroyed.load());
}

TEST(ThreadLocalStorage, AddForeignDestructorIgnoresADuplicate) {
    Value value;
    std::thread thread([&] {
        TLS::AddForeignDestructor(&value, &DestroyValue);
        TLS::AddForeignDestructor(&value, &DestroyValue);
    });
    thread.join();
    EXPECT_EQ(1, value.destroyed.load());
}

// The table grows past its first size: every entry is kept and destroyed once
// when its thread ends.
TEST(ThreadLocalStorage, AForeignThreadMayHoldMoreEntriesThanTheFirstTable) {
    const int before = TLS::ForeignEntryCount();
    std::vector<Value> values(TLS::k_ForeignEntries * 4 + 1);
    std::thread thread([&] {
        for (Value& value : values)
            TLS::AddForeignDestructor(&value, &DestroyValue);
        EXPECT_EQ(before + static_cast<int>(values.size()), TLS::ForeignEntryCount());
    });
    thread.join();
    for (const Value& value : values)
        EXPECT_EQ(1, value.destroyed.load());
    EXPECT_EQ(before, TLS::ForeignEntryCount());
}

TEST(ThreadLocalStorage, RunThreadDestructorsDestroysInAllocationOrderAndClears) {
    static TLSSlot first;
    static TLSSlot second;
    static std::vector<int>* order = new std::vector<int>();
    struct Ordered {
        static void First(void*) { order->push_back(1); }
        static void Second(void*) { order->push_back(2); }
    };
    order->clear();
    ASSERT_TRUE(TLS::AllocSlotOnce(first, &Ordered::First));
    ASSERT_TRUE(TLS::AllocSlotOnce(second, &Ordered::Second));
    int a = 0;
    int b = 0;
    void* firstAfter = &a;
    void* secondAfter = &b;
    RunOn(Kind::Core, [&] {
        TLS::SetValue(second, &b);
        TLS::SetValue(first, &a);
        TLS::RunThreadDestructors();
        firstAfter = TLS::GetValue(first);
        secondAfter = TLS::GetValue(second);
    });
    EXPECT_EQ((std::vector<int>{1, 2}), *order);
    EXPECT_EQ(nullptr, firstAfter);
    EXPECT_EQ(nullptr, secondAfter);
}

// The assertions of the slot operations end the process with their fixed
// texts and source lines.
TEST(ThreadLocalStorageDeathTest, MisuseIsAnAssertion) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct DeathCase {
        const char* name;
        void (*body)();
        const char* pattern;
    };
    static const DeathCase kCases[] = {
        {"slot allocated twice",
         [] {
             static TLSSlot slot;
             TLS::AllocSlot(slot, nullptr);
             TLS::AllocSlot(slot, nullptr);
         },
         "ThreadLocalStorage\\.cpp\\(201\\) : Assertion failed: !System_Thread::TLSSlotIsAllocated\\(slot\\)"},
        {"value set in an unallocated slot",
         [] {
             static TLSSlot slot;
             int value = 0;
             TLS::SetValue(slot, &value);
         },
         "ThreadLocalStorage\\.cpp\\(135\\) : Assertion failed: Vestrane::Thread::TLSSlotIsAllocated\\(slot\\)"},
        {"factory returning null",
         [] {
             static TLSSlot slot;
             TLS::GetOrCreate(slot, [](void*) -> void* { return nullptr; }, nullptr, nullptr);
         },
         "ThreadLocalStorage\\.cpp\\(95\\) : Assertion failed: value != NULL"},
    };
    for (const DeathCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.body(), c.pattern);
    }
}

// The main thread's values are destroyed by the thread module's shutdown and
// cleared; the main thread then has no record any more. Run in a child process:
// the shutdown ends the module for the rest of the process.
TEST(ThreadLocalStorageDeathTest, MainThreadValuesAreDestroyedAtThreadShutdown) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            static TLSSlot slot;
            static Value value;
            TLS::AllocSlotOnce(slot, &DestroyValue);
            TLS::SetValue(slot, &value);
            bool ok = Thread::GetCurrent() != nullptr;
            Thread::Shutdown();
            ok = ok && value.destroyed.load() == 1 && TLS::GetValue(slot) == nullptr &&
                 Thread::GetCurrent() == nullptr;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

// A value of a thread without a record that is still set when the process
// exits is destroyed once on the way out.
TEST(ThreadLocalStorageDeathTest, ForeignValueIsDestroyedOnceAtProcessExit) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            static TLSSlot slot;
            static int destroyed = 0;
            static int value = 0;
            TLS::AllocSlotOnce(slot, [](void*) {
                if (++destroyed > 1)
                    std::_Exit(3);
                std::fputs("value destroyed at exit\n", stderr);
            });
            Thread::Shutdown();  // the main thread no longer has a record
            TLS::SetValue(slot, &value);
            if (TLS::ForeignEntryCount() != 1)
                std::_Exit(2);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "value destroyed at exit");
}

} // namespace
