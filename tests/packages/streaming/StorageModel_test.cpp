// A model-based random test of streamed storage, through the streaming layer
// on the real file stack, against loopback content servers.
//
// Random sequences of positional writes (most of them not whole chunks),
// reads, reads on other threads racing a write, stores by the writer, ranges
// marked for download again, and reopens of the archive as the same file or
// as the other version of it (another tag, other bytes on another server).
// Every step is checked against a model of what each byte must read as, and
// every chunk the part file holds as present against the model on disk.
//
//   streaming_model_test                                  the seeds below
//   streaming_model_test --seed=S --count=N [--steps=K]   N sequences from S
//
// A failing sequence is cut down to the shortest one found that still fails,
// which is printed with its seed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "packages/streaming/FileStack_Streaming.h"
#include "packages/streaming/PartialFile.h"
#include "packages/streaming/StreamingTestSupport.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"
#include "system/file/FileStack.h"
#include "system/file/Inode.h"

using namespace Vestrane;
namespace VT = Vestrane::Test;

namespace {

const int64_t kChunk = 16384;
const int64_t kSize = 6 * kChunk + 1000;                 // seven chunks, the last one short
const Streaming::PieceLayout kLayout{4096, 2 * 16384};  // pieces of two chunks
const int32_t kWaitMs = 30;  // short, so readers also fetch alongside others
const int kStepsInCtest = 40;

uint32_t g_FirstSeed = 1;
uint32_t g_Count = 0;  // 0: the seeds of the ctest run
int g_Steps = kStepsInCtest;

enum class Kind { write, read, race, store, markRemote, reopenSame, reopenOther };

struct Op {
    Kind kind;
    int64_t offset = 0;  // the write's, the read's, the range marked
    int64_t length = 0;
    uint32_t data = 0;  // seed of the bytes written
    int64_t raceOffset = 0;  // race: what the other threads read meanwhile
    int64_t raceLength = 0;
    int readers = 0;
    int delayMs = 0;  // race: from starting them to the write
};

std::string Describe(const Op& op) {
    std::ostringstream text;
    auto range = [](int64_t offset, int64_t length) { return std::to_string(offset) + "+" + std::to_string(length); };
    switch (op.kind) {
    case Kind::write: text << "write " << range(op.offset, op.length) << " (bytes " << op.data << ")"; break;
    case Kind::read: text << "read " << range(op.offset, op.length); break;
    case Kind::race:
        text << op.readers << (op.readers == 1 ? " reader of " : " readers of ")
             << range(op.raceOffset, op.raceLength) << ", then after " << op.delayMs << " ms write "
             << range(op.offset, op.length) << " (bytes " << op.data << ")";
        break;
    case Kind::store: text << "the writer stores what is queued"; break;
    case Kind::markRemote: text << "mark " << range(op.offset, op.length) << " for download again"; break;
    case Kind::reopenSame: text << "close, open again"; break;
    case Kind::reopenOther: text << "close, open as the other version"; break;
    }
    return text.str();
}

// Offsets and lengths that favour chunk boundaries and parts of chunks.
int64_t PickOffset(std::mt19937& rng) {
    const int64_t boundary = int64_t(rng() % 7) * kChunk;
    switch (rng() % 4) {
    case 0: return int64_t(rng() % kSize);
    case 1: return std::clamp<int64_t>(boundary + int64_t(rng() % 17) - 8, 0, kSize - 1);
    case 2: return boundary;
    default: return 6 * kChunk + int64_t(rng() % 1000);
    }
}
int64_t PickLength(std::mt19937& rng, int64_t offset) {
    int64_t length;
    switch (rng() % 5) {
    case 0: length = 1 + rng() % 16; break;
    case 1: length = 1 + rng() % kChunk; break;
    case 2: length = kChunk; break;
    case 3: length = kChunk / 2; break;
    default: length = 1 + rng() % (3 * kChunk); break;
    }
    return std::max<int64_t>(1, std::min(length, kSize - offset));
}

std::vector<Op> MakeSequence(uint32_t seed, int steps) {
    std::mt19937 rng(seed);
    std::vector<Op> ops;
    for (int i = 0; i < steps; ++i) {
        Op op;
        const uint32_t roll = rng() % 100;
        op.kind = roll < 28 ? Kind::write
                : roll < 50 ? Kind::read
                : roll < 72 ? Kind::race
                : roll < 82 ? Kind::store
                : roll < 90 ? Kind::markRemote
                : roll < 96 ? Kind::reopenSame
                            : Kind::reopenOther;
        op.offset = PickOffset(rng);
        op.length = op.kind == Kind::markRemote ? 1 + int64_t(rng() % (2 * kChunk)) : PickLength(rng, op.offset);
        op.length = std::min(op.length, kSize - op.offset);
        op.data = rng();
        if (op.kind == Kind::race) {
            op.raceOffset = std::max<int64_t>(0, op.offset - int64_t(rng() % kChunk));
            op.raceLength = std::min<int64_t>(op.length + int64_t(rng() % (2 * kChunk)) + 1, kSize - op.raceOffset);
            op.readers = 1 + static_cast<int>(rng() % 3);
            op.delayMs = static_cast<int>(rng() % 40);
        }
        ops.push_back(op);
    }
    return ops;
}

// The two versions of the archive, each on its own server, which answers
// after a few milliseconds (so downloads are under way while writes come).
struct Versions {
    Versions() {
        for (VT::ContentServer* server : {&first, &second}) {
            server->SetFault([this](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
                a->delayBeforeHeadersMs = static_cast<int>((answers++ * 7919u) % 37u);
            });
        }
    }
    VT::ContentServer& operator[](int version) { return version == 0 ? first : second; }

    std::atomic<uint32_t> answers{0};
    VT::ContentServer first{VT::ArchiveBytes(kSize, 11), kLayout};
    VT::ContentServer second{VT::ArchiveBytes(kSize, 12), kLayout};
};

// Made on first use, for every sequence of the run; closed when the tests end.
std::unique_ptr<Versions> g_Versions;
Versions& Servers() {
    if (!g_Versions)
        g_Versions.reset(new Versions());
    return *g_Versions;
}
class ClosesTheServers : public ::testing::Environment {
public:
    void TearDown() override { g_Versions.reset(); }
};

// The waits between a part file's open attempts, short.
void ShortSleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 20u)));
}

// One sequence run from a fresh folder: "" when every step matched the model,
// else what went wrong and at which step.
class Run {
public:
    explicit Run(bool backgroundWriter) : m_backgroundWriter(backgroundWriter) {
        Storage::PartFileHooks hooks = Storage::SystemPartFileHooks();
        hooks.sleep = &ShortSleep;
        Storage::SetPartFileHooks(&hooks);
        Storage::Initialize();
        if (backgroundWriter)
            Storage::StartWriter();
        Storage::SetInFlightWait(kWaitMs);
        Streaming::SetWritesAllowed(true);
        Streaming::RegisterServer("v0", {{"location", Servers()[0].Location().c_str()}});
        Streaming::RegisterServer("v1", {{"location", Servers()[1].Location().c_str()}});
        m_path = m_folder / "Data/a.kpt";
        Register();
        File::PushLayer(Streaming::StreamingLayerDescriptor());
        m_model = Servers()[0].archive;
    }
    ~Run() {
        if (m_file != nullptr)
            File::Close(m_file);
        File::PopLayer(Streaming::StreamingLayerDescriptor());
        Streaming::ShutdownStreaming();
        Streaming::SetWritesAllowed(false);
        Storage::SetInFlightWait(120000);
        Storage::SetPartFileHooks(nullptr);
    }

    std::string Play(const std::vector<Op>& ops) {
        if (!Open())
            return "the archive did not open";
        for (size_t i = 0; i < ops.size(); ++i) {
            std::string failure = Step(ops[i]);
            if (failure.empty())
                failure = CheckStoredChunks(false);
            if (!failure.empty())
                return "step " + std::to_string(i + 1) + " (" + Describe(ops[i]) + "): " + failure;
        }
        // The whole archive, then once more after a close: every chunk was
        // stored by then, as it reads (with a writer thread, it may still be
        // storing them).
        for (const char* when : {"at the end", "after closing and opening it again"}) {
            std::string all(static_cast<size_t>(kSize), '\0');
            if (!File::ReadBlockFromOffset(m_file, &all[0], 0, static_cast<uint32_t>(kSize)))
                return std::string("the whole archive did not read ") + when;
            if (all != m_model)
                return std::string("the whole archive read ") + when + ": " + FirstDifference(all, 0);
            const std::string failure = Reopen();
            if (!failure.empty())
                return failure;
            const std::string stored = CheckStoredChunks(!m_backgroundWriter);
            if (!stored.empty())
                return std::string("closed ") + when + ": " + stored;
        }
        return "";
    }

private:
    void Register() {
        const std::string tag = m_version == 0 ? "7" : "8";
        const CoreString server(m_version == 0 ? "v0" : "v1");
        Streaming::ArchiveRegistration r{m_path.c_str(), "/data/", "a.kpt", kSize, &kLayout, tag.c_str(), {server}};
        Streaming::RegisterArchive(r, m_folder.path().c_str());
    }
    bool Open() {
        return File::Open(m_path.c_str(), File::Mode::read | File::Mode::shareRead, &m_file) && m_file != nullptr;
    }
    std::string Reopen() {
        File::Close(m_file);
        m_file = nullptr;
        return Open() ? "" : "the archive did not open again";
    }

    std::string FirstDifference(const std::string& got, int64_t offset) const {
        for (size_t i = 0; i < got.size(); ++i) {
            const size_t at = static_cast<size_t>(offset) + i;
            if (got[i] != m_model[at]) {
                const char* whose = got[i] == Servers()[m_version].archive[at] ? "this version's download"
                                    : got[i] == Servers()[1 - m_version].archive[at] ? "the other version's"
                                                                                      : "neither version's";
                return "byte " + std::to_string(at) + " (chunk " + std::to_string(at / kChunk) + ") is " + whose;
            }
        }
        return "the same";
    }

    // A write that fails must say why and leave every byte as it was.
    std::string Write(const Op& op, bool* wrote) {
        const std::string bytes = VT::ArchiveBytes(static_cast<size_t>(op.length), op.data);
        *wrote = File::WriteBlockFromOffset(m_file, bytes.data(), op.offset, static_cast<uint32_t>(op.length));
        if (*wrote) {
            m_model.replace(static_cast<size_t>(op.offset), bytes.size(), bytes);
            return "";
        }
        const Debug::ErrorEntry* entry = Debug::ErrorStack();
        const std::string why = entry != nullptr ? entry->text : "";
        return why.find("still being stored") != std::string::npos ? "" : "the write failed: " + why;
    }

    std::string Read(int64_t offset, int64_t length) {
        std::string out(static_cast<size_t>(length), '\0');
        if (!File::ReadBlockFromOffset(m_file, &out[0], offset, static_cast<uint32_t>(length)))
            return "the read failed";
        return out == m_model.substr(static_cast<size_t>(offset), out.size()) ? "" : FirstDifference(out, offset);
    }

    std::string Race(const Op& op) {
        const std::string before = m_model;
        std::vector<std::string> seen(static_cast<size_t>(op.readers));
        std::vector<int> ok(static_cast<size_t>(op.readers), 0);
        std::vector<std::thread> readers;
        for (int r = 0; r < op.readers; ++r) {
            readers.emplace_back([&, r] {
                std::string& out = seen[static_cast<size_t>(r)];
                out.assign(static_cast<size_t>(op.raceLength), '\0');
                ok[static_cast<size_t>(r)] =
                    File::ReadBlockFromOffset(m_file, &out[0], op.raceOffset, static_cast<uint32_t>(op.raceLength));
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(op.delayMs));
        bool wrote = false;
        std::string failure = Write(op, &wrote);
        for (std::thread& reader : readers)
            reader.join();
        if (!failure.empty())
            return failure;
        // A byte read while the write was under way may be either.
        for (int r = 0; r < op.readers; ++r) {
            if (!ok[static_cast<size_t>(r)])
                return "a racing read failed";
            const std::string& out = seen[static_cast<size_t>(r)];
            for (size_t i = 0; i < out.size(); ++i) {
                const size_t at = static_cast<size_t>(op.raceOffset) + i;
                if (out[i] != before[at] && out[i] != m_model[at])
                    return "a racing read: byte " + std::to_string(at) + " is neither the old nor the new";
            }
        }
        return Read(op.offset, op.length);
    }

    std::string Step(const Op& op) {
        switch (op.kind) {
        case Kind::write: {
            bool wrote = false;
            std::string failure = Write(op, &wrote);
            return failure.empty() ? Read(op.offset, op.length) : failure;
        }
        case Kind::read: return Read(op.offset, op.length);
        case Kind::race: return Race(op);
        case Kind::store: Storage::WritePending(); return "";
        case Kind::markRemote: {
            if (!Streaming::MarkRangeRemote(m_file, op.offset, op.length))
                return "the range was not marked";
            // Every chunk it touches is downloaded again: written bytes are gone.
            const int64_t first = op.offset / kChunk * kChunk;
            const int64_t end = std::min(kSize, (op.offset + op.length + kChunk - 1) / kChunk * kChunk);
            m_model.replace(static_cast<size_t>(first), static_cast<size_t>(end - first),
                            Servers()[m_version].archive, static_cast<size_t>(first), static_cast<size_t>(end - first));
            return Read(first, end - first);
        }
        case Kind::reopenSame: return Reopen();
        case Kind::reopenOther: {
            File::Close(m_file);
            m_file = nullptr;
            m_version = 1 - m_version;
            Register();
            m_model = Servers()[m_version].archive;  // the part file starts afresh
            return Open() ? "" : "the other version did not open";
        }
        }
        return "";
    }

    // Every chunk the part file holds as present (`all`: every chunk must be)
    // reads on disk as the model says.
    std::string CheckStoredChunks(bool all) {
        const CoreString key = Inode::GetCanonicalPath(m_path.c_str());
        Storage::StorageUnit* unit = Storage::GetStorageUnit(key.c_str());
        std::vector<bool> present(7, false);
        unit->WithBackingStore([&](Storage::BackingStore* store) {
            auto* partial = dynamic_cast<Storage::PartialFile*>(store);
            for (uint32_t chunk = 0; partial != nullptr && chunk < 7; ++chunk)
                present[chunk] = partial->IsChunkPresent(chunk);
            return true;
        });
        Storage::ReleaseStorageUnit(unit);
        const std::string onDisk = VT::ReadFile(m_path);
        for (uint32_t chunk = 0; chunk < 7; ++chunk) {
            const size_t at = size_t(chunk) * kChunk;
            const size_t size = std::min<size_t>(kChunk, static_cast<size_t>(kSize) - at);
            if (all && !present[chunk])
                return "chunk " + std::to_string(chunk) + " is not present";
            if (present[chunk] && onDisk.compare(at, size, m_model, at, size) != 0)
                return "chunk " + std::to_string(chunk) + " is present, but on disk " +
                       FirstDifference(onDisk.substr(at, size), static_cast<int64_t>(at));
        }
        return "";
    }

    bool m_backgroundWriter;
    VT::TemporaryFolder m_folder{"model"};
    std::string m_path;
    int m_version = 0;
    std::string m_model;
    File::StreamRecord* m_file = nullptr;
};

std::string Play(const std::vector<Op>& ops, bool backgroundWriter) {
    Run run(backgroundWriter);
    return run.Play(ops);
}

// Cuts stretches out of a failing sequence while it still fails: halves,
// quarters, ... single steps. Racing steps may not fail every time; the
// number of tries is bounded.
std::vector<Op> Shrink(std::vector<Op> ops, bool backgroundWriter, std::string* failure) {
    int tries = 0;
    for (size_t cut = std::max<size_t>(ops.size() / 2, 1); cut >= 1 && tries < 400; cut /= 2) {
        for (size_t at = 0; at + cut <= ops.size() && tries < 400; ++tries) {
            std::vector<Op> shorter(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(at));
            shorter.insert(shorter.end(), ops.begin() + static_cast<std::ptrdiff_t>(at + cut), ops.end());
            const std::string why = Play(shorter, backgroundWriter);
            if (!why.empty()) {
                ops = shorter;
                *failure = why;
            } else {
                at += cut;
            }
        }
        if (cut == 1)
            break;
    }
    return ops;
}

// "" when the sequence of `seed` matches the model; else the shortest failing
// sequence found, printed.
std::string Check(uint32_t seed, int steps) {
    const bool backgroundWriter = seed % 2 == 0;
    const std::vector<Op> ops = MakeSequence(seed, steps);
    std::string failure = Play(ops, backgroundWriter);
    if (failure.empty())
        return "";
    const std::vector<Op> shortest = Shrink(ops, backgroundWriter, &failure);
    std::ostringstream text;
    text << "seed " << seed << (backgroundWriter ? " (writer thread)" : " (no writer thread)") << ": " << failure
         << "\nshortest failing sequence (" << shortest.size() << " of " << ops.size() << " steps):\n";
    for (size_t i = 0; i < shortest.size(); ++i)
        text << "  " << i + 1 << ". " << Describe(shortest[i]) << "\n";
    return text.str();
}

class StorageModel : public ::testing::TestWithParam<uint32_t> {};

TEST_P(StorageModel, RandomSequencesMatchTheModel) {
    if (g_Count > 0) {
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < g_Count; ++i) {
            const std::string failure = Check(g_FirstSeed + i, g_Steps);
            ASSERT_TRUE(failure.empty()) << failure;
        }
        std::printf("%u sequences of %d steps from seed %u in %.1f s\n", g_Count, g_Steps, g_FirstSeed,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return;
    }
    const std::string failure = Check(GetParam(), g_Steps);
    EXPECT_TRUE(failure.empty()) << failure;
}

INSTANTIATE_TEST_SUITE_P(Seeds, StorageModel, ::testing::Values(1u, 2u, 3u, 4u));

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ClosesTheServers());
    for (int i = 1; i < argc; ++i) {
        unsigned long value = 0;
        if (std::sscanf(argv[i], "--seed=%lu", &value) == 1)
            g_FirstSeed = static_cast<uint32_t>(value);
        else if (std::sscanf(argv[i], "--count=%lu", &value) == 1)
            g_Count = static_cast<uint32_t>(value);
        else if (std::sscanf(argv[i], "--steps=%lu", &value) == 1)
            g_Steps = static_cast<int>(value);
    }
    // A long run is one test.
    if (g_Count > 0)
        ::testing::GTEST_FLAG(filter) = "Seeds/StorageModel.RandomSequencesMatchTheModel/0";
    return RUN_ALL_TESTS();
}
