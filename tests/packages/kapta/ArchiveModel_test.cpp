// Model-based random tests of archives written through the SFile API
// (ArchiveModel.h): random sequences checked against a model of names to
// bytes after every step and every reopen; one writer beside readers that
// must each read one whole version of a file; and kills and power losses at
// random write points of a sequence, and again inside the restoring open.
//
// The tests run a few seeds each. Besides Google Test's options:
//   --model-seed=S      the first seed (default 1)
//   --model-seeds=N     seeds per test (a long run: --model-seeds=500)
//   --model-steps=K     steps per sequence
//   --model-avoid=LIST  shapes left out, by name, joined by commas; "none"
//                       leaves nothing out; the default leaves out those of
//                       the faults still open (ArchiveModel.h, Avoid)
// A failing seed prints its shortest failing sequence and the command line
// that runs it again.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "packages/kapta/ArchiveModel.h"
#include "packages/kapta/PowerLoss.h"
#include "packages/kapta/SessionProgram.h"
#include "support/TemporaryFolder.h"
#include "system/thread/Thread.h"

namespace {

using namespace KaptaModel;
namespace VT = Vestrane::Test;

// --- Options ----------------------------------------------------------------

// The shapes of the faults still open (45-findings.md): none.
Avoid OpenFaults() { return Avoid(); }

// Which build this is: the sanitizers slow the tests down, so their runs
// take fewer seeds (about a minute for the three tests in each build).
enum class Build { Plain, Address, Thread };
#if defined(__SANITIZE_THREAD__)
constexpr Build k_Build = Build::Thread;
#elif defined(__SANITIZE_ADDRESS__)
constexpr Build k_Build = Build::Address;
#else
constexpr Build k_Build = Build::Plain;
#endif

struct Options {
    uint32_t firstSeed = 1;
    uint32_t seeds = 0;  // 0: each test's own few
    uint32_t steps = 0;  // 0: each test's own
    Avoid avoid = OpenFaults();
    std::string program;
    // The child of the crash tests.
    std::string child, path, stepsFile;
    int cut = -1;
    uint32_t powerSeed = 0;
};

Options& Opts() {
    static Options options;
    return options;
}

uint32_t Seeds(uint32_t plain, uint32_t address, uint32_t thread) {
    if (Opts().seeds)
        return Opts().seeds;
    return k_Build == Build::Thread ? thread : k_Build == Build::Address ? address : plain;
}
uint32_t Steps(uint32_t fallback) { return Opts().steps ? Opts().steps : fallback; }

std::string Rerun(const char* test, uint32_t seed) {
    return Opts().program + " --gtest_filter=ArchiveModel." + test + " --model-seed=" + std::to_string(seed) +
           " --model-seeds=1 --model-avoid=" + AvoidText(Opts().avoid) +
           (Opts().steps ? " --model-steps=" + std::to_string(Opts().steps) : "");
}

// --- Shrinking --------------------------------------------------------------

// Shortens a failing sequence: drops runs of steps, halving their length,
// while the rest still fails (`fails` gives the failure, empty when none).
std::vector<Step> Shrink(std::vector<Step> steps, std::string* failure,
                         const std::function<std::string(const std::vector<Step>&)>& fails, int budget = 300) {
    for (size_t chunk = std::max<size_t>(1, steps.size() / 2); chunk >= 1 && budget > 0;) {
        bool dropped = false;
        for (size_t at = 0; at < steps.size() && budget > 0;) {
            std::vector<Step> candidate = steps;
            candidate.erase(candidate.begin() + static_cast<long>(at),
                            candidate.begin() + static_cast<long>(std::min(steps.size(), at + chunk)));
            --budget;
            const std::string why = fails(candidate);
            if (!why.empty()) {
                steps = candidate;
                *failure = why;
                dropped = true;
            } else {
                at += chunk;
            }
        }
        if (!dropped) {
            if (chunk == 1)
                break;
            chunk /= 2;
        }
    }
    return steps;
}

// --- One writer, in order ---------------------------------------------------

// Runs a fixed sequence from the start: its failure, empty when none.
std::string RunSequence(uint32_t seed, const std::vector<Step>& steps, const Avoid& avoid) {
    VT::TemporaryFolder folder("kptmodel");
    Runner runner(folder / "model.kpt", FormatOfSeed(seed), avoid);
    if (!runner.Start(InitialFiles(seed)))
        return runner.Failure();
    for (const Step& step : steps)
        if (!runner.Apply(step))
            return runner.Failure();
    return runner.Finish() ? "" : runner.Failure();
}

// Makes and runs the sequence of a seed, step by step (the generator reads
// the state); the steps up to the first failure.
std::vector<Step> GenerateAndRun(uint32_t seed, uint32_t count, const Avoid& avoid, std::string* failure) {
    VT::TemporaryFolder folder("kptmodel");
    Runner runner(folder / "model.kpt", FormatOfSeed(seed), avoid);
    Generator generator(seed, avoid, false);
    std::vector<Step> steps;
    if (!runner.Start(InitialFiles(seed))) {
        *failure = runner.Failure();
        return steps;
    }
    for (uint32_t i = 0; i < count; ++i) {
        steps.push_back(generator.Next(runner.CurrentShape()));
        if (!runner.Apply(steps.back())) {
            *failure = runner.Failure();
            return steps;
        }
    }
    if (!runner.Finish())
        *failure = runner.Failure();
    return steps;
}

// Random sequences of adds, replacements, rewrites in place and moved,
// removals, readers, write-backs, closes and reopens, in every format: after
// every step and every reopen each file's bytes, its lookup by MD5, the
// listfile and the archive's size agree with the model.
TEST(ArchiveModel, RandomSequencesKeepTheArchiveEqualToTheModel) {
    const uint32_t seeds = Seeds(36, 12, 3), steps = Steps(60);
    int failed = 0;
    for (uint32_t seed = Opts().firstSeed; seed < Opts().firstSeed + seeds && failed < 3; ++seed) {
        std::string failure;
        std::vector<Step> sequence = GenerateAndRun(seed, steps, Opts().avoid, &failure);
        if (failure.empty())
            continue;
        ++failed;
        sequence = Shrink(sequence, &failure,
                          [&](const std::vector<Step>& s) { return RunSequence(seed, s, Opts().avoid); });
        ADD_FAILURE() << "seed " << seed << " (" << FormatText(FormatOfSeed(seed)) << "): " << failure
                      << "\nshortest failing sequence (" << sequence.size() << " steps):\n"
                      << DescribeSequence(sequence) << "again: " << Rerun("RandomSequencesKeepTheArchiveEqualToTheModel", seed);
    }
}

// --- One writer beside readers ---------------------------------------------

// Every version of every name the writer ever wrote (or is about to), by
// MD5: a reader's bytes must be one of them, whole.
class Versions {
public:
    void Add(const std::string& name, const Bytes& bytes) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_digests[name].insert(Digest(bytes));
    }
    bool Has(const std::string& name, const std::string& digest) {
        std::lock_guard<std::mutex> hold(m_mutex);
        auto it = m_digests.find(name);
        return it != m_digests.end() && it->second.count(digest);
    }
    // One of the versions of `name`, picked by `pick`; empty when none.
    std::string Any(const std::string& name, uint32_t pick) {
        std::lock_guard<std::mutex> hold(m_mutex);
        auto it = m_digests.find(name);
        if (it == m_digests.end() || it->second.empty())
            return "";
        return *std::next(it->second.begin(), static_cast<long>(pick % it->second.size()));
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::set<std::string>> m_digests;
};

// Files the writer never touches: they must read every time.
Files StableFiles(uint32_t seed) {
    Files files;
    for (int i = 0; i < 3; ++i)
        files["stable\\s" + std::to_string(i) + ".bin"] = Data{Kind::HalfSparse, 3000u + 7000u * i, seed * 11 + i}.Make();
    return files;
}

struct Shared {
    HSARCHIVE archive = nullptr;
    Versions versions;
    Files stable;
    bool lookupsByMD5 = false;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::mutex mutex;  // guards `bad`
    std::vector<std::string> bad;
};

struct ReaderThread {
    Shared* shared;
    uint32_t seed;
};

void Bad(Shared* shared, const std::string& what) {
    std::lock_guard<std::mutex> hold(shared->mutex);
    if (shared->bad.size() < 5)
        shared->bad.push_back(what);
}

int ReadWholeVersions(void* argument) {
    ReaderThread* self = static_cast<ReaderThread*>(argument);
    Shared* shared = self->shared;
    std::mt19937 random(self->seed);
    std::vector<std::string> names = NamePool();
    for (const auto& item : shared->stable)
        names.push_back(item.first);
    // Bounded: the writer stops it, and so does a count far above any run.
    for (uint64_t round = 0; !shared->stop.load() && round < 100000000; ++round) {
        const std::string& name = names[random() % names.size()];
        const bool stable = shared->stable.count(name) != 0;
        std::string wanted;
        if (shared->lookupsByMD5 && !stable && random() % 3 == 0)
            wanted = shared->versions.Any(name, static_cast<uint32_t>(random()));
        HSFILE file = nullptr;
        const int opened = SFileOpenFileEx(shared->archive, name.c_str(),
                                           wanted.empty() ? nullptr : reinterpret_cast<const uint8_t*>(wanted.data()), 0,
                                           &file);
        if (opened != 1) {
            if (stable)
                Bad(shared, name + " (never written) does not open");
            continue;
        }
        const int64_t size = SFileGetFileSize(file);
        Bytes bytes(size > 0 ? static_cast<size_t>(size) : 0);
        uint32_t got = 0;
        const bool read = size >= 0 && (bytes.empty() || SFileReadFile(file, bytes.data(), static_cast<uint32_t>(size), &got)) &&
                          got == bytes.size();
        SFileCloseFile(file);
        shared->reads.fetch_add(1);
        if (!read) {
            // A file being rewritten may fail cleanly; one never written may not.
            if (stable)
                Bad(shared, name + " (never written) does not read");
            continue;
        }
        const std::string digest = Digest(bytes);
        if (stable ? digest != Digest(shared->stable.at(name)) : !shared->versions.Has(name, digest))
            Bad(shared, name + ": " + std::to_string(bytes.size()) + " bytes that are no version of it");
        else if (!wanted.empty() && digest != wanted)
            Bad(shared, name + " opened by one version's MD5 reads another version");
    }
    return 0;
}

// Waits for a thread at most `limit`; one that has not ended by then hangs
// in the library: the run cannot go on (its threads use what this frame
// holds), so it ends here.
void JoinWithin(Vestrane::Thread::ThreadRecord* thread, std::chrono::seconds limit, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Vestrane::Thread::IsRunning(thread)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "ArchiveModel: %s did not end within %lld s\n", what,
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Vestrane::Thread::Join(thread);
}

struct WriterThread {
    Runner* runner;
    const std::vector<Step>* steps;  // null: generate
    Generator* generator;
    uint32_t count;
    std::vector<Step> done;
    std::string failure;
};

int WriteSequence(void* argument) {
    WriterThread* self = static_cast<WriterThread*>(argument);
    const uint32_t count = self->steps ? static_cast<uint32_t>(self->steps->size()) : self->count;
    for (uint32_t i = 0; i < count; ++i) {
        self->done.push_back(self->steps ? (*self->steps)[i] : self->generator->Next(self->runner->CurrentShape()));
        if (!self->runner->Apply(self->done.back())) {
            self->failure = self->runner->Failure();
            break;
        }
    }
    return 0;
}

// Runs one writer (a fixed sequence, or one generated from the seed) with
// three readers on the same archive; the failure, empty when none.
std::string RunBesideReaders(uint32_t seed, const std::vector<Step>* fixed, uint32_t count, const Avoid& avoid,
                             std::vector<Step>* ran) {
    VT::TemporaryFolder folder("kptmodelthreads");
    Runner runner(folder / "model.kpt", FormatOfSeed(seed), avoid);
    Shared shared;
    shared.stable = StableFiles(seed);
    shared.lookupsByMD5 = !avoid.md5LookupsDuringRewrite;
    Files initial = InitialFiles(seed);
    initial.insert(shared.stable.begin(), shared.stable.end());
    for (const auto& item : initial)
        shared.versions.Add(item.first, item.second);
    runner.onVersion = [&](const std::string& name, const Bytes& bytes) { shared.versions.Add(name, bytes); };
    runner.checkEachStep = false;
    if (!runner.Start(initial))
        return runner.Failure();
    shared.archive = runner.Handle();
    Generator generator(seed, avoid, true);
    generator.inPlace = !avoid.readsDuringInPlaceRewrite;
    WriterThread writer{&runner, fixed, &generator, count, {}, {}};
    std::vector<ReaderThread> readers(3);
    std::vector<Vestrane::Thread::ThreadRecord*> threads;
    for (size_t i = 0; i < readers.size(); ++i) {
        readers[i] = {&shared, seed * 31 + static_cast<uint32_t>(i)};
        Vestrane::Thread::ThreadRecord* thread = nullptr;
        if (Vestrane::Thread::Create(&ReadWholeVersions, &readers[i], &thread,
                                     ("ArchiveModel reader " + std::to_string(i)).c_str()))
            threads.push_back(thread);
    }
    Vestrane::Thread::ThreadRecord* writing = nullptr;
    const bool started = Vestrane::Thread::Create(&WriteSequence, &writer, &writing, "ArchiveModel writer");
    if (started)
        JoinWithin(writing, std::chrono::minutes(5), "the writer");
    Vestrane::Thread::Release(writing);
    shared.stop = true;
    for (Vestrane::Thread::ThreadRecord* thread : threads) {
        JoinWithin(thread, std::chrono::minutes(1), "a reader");
        Vestrane::Thread::Release(thread);
    }
    *ran = writer.done;
    if (!started || threads.size() != readers.size())
        return "the threads cannot be started";
    if (!shared.bad.empty()) {
        std::string text = "a reader got what no writer wrote:";
        for (const std::string& b : shared.bad)
            text += "\n    " + b;
        return text + "\n  (" + std::to_string(shared.reads.load()) + " reads)";
    }
    if (!writer.failure.empty())
        return writer.failure;
    runner.checkEachStep = true;
    return runner.Finish() ? "" : runner.Failure();
}

// One writer adds, replaces, rewrites and removes while three readers open
// files by name (and by the MD5 of a version) and read them whole: each read
// gives one whole version of its file, old or new, or fails cleanly, and a
// file nobody writes always reads. Then the archive agrees with the model.
TEST(ArchiveModel, ReadersBesideOneWriterReadWholeVersions) {
    const uint32_t seeds = Seeds(8, 3, 2), steps = Steps(600);
    int failed = 0;
    for (uint32_t seed = Opts().firstSeed; seed < Opts().firstSeed + seeds && failed < 2; ++seed) {
        std::vector<Step> sequence;
        std::string failure = RunBesideReaders(seed, nullptr, steps, Opts().avoid, &sequence);
        if (failure.empty())
            continue;
        ++failed;
        // Threads make a failure come and go: a shorter sequence is kept
        // when one of three runs of it fails.
        sequence = Shrink(
            sequence, &failure,
            [&](const std::vector<Step>& s) {
                std::vector<Step> ran;
                for (int attempt = 0; attempt < 3; ++attempt) {
                    const std::string why = RunBesideReaders(seed, &s, 0, Opts().avoid, &ran);
                    if (!why.empty())
                        return why;
                }
                return std::string();
            },
            60);
        ADD_FAILURE() << "seed " << seed << " (" << FormatText(FormatOfSeed(seed)) << "): " << failure
                      << "\nshortest failing writer sequence (" << sequence.size() << " steps):\n"
                      << DescribeSequence(sequence) << "again: " << Rerun("ReadersBesideOneWriterReadWholeVersions", seed);
    }
}

// --- Kills and power losses -------------------------------------------------

// Where a sequence's counted operations (writes, flushes, size changes of
// every file) fall: the first one of each step, and each write-back's range
// with the files before it and those it writes.
struct OperationMap {
    std::vector<int> stepStarts;  // then the last write-back's start
    struct WriteBack {
        int start, end;
        Files written;
    };
    std::vector<WriteBack> writeBacks;
    Files initial;
    int total = 0;
    std::string failure;
};

void WriteSteps(const std::string& path, const std::vector<Step>& steps) {
    std::ofstream out(path, std::ios::trunc);
    for (const Step& s : steps)
        out << Serialize(s) << "\n";
}

std::vector<Step> ReadSteps(const std::string& path) {
    std::vector<Step> steps;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Step s;
        if (Parse(line, &s))
            steps.push_back(s);
    }
    return steps;
}

// Runs the sequence here, counting operations as the child will.
OperationMap MapOperations(uint32_t seed, const std::vector<Step>& steps, const Avoid& avoid) {
    OperationMap map;
    VT::TemporaryFolder folder("kptmodelmap");
    Runner runner(folder / "model.kpt", FormatOfSeed(seed), avoid);
    if (!Vestrane::File::PushLayer(KaptaTest::FaultLayer())) {
        map.failure = "the counting layer cannot be pushed";
        return map;
    }
    KaptaTest::ArmFaults(-1, false);
    const bool started = runner.Start(InitialFiles(seed));
    map.initial = runner.Model();
    KaptaTest::ArmFaults(-1, false);
    auto now = [] { return KaptaTest::Plan().operations.load(); };
    runner.onWriteBack = [&](bool starting) {
        if (starting)
            map.writeBacks.push_back({now(), 0, runner.Model()});
        else
            map.writeBacks.back().end = now();
    };
    bool ok = started;
    for (size_t i = 0; ok && i < steps.size(); ++i) {
        map.stepStarts.push_back(now());
        ok = runner.Apply(steps[i]);
    }
    map.stepStarts.push_back(now());
    ok = ok && runner.Finish();
    map.total = now();
    Vestrane::File::PopLayer(KaptaTest::FaultLayer());
    if (!ok)
        map.failure = runner.Failure();
    return map;
}

// Runs this program as a child with `arguments` (SessionProgram.h).
int RunChild(const std::vector<std::string>& arguments) { return KaptaTest::RunProgram("/proc/self/exe", arguments); }

// Whether the archive at `path` holds `files` and nothing else of the pool.
bool Holds(const std::string& path, const Files& files, std::string* what) {
    HSARCHIVE archive = nullptr;
    if (!SFileOpenArchive(path.c_str(), 0, 0, &archive)) {
        *what = "the archive does not open (error " + std::to_string(SFileGetLastError()) + ")";
        return false;
    }
    const bool ok = HoldsFiles(archive, files, false, what);
    SFileCloseArchive(archive);
    return ok;
}

struct Crash {
    bool power;
    int cut;  // counted operation
    uint32_t powerSeed;
    int restoreCuts;  // kills or power losses inside the restoring open
};

std::string CrashText(const Crash& c, const OperationMap& map) {
    size_t step = 0;
    while (step + 1 < map.stepStarts.size() && map.stepStarts[step + 1] <= c.cut)
        ++step;
    return std::string(c.power ? "power lost" : "killed") + " at operation " + std::to_string(c.cut) + " of " +
           std::to_string(map.total) + (step + 1 < map.stepStarts.size() ? " (in step " + std::to_string(step + 1) + ")"
                                                                          : " (in the last write-back)") +
           (c.power ? ", power seed " + std::to_string(c.powerSeed) : "") +
           (c.restoreCuts ? ", and " + std::to_string(c.restoreCuts) + " more inside the restore" : "");
}

// Runs the sequence in a child that is killed (or loses power) at the cut,
// then checks what the archive holds: what the last write-back before the
// cut left, or, for a cut inside a write-back, that or what it wrote.
std::string CrashOnce(uint32_t seed, const std::vector<Step>& steps, const Avoid& avoid, const Crash& crash,
                      const OperationMap& map) {
    VT::TemporaryFolder folder("kptmodelcrash");
    const std::string path = folder / "model.kpt";
    const std::string stepsFile = folder / "steps.txt";
    WriteSteps(stepsFile, steps);
    const int status = RunChild({crash.power ? "--model-child=power" : "--model-child=kill", "--model-path=" + path,
                                 "--model-steps-file=" + stepsFile, "--model-seed=" + std::to_string(seed),
                                 "--model-avoid-mask=" + std::to_string(AvoidMask(avoid)),
                                 "--model-cut=" + std::to_string(crash.cut),
                                 "--model-power-seed=" + std::to_string(crash.powerSeed)});
    if (status != -SIGKILL)
        return "the child ended with " + std::to_string(status) + ", not killed";
    std::vector<const Files*> expected{&map.initial};
    for (const OperationMap::WriteBack& wb : map.writeBacks) {
        if (crash.cut < wb.start)
            break;
        if (crash.cut < wb.end) {
            expected.push_back(&wb.written);
            break;
        }
        expected = {&wb.written};
    }
    // Every write-back of the counted run succeeded (it had no failure):
    // what each wrote is what the archive held after it.
    for (int m = 0; m < crash.restoreCuts; ++m) {
        const int restored = RunChild({crash.power ? "--model-child=restore-power" : "--model-child=restore-kill",
                                       "--model-path=" + path,
                                       "--model-cut=" + std::to_string((crash.powerSeed >> (4 * m)) % 24),
                                       "--model-power-seed=" + std::to_string(crash.powerSeed + 1 + m)});
        if (restored != -SIGKILL && restored != 0)
            return "the restoring child ended with " + std::to_string(restored);
    }
    std::string what;
    for (const Files* files : expected)
        if (Holds(path, *files, &what)) {
            // The restored archive takes a session of its own.
            HSARCHIVE archive = nullptr;
            const Bytes more = Data{Kind::Text, 3000, seed}.Make();
            if (!SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE | k_KeepSums, &archive))
                return "the restored archive does not open for writing";
            const bool added = KaptaTest::AddFile(archive, "after\\crash.bin", more, Kapta::KPT_COMPRESSED_SCOMP);
            if (!SFileCloseArchive(archive) || !added)
                return "a session on the restored archive failed";
            Files after = *files;
            after["after\\crash.bin"] = more;
            return Holds(path, after, &what) ? "" : "after a session on the restored archive: " + what;
        }
    return what + " (" + std::to_string(expected.size()) + " states allowed)";
}

Crash CrashOfSeed(uint32_t seed, const OperationMap& map) {
    std::mt19937 random(seed * 2654435761u);
    Crash c;
    c.power = seed % 2 == 0;
    c.cut = map.total ? static_cast<int>(random() % static_cast<uint32_t>(map.total)) : 0;
    c.powerSeed = static_cast<uint32_t>(random());
    c.restoreCuts = seed % 3 == 0 ? 1 + static_cast<int>(random() % 2) : 0;
    return c;
}

// Kills and power losses at random write points of random sequences (the
// unsynced writes kept, dropped or torn), and again inside the restoring
// open: each time the archive opens, holds what the last write-back before
// the cut left (or, for a cut inside a write-back, what that one wrote), and
// takes a new session.
TEST(ArchiveModel, AKillOrAPowerLossLeavesTheLastWrittenBackState) {
    const uint32_t seeds = Seeds(24, 8, 3), steps = Steps(30);
    int failed = 0;
    for (uint32_t seed = Opts().firstSeed; seed < Opts().firstSeed + seeds && failed < 2; ++seed) {
        std::string failure;
        // The sequence of the seed, as the sequence test makes and runs it.
        const std::vector<Step> sequence = GenerateAndRun(seed, steps, Opts().avoid, &failure);
        if (!failure.empty())
            continue;  // the sequence test reports it
        const OperationMap map = MapOperations(seed, sequence, Opts().avoid);
        if (!map.failure.empty()) {
            ADD_FAILURE() << "seed " << seed << ": the counted run failed: " << map.failure;
            ++failed;
            continue;
        }
        const Crash crash = CrashOfSeed(seed, map);
        failure = CrashOnce(seed, sequence, Opts().avoid, crash, map);
        if (failure.empty())
            continue;
        ++failed;
        // Shorter sequences keep the cut at the same operation of the same
        // step (or of the last write-back).
        size_t cutStep = 0;
        while (cutStep + 1 < map.stepStarts.size() && map.stepStarts[cutStep + 1] <= crash.cut)
            ++cutStep;
        const int offset = crash.cut - map.stepStarts[cutStep];
        std::string text = CrashText(crash, map) + ": " + failure;
        const std::vector<Step> shortest = Shrink(
            sequence, &text,
            [&](const std::vector<Step>& candidate) -> std::string {
                // Which of the original steps the candidate kept.
                std::vector<size_t> which;
                size_t at = 0;
                for (const Step& s : candidate) {
                    while (at < sequence.size() && Serialize(sequence[at]) != Serialize(s))
                        ++at;
                    which.push_back(at++);
                }
                size_t newCut = which.size();
                if (cutStep < sequence.size()) {
                    auto found = std::find(which.begin(), which.end(), cutStep);
                    if (found == which.end())
                        return "";
                    newCut = static_cast<size_t>(found - which.begin());
                }
                const OperationMap m = MapOperations(seed, candidate, Opts().avoid);
                if (!m.failure.empty() || newCut >= m.stepStarts.size())
                    return "";
                Crash c = crash;
                c.cut = m.stepStarts[newCut] + offset;
                if (c.cut >= m.total)
                    return "";
                const std::string why = CrashOnce(seed, candidate, Opts().avoid, c, m);
                return why.empty() ? why : CrashText(c, m) + ": " + why;
            },
            120);
        ADD_FAILURE() << "seed " << seed << " (" << FormatText(FormatOfSeed(seed)) << "), " << text
                      << "\nshortest failing sequence (" << shortest.size() << " steps):\n"
                      << DescribeSequence(shortest) << "again: " << Rerun("AKillOrAPowerLossLeavesTheLastWrittenBackState", seed);
    }
}

// --- The child of the crash tests ------------------------------------------

int ChildMain() {
    const Options& o = Opts();
    if (o.child == "restore-power" || o.child == "restore-kill") {
        const bool power = o.child == "restore-power";
        if (!Vestrane::File::PushLayer(power ? KaptaTest::PowerLossLayer() : KaptaTest::FaultLayer()))
            return 3;
        if (power)
            KaptaTest::ArmPowerCut(o.cut, o.powerSeed);
        else
            KaptaTest::ArmFaults(o.cut, true, true);
        HSARCHIVE archive = nullptr;
        if (SFileOpenArchive(o.path.c_str(), 0, SFILE_OPEN_WRITE, &archive))
            SFileCloseArchive(archive);
        return 0;
    }
    const bool power = o.child == "power";
    if (!Vestrane::File::PushLayer(power ? KaptaTest::PowerLossLayer() : KaptaTest::FaultLayer()))
        return 3;
    if (power)
        KaptaTest::ArmPowerCut(-1, o.powerSeed);
    else
        KaptaTest::ArmFaults(-1, true);
    Runner runner(o.path, FormatOfSeed(o.firstSeed), o.avoid);
    if (!runner.Start(InitialFiles(o.firstSeed)))
        return 4;
    if (power)
        KaptaTest::ArmPowerCut(o.cut, o.powerSeed);
    else
        KaptaTest::ArmFaults(o.cut, true);
    for (const Step& step : ReadSteps(o.stepsFile))
        runner.Apply(step);
    runner.Finish();
    return 0;
}

bool Value(const char* arg, const char* key, std::string* out) {
    const size_t n = std::strlen(key);
    if (std::strncmp(arg, key, n) != 0 || arg[n] != '=')
        return false;
    *out = arg + n + 1;
    return true;
}

bool ParseAvoid(const std::string& text, Avoid* avoid) {
    *avoid = Avoid();
    if (text == "none")
        return true;
    if (text == "open") {
        *avoid = OpenFaults();
        return true;
    }
    std::stringstream in(text);
    for (std::string name; std::getline(in, name, ',');) {
        bool known = false;
        for (const AvoidSwitch& s : AvoidSwitches())
            if (name == s.name) {
                avoid->*(s.flag) = true;
                known = true;
            }
        if (!known)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    Options& o = Opts();
    o.program = argv[0];
    for (int i = 1; i < argc; ++i) {
        std::string v;
        if (Value(argv[i], "--model-seed", &v))
            o.firstSeed = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        else if (Value(argv[i], "--model-seeds", &v))
            o.seeds = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        else if (Value(argv[i], "--model-steps", &v))
            o.steps = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        else if (Value(argv[i], "--model-avoid", &v)) {
            if (!ParseAvoid(v, &o.avoid)) {
                std::fprintf(stderr, "--model-avoid: names are none, open or of:");
                for (const AvoidSwitch& s : AvoidSwitches())
                    std::fprintf(stderr, " %s", s.name);
                std::fprintf(stderr, "\n");
                return 2;
            }
        } else if (Value(argv[i], "--model-avoid-mask", &v))
            o.avoid = AvoidFromMask(static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)));
        else if (Value(argv[i], "--model-child", &v))
            o.child = v;
        else if (Value(argv[i], "--model-path", &v))
            o.path = v;
        else if (Value(argv[i], "--model-steps-file", &v))
            o.stepsFile = v;
        else if (Value(argv[i], "--model-cut", &v))
            o.cut = std::atoi(v.c_str());
        else if (Value(argv[i], "--model-power-seed", &v))
            o.powerSeed = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    // Files whose MD5 the archive keeps are checked against it when read
    // whole (in archives opened with SFILE_OPEN_CHECK_MD5).
    Vestrane::Kapta::SetVerifyMD5OnRead(1);
    if (!o.child.empty())
        return ChildMain();
    return RUN_ALL_TESTS();
}
