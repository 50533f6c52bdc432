// Download throughput of the HTTP client on loopback, beside libcurl's easy
// interface fetching the same from the same server in the same run:
// one 256 MiB body, and 1000 small requests one after another (synchronous,
// and asynchronous with the caller waiting for each).

#include "system/url/URL.h"

#include "support/LoopbackHttpServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

using Vestrane::Test::LoopbackAnswer;
using Vestrane::Test::LoopbackHttpServer;

const uint64_t k_LargeBody = 256ull << 20;
const int k_SmallRequests = 1000;

LoopbackHttpServer* g_server;  // made and destroyed by main

LoopbackHttpServer& Server()
{
    return *g_server;
}

void SetUpServer()
{
    g_server = new LoopbackHttpServer;
    LoopbackAnswer large;
    large.generatedSize = k_LargeBody;
    g_server->SetAnswer("/large", large);
    LoopbackAnswer small;
    small.pieces = {std::string(512, 's')};
    g_server->SetAnswer("/small", small);
}

// Counts the bytes of one download and waits for its completion. Synchronous
// (the status check's and the version query's way) or not (the streamed
// storage's way: the caller waits on its own event after Download returns).
class Counter : public Vestrane::URL::DownloadCallback {
public:
    explicit Counter(bool synchronous) : m_synchronous(synchronous) {}

    uint64_t bytes = 0;
    Vestrane::URL::DownloadResult result = Vestrane::URL::failed;

    bool UseDirectConnection() override { return true; }
    bool IsSynchronous() override { return m_synchronous; }
    void WaitForCompletion() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return m_finished; });
        m_finished = false;
    }
    bool OnData(const void*, uint32_t count) override
    {
        bytes += count;
        return true;
    }
    void OnComplete(Vestrane::URL::DownloadResult r) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        result = r;
        m_finished = true;
        m_done.notify_all();
    }

private:
    bool m_synchronous;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
};

size_t CountBytes(char*, size_t size, size_t count, void* user)
{
    *static_cast<uint64_t*>(user) += size * count;
    return size * count;
}

bool ClientFetch(const std::string& url, uint64_t& bytes, bool synchronous = true)
{
    Counter counter(synchronous);
    if (!Vestrane::URL::Download(url.c_str(), &counter))
        return false;
    if (!synchronous)
        counter.WaitForCompletion();
    bytes += counter.bytes;
    return counter.result == Vestrane::URL::complete;
}

bool EasyFetch(CURL* easy, const std::string& url, uint64_t& bytes)
{
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CountBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
    long status = 0;
    CURLcode code = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return code == CURLE_OK && status == 200;
}

void BM_LargeBody_Client(benchmark::State& state)
{
    std::string url = Server().Url("/large");
    uint64_t bytes = 0;
    for (auto _ : state)
        if (!ClientFetch(url, bytes))
            state.SkipWithError("download failed");
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_LargeBody_CurlEasy(benchmark::State& state)
{
    std::string url = Server().Url("/large");
    CURL* easy = curl_easy_init();
    uint64_t bytes = 0;
    for (auto _ : state)
        if (!EasyFetch(easy, url, bytes))
            state.SkipWithError("download failed");
    curl_easy_cleanup(easy);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_SmallRequests_Client(benchmark::State& state)
{
    std::string url = Server().Url("/small");
    uint64_t bytes = 0;
    for (auto _ : state)
        for (int i = 0; i < k_SmallRequests; ++i)
            if (!ClientFetch(url, bytes)) {
                state.SkipWithError("download failed");
                break;
            }
    state.SetItemsProcessed(state.iterations() * k_SmallRequests);
}

void BM_SmallRequests_ClientAsynchronous(benchmark::State& state)
{
    std::string url = Server().Url("/small");
    uint64_t bytes = 0;
    for (auto _ : state)
        for (int i = 0; i < k_SmallRequests; ++i)
            if (!ClientFetch(url, bytes, false)) {
                state.SkipWithError("download failed");
                break;
            }
    state.SetItemsProcessed(state.iterations() * k_SmallRequests);
}

void BM_SmallRequests_CurlEasy(benchmark::State& state)
{
    std::string url = Server().Url("/small");
    CURL* easy = curl_easy_init();  // one handle: its connection is reused, as the client's are
    uint64_t bytes = 0;
    for (auto _ : state)
        for (int i = 0; i < k_SmallRequests; ++i)
            if (!EasyFetch(easy, url, bytes)) {
                state.SkipWithError("download failed");
                break;
            }
    curl_easy_cleanup(easy);
    state.SetItemsProcessed(state.iterations() * k_SmallRequests);
}

// The two clients taking turns within each iteration, so that both see the
// same load on the machine; "ratio" is the client's throughput over libcurl
// easy's.
void Alternate(benchmark::State& state, const std::string& url, int requestsPerTurn, bool inBytes,
               bool synchronous = true)
{
    using Clock = std::chrono::steady_clock;
    CURL* easy = curl_easy_init();
    Clock::duration clientTime{}, easyTime{};
    uint64_t clientBytes = 0, easyBytes = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        for (int i = 0; i < requestsPerTurn; ++i)
            if (!ClientFetch(url, clientBytes, synchronous))
                state.SkipWithError("download failed");
        Clock::time_point t1 = Clock::now();
        for (int i = 0; i < requestsPerTurn; ++i)
            if (!EasyFetch(easy, url, easyBytes))
                state.SkipWithError("download failed");
        Clock::time_point t2 = Clock::now();
        clientTime += t1 - t0;
        easyTime += t2 - t1;
    }
    curl_easy_cleanup(easy);
    double clientSeconds = std::chrono::duration<double>(clientTime).count();
    double easySeconds = std::chrono::duration<double>(easyTime).count();
    if (clientSeconds > 0 && easySeconds > 0) {
        double requests = static_cast<double>(state.iterations()) * requestsPerTurn;
        if (inBytes) {
            state.counters["client_MiB/s"] = clientBytes / clientSeconds / (1 << 20);
            state.counters["easy_MiB/s"] = easyBytes / easySeconds / (1 << 20);
        } else {
            state.counters["client_req/s"] = requests / clientSeconds;
            state.counters["easy_req/s"] = requests / easySeconds;
        }
        state.counters["ratio"] = easySeconds / clientSeconds;  // the same work on both sides
    }
}

void BM_LargeBody_Alternating(benchmark::State& state)
{
    Alternate(state, Server().Url("/large"), 1, true);
}

void BM_SmallRequests_Alternating(benchmark::State& state)
{
    Alternate(state, Server().Url("/small"), 100, false);
}

void BM_SmallRequests_AsynchronousAlternating(benchmark::State& state)
{
    Alternate(state, Server().Url("/small"), 100, false, false);
}

BENCHMARK(BM_LargeBody_Client)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeBody_CurlEasy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_Client)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_ClientAsynchronous)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_CurlEasy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeBody_Alternating)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_Alternating)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_AsynchronousAlternating)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SetUpServer();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_server;
    return 0;
}
