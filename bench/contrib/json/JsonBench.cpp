// Reading and writing JSON documents of 1 KiB, 1 MiB and 10 MiB, ours against
// QJsonDocument on the same text in the same run. Throughput is counted in
// bytes of the source document for both, so the write figures compare the
// time to write the same tree (the two writers indent differently).

#include <map>
#include <string>

#include <benchmark/benchmark.h>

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

#define JSON_SIZES Arg(1 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond)

BENCHMARK(BM_ReadOurs)->JSON_SIZES;
BENCHMARK(BM_ReadQJsonDocument)->JSON_SIZES;
BENCHMARK(BM_WriteOurs)->JSON_SIZES;
BENCHMARK(BM_WriteQJsonDocument)->JSON_SIZES;

} // namespace

BENCHMARK_MAIN();
