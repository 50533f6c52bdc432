// Download throughput of the HTTP client on loopback, beside libcurl's easy
// interface fetching the same from the same server in the same run:
// one 256 MiB body, 1000 small requests one after another (synchronous,
// and asynchronous with the caller waiting for each), and small requests
// with 16 in flight.

#include "system/url/URL.h"

#include "support/LoopbackHttpServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Many requests in flight at once: the caller keeps `inFlight` asynchronous
// downloads running (each completion, on a pool worker, makes room for the
// next) until `count` have completed.
class InFlightCounter : public Vestrane::URL::DownloadCallback {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
        int good = 0;
        int done = 0;
    };
    explicit InFlightCounter(Shared* shared) : m_shared(shared) {}
    bool UseDirectConnection() override { return true; }
    bool OnData(const void*, uint32_t count) override
    {
        m_bytes += count;
        return true;
    }
    void OnComplete(Vestrane::URL::DownloadResult r) override
    {
        Shared* shared = m_shared;
        bool good = r == Vestrane::URL::complete && m_bytes == 512;
        delete this;
        std::lock_guard<std::mutex> lock(shared->mutex);
        --shared->running;
        ++shared->done;
        shared->good += good ? 1 : 0;
        shared->changed.notify_all();
    }

private:
    Shared* m_shared;
    uint32_t m_bytes = 0;
};

bool ClientFetchInFlight(const std::string& url, int count, int inFlight)
{
    InFlightCounter::Shared shared;
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (int started = 0; started < count; ++started) {
        shared.changed.wait(lock, [&] { return shared.running < inFlight; });
        ++shared.running;
        lock.unlock();
        InFlightCounter* counter = new InFlightCounter(&shared);
        bool ok = Vestrane::URL::Download(url.c_str(), counter);
        lock.lock();
        if (!ok) {
            // Refused: nothing was called on it. Those still running report
            // to `shared`, which must outlive them.
            delete counter;
            --shared.running;
            shared.changed.wait(lock, [&] { return shared.running == 0; });
            return false;
        }
    }
    shared.changed.wait(lock, [&] { return shared.done == count; });
    return shared.good == count;
}

// libcurl's multi interface doing the same: `inFlight` easy handles, each
// reused for its next request as soon as its last one is done.
bool MultiFetchInFlight(CURLM* multi, std::vector<CURL*>& easies, const std::string& url, int count)
{
    uint64_t bytes = 0;
    int started = 0, done = 0, good = 0;
    auto start = [&](CURL* easy) {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CountBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
        curl_multi_add_handle(multi, easy);
        ++started;
    };
    for (CURL* easy : easies)
        if (started < count)
            start(easy);
    while (done < count) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            good += message->data.result == CURLE_OK && status == 200 ? 1 : 0;
            ++done;
            curl_multi_remove_handle(multi, easy);
            if (started < count)
                start(easy);
        }
        if (done < count)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    return good == count && bytes == static_cast<uint64_t>(count) * 512;
}

void BM_SmallRequests_SixteenInFlight_Client(benchmark::State& state)
{
    std::string url = Server().Url("/small");
    for (auto _ : state)
        if (!ClientFetchInFlight(url, k_SmallRequests, 16))
            state.SkipWithError("download failed");
    state.SetItemsProcessed(state.iterations() * k_SmallRequests);
}

void BM_SmallRequests_SixteenInFlight_CurlMulti(benchmark::State& state)
{
    std::string url = Server().Url("/small");
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> easies;
    for (int i = 0; i < 16; ++i)
        easies.push_back(curl_easy_init());
    for (auto _ : state)
        if (!MultiFetchInFlight(multi, easies, url, k_SmallRequests))
            state.SkipWithError("download failed");
    for (CURL* e : easies)
        curl_easy_cleanup(e);
    curl_multi_cleanup(multi);
    state.SetItemsProcessed(state.iterations() * k_SmallRequests);
}

// libcurl easy with `threads` requests in flight: as many threads, each with
// its own handle, kept between turns.
class EasyThreads {
public:
    EasyThreads(int threads, std::string url) : m_url(std::move(url))
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { Work(); });
    }
    ~EasyThreads()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    // Runs `count` requests over the threads; true when all were good.
    bool Fetch(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_count = m_left = count;
        m_good = 0;
        m_done = 0;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_done == count; });
        return m_good == count;
    }

private:
    void Work()
    {
        CURL* easy = curl_easy_init();
        uint64_t bytes = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_quit || m_left > 0; });
            if (m_quit)
                break;
            --m_left;
            lock.unlock();
            bool good = EasyFetch(easy, m_url, bytes);
            lock.lock();
            m_good += good ? 1 : 0;
            if (++m_done == m_count)
                m_changed.notify_all();
        }
        curl_easy_cleanup(easy);
    }
    std::string m_url;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0, m_left = 0, m_good = 0, m_done = 0;
    bool m_quit = false;
};

// 16 requests in flight, the client against libcurl easy on 16 threads
// ("ratio"), against libcurl's multi interface with 16 handles on one thread
// ("ratio_multi") and against libcurl easy one request after another
// ("ratio_easy_sequential"), taking turns within each iteration.
void BM_SmallRequests_SixteenInFlightAlternating(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int k_Turn = 200, k_InFlight = 16;
    std::string url = Server().Url("/small");
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> easies;
    for (int i = 0; i < k_InFlight; ++i)
        easies.push_back(curl_easy_init());
    CURL* easy = curl_easy_init();
    EasyThreads threads(k_InFlight, url);
    Clock::duration clientTime{}, multiTime{}, easyTime{}, threadsTime{};
    uint64_t easyBytes = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        if (!ClientFetchInFlight(url, k_Turn, k_InFlight))
            state.SkipWithError("download failed");
        Clock::time_point t1 = Clock::now();
        if (!MultiFetchInFlight(multi, easies, url, k_Turn))
            state.SkipWithError("download failed");
        Clock::time_point t2 = Clock::now();
        for (int i = 0; i < k_Turn; ++i)
            if (!EasyFetch(easy, url, easyBytes))
                state.SkipWithError("download failed");
        Clock::time_point t3 = Clock::now();
        if (!threads.Fetch(k_Turn))
            state.SkipWithError("download failed");
        Clock::time_point t4 = Clock::now();
        clientTime += t1 - t0;
        multiTime += t2 - t1;
        easyTime += t3 - t2;
        threadsTime += t4 - t3;
    }
    for (CURL* e : easies)
        curl_easy_cleanup(e);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    double clientSeconds = std::chrono::duration<double>(clientTime).count();
    double multiSeconds = std::chrono::duration<double>(multiTime).count();
    double easySeconds = std::chrono::duration<double>(easyTime).count();
    double threadsSeconds = std::chrono::duration<double>(threadsTime).count();
    if (clientSeconds > 0 && multiSeconds > 0 && easySeconds > 0 && threadsSeconds > 0) {
        double requests = static_cast<double>(state.iterations()) * k_Turn;
        state.counters["client_req/s"] = requests / clientSeconds;
        state.counters["easy16_req/s"] = requests / threadsSeconds;
        state.counters["multi_req/s"] = requests / multiSeconds;
        state.counters["easy_req/s"] = requests / easySeconds;
        state.counters["ratio"] = threadsSeconds / clientSeconds;
        state.counters["ratio_multi"] = multiSeconds / clientSeconds;
        state.counters["ratio_easy_sequential"] = easySeconds / clientSeconds;
    }
}

BENCHMARK(BM_LargeBody_Client)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeBody_CurlEasy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_Client)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_ClientAsynchronous)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_CurlEasy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_SixteenInFlight_Client)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_SixteenInFlight_CurlMulti)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeBody_Alternating)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_Alternating)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_AsynchronousAlternating)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRequests_SixteenInFlightAlternating)->Unit(benchmark::kMillisecond)->UseRealTime();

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
