// The warning in the launcher's own Prompt, on real widgets: its text and
// buttons per verdict, and what Yes, No, Ok and Escape lead to.

#include "DriverCheck.h"

#include "CorvanaCommon.h"
#include "Game.h"
#include "Prompt.h"
#include "QVPushButton.h"

#include "support/QtApplication.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

using namespace DriverCheck;

namespace {

std::vector<std::string> g_opened;

bool recordUrl(const char* url) {
    g_opened.emplace_back(url);
    return true;
}

Vestrane::SystemCheck::OperatingSystemRecord linuxSystem() {
    Vestrane::SystemCheck::OperatingSystemRecord record;
    record.platform = Vestrane::SystemCheck::k_PlatformLinux;
    std::snprintf(record.distribution, sizeof record.distribution, "Debian GNU/Linux 12 (bookworm)");
    std::snprintf(record.kernelRelease, sizeof record.kernelRelease, "6.1.0-18-amd64");
    return record;
}

void ensureApplication() {
    if (QApplication::instance() != nullptr)
        return;
    Vestrane::Test::EnsureQtApplication("driver_check_warning_test");
    Corvana::setCurrentGame("ashgrave");  // the product's forms and title
    Corvana::gameForCode("ashgrave");
}

// Runs `act` on the modal prompt once it shows; the watch ends then (or
// when the caller deletes it).
QTimer* whenPromptShows(std::function<void(Prompt*)> act) {
    QTimer* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (Prompt* prompt = qobject_cast<Prompt*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(prompt);
        }
    });
    timer->start();
    return timer;
}

class WarningPromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        sources = DefaultCheckSources();
        ASSERT_NE(sources.prompt, nullptr);
        sources.operatingSystem = &linuxSystem;
        SetCheckSources(&sources);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.path()));
        previousOpener = CorvanaCommon::setUrlOpener(&recordUrl);
        g_opened.clear();
        game.gameCode = "ashgrave";
    }
    void TearDown() override {
        CorvanaCommon::setUrlOpener(previousOpener);
        SetCheckSources(nullptr);
    }

    DeviceCheckResult Verdict(int compatibility, int reason) {
        DeviceCheckResult d;
        d.kind = 1;
        d.vendor = "10DE";
        d.device = "6E0";
        d.renderer = std::string("0");
        d.driverVersion = Quad(535, 154, 5, 0);
        d.model = "NVIDIA Corporation <b>G98</b> [GeForce 9300 GE]";
        d.compatibility = compatibility;
        d.reason = reason;
        d.url = "https://support.example/page\r";
        d.needsWarning = true;
        return d;
    }

    Vestrane::Test::TemporaryFolder settings{"warning"};
    CheckSources sources;
    Corvana::Game game;
    CorvanaCommon::UrlOpener previousOpener = nullptr;
};

TEST_F(WarningPromptTest, TextAndButtonsPerVerdictAndWhatEachAnswerDoes) {
    enum Answer { yes, no, escape };
    struct Case {
        const char* name;
        int compatibility;
        int reason;
        Answer answer;
        const char* yesText;  // null: hidden
        const char* noText;
        bool playGoesOn;
        bool remembered;
    };
    const Case cases[] = {
        {"out of date, Yes", 2, 1, yes, "Yes", "No", false, true},
        {"incompatible, No", 3, 1, no, "Yes", "No", true, true},
        {"poor performance, Escape", 5, 2, escape, "Yes", "No", true, true},
        {"unsupported card, Escape", 4, 4, escape, "Ok", nullptr, true, false},
        {"unsupported driver, Ok", 4, 1, yes, "Ok", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_opened.clear();
        const DeviceCheckResult verdict = Verdict(c.compatibility, c.reason);
        int buttons = 0;
        const QString expected = WarningText(verdict, &buttons);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_TRUE(expected.endsWith(QStringLiteral(
            "\r\n\r\nOperating System: Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64\r\n"
            "Video Card: NVIDIA Corporation <b>G98</b> [GeForce 9300 GE]")));
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        bool yesVisible = false;
        bool noVisible = false;
        QString yesText;
        QString noText;
        whenPromptShows([&](Prompt* prompt) {
            shown = prompt->textLabel()->text();
            format = prompt->textLabel()->textFormat();
            yesVisible = prompt->yesButton()->isVisible();
            noVisible = prompt->noButton()->isVisible();
            yesText = prompt->yesButton()->text();
            noText = prompt->noButton()->text();
            if (c.answer == yes)
                prompt->yesButton()->click();
            else if (c.answer == no)
                prompt->noButton()->click();
            else
                QTest::keyClick(prompt, Qt::Key_Escape);
        });
        EXPECT_EQ(ShowWarning(verdict, &game), c.playGoesOn);
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(format, Qt::PlainText) << "the adapter's name is not markup";
        EXPECT_EQ(yesVisible, c.yesText != nullptr);
        if (c.yesText != nullptr) {
            EXPECT_EQ(yesText.toStdString(), c.yesText);
        }
        EXPECT_EQ(noVisible, c.noText != nullptr);
        if (c.noText != nullptr) {
            EXPECT_EQ(noText.toStdString(), c.noText);
        }
        if (c.playGoesOn) {
            EXPECT_TRUE(g_opened.empty());
        } else {
            EXPECT_EQ(g_opened, std::vector<std::string>{"https://support.example/page"});
        }
        QSettings s(SettingsOrganization(), SettingsApplication(&game));
        EXPECT_EQ(s.contains(QString::fromLatin1(WarnedKey(verdict).c_str())), c.remembered);
        EXPECT_EQ(WasWarned(verdict, &game), c.remembered);
    }
}

TEST_F(WarningPromptTest, VerdictsWithoutAWarningShowNothing) {
    for (int compatibility : {0, 1}) {
        SCOPED_TRACE(compatibility);
        bool prompted = false;
        QTimer* watch = whenPromptShows([&](Prompt* prompt) {
            prompted = true;
            prompt->reject();
        });
        EXPECT_TRUE(ShowWarning(Verdict(compatibility, 1), &game));
        QApplication::processEvents();
        EXPECT_FALSE(prompted);
        delete watch;
        EXPECT_TRUE(g_opened.empty());
    }
}

} // namespace
