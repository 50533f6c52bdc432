// Result handles, the result factory, the reader's rule and the locked queue.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LockedQueue.h"
#include "ResultHandle.h"

namespace {

std::atomic<int> g_liveResults{0};

// A result that counts the live instances, to see every release.
class CountedResult : public Corvana::URLResult {
public:
    explicit CountedResult(const Command& command) : Corvana::URLResult(command) { ++g_liveResults; }
    ~CountedResult() override { --g_liveResults; }
};

Command MakeCommand(int type, const std::string& uid) {
    Command command;
    command.type = type;
    command.uid = uid;
    return command;
}

class ResultHandleTest : public ::testing::Test {
protected:
    void SetUp() override { g_liveResults = 0; }
    void TearDown() override { EXPECT_EQ(0, g_liveResults.load()); }
};

TEST_F(ResultHandleTest, FactoryPlacesAndReplaces) {
    ResultHandle handle;
    EXPECT_TRUE(handle.empty());
    EXPECT_EQ(0, handle.size());

    CountedResult* first = Corvana::makeResult<CountedResult>(MakeCommand(13, "client"), handle);
    ASSERT_EQ(first, handle.get());
    EXPECT_EQ(static_cast<int>(sizeof(CountedResult)), handle.size());
    EXPECT_EQ("client", first->command().uid);
    EXPECT_EQ(1, g_liveResults.load());

    // A second factory call on the same handle releases the first result.
    Corvana::InstallResult* install =
        Corvana::makeResult<Corvana::InstallResult>(MakeCommand(5, "game"), handle);
    EXPECT_EQ(0, g_liveResults.load());
    EXPECT_EQ(install, handle.get());
    EXPECT_EQ(static_cast<int>(sizeof(Corvana::InstallResult)), handle.size());
    // Filled lists are freed with the result (the sanitized builds check).
    install->languageList().assign(50, std::string(100, 'x'));
    install->sectionErrors()["scrivel_path"] = 3;
    install->setMessage(std::string(1000, 'm'));

    ResultHandle moved(std::move(handle));
    EXPECT_TRUE(handle.empty());
    EXPECT_EQ(install, moved.get());
    ResultHandle other;
    Corvana::makeResult<CountedResult>(MakeCommand(14, "x"), other);
    other = std::move(moved);   // releases the counted result
    EXPECT_EQ(0, g_liveResults.load());
    EXPECT_EQ(install, other.get());
    other.release();
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(0, other.size());
}

TEST_F(ResultHandleTest, ReadersRule) {
    ResultHandle empty;
    try {
        Corvana::readResult<Corvana::LaunchResult>(empty);
        FAIL() << "no exception";
    } catch (const Corvana::EngineException& e) {
        EXPECT_EQ(7, e.code());
    }

    // An error result, as the engine makes it, rethrows its exception.
    ResultHandle error;
    Command failed = MakeCommand(CommandType::Launch, "ashgrave_enus");
    failed.failed = true;
    Corvana::ErrorResult* stored = Corvana::makeResult<Corvana::ErrorResult>(failed, error);
    stored->setException(Corvana::EngineException(4, "m"));
    try {
        Corvana::readResult<Corvana::LaunchResult>(error);
        FAIL() << "no exception";
    } catch (const Corvana::EngineException& e) {
        EXPECT_EQ(4, e.code());
        EXPECT_EQ("m", e.message());
    }

    ResultHandle launch;
    Corvana::makeResult<Corvana::LaunchResult>(MakeCommand(CommandType::Launch, "g"), launch)
        ->setLaunched(true);
    EXPECT_TRUE(Corvana::readResult<Corvana::LaunchResult>(launch).launched());
    // Read as a class it is not: no result of that kind.
    try {
        Corvana::readResult<Corvana::URLResult>(launch);
        FAIL() << "no exception";
    } catch (const Corvana::EngineException& e) {
        EXPECT_EQ(7, e.code());
    }
    // A failed flag on a result that holds no exception is no result either.
    ResultHandle marked;
    Corvana::makeResult<Corvana::LaunchResult>(failed, marked);
    try {
        Corvana::checkedResult(marked);
        FAIL() << "no exception";
    } catch (const Corvana::EngineException& e) {
        EXPECT_EQ(7, e.code());
    }
}

TEST_F(ResultHandleTest, QueueIsFirstInFirstOut) {
    LockedQueue<ResultHandle> queue;
    std::vector<Corvana::CommandResult*> pushed;
    for (int i = 0; i < 3; ++i) {
        ResultHandle handle;
        pushed.push_back(
            Corvana::makeResult<CountedResult>(MakeCommand(13, std::to_string(i)), handle));
        queue.push(std::move(handle));
        EXPECT_TRUE(handle.empty());
    }
    EXPECT_EQ(3u, queue.size());

    ResultHandle out;
    // Popping into a handle that holds a result releases that result.
    Corvana::makeResult<CountedResult>(MakeCommand(13, "old"), out);
    EXPECT_EQ(4, g_liveResults.load());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.tryPop(out));
        EXPECT_EQ(pushed[i], out.get());
        EXPECT_EQ(std::to_string(i), out.get()->command().uid);
        EXPECT_EQ(3 - i, g_liveResults.load());
    }
    EXPECT_TRUE(queue.empty());

    // An empty queue leaves `out` alone.
    Corvana::CommandResult* kept = out.get();
    EXPECT_FALSE(queue.tryPop(out));
    EXPECT_EQ(kept, out.get());

    LockedQueue<Command> commands;
    commands.push(MakeCommand(CommandType::WaitForQueue, "client"));
    Command command = MakeCommand(CommandType::Launch, "untouched");
    ASSERT_TRUE(commands.tryPop(command));
    EXPECT_EQ(CommandType::WaitForQueue, command.type);
    EXPECT_FALSE(commands.tryPop(command));
    EXPECT_EQ("client", command.uid);
}

TEST_F(ResultHandleTest, DestroyedQueueReleasesItsItems) {
    {
        LockedQueue<ResultHandle> queue;
        for (int i = 0; i < 5; ++i) {
            ResultHandle handle;
            Corvana::makeResult<CountedResult>(MakeCommand(13, "left"), handle);
            queue.push(std::move(handle));
        }
        EXPECT_EQ(5, g_liveResults.load());
    }
    EXPECT_EQ(0, g_liveResults.load());
}

TEST_F(ResultHandleTest, QueueHandsEveryItemToExactlyOneConsumer) {
    LockedQueue<ResultHandle> queue;
    const int producers = 4, perProducer = 500;
    std::atomic<int> popped{0};
    std::atomic<bool> producing{true};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < perProducer; ++i) {
                ResultHandle handle;
                Corvana::makeResult<CountedResult>(MakeCommand(13, std::to_string(p)), handle);
                queue.push(std::move(handle));
            }
        });
    }
    std::vector<std::thread> consumers;
    for (int c = 0; c < 2; ++c) {
        consumers.emplace_back([&] {
            ResultHandle out;
            while (producing || !queue.empty()) {
                if (queue.tryPop(out))
                    ++popped;
                else
                    std::this_thread::yield();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    producing = false;
    for (std::thread& t : consumers)
        t.join();
    EXPECT_EQ(producers * perProducer, popped.load());
}

} // namespace
