// The sound service. Assertions name the source "SoundWin32" as the service's
// assertion texts always have.
#include "Sound.h"

#include "Mixer/Sinks.h"
#include "OggConverter.h"
#include "OggStreamPlayer.h"
#include "SoundClock.h"
#include "SoundTesting.h"

#include "system/debug/Assert.h"
#include "system/lock/Event.h"
#include "system/memory/Memory.h"
#include "system/string/Path.h"
#include "system/thread/Thread.h"
#include "system/using/Using.h"
#include "system/util/Bits.h"

#include <Vestrane/Util/HashMap>

#include <QByteArray>
#include <QResource>
#include <QString>

#include <atomic>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

namespace Sound {

const int16_t SoundVolumeTable[k_VolumeSteps] = {
    -10000, -4000, -3396, -3044, -2794, -2602, -2442, -2308, -2192, -2090, -2000, -1917, -1840, -1772,
    -1706,  -1646, -1590, -1539, -1489, -1442, -1396, -1354, -1315, -1275, -1238, -1204, -1170, -1137,
    -1104,  -1075, -1044, -1017, -988,  -961,  -937,  -910,  -887,  -862,  -840,  -816,  -794,  -774,
    -752,   -733,  -713,  -692,  -674,  -654,  -636,  -618,  -602,  -583,  -566,  -551,  -535,  -519,
    -502,   -488,  -473,  -458,  -442,  -429,  -415,  -401,  -386,  -374,  -359,  -346,  -333,  -322,
    -308,   -297,  -285,  -273,  -260,  -248,  -238,  -227,  -214,  -203,  -192,  -183,  -172,  -160,
    -151,   -141,  -131,  -119,  -111,  -101,  -90,   -80,   -72,   -63,   -52,   -43,   -35,   -26,
    -20,    -20,   0};

int32_t VolumeOfIndex(int index)
{
    if (index < 0)
        index = 0;
    if (index > 100)
        index = 100;
    return SoundVolumeTable[index];
}

namespace {

const char k_Source[] = "SoundWin32";
constexpr int k_SlotCount = 16;
constexpr uint64_t k_StopAllWait = 3000;

// The index a looped, delayed or faded WAV, or an Ogg sound, stores for a
// volume of 0-100.
int StoredIndex(int volume)
{
    return volume > 0 ? volume - 1 : 0;
}

class SoundInstanceData {
public:
    enum Kind { k_Ogg = 0, k_Wav = 1 };
    // The worker's hand-over: idle (no worker), busy (a worker runs), dropped
    // (a worker runs and the instance left its slot: the worker frees it).
    enum Run { k_Idle = 0, k_Busy = 1, k_Dropped = 2 };

    explicit SoundInstanceData(Kind kind) : m_kind(kind) { s_live.fetch_add(1); }
    virtual ~SoundInstanceData()
    {
        GetClock().forget(&m_stopEvent);
        s_live.fetch_sub(1);
    }
    static inline std::atomic<int> s_live{0};
    virtual void setVolume(int index) = 0;

    bool busy() const { return m_run.load() != k_Idle; }
    // The worker's last act: the instance is idle, or freed when it was dropped.
    void finishWorker()
    {
        m_loop.store(false);
        if (m_run.exchange(k_Idle) == k_Dropped)
            delete this;
    }
    // Leaves the instance to its worker, or frees it when none runs.
    void discard()
    {
        int busy = k_Busy;
        if (!m_run.compare_exchange_strong(busy, k_Dropped))
            delete this;
    }

    const Kind m_kind;
    std::atomic<int> m_run{k_Idle};
    bool m_started = false;
    std::atomic<bool> m_loop{false};
    int64_t m_delayBefore = 0, m_delayAfter = 0;
    int64_t m_fadeIn = 0, m_fadeOut = 0;
    int m_startIndex = 0, m_playIndex = 0, m_endIndex = 0;
    Vestrane::Lock::Event m_stopEvent;
};

bool IsMuted();

// Workers alive; the last thing a worker does with the module is to lower it.
std::atomic<int> s_workers{0};

// A worker's last acts: its instance (if any) idle, or freed when it was
// dropped, then the module and the clock let go.
void EndWorker(SoundInstanceData* instance, const Clock& clock)
{
    if (instance)
        instance->finishWorker();
    s_workers.fetch_sub(1);
    clock.threadEnding();
}

class WAVInstanceData final : public SoundInstanceData {
public:
    explicit WAVInstanceData(WavRecord* record) : SoundInstanceData(k_Wav), m_record(record) {}
    ~WAVInstanceData() override
    {
        for (const Duplicate& duplicate : m_duplicates)
            duplicate.buffer->release();
        if (m_buffer) {
            m_buffer->stop();
            m_buffer->release();
        }
    }

    void setVolume(int index) override
    {
        if (m_buffer)
            m_buffer->setVolume(VolumeOfIndex(IsMuted() ? 0 : index));
    }

    // Keeps the duplicates still playing and lets the others go.
    void pruneDuplicates()
    {
        size_t kept = 0;
        for (const Duplicate& duplicate : m_duplicates) {
            if (duplicate.buffer->status() & Mixer::k_StatusPlaying)
                m_duplicates[kept++] = duplicate;
            else
                duplicate.buffer->release();
        }
        m_duplicates.resize(kept);
    }

    WavRecord* m_record;
    Mixer::SoundBuffer* m_buffer = nullptr;
    // The volume the buffer plays at when not muted (hundredths of a dB).
    int32_t m_playVolume = Mixer::k_VolumeSilent;
    // Replays made while the sound still played, each with the volume it
    // plays at when not muted; GUI thread only.
    struct Duplicate {
        Mixer::SoundBuffer* buffer;
        int32_t volume;
    };
    std::vector<Duplicate> m_duplicates;
};

class OGGInstanceData final : public SoundInstanceData {
public:
    explicit OGGInstanceData(OggStreamPlayer* player) : SoundInstanceData(k_Ogg), m_player(player) {}
    // The player belongs to the Ogg cache, which outlives the instance.
    ~OGGInstanceData() override = default;

    void setVolume(int index) override
    {
        m_player->setVolume(index);
        if (IsMuted())
            m_player->mute();
    }

    OggStreamPlayer* m_player;
};

// Process-wide state. Everything but the muted flag is used on the GUI thread
// only; workers see their own instance.
struct State {
    Mixer::SoundDevice* device = nullptr;
    Mixer::SoundBuffer* primary = nullptr;
    std::atomic<bool> muted{false};
    int32_t savedPrimaryVolume = 0;
    SoundInstanceData* soundSlots[k_SlotCount] = {};
    std::vector<DataBuffer*> converted;
    Vestrane::Util::HashMap<WavRecord*> wavCache;
    Vestrane::Util::HashMap<OggStreamPlayer*> oggCache;
    int lookups = 0;
};

State& GetState()
{
    static State* state = new State;  // lives as long as the process
    return *state;
}

bool IsMuted()
{
    return GetState().muted.load();
}

const Platform* s_platform = nullptr;

const Platform& CurrentPlatform()
{
    return s_platform ? *s_platform : SystemPlatform();
}

void AssertWorker(bool condition, int line)
{
    VESTRANE_ASSERT_AT(condition, "false", "", k_Source, line);
}

// --- loading ---

// The bytes of resource `name`, counted as a lookup: in place when stored as
// is, else expanded into `*expanded`. False when there is no such resource.
bool ResourceBytes(const QString& name, QByteArray* expanded, const uint8_t** data, qint64* size)
{
    ++GetState().lookups;
    QResource resource(name);
    if (!resource.isValid())
        return false;
    if (resource.compressionAlgorithm() == QResource::NoCompression) {
        *data = resource.data();
        *size = resource.size();
    } else {
        *expanded = resource.uncompressedData();
        *data = reinterpret_cast<const uint8_t*>(expanded->constData());
        *size = expanded->size();
    }
    return true;
}

DataBuffer* NewConverted()
{
    DataBuffer* buffer = new DataBuffer;
    GetState().converted.push_back(buffer);
    return buffer;
}

// The bytes of the ".ogg" twin of a ".wav" name, converted to WAVE data.
bool ConvertOggResource(const char* name, const uint8_t** bytes, uint32_t* size)
{
    const char* cut = std::strstr(name, ".wav");
    const std::string oggName = std::string(name, cut ? size_t(cut - name) : std::strlen(name)) + ".ogg";
    QByteArray expanded;
    const uint8_t* data = nullptr;
    qint64 length = 0;
    if (!ResourceBytes(QString::fromUtf8(oggName.c_str()), &expanded, &data, &length) || !data || length <= 0 ||
        length > 0x7FFFFFFF)
        return false;
    DataBuffer converted;
    if (!OggConverter::convert(data, static_cast<uint32_t>(length), converted))
        return false;
    DataBuffer* buffer = NewConverted();
    *buffer = converted;
    *bytes = buffer->data;
    *size = static_cast<uint32_t>(buffer->size);
    return true;
}

WavRecord* LoadWav(const char* name)
{
    State& state = GetState();
    if (WavRecord** cached = state.wavCache.find(name))
        return *cached;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    QByteArray expanded;
    qint64 length = 0;
    if (ResourceBytes(QString::fromUtf8(name), &expanded, &bytes, &length)) {
        size = static_cast<uint32_t>(std::min<qint64>(length, 0x7FFFFFFF));
        if (!expanded.isEmpty()) {
            // Compressed in the resource file: the expanded bytes are kept.
            DataBuffer* buffer = NewConverted();
            buffer->data = static_cast<uint8_t*>(Vestrane::Memory::Allocate(size_t(expanded.size())));
            buffer->size = expanded.size();
            std::memcpy(buffer->data, expanded.constData(), size_t(expanded.size()));
            bytes = buffer->data;
        }
    } else {
        ConvertOggResource(name, &bytes, &size);
    }
    WavRecord* record = nullptr;
    if (bytes && size > 0) {
        record = new WavRecord;
        if (!parseWave(bytes, size, record)) {
            delete record;
            record = nullptr;
        }
    }
    state.wavCache.insert(name, record);
    return record;
}

OggStreamPlayer* LoadOgg(const char* name)
{
    State& state = GetState();
    if (OggStreamPlayer** cached = state.oggCache.find(name))
        return *cached;
    ++state.lookups;
    OggStreamPlayer* player = OggStreamPlayer::create(name);
    state.oggCache.insert(name, player);
    return player;
}

SoundInstanceData* FindInstance(SoundInstanceData::Kind kind, const void* source)
{
    if (!source)
        return nullptr;
    for (SoundInstanceData* instance : GetState().soundSlots) {
        if (!instance || instance->m_kind != kind)
            continue;
        if (kind == SoundInstanceData::k_Wav && static_cast<WAVInstanceData*>(instance)->m_record == source)
            return instance;
        if (kind == SoundInstanceData::k_Ogg && static_cast<OGGInstanceData*>(instance)->m_player == source)
            return instance;
    }
    return nullptr;
}

int FreeSlot()
{
    for (int i = 0; i < k_SlotCount; ++i)
        if (!GetState().soundSlots[i] || !GetState().soundSlots[i]->m_started)
            return i;
    return -1;
}

void StoreTimes(SoundInstanceData* instance, bool loop, int delayBefore, int fadeIn, int delayAfter,
                int fadeOut, int startVolume, int playVolume, int endVolume)
{
    instance->m_loop.store(loop);
    instance->m_delayBefore = delayBefore;
    instance->m_fadeIn = fadeIn;
    instance->m_delayAfter = delayAfter;
    instance->m_fadeOut = fadeOut;
    instance->m_startIndex = StoredIndex(startVolume);
    instance->m_playIndex = StoredIndex(playVolume);
    instance->m_endIndex = StoredIndex(endVolume);
}

bool StartWorker(SoundInstanceData* instance, Vestrane::Thread::ThreadProc procedure)
{
    const Clock& clock = GetClock();
    instance->m_run.store(SoundInstanceData::k_Busy);
    s_workers.fetch_add(1);
    clock.threadStarting();
    Vestrane::Thread::ThreadRecord* thread = nullptr;
    if (!Vestrane::Thread::Create(procedure, instance, &thread, "Sound Worker")) {
        EndWorker(instance, clock);
        return false;
    }
    Vestrane::Thread::Release(thread);
    return true;
}

// --- WAV ---

void FadeWav(WAVInstanceData* instance, bool loop, int64_t duration, int from, int to)
{
    if (!instance || !instance->m_buffer) {
        AssertWorker(false, __LINE__);
        return;
    }
    const Clock& clock = GetClock();
    const float step = static_cast<float>(to - from) / 101.0f;
    instance->setVolume(from);
    instance->m_buffer->play(loop);
    if (step == 0.0f)
        return;
    int last = from;
    for (int i = 0; i <= 100 && instance->busy(); ++i) {
        clock.sleep(static_cast<uint32_t>(duration / 100));
        const int index = static_cast<int>(static_cast<float>(from) + static_cast<float>(i) * step);
        if (index != last) {
            instance->setVolume(index);
            last = index;
        }
    }
}

int WavWorker(void* argument)
{
    const Clock& clock = GetClock();
    WAVInstanceData* instance = static_cast<WAVInstanceData*>(argument);
    if (!instance || !instance->m_buffer) {
        AssertWorker(false, __LINE__);
        EndWorker(nullptr, clock);
        return 0;
    }
    const bool loop = instance->m_loop.load();
    if (instance->m_delayBefore > 0)
        clock.sleep(static_cast<uint32_t>(instance->m_delayBefore));
    if (instance->m_fadeIn > 0) {
        FadeWav(instance, loop, instance->m_fadeIn, instance->m_startIndex, instance->m_playIndex);
    } else {
        instance->setVolume(instance->m_startIndex);
        instance->m_buffer->play(loop);
    }
    if (loop) {
        clock.wait(&instance->m_stopEvent, k_WaitForever);
    } else {
        while (instance->busy() && (instance->m_buffer->status() & Mixer::k_StatusPlaying))
            clock.sleep(10);
    }
    if (instance->m_delayAfter > 0)
        clock.sleep(static_cast<uint32_t>(instance->m_delayAfter));
    if (instance->m_fadeOut > 0)
        FadeWav(instance, loop, instance->m_fadeOut, instance->m_playIndex, instance->m_endIndex);
    instance->m_buffer->stop();
    clock.wait(&instance->m_stopEvent, 0);  // a stop that came too late is not kept
    EndWorker(instance, clock);
    return 0;
}

void PlayWav(const char* name, bool globalFocus, bool loop, int delayBefore, int fadeIn, int delayAfter,
             int fadeOut, int startVolume, int playVolume, int endVolume)
{
    State& state = GetState();
    if (!outputReady())
        return;
    WavRecord* record = LoadWav(name);
    if (!record)
        return;
    const bool plain = !loop && delayBefore <= 0 && fadeIn <= 0 && delayAfter <= 0 && fadeOut <= 0;
    WAVInstanceData* instance = static_cast<WAVInstanceData*>(FindInstance(SoundInstanceData::k_Wav, record));
    if (instance && instance->m_buffer) {
        const bool playing = instance->m_buffer->status() & Mixer::k_StatusPlaying;
        if (instance->busy() || playing) {
            if (!plain)
                return;
            // A replay while the sound still plays: a duplicate sharing the PCM.
            Mixer::SoundBuffer* duplicate = nullptr;
            if (!state.device->duplicateBuffer(instance->m_buffer, &duplicate))
                return;
            duplicate->setVolume(state.muted.load() ? VolumeOfIndex(0) : VolumeOfIndex(playVolume));
            duplicate->play(false);
            instance->pruneDuplicates();
            instance->m_duplicates.push_back({duplicate, VolumeOfIndex(playVolume)});
            return;
        }
        instance->m_buffer->setCurrentPosition(0);
    } else {
        const int slot = FreeSlot();
        if (slot < 0)
            return;
        instance = new WAVInstanceData(record);
        Mixer::BufferDescription description;
        description.flags = Mixer::k_BufferControlVolume | (globalFocus ? Mixer::k_BufferGlobalFocus : 0u);
        description.bufferBytes = record->pcmBytes;
        description.format = &record->format;
        description.label = name;
        void* first = nullptr;
        void* second = nullptr;
        uint32_t firstBytes = 0, secondBytes = 0;
        if (!state.device->createBuffer(description, &instance->m_buffer) ||
            !instance->m_buffer->lock(0, 0, &first, &firstBytes, &second, &secondBytes)) {
            delete instance;
            return;
        }
        std::memcpy(first, record->pcm, std::min(firstBytes, record->pcmBytes));
        instance->m_buffer->unlock(first, firstBytes, second, secondBytes);
        instance->m_started = true;
        if (state.soundSlots[slot])
            state.soundSlots[slot]->discard();
        state.soundSlots[slot] = instance;
    }

    if (plain) {
        instance->m_playVolume = VolumeOfIndex(playVolume);
        instance->m_buffer->setVolume(state.muted.load() ? VolumeOfIndex(0) : instance->m_playVolume);
        instance->m_buffer->play(false);
        return;
    }
    StoreTimes(instance, loop, delayBefore, fadeIn, delayAfter, fadeOut, startVolume, playVolume, endVolume);
    instance->m_playVolume = VolumeOfIndex(instance->m_playIndex);
    StartWorker(instance, &WavWorker);
}

// --- Ogg ---

void FadeOgg(OGGInstanceData* instance, int64_t duration, int from, int to)
{
    if (!instance || !instance->m_player) {
        AssertWorker(false, __LINE__);
        return;
    }
    if (duration < 10) {
        // Too short to step: straight to the target.
        instance->setVolume(to);
        return;
    }
    const Clock& clock = GetClock();
    const int64_t steps = duration / 10;
    const double step = double(to - from) / double(steps);
    instance->setVolume(from);
    if (step == 0.0)
        return;
    int last = from;
    for (int64_t d = 0; d <= steps && instance->busy(); ++d) {
        instance->m_player->update();
        clock.sleep(10);
        const int index = static_cast<int>(double(from) + double(d) * step);
        if (index != last) {
            instance->setVolume(index);
            last = index;
        }
    }
}

int OggWorker(void* argument)
{
    const Clock& clock = GetClock();
    OGGInstanceData* instance = static_cast<OGGInstanceData*>(argument);
    if (!instance || !instance->m_player) {
        AssertWorker(false, __LINE__);
        EndWorker(nullptr, clock);
        return 0;
    }
    OggStreamPlayer* player = instance->m_player;
    if (instance->m_delayBefore > 0)
        clock.sleep(static_cast<uint32_t>(instance->m_delayBefore));
    if (instance->m_fadeIn > 0)
        FadeOgg(instance, instance->m_fadeIn, instance->m_startIndex, instance->m_playIndex);
    else
        instance->setVolume(instance->m_startIndex);
    while (!player->isFinished()) {
        player->update();
        if (clock.wait(&instance->m_stopEvent, 10))
            break;
    }
    if (instance->m_delayAfter > 0)
        clock.sleep(static_cast<uint32_t>(instance->m_delayAfter));
    if (instance->m_fadeOut > 0)
        FadeOgg(instance, instance->m_fadeOut, instance->m_playIndex, instance->m_endIndex);
    player->stop();
    player->update();  // the stop reaches the stream
    clock.wait(&instance->m_stopEvent, 0);
    EndWorker(instance, clock);
    return 0;
}

void PlayOgg(const char* name, bool loop, int delayBefore, int fadeIn, int delayAfter, int fadeOut,
             int startVolume, int playVolume, int endVolume)
{
    State& state = GetState();
    OggStreamPlayer* player = LoadOgg(name);
    if (!player)
        return;
    OGGInstanceData* instance = static_cast<OGGInstanceData*>(FindInstance(SoundInstanceData::k_Ogg, player));
    if (instance) {
        // A sound still playing (or finishing its worker) is not played again.
        if (instance->busy())
            return;
        if (player->isFinished())
            player->rewind();
    } else {
        const int slot = FreeSlot();
        if (slot < 0)
            return;
        if (state.soundSlots[slot])
            state.soundSlots[slot]->discard();
        instance = new OGGInstanceData(player);
        state.soundSlots[slot] = instance;
    }
    player->setLoop(loop);
    StoreTimes(instance, loop, delayBefore, fadeIn, delayAfter, fadeOut, startVolume, playVolume, endVolume);
    instance->m_started = true;
    instance->setVolume(instance->m_playIndex);
    StartWorker(instance, &OggWorker);
}

// --- the module ---

void ReleaseOutput()
{
    State& state = GetState();
    if (state.primary) {
        state.primary->release();
        state.primary = nullptr;
    }
    if (state.device) {
        state.device->release();
        state.device = nullptr;
    }
}

// The parsed WAV records and the converted buffers they may point into.
void FreeWavData()
{
    State& state = GetState();
    state.wavCache.forEach([](const char*, WavRecord*& record) { delete record; });
    state.wavCache.clear();
    for (DataBuffer* buffer : state.converted) {
        Vestrane::Memory::Free(buffer->data);
        delete buffer;
    }
    state.converted.clear();
}

// Waits, in real time, for the workers of dropped sounds to end.
bool WaitForWorkers(unsigned milliseconds)
{
    for (unsigned waited = 0; s_workers.load() > 0 && waited < milliseconds; waited += 5)
        Vestrane::Thread::Sleep(5);
    return s_workers.load() == 0;
}

void FreeCaches(unsigned waitMilliseconds)
{
    State& state = GetState();
    FreeWavData();
    // A worker still running uses its Ogg player: the players are kept then.
    if (!WaitForWorkers(waitMilliseconds))
        return;
    state.oggCache.forEach([](const char*, OggStreamPlayer*& player) { delete player; });
    state.oggCache.clear();
}

void ModuleShutdown()
{
    stopAll();
    FreeCaches(3000);
    ReleaseOutput();
    Mixer::AwaitSdlAudioQuit();
}

struct SoundRegistration : Vestrane::Using::UsingRegistration {
    SoundRegistration() : UsingRegistration("Sound", &ModuleShutdown)
    {
        for (const char* used : {"Vestrane::Memory", "Vestrane::Thread", "Vestrane::Time", "Vestrane::Debug"})
            Vestrane::Using::AddDependency("Sound", used);
    }
};

SoundRegistration s_registration;

} // namespace

// --- public ---

NameKind classifyName(const char* name)
{
    const char* extension = Vestrane::Path::Extension(name);
    if (strcasecmp(extension, "ogg") == 0 || strcasecmp(extension, "oga") == 0)
        return k_NameOgg;
    if (strcasecmp(extension, "wav") == 0)
        return k_NameWav;
    return k_NameOther;
}

bool findRiffChunk(const uint8_t* chunks, uint32_t remaining, const char id[4], const uint8_t** data,
                   uint32_t* size)
{
    while (remaining > 7) {
        const uint32_t length = Vestrane::Util::Load32(chunks + 4);
        if (std::memcmp(chunks, id, 4) == 0) {
            *data = chunks + 8;
            *size = length;
            return true;
        }
        // Every chunk's data is followed by a pad byte when its size is odd.
        const uint64_t skip = 8ull + length + (length & 1);
        if (skip > remaining)
            return false;
        chunks += skip;
        remaining -= static_cast<uint32_t>(skip);
    }
    return false;
}

bool parseWave(const uint8_t* bytes, uint32_t size, WavRecord* record)
{
    if (!bytes || size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    const uint8_t* fmt = nullptr;
    uint32_t fmtSize = 0;
    if (!findRiffChunk(bytes + 12, size - 12, "fmt ", &fmt, &fmtSize))
        return false;
    const uint32_t afterFmtHeader = static_cast<uint32_t>(fmt - bytes);
    if (fmtSize < 16 || fmtSize > size - afterFmtHeader)
        return false;
    const uint64_t afterFmt = uint64_t(afterFmtHeader) + fmtSize + (fmtSize & 1);
    if (afterFmt > size)
        return false;
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    if (!findRiffChunk(bytes + afterFmt, size - static_cast<uint32_t>(afterFmt), "data", &data, &dataSize))
        return false;
    if (dataSize > size - static_cast<uint32_t>(data - bytes))
        return false;
    using Vestrane::Util::Load32;
    auto le16 = [](const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); };
    record->pcm = data;
    record->pcmBytes = dataSize;
    record->format.formatTag = le16(fmt);
    record->format.channels = le16(fmt + 2);
    record->format.samplesPerSecond = Load32(fmt + 4);
    record->format.averageBytesPerSecond = Load32(fmt + 8);
    record->format.blockAlign = le16(fmt + 12);
    record->format.bitsPerSample = le16(fmt + 14);
    record->format.extraSize = 0;
    return true;
}

bool outputReady()
{
    const State& state = GetState();
    return state.device && state.primary;
}

Mixer::SoundDevice* outputDevice()
{
    return outputReady() ? GetState().device : nullptr;
}

bool initialize(QWidget* window)
{
    State& state = GetState();
    const Platform& platform = CurrentPlatform();
    if (!window || !platform.hasNativeWindow(window))
        return false;
    if (state.device)
        return true;
    state.device = platform.openDevice();
    bool ok = state.device != nullptr;
    if (ok && !state.device->setCooperativeLevel(Mixer::k_CooperatePriority))
        ok = state.device->setCooperativeLevel(Mixer::k_CooperateNormal);
    if (ok) {
        Mixer::BufferDescription description;
        description.flags = Mixer::k_BufferPrimary;
        ok = state.device->createBuffer(description, &state.primary);
    }
    if (ok) {
        Mixer::WaveFormat format{};
        format.formatTag = Mixer::k_FormatPcm;
        format.channels = 2;
        format.samplesPerSecond = 22050;
        format.averageBytesPerSecond = 88200;
        format.blockAlign = 4;
        format.bitsPerSample = 16;
        ok = state.primary->setFormat(format);
    }
    if (!ok) {
        shutdown();
        ReleaseOutput();
    }
    return ok;
}

char play(const char* name, bool globalFocus, bool loop, int delayBefore, int fadeIn, int delayAfter,
          int fadeOut, int startVolume, int playVolume, int endVolume)
{
    if (!name)
        return 1;
    switch (classifyName(name)) {
    case k_NameOgg:
        PlayOgg(name, loop, delayBefore, fadeIn, delayAfter, fadeOut, startVolume, playVolume, endVolume);
        break;
    case k_NameWav:
        PlayWav(name, globalFocus, loop, delayBefore, fadeIn, delayAfter, fadeOut, startVolume, playVolume,
                endVolume);
        break;
    default:
        return 1;
    }
    return 0;
}

char playOnce(const char* name, int volume)
{
    return play(name, false, false, 0, 0, 0, 0, volume, volume, volume);
}

void stop(const char* name)
{
    if (!name)
        return;
    State& state = GetState();
    const NameKind kind = classifyName(name);
    SoundInstanceData* instance = nullptr;
    if (kind == k_NameWav) {
        WavRecord** record = state.wavCache.find(name);
        instance = record ? FindInstance(SoundInstanceData::k_Wav, *record) : nullptr;
    } else if (kind == k_NameOgg) {
        OggStreamPlayer** player = state.oggCache.find(name);
        instance = player ? FindInstance(SoundInstanceData::k_Ogg, *player) : nullptr;
    }
    if (!instance || !instance->busy())
        return;
    if (instance->m_loop.load())
        GetClock().signal(&instance->m_stopEvent);
    else if (instance->m_kind == SoundInstanceData::k_Wav)
        static_cast<WAVInstanceData*>(instance)->m_buffer->stop();
    else
        static_cast<OGGInstanceData*>(instance)->m_player->stop();
}

bool isMuted()
{
    return GetState().muted.load();
}

void toggleMute()
{
    State& state = GetState();
    const bool mute = !state.muted.load();
    for (SoundInstanceData* instance : state.soundSlots) {
        if (!instance)
            continue;
        if (instance->m_kind == SoundInstanceData::k_Wav) {
            WAVInstanceData* wav = static_cast<WAVInstanceData*>(instance);
            wav->pruneDuplicates();
            if (wav->m_buffer)
                wav->m_buffer->setVolume(mute ? Mixer::k_VolumeSilent : wav->m_playVolume);
            for (const WAVInstanceData::Duplicate& duplicate : wav->m_duplicates)
                duplicate.buffer->setVolume(mute ? Mixer::k_VolumeSilent : duplicate.volume);
        } else if (mute) {
            static_cast<OGGInstanceData*>(instance)->m_player->mute();
        } else {
            static_cast<OGGInstanceData*>(instance)->m_player->unmute();
        }
    }
    if (mute) {
        if (state.primary) {
            state.savedPrimaryVolume = state.primary->volume();
            state.primary->setVolume(Mixer::k_VolumeSilent);
        }
    } else if (state.primary) {
        state.primary->setVolume(state.savedPrimaryVolume);
    }
    state.muted.store(mute);
}

void stopAll()
{
    State& state = GetState();
    for (SoundInstanceData* instance : state.soundSlots) {
        if (!instance)
            continue;
        if (instance->m_kind == SoundInstanceData::k_Ogg) {
            OggStreamPlayer* player = static_cast<OGGInstanceData*>(instance)->m_player;
            player->setLoop(false);
            // While its worker runs the player is the worker's: only flags
            // are set from here.
            if (instance->busy() || !player->isFinished())
                player->stop();
        } else if (instance->m_loop.load() && instance->busy()) {
            GetClock().signal(&instance->m_stopEvent);
        } else if (outputReady()) {
            static_cast<WAVInstanceData*>(instance)->m_buffer->stop();
        }
        if (instance->m_kind == SoundInstanceData::k_Wav) {
            // Replays still sounding stop with their sound.
            for (const WAVInstanceData::Duplicate& duplicate : static_cast<WAVInstanceData*>(instance)->m_duplicates)
                duplicate.buffer->stop();
        }
    }
    const Clock& clock = GetClock();
    for (SoundInstanceData*& instance : state.soundSlots) {
        if (!instance)
            continue;
        if (instance->busy()) {
            const uint64_t start = clock.milliseconds();
            while (instance->busy() && clock.milliseconds() - start < k_StopAllWait)
                clock.sleep(10);
        }
        // A worker still running keeps its instance and frees it at its end.
        instance->discard();
        instance = nullptr;
    }
}

void shutdown()
{
    stopAll();
    // The records parsed from converted data go with it, so a later play
    // loads its sound again instead of reading freed memory.
    FreeWavData();
}

// --- test seams ---

void SetPlatform(const Platform* platform)
{
    s_platform = platform;
}

void ResetForTesting(unsigned waitMilliseconds)
{
    State& state = GetState();
    stopAll();
    FreeCaches(waitMilliseconds);
    ReleaseOutput();
    state.muted.store(false);
    state.savedPrimaryVolume = 0;
    state.lookups = 0;
}

int ResourceLookups()
{
    return GetState().lookups;
}

Mixer::SoundBuffer* PrimaryBuffer()
{
    return GetState().primary;
}

int LiveInstances()
{
    return SoundInstanceData::s_live.load();
}

} // namespace Sound
