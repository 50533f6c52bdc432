// Reading and writing JSON documents of 1 KiB, 1 MiB, 5 MiB and 10 MiB, ours
// against QJsonDocument, RapidJSON's DOM and nlohmann::json on the same text
// in the same run, and reading 10,000 small agent-like replies (an object of
// ten members each). Throughput is counted in bytes of the source text for
// all, so the write figures compare the time to write the same tree (the
// writers indent differently).

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "json/elements.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// An agent-like document: a top-level object with an array of records, each
// with strings, numbers, booleans, a nested object and small arrays.
std::string MakeDocument(std::size_t targetSize) {
    std::string text = "{\"uid\" : \"ashgrave_enus\", \"state\" : 1004, \"records\" : [";
    for (int i = 0; text.size() + 400 < targetSize || i == 0; ++i) {
        if (i)
            text += ", ";
        std::string n = std::to_string(i);
        text += "{\"name\" : \"file_" + n + ".kpt\", \"path\" : \"Data/Archives/part" + n +
                "\\/base\\tx\", \"size\" : " + std::to_string(1048576 + i * 7919) +
                ", \"progress\" : " + std::to_string(i % 100) + ".25, \"done\" : " +
                (i % 2 ? "true" : "false") + ", \"note\" : null, \"thresholds\" : [10, 45.5, 100]," +
                " \"languages\" : [\"enUS\", \"deDE\", \"frFR\"], \"peer\" : {\"address\" : "
                "\"127.0.0.1\", \"rate\" : -" + n + "e-3}}";
    }
    text += "]}";
    return text;
}

const std::string& Document(int size) {
    static std::map<int, std::string> documents;
    std::string& text = documents[size];
    if (text.empty())
        text = MakeDocument(static_cast<std::size_t>(size));
    return text;
}

void BM_ReadOurs(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        json::Object object;
        json::Reader::Read(object, text);
        benchmark::DoNotOptimize(object);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void BM_ReadQJsonDocument(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<int>(text.size()));
    for (auto _ : state) {
        QJsonParseError error;
        QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        // Reading means getting at the values: touch the tree's top.
        benchmark::DoNotOptimize(document.object().size());
        if (error.error != QJsonParseError::NoError)
            state.SkipWithError("QJsonDocument refused the document");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void BM_ReadRapidJson(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        if (document.HasParseError())
            state.SkipWithError("RapidJSON refused the document");
        benchmark::DoNotOptimize(document.MemberCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void BM_ReadNlohmann(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

// 10,000 replies like the agent's progress answers: ten members each.
const std::vector<std::string>& SmallReplies() {
    static std::vector<std::string> replies;
    if (replies.empty()) {
        for (int i = 0; i < 10000; ++i) {
            const std::string n = std::to_string(i);
            replies.push_back("{\"state\" : 1003, \"progress\" : 0." + n + ", \"uid\" : \"ashgrave_enus\", "
                              "\"playable\" : " + std::string(i % 2 ? "true" : "false") +
                              ", \"download_rate\" : " + std::to_string(100000 + i) +
                              ", \"error\" : 0, \"message\" : \"installing " + n + "\", \"version\" : \"1.2." + n +
                              "\", \"stage\" : 2, \"authorization\" : \"AAA-" + n + "\"}");
        }
    }
    return replies;
}

int64_t SmallRepliesBytes() {
    int64_t bytes = 0;
    for (const std::string& reply : SmallReplies())
        bytes += static_cast<int64_t>(reply.size());
    return bytes;
}

void BM_ReadSmallRepliesOurs(benchmark::State& state) {
    const std::vector<std::string>& replies = SmallReplies();
    for (auto _ : state) {
        for (const std::string& reply : replies) {
            json::Object object;
            json::Reader::Read(object, reply);
            benchmark::DoNotOptimize(object);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SmallRepliesBytes());
}

void BM_ReadSmallRepliesRapidJson(benchmark::State& state) {
    const std::vector<std::string>& replies = SmallReplies();
    for (auto _ : state) {
        for (const std::string& reply : replies) {
            rapidjson::Document document;
            document.Parse(reply.data(), reply.size());
            benchmark::DoNotOptimize(document.MemberCount());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SmallRepliesBytes());
}

void BM_ReadSmallRepliesNlohmann(benchmark::State& state) {
    const std::vector<std::string>& replies = SmallReplies();
    for (auto _ : state) {
        for (const std::string& reply : replies) {
            nlohmann::json document = nlohmann::json::parse(reply);
            benchmark::DoNotOptimize(document.size());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SmallRepliesBytes());
}

void BM_WriteOurs(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    json::Object object;
    json::Reader::Read(object, text);
    for (auto _ : state) {
        std::string out;
        json::Writer::Write(object, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void BM_WriteQJsonDocument(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), static_cast<int>(text.size())));
    for (auto _ : state) {
        QByteArray out = document.toJson(QJsonDocument::Indented);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

#define JSON_SIZES Arg(1 << 10)->Arg(1 << 20)->Arg(5 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond)

BENCHMARK(BM_ReadOurs)->JSON_SIZES;
BENCHMARK(BM_ReadQJsonDocument)->JSON_SIZES;
BENCHMARK(BM_ReadRapidJson)->JSON_SIZES;
BENCHMARK(BM_ReadNlohmann)->JSON_SIZES;
BENCHMARK(BM_ReadSmallRepliesOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSmallRepliesRapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSmallRepliesNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOurs)->JSON_SIZES;
BENCHMARK(BM_WriteQJsonDocument)->JSON_SIZES;

} // namespace

BENCHMARK_MAIN();
