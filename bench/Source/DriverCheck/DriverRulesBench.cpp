// The scan of a 10 000-line rules file for one adapter, against a plain
// string_view split of the same text into lines, parts and words (the least
// any reader of the file does), in the same run.

#include "DriverRules.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace {

const int k_Lines = 10000;

// A rules file of the shapes real ones have: several vendors, every field,
// versions with each operator, a few lines that are no rule, CRLF endings.
std::string RulesText() {
    static const char* const vendors[] = {"10DE", "1002", "8086", "*", "5333"};
    std::string text;
    for (int i = 0; i < k_Lines; ++i) {
        const char* vendor = vendors[i % 5];
        const int minor = 100 + i % 900;
        switch (i % 8) {
        case 0: text += "WIN32:VIDEO:DRIVER:" + std::string(vendor) + ":6.14.11." + std::to_string(minor) + "-|DRIVER_OUT_OF_DATE|http://support.vestrane.com/drivers/" + std::to_string(i); break;
        case 1: text += "WIN32:VIDEO:DRIVER:" + std::string(vendor) + ":7.15." + std::to_string(minor) + "_7.15.9999|DRIVER_INCOMPATIBLE|http://support.vestrane.com/incompatible"; break;
        case 2: text += "WIN32:VIDEO:RAM:" + std::string(vendor) + ":" + std::to_string(32 + i % 96) + "-|POOR_PERFORMANCE|http://support.vestrane.com/ram"; break;
        case 3: text += "WIN32:VIDEO:DEVICE:" + std::string(vendor) + ":" + std::to_string(100 + i % 700) + "|HARDWARE_UNSUPPORTED|http://support.vestrane.com/card"; break;
        case 4: text += "WIN32:VIDEO:SHADER_MODEL:" + std::string(vendor) + ":1.1-|HARDWARE_UNSUPPORTED|http://support.vestrane.com/shader"; break;
        case 5: text += "OSX:VIDEO:DRIVER:" + std::string(vendor) + ":*|GOOD|http://support.vestrane.com/mac"; break;
        case 6: text += "WIN32:VIDEO:DRIVER:" + std::string(vendor) + ":8.17.12." + std::to_string(minor) + "+|GOOD|http://support.vestrane.com/good"; break;
        default: text += "# maintained by the support team, entry " + std::to_string(i); break;
        }
        text += "\r\n";
    }
    return text;
}

DeviceCheckResult Adapter() {
    DeviceCheckResult d;
    d.kind = 1;
    d.compatibility = 1;
    d.vendor = std::string("10DE");
    d.device = std::string("6E0");
    d.renderer = std::string("0");
    d.driverVersion = Quad(8, 17, 12, 5896);
    d.videoMemory = 512;
    d.shaderModel = Quad(3, 0, 0, 0);
    return d;
}

void BM_ScanRules(benchmark::State& state) {
    const std::string text = RulesText();
    const DeviceCheckResult adapter = Adapter();
    for (auto _ : state) {
        DeviceCheckResult d = adapter;
        benchmark::DoNotOptimize(DriverCheck::ScanRules(text, d, DriverCheck::k_OsWindows));
        benchmark::DoNotOptimize(d.compatibility);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["lines"] = k_Lines;
}
BENCHMARK(BM_ScanRules);

// The peer: the same text cut into lines, each line into its '|' parts and
// the first part into its ':' words, every piece looked at.
void BM_StringViewSplit(benchmark::State& state) {
    const std::string text = RulesText();
    for (auto _ : state) {
        size_t pieces = 0;
        size_t bytes = 0;
        std::string_view rest(text);
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            std::string_view condition = line.substr(0, line.find('|'));
            for (std::string_view part = line; !part.empty();) {
                const size_t bar = part.find('|');
                bytes += part.substr(0, bar).size();
                ++pieces;
                part = bar == std::string_view::npos ? std::string_view() : part.substr(bar + 1);
            }
            for (std::string_view word = condition; !word.empty();) {
                const size_t colon = word.find(':');
                bytes += word.substr(0, colon).size();
                ++pieces;
                word = colon == std::string_view::npos ? std::string_view() : word.substr(colon + 1);
            }
        }
        benchmark::DoNotOptimize(pieces);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["lines"] = k_Lines;
}
BENCHMARK(BM_StringViewSplit);

} // namespace

BENCHMARK_MAIN();
