// AgentStatus round trips through Corvana::AgentClient::execute against bare
// libcurl easy GETs of the same path, on the same stand-in agent, in the same
// run. Both make one fresh easy handle per request, as the client does.
//
// Counters: items_per_second (round trips per second) and median_us (the
// median latency of one round trip).

#include "AgentClient.h"
#include "AgentTransport.h"
#include "CommandResult.h"

#include "../../tests/engine/StandInAgent.h"
#include "../../tests/engine/CommonDataFolder.h"

#include "system/log/Log.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Setup {
    Setup() : folder("agent-bench") {
        Vestrane::Log::SetClassOption(Corvana::Transport::k_LogClass, Vestrane::Log::k_OptionDisabled, true);
        agent.reset(new Vestrane::Test::StandInAgent(folder.path(), "token T1\n"));
        agent->Start();
        Corvana::AgentClientSettings settings;
        settings.agentExecutablePath = agent->Executable();
        settings.launcherLogPath = folder / "launcher.log";
        client.reset(new Corvana::AgentClient(settings));
    }
    ~Setup() {
        client.reset();
        agent.reset();
    }
    Vestrane::Test::CommonDataFolder folder;
    std::unique_ptr<Vestrane::Test::StandInAgent> agent;
    std::unique_ptr<Corvana::AgentClient> client;
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

void ReportMedian(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty())
        return;
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_AgentStatusThroughExecute(benchmark::State& state) {
    Setup& setup = Shared();
    Command command;
    command.type = CommandType::AgentStatus;
    command.uid = "agent";
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = Clock::now();
        ResultHandle handle;
        bool placed = setup.client->execute(command, handle);
        benchmark::DoNotOptimize(placed);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!placed || !Corvana::readResult<Corvana::UpdateProgressResult>(handle).done()) {
            state.SkipWithError("AgentStatus gave no finished status");
            break;
        }
    }
    ReportMedian(state, micros);
}
BENCHMARK(BM_AgentStatusThroughExecute)->UseRealTime();

size_t Collect(void* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(static_cast<char*>(data), size * count);
    return size * count;
}

void BM_BareCurlEasyGet(benchmark::State& state) {
    Setup& setup = Shared();
    std::string url = setup.agent->Url("/agent");
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = Clock::now();
        std::string reply;
        CURL* easy = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Authorization: T1");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
        CURLcode result = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (result != CURLE_OK || status != 200) {
            state.SkipWithError("GET /agent failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    ReportMedian(state, micros);
}
BENCHMARK(BM_BareCurlEasyGet)->UseRealTime();

} // namespace
BENCHMARK_MAIN();
