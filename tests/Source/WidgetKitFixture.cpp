#include "WidgetKitFixture.h"

#include <QDir>
#include <QPixmap>
#include <QResource>
#include <QWidget>

#include <gtest/gtest.h>

#include "Game.h"
#include "InterfaceSounds.h"
#include "TestApplication.h"

namespace WidgetKitTest {

namespace {
std::vector<std::string>& sounds() {
    static std::vector<std::string> s_sounds;
    return s_sounds;
}
void record(const char* name, int volume) {
    sounds().push_back(std::string(name) + "@" + std::to_string(volume));
}
} // namespace

void ensureEnvironment() {
    static bool s_ready = false;
    if (s_ready)
        return;
    SourceTest::ensureApplication();
    ASSERT_TRUE(QResource::registerResource(QStringLiteral(CORVANA_EXTERNAL_RESOURCES)));
    Corvana::setCurrentGame("ashgrave");
    ASSERT_NE(nullptr, Corvana::gameForCode("ashgrave"));
    InterfaceSounds::setPlayer(&record);
    s_ready = true;
}

const std::vector<std::string>& playedSounds() { return sounds(); }
void clearSounds() { sounds().clear(); }

std::string saveScreenshot(QWidget* widget, const char* name) {
    const QString folder = QStringLiteral(CORVANA_TEST_ARTEFACTS);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
    EXPECT_TRUE(widget->grab().save(path, "PNG")) << path.toStdString();
    return path.toStdString();
}

} // namespace WidgetKitTest
