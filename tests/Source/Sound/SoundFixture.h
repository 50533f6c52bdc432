#pragma once
// What the sound tests share: a Qt application, resource files packed by rcc
// from bytes the test made, and the service opened on a null sink whose
// virtual clock the test advances.

#include "Mixer/NullSink.h"
#include "Sound.h"
#include "SoundTesting.h"

#include "support/QtApplication.h"
#include "support/TemporaryFolder.h"
#include "support/media/OggFixtures.h"

#include <QApplication>
#include <QFile>
#include <QResource>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <map>
#include <memory>
#include <string>

namespace SoundTest {

using Vestrane::Test::Bytes;

// Files packed into one binary resource file and registered at the root, so
// "Hover.wav" is the resource ":Hover.wav". Unregistered when it goes.
class ResourcePack {
public:
    ResourcePack(const Vestrane::Test::TemporaryFolder& folder, const std::map<std::string, Bytes>& files,
                 bool compress = false)
    {
        // A folder of its own per pack: a resource file is never rewritten
        // while an earlier one may still be mapped.
        static int s_packs = 0;
        const std::string dir = folder / ("pack" + std::to_string(++s_packs));
        EXPECT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
        m_path = dir + "/sounds.rcc";
        std::string qrc = "<RCC><qresource prefix=\"/\">\n";
        for (const auto& file : files) {
            Vestrane::Test::WriteFile(dir + "/" + file.first, file.second);
            qrc += "<file>" + file.first + "</file>\n";
        }
        qrc += "</qresource></RCC>\n";
        Vestrane::Test::WriteFile(dir + "/sounds.qrc", Bytes(qrc.begin(), qrc.end()));
        const std::string command = std::string("cd '") + dir + "' && '" VESTRANE_RCC "' -binary " +
                                    (compress ? "-threshold 0 " : "--no-compress ") + "-o sounds.rcc sounds.qrc";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        m_registered = QResource::registerResource(QString::fromStdString(m_path));
        EXPECT_TRUE(m_registered);
    }
    ~ResourcePack()
    {
        if (m_registered)
            QResource::unregisterResource(QString::fromStdString(m_path));
    }

private:
    std::string m_path;
    bool m_registered = false;
};

// The service opened on a null sink at `rate`.
class ServiceFixture : public ::testing::Test {
protected:
    static constexpr uint32_t k_Rate = 48000;

    void SetUp() override
    {
        Vestrane::Test::EnsureQtApplication("sound_test");
        s_sink = new Sound::Mixer::NullSink(rate());
        Sound::SetPlatform(&k_Platform);
        m_window.reset(new QWidget);
        ASSERT_TRUE(Sound::initialize(m_window.get()));
    }

    void TearDown() override
    {
        // Every worker and feeder gets the time to end before the reset.
        stopAllAdvancing();
        for (int i = 0; i < 100 && s_sink->activeThreads() > 0; ++i)
            s_sink->advanceMilliseconds(100);
        Sound::ResetForTesting();
        Sound::SetPlatform(nullptr);
        delete s_sink;
        s_sink = nullptr;
        m_resources.reset();
    }

    virtual uint32_t rate() const { return k_Rate; }

    // Sound::stopAll on a sound thread while the sink advances in 10 ms steps;
    // the virtual milliseconds it took.
    uint64_t stopAllAdvancing()
    {
        std::atomic<bool> done{false};
        std::atomic<uint64_t> returnedAt{0};
        const uint64_t calledAt = s_sink->milliseconds();
        std::thread caller = s_sink->runAsSoundThread([&] {
            Sound::stopAll();
            returnedAt = s_sink->milliseconds();
            done = true;
        });
        for (int i = 0; i < 100000 && !done; ++i)
            if (!s_sink->advanceMilliseconds(10))
                break;
        caller.join();
        EXPECT_TRUE(done);
        return returnedAt - calledAt;
    }

    void pack(const std::map<std::string, Bytes>& files, bool compress = false)
    {
        m_resources.reset(new ResourcePack(m_folder, files, compress));
    }

    Sound::Mixer::NullSink& sink() { return *s_sink; }

    // Left-channel samples of the recording from frame `from`, `count` of them.
    std::vector<int16_t> left(size_t from, size_t count)
    {
        const std::vector<int16_t> all = s_sink->recorded();
        std::vector<int16_t> out;
        for (size_t i = from; i < from + count && 2 * i < all.size(); ++i)
            out.push_back(all[2 * i]);
        return out;
    }

    static Sound::Mixer::SoundDevice* OpenSink()
    {
        s_sink->mixer()->addReference();
        return s_sink->mixer();
    }
    static bool AnyWindow(QWidget*) { return true; }
    static constexpr Sound::Platform k_Platform = {&OpenSink, &AnyWindow};

    static inline Sound::Mixer::NullSink* s_sink = nullptr;
    Vestrane::Test::TemporaryFolder m_folder{"soundtest"};
    std::unique_ptr<ResourcePack> m_resources;
    std::unique_ptr<QWidget> m_window;
};

// A WAVE file of `frames` stereo frames of one constant value per channel.
inline Bytes ConstantWave(int frames, int16_t leftValue, int16_t rightValue, uint32_t rate = 48000)
{
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; ++i) {
        samples.push_back(leftValue);
        samples.push_back(rightValue);
    }
    return Vestrane::Test::MakeWave16(2, rate, samples);
}

} // namespace SoundTest
