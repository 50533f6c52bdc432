#include "system/debug/ErrorStack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system/thread/ThreadLocalStorage.h"

namespace {

using namespace Vestrane::Debug;

// Runs `body` on a thread of its own, so it starts with an empty stack.
void OnFreshThread(const std::function<void()>& body) {
    std::thread thread(body);
    thread.join();
}

std::vector<const ErrorEntry*> Entries() {
    std::vector<const ErrorEntry*> entries;
    for (const ErrorEntry* e = ErrorStack(); e != nullptr; e = e->next)
        entries.push_back(e);
    return entries;
}

TEST(ErrorStack, FlatTextListsTheWholeStackNewestFirst) {
    OnFreshThread([] {
        EXPECT_EQ(ErrorStack(), nullptr);
        PushError(4, "a", k_CategoryFileSystem);
        PushError(5, "b", k_CategoryArchive);
        PushError(6, "c", k_CategoryDownload);
        std::vector<const ErrorEntry*> entries = Entries();
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_STREQ(entries[0]->flatText, "[2] err=6 text=c\n[1] err=5 text=b\n[0] err=4 text=a\n");
        EXPECT_STREQ(entries[2]->flatText, "[0] err=4 text=a\n");
        struct Expected {
            int32_t code, depth, category;
            const char* text;
        };
        const Expected kExpected[] = {{6, 2, 21, "c"}, {5, 1, 4, "b"}, {4, 0, 1, "a"}};
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i]->code, kExpected[i].code);
            EXPECT_EQ(entries[i]->depth, kExpected[i].depth);
            EXPECT_EQ(entries[i]->category, kExpected[i].category);
            EXPECT_STREQ(entries[i]->text, kExpected[i].text);
        }
    });
}

TEST(ErrorStack, KeepsSixteenEntriesAndTheSameHead) {
    OnFreshThread([] {
        PushError(0, "first", 1);
        const ErrorEntry* head = ErrorStack();
        for (int i = 1; i < 20; ++i)
            PushError(i, ("e" + std::to_string(i)).c_str(), 1);
        EXPECT_EQ(ErrorStack(), head);
        std::vector<const ErrorEntry*> entries = Entries();
        ASSERT_EQ(entries.size(), 16u);
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i]->depth, 19 - static_cast<int>(i));
            EXPECT_EQ(entries[i]->code, 19 - static_cast<int>(i));
        }
        // The newest flat text still reaches back to every entry ever pushed.
        EXPECT_NE(std::string(head->flatText).find("[0] err=0 text=first\n"), std::string::npos);
    });
    OnFreshThread([] {
        PushError(7, nullptr, 1);
        ASSERT_NE(ErrorStack(), nullptr);
        EXPECT_EQ(ErrorStack()->depth, 0);
        EXPECT_STREQ(ErrorStack()->text, "");
        EXPECT_STREQ(ErrorStack()->flatText, "[0] err=7 text=\n");
    });
}

TEST(ErrorStack, LongTextsAreStoredWholeButFlatTextIsCut) {
    OnFreshThread([] {
        const std::string longText(5000, 'x');
        PushError(1, longText.c_str(), 1);
        EXPECT_EQ(ErrorStack()->text, longText);
        const std::string flat = ErrorStack()->flatText;
        EXPECT_EQ(flat.size(), static_cast<size_t>(k_MaxFlatTextLength));
        EXPECT_EQ(flat.substr(0, 17), "[0] err=1 text=xx");

        // A short entry over a long stack: its own line first, the rest cut.
        PushError(2, "short", 1);
        const std::string next = ErrorStack()->flatText;
        EXPECT_EQ(next.size(), static_cast<size_t>(k_MaxFlatTextLength));
        EXPECT_EQ(next.substr(0, 26), "[1] err=2 text=short\n[0] e");
    });
}

TEST(ErrorStack, LastErrorCodeIsPerThread) {
    SetLastErrorCode(38);
    EXPECT_EQ(GetLastErrorCode(), 38);
    OnFreshThread([] {
        EXPECT_EQ(GetLastErrorCode(), 0);
        SetLastErrorCode(2);
        EXPECT_EQ(GetLastErrorCode(), 2);
    });
    EXPECT_EQ(GetLastErrorCode(), 38);
    SetLastErrorCode(0);
}

// Reading the stack or the last error code on a thread that never reported
// anything leaves it without a record (a record on a thread the core did not
// make takes an entry of the foreign-destructor table).
TEST(ErrorStack, ReadersMakeNoRecord) {
    namespace TLS = Vestrane::ThreadLocalStorage;
    const int before = TLS::ForeignEntryCount();
    OnFreshThread([before] {
        EXPECT_EQ(ErrorStack(), nullptr);
        EXPECT_EQ(GetLastErrorCode(), 0);
        EXPECT_EQ(TLS::ForeignEntryCount(), before);
        PushError(5, "made now", k_CategoryFileSystem);
        EXPECT_EQ(TLS::ForeignEntryCount(), before + 1);
    });
    EXPECT_EQ(TLS::ForeignEntryCount(), before);
}

// Threads the core did not make (Qt's, libraries') each hold a record at the
// same time, beyond the foreign table's first size; each is freed as its
// thread ends.
TEST(ErrorStack, ManyForeignThreadsHoldRecordsAtOnce) {
    namespace TLS = Vestrane::ThreadLocalStorage;
    const int before = TLS::ForeignEntryCount();
    for (int count : {TLS::k_ForeignEntries + 1, 64}) {
        SCOPED_TRACE(count);
        std::mutex mutex;
        std::condition_variable changed;
        int pushed = 0;
        int peak = 0;
        bool release = false;
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                const std::string text = "thread " + std::to_string(i);
                PushError(i, text.c_str(), k_CategoryDownload);
                SetLastErrorCode(1000 + i);
                std::unique_lock<std::mutex> lock(mutex);
                ++pushed;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
                EXPECT_EQ(GetLastErrorCode(), 1000 + i);
                ASSERT_NE(ErrorStack(), nullptr);
                EXPECT_EQ(ErrorStack()->text, text);
            });
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return pushed == count; }));
            peak = TLS::ForeignEntryCount();
            release = true;
        }
        changed.notify_all();
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(peak, before + count);
        EXPECT_EQ(TLS::ForeignEntryCount(), before);
    }
}

// The chain operation on its own, without a thread's record.
TEST(ErrorStack, AddEntryAndFreeChain) {
    ErrorEntry* head = AddEntry(nullptr, 1, "one", 4);
    ErrorEntry* same = AddEntry(head, 2, "two", 20);
    EXPECT_EQ(same, head);
    EXPECT_STREQ(head->flatText, "[1] err=2 text=two\n[0] err=1 text=one\n");
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->category, 4);
    EXPECT_EQ(head->next->next, nullptr);
    FreeChain(head);  // the sanitizer build checks that nothing leaks
}

} // namespace
