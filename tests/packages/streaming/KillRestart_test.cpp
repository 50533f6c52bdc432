// A streaming process killed at random points and started again: the bits on
// disk only ever vouch for the right bytes, a leftover lock file does not stop
// the next run, no chunk whose bit reached the disk is fetched again, and the
// archive ends up whole.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "packages/streaming/StreamingTestSupport.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"

extern char** environ;

namespace VT = Vestrane::Test;

namespace {

const int64_t kSize = 160 * 16384 + 3000;  // 161 chunks, 21 pieces
const int64_t kChunks = 161;

// Starts the reader; with `waitUntilStreaming` returns once it has the archive open.
pid_t StartReader(const std::string& folder, const std::string& location, uint32_t seed, bool waitUntilStreaming,
                  const char* intervalMs) {
    std::string program = std::string(VESTRANE_TEST_PROGRAMS) + "/stream_reader";
    std::string sizeText = std::to_string(kSize);
    std::string seedText = std::to_string(seed);
    std::string interval = intervalMs;
    char* argv[] = {&program[0], const_cast<char*>(folder.c_str()), const_cast<char*>(location.c_str()),
                    &sizeText[0], &seedText[0], &interval[0], nullptr};
    int output[2];
    if (pipe(output) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (waitUntilStreaming)
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (pid > 0 && waitUntilStreaming) {
        char line[16] = {};
        if (read(output[0], line, sizeof line - 1) <= 0)
            pid = -pid;
    }
    close(output[0]);
    return pid;
}

// The chunks whose bit is set in the part file on disk; empty when it has no valid trailer.
std::set<int64_t> BitsOnDisk(const std::string& bytes) {
    std::set<int64_t> bits;
    const size_t bitfield = static_cast<size_t>((kChunks + 7) / 8);
    if (bytes.size() != static_cast<size_t>(kSize) + bitfield + 24 || bytes.compare(kSize + bitfield, 4, "ptv3") != 0)
        return bits;
    for (int64_t chunk = 0; chunk < kChunks; ++chunk) {
        if (static_cast<uint8_t>(bytes[static_cast<size_t>(kSize) + static_cast<size_t>(chunk >> 3)]) & (1u << (chunk & 7)))
            bits.insert(chunk);
    }
    return bits;
}

// The archive chunks a request asked for (blocks are chunks here).
std::set<int64_t> ChunksAsked(const VT::LoopbackRequest& request) {
    std::set<int64_t> chunks;
    VT::ByteRange range;
    if (!VT::RequestRange(request, &range))
        return chunks;
    const int piece = std::atoi(request.path.c_str() + request.path.rfind('.') + 1);
    for (int64_t block = range.first / (16384 + 32); block <= range.last / (16384 + 32); ++block)
        chunks.insert(int64_t(piece) * 8 + block);
    return chunks;
}

// The bits' write interval: at 0 every stored chunk's bit is written (after its
// data is synced); at the shipped 28 s, bits reach the disk only at the
// writer's 32 MiB sync or the close, so a killed run leaves none and what it
// fetched is fetched again; the bytes are right either way.
class KillRestart : public ::testing::TestWithParam<const char*> {};

TEST_P(KillRestart, BitsOnDiskAlwaysVouchForTheirBytes) {
    const bool bitsAtOnce = std::string(GetParam()) == "0";
    VT::TemporaryFolder folder("killrestart");
    VT::ContentServer content(VT::ArchiveBytes(static_cast<size_t>(kSize), 77), Vestrane::Streaming::PieceLayout{16384, 131072});
    content.SetFault([](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) { a->delayBeforeHeadersMs = 8; });
    const std::string path = folder / "Data/a.kpt";
    std::mt19937 random(20261219);
    std::set<int64_t> present;
    std::set<int64_t> everAsked;
    int64_t askedAgain = 0;
    int killsWithProgress = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const size_t before = content.server.RequestCount();
        // Killed a random moment after it opened the archive (so a slow start
        // under sanitizers does not use up the kill point).
        pid_t pid = StartReader(folder.path(), content.Location(), static_cast<uint32_t>(run), true, GetParam());
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

        // Nothing this run asked for was already vouched for on disk.
        const std::vector<VT::LoopbackRequest> requests = content.server.Requests();
        for (size_t i = before; i < requests.size(); ++i) {
            for (int64_t chunk : ChunksAsked(requests[i])) {
                EXPECT_EQ(present.count(chunk), 0u) << "chunk " << chunk << " fetched again";
                askedAgain += everAsked.count(chunk) != 0 ? 1 : 0;
                everAsked.insert(chunk);
            }
        }
        const std::string bytes = VT::ReadFile(path);
        const std::set<int64_t> bits = BitsOnDisk(bytes);
        for (int64_t chunk : bits) {
            const size_t at = static_cast<size_t>(chunk * 16384);
            const size_t length = static_cast<size_t>(std::min<int64_t>(16384, kSize - chunk * 16384));
            EXPECT_EQ(bytes.compare(at, length, content.archive, at, length), 0) << "chunk " << chunk;
        }
        for (int64_t chunk : present)
            EXPECT_EQ(bits.count(chunk), 1u) << "a bit on disk was lost: chunk " << chunk;
        if (bits.size() > present.size())
            ++killsWithProgress;
        present = bits;
    }
    if (bitsAtOnce) {
        EXPECT_GT(killsWithProgress, 0) << "some runs stored chunks before they were killed";
    }
    // What the kills cost: chunks fetched by a run that an earlier run had fetched.
    RecordProperty("chunks_fetched_again", static_cast<int>(askedAgain));
    RecordProperty("chunks_vouched_for_after_the_kills", static_cast<int>(present.size()));
    std::printf("bit interval %s ms: %lld chunk fetches repeated an earlier run's over 20 kills, %zu of %lld chunks "
                "vouched for on disk\n",
                GetParam(), static_cast<long long>(askedAgain), present.size(), static_cast<long long>(kChunks));

    const size_t before = content.server.RequestCount();
    pid_t pid = StartReader(folder.path(), content.Location(), 99, false, GetParam());
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<VT::LoopbackRequest> requests = content.server.Requests();
    for (size_t i = before; i < requests.size(); ++i) {
        for (int64_t chunk : ChunksAsked(requests[i]))
            EXPECT_EQ(present.count(chunk), 0u) << "chunk " << chunk << " fetched again";
    }
    const std::string bytes = VT::ReadFile(path);
    EXPECT_EQ(BitsOnDisk(bytes).size(), static_cast<size_t>(kChunks));
    EXPECT_EQ(bytes.substr(0, static_cast<size_t>(kSize)), content.archive);
    EXPECT_FALSE(VT::ReadFile(path + ".lock").size() > 0);
}

INSTANTIATE_TEST_SUITE_P(BitIntervals, KillRestart, ::testing::Values("0", "28000"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "0" ? std::string("EveryChunk")
                                                                   : std::string("Shipped28Seconds");
                         });

} // namespace
