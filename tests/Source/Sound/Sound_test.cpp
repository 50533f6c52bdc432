#include "SoundFixture.h"

#include "Mixer/Sinks.h"
#include "OggConverter.h"
#include "system/memory/Memory.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <chrono>
#include <cmath>
#include <thread>

using namespace SoundTest;
using Vestrane::Test::MakeWave16;

namespace {

// The mixer's level for a sample at a volume (hundredths of a dB).
int Level(int sample, int32_t volume, int32_t primary = 0)
{
    return int(std::lrint(float(sample) * Sound::Mixer::GainOfVolume(volume) * Sound::Mixer::GainOfVolume(primary)));
}

class SoundServiceTest : public ServiceFixture {};

TEST_F(SoundServiceTest, TwoVoicesGiveTheirSaturatedSum)
{
    pack({{"A.wav", ConstantWave(4800, 20000, -1000)}, {"B.wav", ConstantWave(4800, 20000, -2000)}});
    EXPECT_EQ(Sound::playOnce(":A.wav", 100), 0);
    EXPECT_EQ(Sound::playOnce(":B.wav", 100), 0);
    ASSERT_TRUE(sink().advance(4800 + 100));
    const std::vector<int16_t> out = sink().recorded();
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -3000);
    EXPECT_EQ(out[2 * 4799 + 1], -3000);
    EXPECT_EQ(out[2 * 4800], 0);  // both ended
}

TEST_F(SoundServiceTest, QuickReplaySoundsTwiceFromOneCopyOfThePcm)
{
    pack({{"Hover.wav", ConstantWave(4800, 3000, 0)}});
    Sound::playOnce(":Hover.wav", 100);
    ASSERT_TRUE(sink().advance(1000));
    Sound::playOnce(":Hover.wav", 100);
    ASSERT_TRUE(sink().advance(6000));

    const auto starts = sink().mixer()->voiceStarts();
    ASSERT_EQ(starts.size(), 2u);
    for (const auto& start : starts) {
        EXPECT_EQ(start.label, ":Hover.wav");
        EXPECT_EQ(start.volume, 0);
        EXPECT_FALSE(start.looping);
    }
    EXPECT_EQ(starts[1].frame, 1000u);
    EXPECT_EQ(sink().mixer()->pcmCopies(), 1u);
    EXPECT_EQ(sink().mixer()->duplicates(), 1u);
    const std::vector<int16_t> l = left(0, 7000);
    EXPECT_EQ(l[999], 3000);
    EXPECT_EQ(l[1000], 6000);   // both together
    EXPECT_EQ(l[4799], 6000);
    EXPECT_EQ(l[4800], 3000);   // the first ended
    EXPECT_EQ(l[5800], 0);

    // A third play once both ended reuses the static buffer.
    Sound::playOnce(":Hover.wav", 50);
    ASSERT_TRUE(sink().advance(10));
    EXPECT_EQ(sink().mixer()->pcmCopies(), 1u);
    EXPECT_EQ(sink().mixer()->duplicates(), 1u);
    EXPECT_EQ(sink().mixer()->voiceStarts().back().volume, -602);

    // stopAll silences a replay with its sound, and frees both.
    Sound::playOnce(":Hover.wav", 100);
    ASSERT_TRUE(sink().advance(10));
    EXPECT_EQ(sink().mixer()->playingBuffers(), 2);
    EXPECT_LT(stopAllAdvancing(), 20u);
    ASSERT_TRUE(sink().advance(10));
    EXPECT_EQ(sink().mixer()->playingBuffers(), 0);
    EXPECT_EQ(sink().mixer()->liveBuffers(), 1);  // the primary
}

TEST_F(SoundServiceTest, ALoopRepeatsThePcmExactly)
{
    std::vector<int16_t> samples;
    for (int i = 0; i < 700; ++i) {
        samples.push_back(int16_t((i * 97) % 20000 - 10000));
        samples.push_back(int16_t(i));
    }
    pack({{"Loop.wav", MakeWave16(2, 48000, samples)}});
    Sound::play(":Loop.wav", false, true, 0, 0, 0, 0, 100, 100, 100);
    ASSERT_TRUE(sink().advance(700 * 5));
    const std::vector<int16_t> out = sink().recorded();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], Level(samples[i % samples.size()], -20)) << i;  // a loop plays at entry 99
    EXPECT_TRUE(sink().mixer()->voiceStarts().at(0).looping);
}

TEST_F(SoundServiceTest, ADelayGivesThatManySilentFrames)
{
    const int kDelays[] = {10, 125, 333};
    std::map<std::string, Bytes> files;
    for (int delay : kDelays)
        files["D" + std::to_string(delay) + ".wav"] = ConstantWave(480, 1000, 1000);
    pack(files);
    for (int delay : kDelays) {
        SCOPED_TRACE(delay);
        const size_t start = sink().frame();
        const std::string name = ":D" + std::to_string(delay) + ".wav";
        Sound::play(name.c_str(), false, false, delay, 0, 0, 0, 100, 100, 100);
        ASSERT_TRUE(sink().advanceMilliseconds(uint64_t(delay) + 50));
        const std::vector<int16_t> l = left(start, size_t(delay + 50) * 48);
        const size_t silent = size_t(std::find_if(l.begin(), l.end(), [](int16_t s) { return s != 0; }) - l.begin());
        EXPECT_EQ(silent, size_t(delay) * 48000 / 1000);
        ASSERT_TRUE(sink().advanceMilliseconds(20));  // the worker sees the end
    }
}

TEST_F(SoundServiceTest, FadesStepThroughTheVolumeTable)
{
    pack({{"Fade.wav", ConstantWave(48000, 16000, 0)}});
    // Fade-in over 1000 ms from volume 1 to 50: indexes 0 to 49 in 101 steps
    // of 10 ms, so the last step lands on entry 48, not 49.
    Sound::play(":Fade.wav", false, true, 0, 1000, 0, 0, 1, 50, 50);
    ASSERT_TRUE(sink().advanceMilliseconds(1200));
    const std::vector<int16_t> l = left(0, 1200 * 48);
    struct Point {
        int millisecond;
        int index;
    };
    // The index set after the i-th 10 ms sleep is trunc(i x 49 / 101).
    const Point kPoints[] = {{5, 0}, {25, 0}, {35, 0}, {45, 1}, {505, 23}, {1005, 48}, {1015, 48}, {1190, 48}};
    for (const Point& p : kPoints) {
        SCOPED_TRACE(p.millisecond);
        EXPECT_EQ(l[size_t(p.millisecond) * 48], Level(16000, Sound::SoundVolumeTable[p.index]));
    }
    EXPECT_EQ(Sound::SoundVolumeTable[48], -636);

    // Stopped, the loop fades out from its play index.
    Sound::play(":Other.wav", false, false, 0, 0, 0, 0, 100, 100, 100);  // no such sound: nothing
    Sound::stop(":Fade.wav");
    ASSERT_TRUE(sink().advanceMilliseconds(100));
    EXPECT_EQ(sink().mixer()->playingBuffers(), 0);
}

TEST_F(SoundServiceTest, LoopedMusicPlaysAtItsIndexAndFadesOutWhenStopped)
{
    pack({{"Music.wav", ConstantWave(4800, 16000, 0)}});
    Sound::play(":Music.wav", false, true, 0, 0, 0, 1000, 50, 50, 0);
    ASSERT_TRUE(sink().advanceMilliseconds(200));
    EXPECT_EQ(left(sink().frame() - 1, 1)[0], Level(16000, -618));
    // Played again while it plays: nothing changes.
    Sound::play(":Music.wav", false, true, 0, 0, 0, 0, 100, 100, 100);
    ASSERT_TRUE(sink().advanceMilliseconds(10));
    EXPECT_EQ(sink().mixer()->voiceStarts().size(), 1u);

    const size_t stopped = sink().frame();
    Sound::stop(":Music.wav");
    ASSERT_TRUE(sink().advanceMilliseconds(1100));
    const std::vector<int16_t> l = left(stopped, 1100 * 48);
    EXPECT_EQ(l[5 * 48], Level(16000, -618));          // the fade's first step
    EXPECT_LT(std::abs(l[600 * 48]), Level(16000, -618));  // on its way down
    EXPECT_EQ(l[1000 * 48 + 5], 0);                  // index 0 reached: silence
    EXPECT_EQ(sink().mixer()->playingBuffers(), 0);
}

TEST_F(SoundServiceTest, MuteSilencesAndUnmuteRestoresEverySound)
{
    pack({{"Music.wav", ConstantWave(48000, 10000, 0)}, {"Click.wav", ConstantWave(48000, 0, 10000)}});
    Sound::PrimaryBuffer()->setVolume(-500);
    Sound::play(":Music.wav", false, true, 0, 0, 0, 0, 50, 50, 50);
    Sound::playOnce(":Click.wav", 80);
    ASSERT_TRUE(sink().advanceMilliseconds(20));
    const int music = Level(10000, -618, -500), click = Level(10000, Sound::SoundVolumeTable[80], -500);
    EXPECT_EQ(left(sink().frame() - 1, 1)[0], music);
    EXPECT_EQ(sink().recorded().back(), click);

    Sound::toggleMute();
    EXPECT_TRUE(Sound::isMuted());
    EXPECT_EQ(Sound::PrimaryBuffer()->volume(), -10000);
    // Played while muted: starts silent.
    Sound::playOnce(":Click.wav", 80);
    EXPECT_EQ(sink().mixer()->voiceStarts().back().volume, -10000);
    ASSERT_TRUE(sink().advanceMilliseconds(20));
    const std::vector<int16_t> quiet = sink().recorded();
    EXPECT_EQ(quiet[quiet.size() - 2], 0);
    EXPECT_EQ(quiet.back(), 0);

    Sound::toggleMute();
    EXPECT_FALSE(Sound::isMuted());
    EXPECT_EQ(Sound::PrimaryBuffer()->volume(), -500);
    ASSERT_TRUE(sink().advanceMilliseconds(20));
    EXPECT_EQ(left(sink().frame() - 1, 1)[0], music);
    // The click and its replay both sound again.
    EXPECT_EQ(sink().recorded().back(), 2 * click);
}

TEST_F(SoundServiceTest, AWavNameFallsBackToItsOggTwinAndMissingNamesAreLookedUpOnce)
{
    const Bytes ogg = Vestrane::Test::EncodeVorbis(Vestrane::Test::SineWave(9000, 1, 48000), 1, 48000);
    DataBuffer expected;
    ASSERT_TRUE(OggConverter::convert(ogg.data(), uint32_t(ogg.size()), expected));
    const std::vector<int16_t> pcm = Vestrane::Test::Samples16(expected.data + 44, size_t(expected.size - 44));
    Vestrane::Memory::Free(expected.data);

    struct Case {
        const char* name;
        bool compress;
    };
    const Case kCases[] = {{"stored as is", false}, {"compressed by the resource compiler", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Sound::ResetForTesting();
        ASSERT_TRUE(Sound::initialize(m_window.get()));
        pack({{"Hover.ogg", ogg}, {"Quiet.wav", ConstantWave(48000, 0, 0)}}, c.compress);
        const size_t start = sink().frame();
        Sound::playOnce(":Hover.wav", 100);
        ASSERT_TRUE(sink().advance(9100));
        EXPECT_EQ(left(start, pcm.size()), pcm);
        // A silent sound (which the compiler compresses) plays its silence.
        Sound::playOnce(":Quiet.wav", 100);
        ASSERT_TRUE(sink().advance(10));
        EXPECT_EQ(sink().mixer()->voiceStarts().back().label, ":Quiet.wav");
    }

    const int before = Sound::ResourceLookups();
    const size_t voices = sink().mixer()->voiceStarts().size();
    Sound::playOnce(":Nope.wav", 100);
    Sound::playOnce(":Nope.wav", 100);
    EXPECT_EQ(Sound::ResourceLookups() - before, 2);  // ":Nope.wav" and ":Nope.ogg", once
    EXPECT_EQ(sink().mixer()->voiceStarts().size(), voices);
}

TEST_F(SoundServiceTest, ASoundConvertedFromOggPlaysRightAfterAShutdown)
{
    const Bytes ogg = Vestrane::Test::EncodeVorbis(Vestrane::Test::SineWave(4000, 1, 48000), 1, 48000);
    pack({{"Hover.ogg", ogg}});
    Sound::playOnce(":Hover.wav", 100);
    ASSERT_TRUE(sink().advance(4100));
    const std::vector<int16_t> first = left(0, 4000);
    ASSERT_NE(first, std::vector<int16_t>(4000, 0));
    // Shutdown frees the converted data; a play after it converts again.
    Sound::shutdown();
    const size_t start = sink().frame();
    Sound::playOnce(":Hover.wav", 100);
    ASSERT_TRUE(sink().advance(4100));
    EXPECT_EQ(left(start, 4000), first);
}

TEST_F(SoundServiceTest, NamesAreClassifiedByExtension)
{
    struct Case {
        const char* name;
        Sound::NameKind kind;
    };
    const Case kCases[] = {
        {":Music.ogg", Sound::k_NameOgg}, {":X.OGG", Sound::k_NameOgg}, {":a/b.Oga", Sound::k_NameOgg},
        {":Hover.wav", Sound::k_NameWav}, {":Hover.WAV", Sound::k_NameWav}, {":x.mp3", Sound::k_NameOther},
        {":noextension", Sound::k_NameOther}, {":dir.ogg/file", Sound::k_NameOther},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Sound::classifyName(c.name), c.kind) << c.name;

    pack({{"x.mp3", ConstantWave(100, 1, 1)}});
    EXPECT_EQ(Sound::playOnce(":x.mp3", 100), 1);
    EXPECT_EQ(Sound::playOnce(":Missing.ogg", 100), 0);
    ASSERT_TRUE(sink().advance(100));
    EXPECT_TRUE(sink().mixer()->voiceStarts().empty());
}

TEST_F(SoundServiceTest, SixteenNamesPlayAndTheSeventeenthDoesNot)
{
    std::map<std::string, Bytes> files;
    for (int i = 0; i < 17; ++i)
        files["S" + std::to_string(i) + ".wav"] = ConstantWave(10, 100, 100);
    pack(files);
    for (int i = 0; i < 17; ++i)
        Sound::playOnce((":S" + std::to_string(i) + ".wav").c_str(), 100);
    ASSERT_TRUE(sink().advance(100));
    const auto starts = sink().mixer()->voiceStarts();
    ASSERT_EQ(starts.size(), 16u);
    EXPECT_EQ(starts.back().label, ":S15.wav");
    // A name that has its slot still plays.
    Sound::playOnce(":S3.wav", 100);
    EXPECT_EQ(sink().mixer()->voiceStarts().size(), 17u);
}

TEST_F(SoundServiceTest, StopAllGivesUpOnABusyWorkerAfterThreeSeconds)
{
    pack({{"Long.wav", ConstantWave(4800, 1000, 1000)}});
    Sound::play(":Long.wav", false, true, 0, 0, 5000, 0, 100, 100, 100);
    ASSERT_TRUE(sink().advanceMilliseconds(50));
    EXPECT_EQ(Sound::LiveInstances(), 1);

    const uint64_t took = stopAllAdvancing();
    EXPECT_GE(took, 3000u);
    EXPECT_LE(took, 3020u);
    // The instance left its slot but lives on with its worker.
    EXPECT_EQ(Sound::LiveInstances(), 1);
    ASSERT_TRUE(sink().advanceMilliseconds(2100));
    EXPECT_EQ(sink().activeThreads(), 0);
    EXPECT_EQ(Sound::LiveInstances(), 0);  // the worker freed it at its end

    // Every slot is free again: sixteen new names play.
    std::map<std::string, Bytes> files;
    for (int i = 0; i < 16; ++i)
        files["N" + std::to_string(i) + ".wav"] = ConstantWave(10, 100, 100);
    pack(files);
    const size_t before = sink().mixer()->voiceStarts().size();
    for (int i = 0; i < 16; ++i)
        Sound::playOnce((":N" + std::to_string(i) + ".wav").c_str(), 100);
    EXPECT_EQ(sink().mixer()->voiceStarts().size() - before, 16u);
}

TEST_F(SoundServiceTest, WithoutOutputNothingPlays)
{
    Sound::ResetForTesting();
    EXPECT_FALSE(Sound::initialize(nullptr));
    pack({{"Hover.wav", ConstantWave(100, 1, 1)}});
    Sound::playOnce(":Hover.wav", 100);
    EXPECT_EQ(sink().mixer()->liveBuffers(), 0);
    ASSERT_TRUE(Sound::initialize(m_window.get()));
    EXPECT_TRUE(Sound::initialize(m_window.get()));  // a second call changes nothing
    EXPECT_EQ(sink().mixer()->liveBuffers(), 1);     // the primary
}

// The service on the system's output: SDL's disk driver stands for a sound
// device, and a name it does not know for a machine without one.
TEST(SoundSystemOutputTest, PlaysThroughTheAudioDeviceAndFailsWithoutOne)
{
    Vestrane::Test::EnsureQtApplication("sound_test");
    Vestrane::Test::TemporaryFolder folder("sounddisk");
    std::vector<int16_t> pattern;
    for (int i = 0; i < 3000; ++i) {
        pattern.push_back(int16_t(2000 + 5 * i));
        pattern.push_back(int16_t(-2000 - 5 * i));
    }
    ResourcePack resources(folder, {{"Pattern.wav", MakeWave16(2, 48000, pattern)}});
    QWidget window;

    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(Sound::initialize(&window));
    EXPECT_FALSE(Sound::outputReady());

    const std::string file = folder / "device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    ASSERT_TRUE(Sound::initialize(&window));
    EXPECT_EQ(Sound::playOnce(":Pattern.wav", 100), 0);
    // 62.5 ms of sound; the device writes in real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Sound::ResetForTesting();  // closes the device: the file is complete
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    const Bytes written = Vestrane::Test::ReadBytes(file);
    const std::vector<int16_t> samples = Vestrane::Test::Samples16(written.data(), written.size());
    EXPECT_NE(std::search(samples.begin(), samples.end(), pattern.begin(), pattern.end()), samples.end())
        << samples.size() << " samples written";
}

// A device that does not open leaves SDL's audio to be shut down beside the
// caller; the next open waits for that and opens. While output is open,
// SIGINT and SIGTERM keep the handlers they had (SDL's would turn them into
// quit events nobody reads, and the program would no longer end on them).
TEST(SoundSystemOutputTest, OpensAfterADeviceThatDidNotAndLeavesTheEndingSignalsAlone)
{
    Vestrane::Test::EnsureQtApplication("sound_test");
    Vestrane::Test::TemporaryFolder folder("sounddisk");
    QWidget window;
    struct sigaction interruptBefore = {}, terminateBefore = {};
    ASSERT_EQ(0, sigaction(SIGINT, nullptr, &interruptBefore));
    ASSERT_EQ(0, sigaction(SIGTERM, nullptr, &terminateBefore));

    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    const std::string unwritable = folder / "no-such-folder/device.raw";
    setenv("SDL_DISKAUDIOFILE", unwritable.c_str(), 1);
    EXPECT_FALSE(Sound::initialize(&window));
    EXPECT_FALSE(Sound::outputReady());
    for (int i = 0; i < 3; ++i) {
        const std::string file = folder / ("device" + std::to_string(i) + ".raw");
        setenv("SDL_DISKAUDIOFILE", i == 1 ? unwritable.c_str() : file.c_str(), 1);
        EXPECT_EQ(i != 1, Sound::initialize(&window)) << "open " << i;
        struct sigaction interrupt = {}, terminate = {};
        ASSERT_EQ(0, sigaction(SIGINT, nullptr, &interrupt));
        ASSERT_EQ(0, sigaction(SIGTERM, nullptr, &terminate));
        EXPECT_EQ(interruptBefore.sa_handler, interrupt.sa_handler) << "open " << i;
        EXPECT_EQ(terminateBefore.sa_handler, terminate.sa_handler) << "open " << i;
        Sound::ResetForTesting();
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
}

// The audio library's own messages on a device it cannot open ("ALSA lib
// ... Unknown PCM ...") go to the log the service is given, not to the
// terminal, where only the service's own line stays. The log has them once,
// in the one line that says the output did not open; said again later, they
// are not logged again, while a message not heard before is, once.
TEST(SoundSystemOutputTest, TheAudioLibrarysMessagesGoToTheLogOnceNotToTheTerminal)
{
    Vestrane::Test::EnsureQtApplication("sound_test");
    Vestrane::Test::TemporaryFolder folder("soundalsa");
    QWidget window;
    static std::string* s_logged = new std::string;
    static std::mutex s_loggedMutex;
    Sound::setDiagnosticsSink([](const char* line) {
        std::lock_guard<std::mutex> lock(s_loggedMutex);
        *s_logged += line;
        *s_logged += '\n';
    });

    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("AUDIODEV", "vestrane_no_such_device", 1);
    const std::string captured = folder / "stderr.txt";
    fflush(stderr);
    const int saved = dup(2);
    const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    close(file);
    const bool opened = Sound::initialize(&window);
    Sound::ResetForTesting();
    ASSERT_TRUE(Sound::Mixer::AwaitSdlAudioQuit());
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("AUDIODEV");
    Sound::setDiagnosticsSink(nullptr);

    EXPECT_FALSE(opened);
    const Bytes terminal = Vestrane::Test::ReadBytes(captured);
    const std::string text(terminal.begin(), terminal.end());
    EXPECT_EQ(text.find("ALSA lib"), std::string::npos) << text;
    EXPECT_NE(text.find("No sound output: "), std::string::npos) << text;
    auto lines = [] {
        std::lock_guard<std::mutex> lock(s_loggedMutex);
        std::vector<std::string> logged;
        for (size_t at = 0, end; (end = s_logged->find('\n', at)) != std::string::npos; at = end + 1)
            logged.push_back(s_logged->substr(at, end - at));
        return logged;
    };
    std::vector<std::string> logged = lines();
    ASSERT_EQ(logged.size(), 1u) << *s_logged;
    EXPECT_EQ(logged[0].rfind("No sound output: ", 0), 0u) << logged[0];
    EXPECT_NE(logged[0].find("ALSA lib "), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("vestrane_no_such_device"), std::string::npos) << logged[0];

    // The library's messages on opening a device by hand: the same device
    // again says nothing new; another device is told once, however often.
    Sound::setDiagnosticsSink([](const char* line) {
        std::lock_guard<std::mutex> lock(s_loggedMutex);
        *s_logged += line;
        *s_logged += '\n';
    });
    for (const char* device : {"vestrane_no_such_device", "vestrane_other_device", "vestrane_other_device"}) {
        snd_pcm_t* pcm = nullptr;
        EXPECT_LT(snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, 0), 0) << device;
    }
    Sound::setDiagnosticsSink(nullptr);
    logged = lines();
    ASSERT_EQ(logged.size(), 2u) << *s_logged;
    EXPECT_NE(logged[1].find("ALSA lib "), std::string::npos) << logged[1];
    EXPECT_NE(logged[1].find("Unknown PCM vestrane_other_device"), std::string::npos) << logged[1];
}

Bytes Chunk(const char* id, const Bytes& data)
{
    Bytes out(id, id + 4);
    const uint32_t size = uint32_t(data.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(size >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes Riff(const char* form, const std::vector<Bytes>& chunks)
{
    Bytes body(form, form + 4);
    for (const Bytes& chunk : chunks)
        body.insert(body.end(), chunk.begin(), chunk.end());
    Bytes out = Chunk("RIFF", body);
    return out;
}

TEST(ParseWaveTest, Table)
{
    const Bytes fmt16 = {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0};
    Bytes fmt14(fmt16.begin(), fmt16.begin() + 14);
    const Bytes pcm = {1, 2, 3, 4, 5, 6};
    Bytes oddChunk = Chunk("LIST", {9, 9, 9});
    oddChunk.push_back(0);  // the pad byte
    Bytes padAfterFmt = Chunk("fmt ", Bytes(fmt16.begin(), fmt16.end()));
    Bytes cut = Riff("WAVE", {Chunk("fmt ", fmt16), Chunk("data", pcm)});
    cut.resize(cut.size() - 2);
    Bytes rifx = Riff("WAVE", {Chunk("fmt ", fmt16), Chunk("data", pcm)});
    rifx[3] = 'X';

    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        uint32_t pcmBytes;
    };
    const Case kCases[] = {
        {"plain", Riff("WAVE", {Chunk("fmt ", fmt16), Chunk("data", pcm)}), true, 6},
        {"RIFX", rifx, false, 0},
        {"not WAVE", Riff("AVI ", {Chunk("fmt ", fmt16), Chunk("data", pcm)}), false, 0},
        {"fmt of 14 bytes", Riff("WAVE", {Chunk("fmt ", fmt14), Chunk("data", pcm)}), false, 0},
        {"data beyond the end", cut, false, 0},
        {"LIST before fmt", Riff("WAVE", {Chunk("LIST", {1, 2, 3, 4}), Chunk("fmt ", fmt16), Chunk("data", pcm)}), true, 6},
        {"odd chunk and its pad byte before data", Riff("WAVE", {Chunk("fmt ", fmt16), oddChunk, Chunk("data", pcm)}), true, 6},
        {"data before fmt", Riff("WAVE", {Chunk("data", pcm), Chunk("fmt ", fmt16)}), false, 0},
        {"shorter than a header", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Sound::WavRecord record{};
        ASSERT_EQ(Sound::parseWave(c.file.data(), uint32_t(c.file.size()), &record), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(record.pcmBytes, c.pcmBytes);
        EXPECT_EQ(Bytes(record.pcm, record.pcm + record.pcmBytes), pcm);
        EXPECT_EQ(record.format.formatTag, 1);
        EXPECT_EQ(record.format.channels, 1);
        EXPECT_EQ(record.format.samplesPerSecond, 22050u);
        EXPECT_EQ(record.format.averageBytesPerSecond, 44100u);
        EXPECT_EQ(record.format.blockAlign, 2);
        EXPECT_EQ(record.format.bitsPerSample, 16);
    }
}

TEST(VolumeTableTest, EndsAndQuirks)
{
    EXPECT_EQ(Sound::VolumeOfIndex(0), -10000);
    EXPECT_EQ(Sound::VolumeOfIndex(1), -4000);
    EXPECT_EQ(Sound::VolumeOfIndex(49), -618);
    EXPECT_EQ(Sound::VolumeOfIndex(99), -20);
    EXPECT_EQ(Sound::VolumeOfIndex(100), 0);
    EXPECT_EQ(Sound::VolumeOfIndex(150), 0);
    EXPECT_EQ(Sound::VolumeOfIndex(-3), -10000);
    for (int i = 1; i < Sound::k_VolumeSteps; ++i)
        EXPECT_LE(Sound::SoundVolumeTable[i - 1], Sound::SoundVolumeTable[i]) << i;
}

} // namespace
