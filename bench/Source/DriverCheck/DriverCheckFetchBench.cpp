// The rules fetch as the check makes it, on a loopback server: a 304 that
// revalidates the cache (the time the interface's thread is held before
// Play) and a 200 that replaces it, against libcurl easy GETs of the same
// file from the same server, in the same run.

#include "DriverCheck.h"

#include "Game.h"

#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <QSettings>

#include <cstdio>
#include <string>

namespace {

const char k_Date[] = "Tue, 01 Mar 2011 10:00:00 GMT";

std::string g_folder;
std::string g_url;

bool executableDirectory(char* buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s/", g_folder.c_str());
    return true;
}
QString rulesUrl(Corvana::Game*) { return QString::fromStdString(g_url); }

std::string RulesFile() {
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "WIN32:VIDEO:DRIVER:10DE:6.14.11." + std::to_string(i) + "-|DRIVER_OUT_OF_DATE|http://support.vestrane.com/d\r\n";
    return text;
}

struct Setup {
    Vestrane::Test::TemporaryFolder program{"fetchbench"};
    Vestrane::Test::LoopbackHttpServer server;
    DriverCheck::CheckSources sources = DriverCheck::DefaultCheckSources();
    Corvana::Game game{"ashgrave"};
    std::string body = RulesFile();

    explicit Setup(const char* path, bool revalidated) {
        g_folder = program.path();
        g_url = server.Url(path);
        sources.executableDirectory = &executableDirectory;
        sources.rulesUrl = &rulesUrl;
        DriverCheck::SetCheckSources(&sources);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(program / "settings"));
        Vestrane::Test::LoopbackAnswer answer;
        answer.pieces = {body};
        answer.lastModified = revalidated ? k_Date : "";
        server.SetAnswer(path, answer);
    }
    ~Setup() { DriverCheck::SetCheckSources(nullptr); }
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

long CurlGet(const std::string& url, const char* ifModifiedSince, std::string* reply) {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    if (ifModifiedSince != nullptr)
        headers = curl_slist_append(headers, (std::string("If-Modified-Since: ") + ifModifiedSince).c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, reply);
    curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return status;
}

void BM_CheckFetchNotModified(benchmark::State& state) {
    Setup setup("/rules.txt", true);
    if (DriverCheck::UpdateDriverInfoFile(&setup.game).size() != setup.body.size()) {
        state.SkipWithError("the first download failed");
        return;
    }
    for (auto _ : state) {
        const Vestrane::CoreString rules = DriverCheck::UpdateDriverInfoFile(&setup.game);
        if (rules.size() != setup.body.size()) {
            state.SkipWithError("the revalidation failed");
            break;
        }
    }
}
BENCHMARK(BM_CheckFetchNotModified)->UseRealTime();

void BM_CurlNotModified(benchmark::State& state) {
    Setup setup("/rules.txt", true);
    for (auto _ : state) {
        std::string reply;
        if (CurlGet(g_url, k_Date, &reply) != 304) {
            state.SkipWithError("no 304");
            break;
        }
    }
}
BENCHMARK(BM_CurlNotModified)->UseRealTime();

void BM_CheckFetchComplete(benchmark::State& state) {
    Setup setup("/rules.txt", false);
    for (auto _ : state) {
        if (DriverCheck::UpdateDriverInfoFile(&setup.game).size() != setup.body.size()) {
            state.SkipWithError("the download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(setup.body.size()));
}
BENCHMARK(BM_CheckFetchComplete)->UseRealTime();

// The core HTTP client alone, the body collected and nothing written, to
// tell the client's share of the check's time from the cache's.
class Collector : public Vestrane::URL::DownloadCallback {
public:
    int GetTimeout() override { return 3000; }
    bool OnData(const void* bytes, uint32_t count) override {
        body.append(static_cast<const char*>(bytes), count);
        return true;
    }
    void OnComplete(Vestrane::URL::DownloadResult r) override {
        result = r;
        done.Set();
    }
    std::string body;
    Vestrane::URL::DownloadResult result = Vestrane::URL::failed;
    Vestrane::Lock::Event done;
};

void BM_CoreClientComplete(benchmark::State& state) {
    Setup setup("/rules.txt", false);
    for (auto _ : state) {
        Collector collector;
        if (!Vestrane::URL::Download(g_url.c_str(), &collector)) {
            state.SkipWithError("not started");
            break;
        }
        collector.done.Wait();
        if (collector.result != Vestrane::URL::complete || collector.body.size() != setup.body.size()) {
            state.SkipWithError("the download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(setup.body.size()));
}
BENCHMARK(BM_CoreClientComplete)->UseRealTime();

void BM_CurlComplete(benchmark::State& state) {
    Setup setup("/rules.txt", false);
    for (auto _ : state) {
        std::string reply;
        if (CurlGet(g_url, nullptr, &reply) != 200 || reply.size() != setup.body.size()) {
            state.SkipWithError("the download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(setup.body.size()));
}
BENCHMARK(BM_CurlComplete)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
