#include "packages/kapta/KaptaModule.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vestrane::Kapta;

TEST(KaptaModule, SixteenThreadsMakeOneState) {
    ShutdownModule();
    const int32_t before = GetStateConstructionCount();
    std::atomic<int> ready{0};
    std::vector<Settings*> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < 16) {
            }
            seen[i] = GetSettings();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(GetStateConstructionCount(), before + 1);
    for (Settings* s : seen)
        EXPECT_EQ(s, seen[0]);
}

TEST(KaptaModule, ShutdownGivesAFreshStateWithTheDefaults) {
    SetRepairDisabled(true);
    SetVerifyMD5OnRead(1);
    SetNoSecondRead(true);
    SetSkipExtraAttributes(true);
    SetMD5FailureCallback([](const char*, const char*) {});
    GetArchiveMap()->emplace("x", nullptr);
    ShutdownModule();
    const Settings* s = GetSettings();
    EXPECT_EQ(s->flags, 0u);
    EXPECT_EQ(s->verifyMD5OnRead, 0u);
    EXPECT_EQ(s->md5FailureCallback, nullptr);
    EXPECT_FALSE(s->skipExtraAttributes);
    EXPECT_FALSE(s->noSecondRead);
    EXPECT_FALSE(s->repairDisabled);
    EXPECT_TRUE(GetArchiveMap()->empty());
    EXPECT_NE(GetArchiveListLock(), GetLooseFileLock());
}

TEST(KaptaModule, BaseDirectoryIsTheProgramsFolder) {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(n, 0);
    std::string folder(path, static_cast<size_t>(n));
    folder.resize(folder.rfind('/') + 1);
    EXPECT_TRUE(GetSettings()->baseDirectoryKnown);
    EXPECT_EQ(std::string(GetSettings()->baseDirectory), folder);
}

std::atomic<bool> s_workerEnded{false};

int WaitForStop(void* argument) {
    WorkerRecord* worker = static_cast<WorkerRecord*>(argument);
    worker->stop.Wait();
    s_workerEnded.store(!worker->running.load());
    return 0;
}

TEST(KaptaModule, ShutdownStopsAndJoinsWorkers) {
    WorkerRecord* worker = NewWorkerRecord();
    ASSERT_TRUE(Vestrane::Thread::Create(&WaitForStop, worker, &worker->thread, "Kapta test worker"));
    AddWorker(worker);
    ShutdownModule();  // returns only once the worker has ended
    EXPECT_TRUE(s_workerEnded.load());
}

} // namespace
