#include "WidgetKitFixture.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QResource>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "Game.h"
#include "Mixer/NullSink.h"
#include "Sound.h"
#include "SoundTesting.h"
#include "support/QtApplication.h"

namespace WidgetKitTest {

namespace {
// The sound service plays into a null sink for the whole run; the sounds
// played are the mixer's voice starts.
Sound::Mixer::NullSink* s_sink = nullptr;
size_t s_heard = 0;

Sound::Mixer::SoundDevice* openSink() {
    s_sink->mixer()->addReference();
    return s_sink->mixer();
}
bool anyWindow(QWidget*) { return true; }
const Sound::Platform kPlatform = {&openSink, &anyWindow};

std::vector<std::string> s_openedUrls;
bool recordUrl(const char* url) {
    s_openedUrls.emplace_back(url);
    return true;
}
} // namespace

void ensureEnvironment() {
    static bool s_ready = false;
    if (s_ready)
        return;
    Vestrane::Test::EnsureQtApplication("source_widget_kit_test");
    ASSERT_TRUE(QResource::registerResource(QStringLiteral(CORVANA_EXTERNAL_RESOURCES)));
    Corvana::setCurrentGame("ashgrave");
    ASSERT_NE(nullptr, Corvana::gameForCode("ashgrave"));
    s_sink = new Sound::Mixer::NullSink(48000);
    Sound::SetPlatform(&kPlatform);
    static QWidget* s_soundWindow = new QWidget;
    ASSERT_TRUE(Sound::initialize(s_soundWindow));
    s_ready = true;
}

std::vector<std::string> playedSounds() {
    EXPECT_TRUE(s_sink->advance(16));
    const std::vector<Sound::Mixer::VoiceStart> starts = s_sink->mixer()->voiceStarts();
    std::vector<std::string> played;
    for (size_t i = s_heard; i < starts.size(); ++i)
        played.push_back(starts[i].label);
    return played;
}

void clearSounds() {
    EXPECT_TRUE(s_sink->advance(16));
    s_heard = s_sink->mixer()->voiceStarts().size();
}

UrlRecorder::UrlRecorder() : m_previous(CorvanaCommon::setUrlOpener(&recordUrl)) { s_openedUrls.clear(); }

UrlRecorder::~UrlRecorder() { CorvanaCommon::setUrlOpener(m_previous); }

const std::vector<std::string>& UrlRecorder::urls() const { return s_openedUrls; }

void UrlRecorder::clear() { s_openedUrls.clear(); }

void whenModalShows(std::function<void(QWidget*)> act) {
    QTimer* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

std::string saveScreenshot(QWidget* widget, const char* name) {
    const QString folder = QStringLiteral(CORVANA_TEST_ARTEFACTS);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    EXPECT_TRUE(widget->grab().save(path, "PNG")) << path.toStdString();
    return path.toStdString();
}

} // namespace WidgetKitTest
