// Share modes: between opens of this process and against another process.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "support/HeldByChild.h"

extern char** environ;

using namespace Vestrane::File;
using FileTest::TempFolder;
using Vestrane::Test::HeldByChild;

namespace {

const uint32_t kLockFile = Mode::read | Mode::write | Mode::create;  // shares nothing
const uint32_t kReader = Mode::read | Mode::shareRead;
const uint32_t kWriter = Mode::read | Mode::write | Mode::shareRead;  // an archive opened for update
const uint32_t kSharedAll = Mode::read | Mode::write | Mode::shareRead | Mode::shareWrite;
const uint32_t kSharedReader = Mode::read | Mode::shareRead | Mode::shareWrite;
const uint32_t kSharedWriter = Mode::write | Mode::shareRead | Mode::shareWrite;

std::string ProbePath() { return HeldByChild::ProbePath(); }

// The probe, run to its end: 0 opened, 1 refused.
int RunProbe(const std::string& path, uint32_t mode) {
    std::string modeText = std::to_string(mode);
    std::string program = ProbePath();
    char* argv[] = {&program[0], const_cast<char*>(path.c_str()), &modeText[0], nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}


struct ShareCase {
    const char* name;
    uint32_t first;
    uint32_t second;
    bool secondOpens;
};

// For each case: a fresh file held open with the first mode while
// `whileHeld(path, c)` runs, then `afterClose(path, c)` once it is closed.
template <size_t N, typename WhileHeld, typename AfterClose>
void ForEachShareCase(const ShareCase (&cases)[N], WhileHeld whileHeld, AfterClose afterClose) {
    TempFolder folder;
    int row = 0;
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder / ("f" + std::to_string(row++));
        FileTest::WriteText(path, "contents");
        StreamRecord* first = nullptr;
        ASSERT_TRUE(Open(path.c_str(), c.first, &first));
        whileHeld(path, c);
        EXPECT_TRUE(Close(first));
        afterClose(path, c);
    }
}

TEST(FileShare, InProcessFollowsTheAccessAndShareMatrix) {
    const ShareCase kCases[] = {
        {"lock file twice", kLockFile, kLockFile, false},
        {"lock file, then a reader", kLockFile, kReader, false},
        {"reader, then a reader", kReader, kReader, true},
        {"reader, then a writer", kReader, kWriter, false},
        {"writer, then a reader", kWriter, kReader, false},
        {"writer, then a reader that shares writing", kWriter, kSharedReader, true},
        {"writer twice", kWriter, kWriter, false},
        {"both share reading and writing", kSharedAll, kSharedAll, true},
        {"shared writer, then a reader that denies writing", kSharedWriter, kReader, false},
        {"shared reader, then a lock file", kSharedReader, kLockFile, false},
    };
    ForEachShareCase(
        kCases,
        [](const std::string& path, const ShareCase& c) {
            StreamRecord* second = nullptr;
            FileTest::ClearError();
            bool opened = Open(path.c_str(), c.second, &second);
            EXPECT_EQ(opened, c.secondOpens);
            if (opened)
                EXPECT_TRUE(Close(second));
            else
                EXPECT_EQ(FileTest::LastError(), Error::openFailed);
        },
        [](const std::string& path, const ShareCase& c) {
            // Once the first is closed nothing stands in the way.
            StreamRecord* second = nullptr;
            ASSERT_TRUE(Open(path.c_str(), c.second, &second));
            EXPECT_TRUE(Close(second));
        });
}

TEST(FileShare, ARefusedOpenTruncatesNothing) {
    TempFolder folder;
    std::string path = folder / "f";
    FileTest::WriteText(path, "precious");
    std::string link = folder / "hardlink";
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    StreamRecord* reader = nullptr;
    ASSERT_TRUE(Open(path.c_str(), kReader, &reader));
    // Emptying a file is writing to it, with or without write access.
    const uint32_t kTruncating[] = {Mode::write | Mode::create, Mode::write | Mode::truncate,
                                    Mode::read | Mode::write | Mode::truncate | Mode::shareRead,
                                    Mode::truncate | Mode::shareRead | Mode::shareWrite,
                                    Mode::read | Mode::create | Mode::shareRead | Mode::shareWrite};
    for (uint32_t mode : kTruncating) {
        SCOPED_TRACE(mode);
        StreamRecord* writer = nullptr;
        EXPECT_FALSE(Open(path.c_str(), mode, &writer));
        EXPECT_FALSE(Open(link.c_str(), mode, &writer));  // the same file by another name
        EXPECT_EQ(FileTest::ReadText(path), "precious");
    }
    EXPECT_TRUE(Close(reader));
}

TEST(FileShare, AnotherProcessIsRefusedWhatThisOneHolds) {
    const ShareCase kCases[] = {
        {"lock file twice", kLockFile, kLockFile, false},
        {"lock file, then a reader", kLockFile, kReader, false},
        {"lock file, then a shared open", kLockFile, kSharedAll, false},
        {"writer twice", kWriter, kWriter, false},
        {"reader, then a writer", kReader, kWriter, false},
        {"reader, then a lock file that would truncate", kReader, kLockFile, false},
        {"reader, then a reader", kReader, kReader, true},
        {"both share reading and writing", kSharedAll, kSharedAll, true},
    };
    ForEachShareCase(
        kCases,
        [](const std::string& path, const ShareCase& c) {
            std::string before = FileTest::ReadText(path);
            EXPECT_EQ(RunProbe(path, c.second), c.secondOpens ? 0 : 1);
            if (!c.secondOpens) {
                EXPECT_EQ(FileTest::ReadText(path), before);
            }
        },
        [](const std::string& path, const ShareCase& c) { EXPECT_EQ(RunProbe(path, c.second), 0); });
}

TEST(FileShare, ThisProcessIsRefusedWhatAnotherHolds) {
    TempFolder folder;
    std::string path = folder / "lock";
    {
        HeldByChild child(path, kLockFile);
        ASSERT_TRUE(child.opened());
        StreamRecord* file = nullptr;
        EXPECT_FALSE(Open(path.c_str(), kLockFile, &file));
        EXPECT_FALSE(Open(path.c_str(), kReader, &file));
        EXPECT_EQ(child.Release(), 0);
        ASSERT_TRUE(Open(path.c_str(), kLockFile, &file));
        EXPECT_TRUE(Close(file));
    }
    {
        HeldByChild child(path, kReader);
        ASSERT_TRUE(child.opened());
        StreamRecord* file = nullptr;
        ASSERT_TRUE(Open(path.c_str(), kReader, &file));
        EXPECT_TRUE(Close(file));
        EXPECT_FALSE(Open(path.c_str(), kWriter, &file));
        EXPECT_EQ(child.Release(), 0);
    }
}

TEST(FileShare, ASecondOpenThatNeedsMoreKeepsTheProcessLock) {
    // A reader holds the process's shared lock; a writer in this process that
    // shares with it must take the exclusive one, and give it back on close.
    TempFolder folder;
    std::string path = folder / "f";
    FileTest::WriteText(path, "x");
    StreamRecord* reader = nullptr;
    ASSERT_TRUE(Open(path.c_str(), kSharedReader, &reader));
    StreamRecord* writer = nullptr;
    ASSERT_TRUE(Open(path.c_str(), kWriter, &writer));
    EXPECT_EQ(RunProbe(path, kSharedReader), 1);
    EXPECT_TRUE(Close(writer));
    EXPECT_EQ(RunProbe(path, kSharedReader), 0);
    EXPECT_EQ(RunProbe(path, kLockFile), 1);
    EXPECT_TRUE(Close(reader));
    EXPECT_EQ(RunProbe(path, kLockFile), 0);
}

// No open of this layer shares deletion: a file held open, by this process
// or another one, in any mode, can be neither deleted nor renamed.
TEST(FileShare, AHeldFileCanBeNeitherDeletedNorMoved) {
    struct HoldCase {
        const char* name;
        uint32_t mode;
        bool byChild;
    };
    const HoldCase kCases[] = {
        {"lock file here", kLockFile, false},
        {"reader here", kReader, false},
        {"open sharing everything here", kSharedAll, false},
        {"lock file in another process", kLockFile, true},
        {"reader in another process", kReader, true},
        {"open sharing everything in another process", kSharedAll, true},
    };
    TempFolder folder;
    int row = 0;
    for (const HoldCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = folder / ("f" + std::to_string(row++));
        std::string otherName = path + ".hardlink";
        std::string moved = path + ".moved";
        FileTest::WriteText(path, "contents");
        ASSERT_EQ(link(path.c_str(), otherName.c_str()), 0);
        StreamRecord* here = nullptr;
        std::unique_ptr<HeldByChild> child;
        if (c.byChild) {
            child.reset(new HeldByChild(path, c.mode));
            ASSERT_TRUE(child->opened());
        } else {
            ASSERT_TRUE(Open(path.c_str(), c.mode, &here));
        }
        const std::string before = FileTest::ReadText(path);  // a lock file is emptied by its open
        for (const std::string& name : {path, otherName}) {
            FileTest::ClearError();
            EXPECT_FALSE(Delete(name.c_str()));
            EXPECT_EQ(FileTest::LastError(), Error::openFailed);
            FileTest::ClearError();
            EXPECT_FALSE(Move(name.c_str(), moved.c_str()));
            EXPECT_EQ(FileTest::LastError(), Error::openFailed);
        }
        EXPECT_EQ(FileTest::ReadText(path), before);
        EXPECT_EQ(FileTest::ReadText(otherName), before);
        EXPECT_FALSE(FileTest::PathExists(moved));
        if (child)
            EXPECT_EQ(child->Release(), 0);
        else
            EXPECT_TRUE(Close(here));
        // Once it is closed nothing stands in the way.
        EXPECT_TRUE(Move(path.c_str(), moved.c_str()));
        EXPECT_TRUE(Delete(moved.c_str()));
        EXPECT_TRUE(Delete(otherName.c_str()));
        EXPECT_FALSE(FileTest::PathExists(moved));
    }
}

// An overwriting copy writes its destination as an open for writing that
// shares nothing would: a holder whose share bits let such a writer in (one
// with no access of its own that shares writing) lets the copy in too, every
// other holder keeps it out. The source is held as well, without access.
TEST(FileShare, ACopyOntoAHeldFileFollowsTheShareRules) {
    const uint32_t kCopyWriter = Mode::write | Mode::create;
    const ShareCase kCases[] = {
        {"no access, shares writing", Mode::shareWrite, kCopyWriter, true},
        {"no access, shares reading and writing", Mode::shareRead | Mode::shareWrite, kCopyWriter, true},
        {"no access, shares nothing", 0, kCopyWriter, false},
        {"no access, shares reading", Mode::shareRead, kCopyWriter, false},
        {"reader that shares writing", kSharedReader, kCopyWriter, false},
        {"writer that shares everything", kSharedWriter, kCopyWriter, false},
        {"reader", kReader, kCopyWriter, false},
        {"lock file", kLockFile, kCopyWriter, false},
    };
    TempFolder folder;
    const std::string source = folder / "source";
    FileTest::WriteText(source, "copied");
    StreamRecord* sourceHolder = nullptr;
    ASSERT_TRUE(Open(source.c_str(), Mode::shareRead | Mode::shareWrite | Mode::temporary | Mode::append,
                     &sourceHolder));
    ForEachShareCase(
        kCases,
        [&](const std::string& path, const ShareCase& c) {
            const std::string before = FileTest::ReadText(path);   // a lock file is emptied by its open
            FileTest::ClearError();
            EXPECT_EQ(Copy(source.c_str(), path.c_str(), true), c.secondOpens);
            EXPECT_EQ(FileTest::ReadText(path), c.secondOpens ? "copied" : before);
            if (!c.secondOpens) {
                EXPECT_EQ(FileTest::LastError(), Error::openFailed);
            }
            // The same writer opened by hand is let in or kept out alike.
            StreamRecord* writer = nullptr;
            EXPECT_EQ(Open(path.c_str(), c.second, &writer), c.secondOpens);
            if (writer != nullptr) {
                EXPECT_TRUE(Close(writer));
            }
            for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
                EXPECT_EQ(entry.path().filename().string().find(".copy"), std::string::npos)
                    << "a copy left " << entry.path() << " behind";
        },
        [&](const std::string& path, const ShareCase&) {
            // Once the holder is gone the copy goes through.
            EXPECT_TRUE(Copy(source.c_str(), path.c_str(), true));
            EXPECT_EQ(FileTest::ReadText(path), "copied");
        });
    EXPECT_TRUE(Close(sourceHolder));
}

} // namespace

namespace {

TEST(FileShare, ThreadsShareOneStreamAndTheShareTable) {
    TempFolder folder;
    std::string path = folder / "f";
    std::string data(64 * 4096, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i / 4096 + i);
    FileTest::WriteText(path, data);
    StreamRecord* shared = nullptr;
    ASSERT_TRUE(Open(path.c_str(), kSharedAll, &shared));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> buffer(4096);
            for (int round = 0; round < 50; ++round) {
                int block = (t * 7 + round) % 64;
                if (!ReadBlockFromOffset(shared, buffer.data(), block * 4096, 4096) ||
                    std::memcmp(buffer.data(), data.data() + block * 4096, 4096) != 0)
                    ++failures;
                // Opens and closes of the same file from every thread at once.
                StreamRecord* own = nullptr;
                if (!Open(path.c_str(), kSharedReader, &own) || !Close(own))
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(Close(shared));
    // Every open was given back: nothing is left that refuses a lock file.
    StreamRecord* lock = nullptr;
    EXPECT_TRUE(Open(path.c_str(), kLockFile, &lock));
    EXPECT_TRUE(Close(lock));
}

} // namespace
