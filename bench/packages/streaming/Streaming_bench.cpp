// Streaming an archive through the streaming layer from a loopback content
// server, against libcurl's easy interface fetching and MD5-checking the same
// pieces from the same server (in memory, and written to a plain file that is
// synced at the end); and reading the complete file again through the layer,
// against pread of the same file.
//
// Release builds stream 256 MiB; other builds (the smoke runs) 8 MiB.
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "packages/streaming/FileStack_Streaming.h"
#include "packages/streaming/Registry.h"
#include "packages/streaming/Storage.h"
#include "packages/streaming/Transport.h"
#include "packages/streaming/StreamingTestSupport.h"
#include "support/TemporaryFolder.h"
#include "system/file/File.h"
#include "system/file/FileStack.h"

using namespace Vestrane;
namespace VT = Vestrane::Test;

namespace {

#ifdef NDEBUG
const int64_t kArchiveSize = int64_t(256) << 20;
#else
const int64_t kArchiveSize = int64_t(8) << 20;
#endif
const Streaming::PieceLayout kLayout{16384, 1048576};
const uint32_t kReadSize = 1 << 20;

// Made on first use, freed when the run ends.
std::unique_ptr<VT::ContentServer> g_Server;

VT::ContentServer& Server() {
    if (!g_Server)
        g_Server.reset(new VT::ContentServer(VT::ArchiveBytes(static_cast<size_t>(kArchiveSize)), kLayout));
    return *g_Server;
}

// One streaming session: storage, writer, registry, layer, the archive open.
class Session {
public:
    explicit Session(const std::string& folder) : m_path(folder + "/Data/a.kpt") {
        Storage::Initialize();
        Storage::StartWriter();
        Streaming::RegisterServer("cdn", {{"location", Server().Location().c_str()}});
        Streaming::ArchiveRegistration r{m_path.c_str(), "/data/", "a.kpt", kArchiveSize, &kLayout, "7",
                                         {CoreString("cdn")}};
        Streaming::RegisterArchive(r, folder.c_str());
        File::PushLayer(Streaming::StreamingLayerDescriptor());
        File::Open(m_path.c_str(), File::Mode::read | File::Mode::shareRead, &m_file);
    }
    ~Session() {
        if (m_file != nullptr)
            File::Close(m_file);
        Streaming::ShutdownStreaming();
        File::PopLayer(Streaming::StreamingLayerDescriptor());
    }
    File::StreamRecord* file() const { return m_file; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    File::StreamRecord* m_file = nullptr;
};

bool ReadAll(File::StreamRecord* file, std::vector<char>& buffer) {
    for (int64_t offset = 0; offset < kArchiveSize; offset += kReadSize) {
        const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(kReadSize, kArchiveSize - offset));
        if (!File::ReadBlockFromOffset(file, buffer.data(), offset, length))
            return false;
    }
    return true;
}

// Also counts the milliseconds spent closing (storing what is left and syncing it).
void BM_StreamThroughLayer(benchmark::State& state) {
    VT::ContentServer& server = Server();
    std::vector<char> buffer(kReadSize);
    double closing = 0;
    for (auto _ : state) {
        // The folder is made and removed (with its part file) outside the timing.
        state.PauseTiming();
        std::unique_ptr<VT::TemporaryFolder> folder(new VT::TemporaryFolder("bench-stream"));
        state.ResumeTiming();
        std::unique_ptr<Session> session(new Session(folder->path()));
        if (session->file() == nullptr || !ReadAll(session->file(), buffer))
            state.SkipWithError("streaming failed");
        const auto start = std::chrono::steady_clock::now();
        session.reset();
        closing += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        folder.reset();
        state.ResumeTiming();
    }
    state.counters["close_ms"] = closing / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * kArchiveSize);
    benchmark::DoNotOptimize(server.server.RequestCount());
}
BENCHMARK(BM_StreamThroughLayer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Sequential reads of one size (the argument) over a 40 MiB archive (1 MiB in
// the smoke runs) from an empty part file, with the writer storing behind
// them. downloaded_per_byte: piece-file bytes asked for over the piece files'
// bytes (1.00: every chunk fetched once).
#ifdef NDEBUG
const int64_t kSmallReadArchive = int64_t(40) << 20;
#else
const int64_t kSmallReadArchive = int64_t(1) << 20;
#endif
std::unique_ptr<VT::ContentServer> g_SmallServer;

void BM_SequentialReads(benchmark::State& state) {
    if (!g_SmallServer)
        g_SmallServer.reset(
            new VT::ContentServer(VT::ArchiveBytes(static_cast<size_t>(kSmallReadArchive), 5), kLayout));
    VT::ContentServer& server = *g_SmallServer;
    int64_t pieceBytes = 0;
    for (const std::string& piece : server.pieces)
        pieceBytes += static_cast<int64_t>(piece.size());
    const int64_t readSize = state.range(0);
    std::vector<char> buffer(static_cast<size_t>(readSize));
    int64_t asked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<VT::TemporaryFolder> made(new VT::TemporaryFolder("bench-small"));
        VT::TemporaryFolder& folder = *made;
        server.server.ClearRequests();
        state.ResumeTiming();
        Storage::Initialize();
        Storage::StartWriter();
        Streaming::RegisterServer("cdn", {{"location", server.Location().c_str()}});
        const std::string path = folder.path() + "/Data/a.kpt";
        Streaming::ArchiveRegistration r{path.c_str(), "/data/", "a.kpt", kSmallReadArchive, &kLayout, "7",
                                         {CoreString("cdn")}};
        Streaming::RegisterArchive(r, folder.path().c_str());
        File::PushLayer(Streaming::StreamingLayerDescriptor());
        File::StreamRecord* file = nullptr;
        File::Open(path.c_str(), File::Mode::read | File::Mode::shareRead, &file);
        for (int64_t offset = 0; file != nullptr && offset < kSmallReadArchive; offset += readSize) {
            const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(readSize, kSmallReadArchive - offset));
            if (!File::ReadBlockFromOffset(file, buffer.data(), offset, length)) {
                state.SkipWithError("read failed");
                break;
            }
        }
        if (file != nullptr)
            File::Close(file);
        Streaming::ShutdownStreaming();
        File::PopLayer(Streaming::StreamingLayerDescriptor());
        state.PauseTiming();
        for (const VT::ContentServer::Asked& range : server.AskedRanges())
            asked += range.range.last - range.range.first + 1;
        made.reset();
        state.ResumeTiming();
    }
    state.counters["downloaded_per_byte"] =
        static_cast<double>(asked) / static_cast<double>(pieceBytes * static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(state.iterations() * kSmallReadArchive);
}
BENCHMARK(BM_SequentialReads)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The transport alone: every piece fetched and checked, nothing stored.
void BM_TransportPieces(benchmark::State& state) {
    VT::ContentServer& server = Server();
    std::vector<char> buffer(static_cast<size_t>(kLayout.pieceSize));
    Streaming::Transport::TransportItem item{&kLayout, CoreString(server.ArchiveUrl().c_str()), 2};
    for (auto _ : state) {
        for (int64_t offset = 0; offset < kArchiveSize; offset += kLayout.pieceSize) {
            const int32_t length = static_cast<int32_t>(std::min<int64_t>(kLayout.pieceSize, kArchiveSize - offset));
            if (!Streaming::Transport::Fetch(item, buffer.data(), kArchiveSize, offset, length))
                state.SkipWithError("fetch failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * kArchiveSize);
}
BENCHMARK(BM_TransportPieces)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

size_t Collect(char* data, size_t size, size_t count, void* context) {
    static_cast<std::string*>(context)->append(data, size * count);
    return size * count;
}

// One piece through the keep-alive easy handle `curl` (its write function
// collecting into `body`), each block's MD5 checked against its checksum;
// the checked blocks' bytes are appended to `bytes` where given. A failure
// is the benchmark's error.
bool FetchCheckedPiece(benchmark::State& state, CURL* curl, const VT::ContentServer& server, size_t k,
                       std::string& body, std::string* bytes) {
    const std::string url = server.ArchiveUrl() + "." + std::to_string(k);
    const std::string range = "0-" + std::to_string(server.pieces[k].size() - 1);
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    if (curl_easy_perform(curl) != CURLE_OK) {
        state.SkipWithError("curl failed");
        return false;
    }
    for (size_t at = 0; at < body.size(); at += 16384 + 32) {
        const size_t block = std::min<size_t>(16384, body.size() - at - 32);
        uint8_t digest[16];
        Util::MD5::Compute(digest, body.data() + at, block);
        char hex[33];
        Util::MD5::ToHex(digest, hex, sizeof hex);
        if (strncasecmp(hex, body.data() + at + block, 32) != 0) {
            state.SkipWithError("checksum");
            return false;
        }
        if (bytes)
            bytes->append(body, at, block);
    }
    return true;
}

// The peer: every piece once through one keep-alive easy handle, each block's
// MD5 checked against its checksum.
void BM_CurlFetchAndCheck(benchmark::State& state) {
    VT::ContentServer& server = Server();
    CURL* curl = curl_easy_init();
    std::string body;
    body.reserve(static_cast<size_t>(kLayout.pieceSize) + 32 * 64);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        for (size_t k = 0; k < server.pieces.size(); ++k) {
            if (!FetchCheckedPiece(state, curl, server, k, body, nullptr))
                break;
        }
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(state.iterations() * kArchiveSize);
}
BENCHMARK(BM_CurlFetchAndCheck)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The durable peer: the same fetches and checks, each piece's archive bytes
// written to a plain file at their place, and the file synced at the end, as
// the streaming layer keeps its part file durable. The folder is made and
// removed outside the timing.
void BM_CurlToFileAndSync(benchmark::State& state) {
    VT::ContentServer& server = Server();
    CURL* curl = curl_easy_init();
    std::string body;
    body.reserve(static_cast<size_t>(kLayout.pieceSize) + 32 * 64);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(kLayout.pieceSize));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<VT::TemporaryFolder> folder(new VT::TemporaryFolder("bench-curl"));
        const std::string path = folder->path() + "/a.kpt";
        state.ResumeTiming();
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        for (size_t k = 0; k < server.pieces.size(); ++k) {
            bytes.clear();
            if (!FetchCheckedPiece(state, curl, server, k, body, &bytes))
                break;
            const off_t offset = static_cast<off_t>(k) * kLayout.pieceSize;
            if (pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
                state.SkipWithError("write failed");
        }
        if (fsync(fd) != 0)
            state.SkipWithError("sync failed");
        close(fd);
        state.PauseTiming();
        folder.reset();
        state.ResumeTiming();
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(state.iterations() * kArchiveSize);
}
BENCHMARK(BM_CurlToFileAndSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A complete streamed file read again, 1 MiB at a time.
struct CompleteFile {
    VT::TemporaryFolder folder{"bench-complete"};
    std::string path;
    CompleteFile() {
        Session session(folder.path());
        std::vector<char> buffer(kReadSize);
        ReadAll(session.file(), buffer);
        path = session.path();
    }
};
std::unique_ptr<CompleteFile> g_Complete;

CompleteFile& Complete() {
    if (!g_Complete)
        g_Complete.reset(new CompleteFile());
    return *g_Complete;
}

void BM_ReadCompleteThroughLayer(benchmark::State& state) {
    CompleteFile& complete = Complete();
    VT::TemporaryFolder folder("bench-reread");
    std::vector<char> buffer(kReadSize);
    Storage::Initialize();
    Streaming::ArchiveRegistration r{complete.path.c_str(), "/data/", "a.kpt", kArchiveSize, &kLayout, "7", {}};
    Streaming::RegisterArchive(r, complete.folder.path().c_str());
    File::PushLayer(Streaming::StreamingLayerDescriptor());
    File::StreamRecord* file = nullptr;
    File::Open(complete.path.c_str(), File::Mode::read | File::Mode::shareRead, &file);
    for (auto _ : state) {
        if (file == nullptr || !ReadAll(file, buffer))
            state.SkipWithError("read failed");
    }
    if (file != nullptr)
        File::Close(file);
    Streaming::ShutdownStreaming();
    File::PopLayer(Streaming::StreamingLayerDescriptor());
    state.SetBytesProcessed(state.iterations() * kArchiveSize);
}
BENCHMARK(BM_ReadCompleteThroughLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreadComplete(benchmark::State& state) {
    CompleteFile& complete = Complete();
    std::vector<char> buffer(kReadSize);
    const int fd = open(complete.path.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        for (int64_t offset = 0; offset < kArchiveSize; offset += kReadSize) {
            const size_t length = static_cast<size_t>(std::min<int64_t>(kReadSize, kArchiveSize - offset));
            if (pread(fd, buffer.data(), length, offset) != static_cast<ssize_t>(length))
                state.SkipWithError("pread failed");
        }
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * kArchiveSize);
}
BENCHMARK(BM_PreadComplete)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_Complete.reset();
    g_Server.reset();
    g_SmallServer.reset();
    return 0;
}
