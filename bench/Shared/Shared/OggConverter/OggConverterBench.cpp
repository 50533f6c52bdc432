// Converting one song from Ogg Vorbis to WAVE data, against the decoder's own
// read loop over the same bytes and the command-line decoder writing nowhere.
// The song is 3 minutes of stereo 44100 Hz in optimised builds (10 s in
// others, so the smoke run stays short).

#include "OggConverter.h"

#include "support/TemporaryFolder.h"
#include "support/media/OggFixtures.h"
#include "system/memory/Memory.h"

#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cstdlib>
#include <string>

namespace {

#ifdef NDEBUG
constexpr int k_Seconds = 180;
#else
constexpr int k_Seconds = 10;
#endif

struct Song {
    Vestrane::Test::TemporaryFolder folder{"oggbench"};
    Vestrane::Test::Bytes ogg;
    std::string path;
    Song()
    {
        ogg = Vestrane::Test::EncodeVorbis(Vestrane::Test::SineWave(44100 * k_Seconds, 2, 44100, 330.0, 0.4), 2,
                                           44100);
        path = folder / "song.ogg";
        Vestrane::Test::WriteFile(path, ogg);
    }
};

Song& TheSong()
{
    static Song song;
    return song;
}

void Counters(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * 44100 * 4 * k_Seconds);  // PCM bytes made
}

void BM_OggConverterConvert(benchmark::State& state)
{
    const Song& song = TheSong();
    for (auto _ : state) {
        DataBuffer out;
        if (!OggConverter::convert(song.ogg.data(), uint32_t(song.ogg.size()), out))
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data);
        Vestrane::Memory::Free(out.data);
    }
    Counters(state);
}
BENCHMARK(BM_OggConverterConvert)->Unit(benchmark::kMillisecond);

// The peer: ov_read in a loop over the same memory, output dropped.
void BM_PlainOvReadLoop(benchmark::State& state)
{
    const Song& song = TheSong();
    for (auto _ : state) {
        OggConverter::MemoryStream stream{song.ogg.data(), uint32_t(song.ogg.size()), 0};
        const ov_callbacks callbacks = {&OggConverter::MemoryStream::read, &OggConverter::MemoryStream::seek,
                                        &OggConverter::MemoryStream::close, &OggConverter::MemoryStream::tell};
        OggVorbis_File file;
        if (ov_open_callbacks(&stream, &file, nullptr, 0, callbacks) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        char chunk[8192];
        int link = 0;
        long total = 0, got;
        while ((got = ov_read(&file, chunk, sizeof chunk, 0, 2, 1, &link)) > 0)
            total += got;
        benchmark::DoNotOptimize(total);
        ov_clear(&file);
    }
    Counters(state);
}
BENCHMARK(BM_PlainOvReadLoop)->Unit(benchmark::kMillisecond);

// The peer: the command-line decoder, its output thrown away (process start
// and file reading included).
void BM_OggdecToNothing(benchmark::State& state)
{
    const std::string command = "oggdec --quiet -o /dev/null '" + TheSong().path + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("oggdec failed");
    }
    Counters(state);
}
BENCHMARK(BM_OggdecToNothing)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
