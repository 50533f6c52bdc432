// The progress screen on its form and art: the states, the exit and cancel
// prompts, impediment prompts on a fake clock, staged progress and
// recalibration, the web area (pages from a loopback server) and the
// slides, and the main window with each screen in each state.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTranslator>
#include <QUrlQuery>
#include <QtTest/QTest>
#include <QtWebKitWidgets/QWebFrame>

#include <gtest/gtest.h>

#include "CorvanaCommon.h"
#include "Game.h"
#include "InstallScreen.h"
#include "support/LoopbackHttpServer.h"
#include "MainWindow.h"
#include "MainWindowPointer.h"
#include "OptionsScreen.h"
#include "ProductFonts.h"
#include "ProductSpecific.h"
#include "ProgressScreen.h"
#include "QVTranslator.h"
#include "Prompt.h"
#include "PulsingProgressBar.h"
#include "QTransparentLabel.h"
#include "QVPushButton.h"
#include "QVWebView.h"
#include "ReinstallScreen.h"
#include "Slideshow.h"
#include "UpdateProgressData.h"
#include "UpdateUI.h"
#include "WidgetKitFixture.h"

namespace {

uint64_t s_now = 0;
uint64_t fakeSeconds() { return s_now; }

// Points the product's news and patch-notes links and the launcher web
// base at a loopback server, the way a locale names its own servers.
class LoopbackLinks : public QTranslator {
public:
    std::map<std::pair<std::string, std::string>, QString> texts;

    QString translate(const char* context, const char* source, const char*, int) const override {
        const auto found = texts.find({context != nullptr ? context : "", source != nullptr ? source : ""});
        return found != texts.end() ? found->second : QString();
    }
    bool isEmpty() const override { return false; }
};

const char kPage[] =
    "<html><body style=\"color:#ffcb8d\"><h1>News</h1>"
    "<a id=\"inside\" href=\"/ag/enUS/launcher/more\">more</a></body></html>";

// One progress test's world: the loopback web server and links, the URL
// recorder, the fake clock; every prompt and view made is gone afterwards.
class ProgressScreenTest : public ::testing::Test {
protected:
    Vestrane::Test::LoopbackHttpServer server;
    LoopbackLinks links;
    WidgetKitTest::UrlRecorder openedUrls;
    ProgressScreen::Clock previousClock = nullptr;
    QString newsUrl;
    QString patchNotesUrl;

    void SetUp() override {
        WidgetKitTest::ensureEnvironment();
        Vestrane::Test::LoopbackAnswer page;
        page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        page.pieces = {kPage};
        for (const char* path : {"/ag/enUS/launcher/news", "/ag/enUS/launcher/patchnotes", "/ag/enUS/launcher/more"})
            server.SetAnswer(path, page);
        newsUrl = QString::fromStdString(server.Url("/ag/enUS/launcher/news"));
        patchNotesUrl = QString::fromStdString(server.Url("/ag/enUS/launcher/patchnotes"));
        const QByteArray linkContext = "LinkAG";
        links.texts[{linkContext.toStdString(), CorvanaCommon::productLink(2).toStdString()}] = newsUrl;
        links.texts[{linkContext.toStdString(), CorvanaCommon::productLink(1).toStdString()}] = patchNotesUrl;
        links.texts[{"ProgressScreen", ProgressScreen::launcherWebBase().toStdString()}] =
            QString::fromStdString(server.Url("/ag/"));
        ASSERT_TRUE(QCoreApplication::installTranslator(&links));
        ASSERT_EQ(newsUrl, CorvanaCommon::productLink(2));
        s_now = 1000;
        previousClock = ProgressScreen::setClock(&fakeSeconds);
        setInstalled(false);
    }

    void TearDown() override {
        ProgressScreen::setClock(previousClock);
        QCoreApplication::removeTranslator(&links);
        setInstalled(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static void setInstalled(bool installed) {
        Corvana::gameForCode(Corvana::currentGameCode())->installed = installed;
    }

    // The paths the server was asked for, in order.
    std::vector<std::string> requestedTargets() {
        std::vector<std::string> targets;
        for (const Vestrane::Test::LoopbackRequest& request : server.Requests())
            targets.push_back(request.target);
        return targets;
    }

    // Runs the event loop until `path` was asked for (generous: WebKit
    // loads on its own schedule).
    bool waitForRequest(const std::string& path) {
        for (int i = 0; i < 400; ++i) {
            for (const Vestrane::Test::LoopbackRequest& request : server.Requests()) {
                if (request.path == path)
                    return true;
            }
            QTest::qWait(25);
        }
        return false;
    }
};

Corvana::UpdateProgressData progressOf(double progress, std::vector<std::pair<int64_t, int64_t>> stages) {
    Corvana::UpdateProgressData value;
    value.SetProgress(progress);
    const double thresholds[] = {0.3, 0.6, 1.0};
    for (int i = 0; i < 3; ++i) {
        const auto stage = i < static_cast<int>(stages.size()) ? stages[i] : std::make_pair<int64_t, int64_t>(0, 0);
        value.SetStage(i, stage.first, stage.second, 0, 0, thresholds[i]);
    }
    return value;
}

// The value of a download that reports only its percentage.
Corvana::UpdateProgressData percentOnly(double progress) {
    Corvana::UpdateProgressData value;
    value.SetProgress(progress);
    value.SetStage(0, 1000, static_cast<int64_t>(progress * 1000), 0, 0, 1.0);
    value.SetStage(1, 0, 0, 0, 0, 1.0);
    value.SetStage(2, 0, 0, 0, 0, 1.0);
    return value;
}

} // namespace

TEST_F(ProgressScreenTest, FormCarriesTheNamedChildrenAndStartsQuiet) {
    ProgressScreen screen(4);
    screen.show();
    EXPECT_EQ(QSize(800, 394), screen.size());
    EXPECT_EQ(4, screen.state());
    for (const char* name :
         {"slideshowWidget", "slideshowLayout", "backgroundWidget", "bottomWidget", "progressBarWidget",
          "progressBarFrame", "updatingProgressBarArt", "progressBarHolder", "stage1Widget", "stage2Widget",
          "stage3Widget", "stage1Label", "stage2Label", "stage3Label", "stage1InfoLabel", "stage2InfoLabel",
          "stage3InfoLabel", "stage2Arrow", "stage3Arrow"}) {
        SCOPED_TRACE(name);
        QWidget* widget = screen.findChild<QWidget*>(QLatin1String(name));
        ASSERT_NE(nullptr, widget);
        if (QLatin1String(name).startsWith(QLatin1String("stage"))) {
            EXPECT_TRUE(screen.stagedArt()->isAncestorOf(widget));
        }
    }
    const struct {
        const char* name;
        QRect geometry;
    } places[] = {{"slideshowWidget", QRect(0, 0, 800, 280)},   {"nextSlideButton", QRect(719, 73, 66, 135)},
                  {"prevSlideButton", QRect(17, 73, 66, 135)},  {"slideshowFront", QRect(37, 0, 726, 280)},
                  {"slideshowBack", QRect(37, 0, 726, 280)},    {"backgroundWidget", QRect(37, 0, 726, 394)},
                  {"bottomWidget", QRect(0, 279, 726, 115)},    {"progressBarWidget", QRect(10, 0, 502, 114)},
                  {"progressBarFrame", QRect(0, 36, 502, 41)},  {"updatingProgressBarArt", QRect(3, -9, 478, 111)},
                  {"progressBarHolder", QRect(18, 46, 466, 21)}, {"playButton", QRect(512, 17, 204, 80)},
                  {"completionPercentageText", QRect(445, 26, 60, 16)}, {"statusText", QRect(32, 74, 451, 16)}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        EXPECT_EQ(place.geometry, screen.findChild<QWidget*>(QLatin1String(place.name))->geometry());
    }
    // Two views named "webView" in the same place, the form's one first.
    const QList<QVWebView*> views = screen.findChildren<QVWebView*>(QStringLiteral("webView"));
    ASSERT_EQ(2, views.size());
    EXPECT_EQ(screen.formWebView(), views.at(0));
    EXPECT_EQ(screen.formWebView()->parentWidget(), screen.secondWebView()->parentWidget());
    EXPECT_EQ(QRect(0, 0, 726, 280), screen.secondWebView()->geometry());
    EXPECT_FALSE(screen.secondWebView()->isVisible());
    EXPECT_FALSE(screen.formWebView()->isEnabled());
    for (QVWebView* view : views) {
        EXPECT_EQ(QWebPage::DelegateAllLinks, view->page()->linkDelegationPolicy());
        EXPECT_EQ(Qt::NoContextMenu, view->contextMenuPolicy());
        EXPECT_EQ(Qt::ScrollBarAlwaysOff, view->page()->mainFrame()->scrollBarPolicy(Qt::Vertical));
        EXPECT_EQ(Qt::ScrollBarAlwaysOff, view->page()->mainFrame()->scrollBarPolicy(Qt::Horizontal));
    }

    EXPECT_FALSE(screen.findChild<QWidget*>(QStringLiteral("slideshowWidget"))->isVisible());
    EXPECT_FALSE(screen.stagedArt()->isVisible());
    EXPECT_TRUE(screen.stagedArt()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(screen.findChild<QWidget*>(QStringLiteral("slideshowLayout"))
                    ->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(screen.findChild<QWidget*>(QStringLiteral("progressBarFrame"))
                    ->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(screen.percentageText()->text().isEmpty());
    EXPECT_EQ(QStringLiteral("style=\"color:#FFDE00\""), screen.statusText()->property("spanStyle").toString());
    EXPECT_EQ(0, screen.progressBar()->minimum());
    EXPECT_EQ(1000, screen.progressBar()->maximum());
    EXPECT_EQ(screen.playButton(), screen.defaultButton());
    EXPECT_EQ(QStringLiteral("Play"), screen.playButton()->text());
    EXPECT_FALSE(screen.playButton()->isEnabled());
    EXPECT_EQ(QStringLiteral("red"), screen.playButton()->glowColor());
    EXPECT_EQ(8, screen.playButton()->glowRadius());
    EXPECT_EQ(QStringLiteral("Install not complete.  Are you sure you wish to cancel?"),
              screen.cancelPrompt()->textLabel()->text());
    EXPECT_FALSE(screen.cancelPrompt()->isVisible());
    // Nothing was loaded in state 4.
    EXPECT_TRUE(requestedTargets().empty());
}

TEST_F(ProgressScreenTest, SetStateTable) {
    struct Case {
        int before;  // the state set first (0: none)
        int state;
        bool busyBar;
        const char* status;  // null: the text set before stays
        bool barWidgetVisible;
        bool updateView;
    };
    const Case kCases[] = {
        {0, 1, false, "Installing...", true, true},
        {0, 2, true, "Install complete", true, false},
        {0, 2, false, "Install complete", true, false},
        {0, 3, false, "Canceling...", true, false},
        {0, 4, false, "", false, false},
        {0, 5, false, nullptr, true, false},
        {0, 6, false, "Initializing...", false, false},
        {4, 7, false, nullptr, true, true},
        {0, 8, false, "Game is up to date", true, false},
        {0, 9, false, "Game is up to date", true, false},
        {0, 10, false, "Launching...", true, false},
        {0, 11, false, "Uninstalling...", true, false},
        {0, 12, false, nullptr, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.state);
        ProgressScreen screen(0);
        screen.show();
        PulsingProgressBar* bar = screen.progressBar();
        if (c.before != 0)
            screen.setState(c.before);
        screen.statusText()->setText(QStringLiteral("previous"));
        if (c.busyBar)
            bar->setRange(0, 0);
        else
            bar->setValue(400);
        screen.setState(c.state);

        EXPECT_EQ(c.state, screen.state());
        EXPECT_EQ(c.status != nullptr ? c.status : "previous", screen.statusText()->text().toStdString());
        EXPECT_EQ(c.barWidgetVisible, screen.progressBarWidget()->isVisible());
        EXPECT_EQ(c.updateView, screen.updateView() != nullptr);
        switch (c.state) {
        case 1:
            EXPECT_EQ(-1, bar->value());  // reset
            EXPECT_TRUE(screen.secondWebView()->isVisible());
            EXPECT_TRUE(screen.secondWebView()->isEnabled());
            EXPECT_TRUE(waitForRequest("/ag/enUS/launcher/news"));
            break;
        case 2:
            EXPECT_FALSE(bar->isPulsing());
            EXPECT_EQ(1000, bar->maximum());
            EXPECT_EQ(c.busyBar ? 1000 : 400, bar->value());
            break;
        case 3:
            EXPECT_EQ(QStringLiteral("red"), bar->color());
            EXPECT_EQ(0, bar->minimum());
            EXPECT_EQ(0, bar->maximum());
            break;
        case 6:
            EXPECT_EQ(-1, bar->value());
            break;
        case 8:
            EXPECT_FALSE(bar->isPulsing());
            break;
        case 9:
            EXPECT_TRUE(screen.secondWebView()->isVisible());
            break;
        default:
            EXPECT_TRUE(bar->isPulsing());
            EXPECT_EQ(400, bar->value());
            break;
        }
    }
}

TEST_F(ProgressScreenTest, ExitDuringAnInstallAsksOnceAndOneYesApprovesOnce) {
    {
        ProgressScreen screen(1);
        QSignalSpy approved(&screen, &Screen::exitApproved);
        QSignalSpy exits(&screen, &ProgressScreen::userRequestedExit);
        for (int i = 0; i < 3; ++i)
            screen.requestExit();
        EXPECT_TRUE(screen.cancelPrompt()->isVisible());
        EXPECT_FALSE(screen.cancelPrompt()->isModal());
        EXPECT_EQ(0, approved.count());
        WidgetKitTest::saveScreenshot(screen.cancelPrompt(), "ProgressScreen-cancel-prompt");
        screen.cancelPrompt()->noButton()->click();
        EXPECT_FALSE(screen.cancelPrompt()->isVisible());
        EXPECT_EQ(0, approved.count());
        screen.requestExit();
        screen.cancelPrompt()->yesButton()->click();
        EXPECT_EQ(1, approved.count());
        EXPECT_EQ(0, exits.count());
    }
    struct Case {
        bool installed;
        int state;
    };
    for (const Case& c : {Case{true, 1}, Case{false, 7}, Case{false, 4}}) {
        SCOPED_TRACE(c.state);
        setInstalled(c.installed);
        ProgressScreen screen(c.state);
        QSignalSpy approved(&screen, &Screen::exitApproved);
        screen.requestExit();
        EXPECT_EQ(1, approved.count());
        EXPECT_FALSE(screen.cancelPrompt()->isVisible());
    }
}

// The prompt asks whether to cancel an install that is not complete: once
// that install has completed, been cancelled or become playable (the game
// installed), it is answered No and approves nothing.
TEST_F(ProgressScreenTest, TheCancelPromptClosesAsNoWhenItsInstallIsOver) {
    struct Case {
        const char* what;
        std::function<void(ProgressScreen&)> ends;
    };
    const Case cases[] = {
        {"complete", [](ProgressScreen& screen) { screen.setState(2); }},
        {"canceling", [](ProgressScreen& screen) { screen.setState(3); }},
        {"launching", [](ProgressScreen& screen) { screen.setState(10); }},
        {"installed",
         [](ProgressScreen& screen) {
             setInstalled(true);
             screen.onInstallCompleted();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setInstalled(false);
        ProgressScreen screen(1);
        QSignalSpy approved(&screen, &Screen::exitApproved);
        QSignalSpy refused(screen.cancelPrompt(), &QDialog::rejected);
        screen.requestExit();
        ASSERT_TRUE(screen.cancelPrompt()->isVisible());
        c.ends(screen);
        EXPECT_FALSE(screen.cancelPrompt()->isVisible());
        EXPECT_EQ(1, refused.count());
        EXPECT_EQ(0, approved.count());
        // Closing again now leaves at once, without the question.
        screen.requestExit();
        EXPECT_FALSE(screen.cancelPrompt()->isVisible());
        EXPECT_EQ(1, approved.count());
    }
}

TEST_F(ProgressScreenTest, ImpedimentPromptsByCode) {
    const struct {
        int code;
        const char* text;
    } kCases[] = {
        {801, "There is not enough disk space to continue. Please free up space to continue."},
        {802, "The installation disk has been ejected. Please reinsert the disk to continue."},
        {803, "The network has been disconnected. Please reconnect to continue."},
        {999, "An unknown error( 999 ) has occured when attempting to download data."},
    };
    ProgressScreen screen(7);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        screen.onUpdateImpeded(c.code);
        Prompt* prompt = screen.impededPrompt();
        ASSERT_NE(nullptr, prompt);
        EXPECT_TRUE(prompt->isVisible());
        EXPECT_FALSE(prompt->isModal());
        EXPECT_EQ(c.text, prompt->textLabel()->text().toStdString());
        EXPECT_EQ(QStringLiteral("Ok"), prompt->yesButton()->text());
        EXPECT_EQ(QStringLiteral("Cancel"), prompt->noButton()->text());
        EXPECT_FALSE(prompt->windowIcon().isNull());
        if (c.code == 801)
            WidgetKitTest::saveScreenshot(prompt, "ProgressScreen-impediment-801");
        // While one is open, no other is made.
        screen.onUpdateImpeded(803);
        EXPECT_EQ(prompt, screen.impededPrompt());
        screen.onUpdateNotImpeded();
        EXPECT_EQ(nullptr, screen.impededPrompt());
        EXPECT_FALSE(prompt->isVisible());
        s_now += 100;
    }
}

TEST_F(ProgressScreenTest, ImpedimentNeverDismissedIsShownAgainAtOnce) {
    // A cancelled prompt is no dismissal: the same cause a second later,
    // early on the clock, is shown again.
    ProgressScreen screen(7);
    QSignalSpy approved(&screen, &Screen::exitApproved);
    s_now = 5;
    screen.onUpdateImpeded(803);
    ASSERT_NE(nullptr, screen.impededPrompt());
    screen.impededPrompt()->noButton()->click();
    EXPECT_EQ(1, approved.count());
    s_now = 6;
    screen.onUpdateImpeded(803);
    EXPECT_NE(nullptr, screen.impededPrompt());
}

TEST_F(ProgressScreenTest, ImpedimentKeptBackForTenSecondsAfterADismissal) {
    ProgressScreen screen(1);
    QSignalSpy cancels(&screen, &ProgressScreen::userRequestedCancelInstall);
    QSignalSpy approved(&screen, &Screen::exitApproved);

    // The clock starts at 0, and the first Ok comes at 0 too.
    s_now = 0;
    screen.onUpdateImpeded(801);
    ASSERT_NE(nullptr, screen.impededPrompt());
    screen.impededPrompt()->yesButton()->click();
    EXPECT_EQ(nullptr, screen.impededPrompt());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    struct Step {
        uint64_t at;
        int code;
        bool shown;
    };
    const Step kSteps[] = {
        {5, 801, false},  // 5 s after the Ok
        {9, 801, false},
        {10, 801, true},  // 10 s
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.at);
        s_now = step.at;
        screen.onUpdateImpeded(step.code);
        EXPECT_EQ(step.shown, screen.impededPrompt() != nullptr);
    }
    s_now = 13;
    screen.impededPrompt()->yesButton()->click();  // Ok at t = 13
    // Another cause is shown at once.
    s_now = 14;
    screen.onUpdateImpeded(802);
    ASSERT_NE(nullptr, screen.impededPrompt());
    // Cancel while installing cancels the install.
    screen.impededPrompt()->noButton()->click();
    EXPECT_EQ(nullptr, screen.impededPrompt());
    EXPECT_EQ(1, cancels.count());
    EXPECT_EQ(0, approved.count());
    s_now = 30;
    screen.onUpdateImpeded(802);
    ASSERT_NE(nullptr, screen.impededPrompt());
    // The cause going away closes the prompt and counts as a dismissal.
    screen.onUpdateNotImpeded();
    EXPECT_EQ(nullptr, screen.impededPrompt());
    s_now = 36;
    screen.onUpdateImpeded(802);
    EXPECT_EQ(nullptr, screen.impededPrompt());
    s_now = 40;
    screen.onUpdateImpeded(802);
    ASSERT_NE(nullptr, screen.impededPrompt());

    // During an update, Cancel approves the exit instead.
    screen.setState(7);
    screen.impededPrompt()->noButton()->click();
    EXPECT_EQ(1, cancels.count());
    EXPECT_EQ(1, approved.count());
}

TEST_F(ProgressScreenTest, StagedProgressAndRecalibration) {
    ProgressScreen screen(6);
    screen.show();
    QSignalSpy menuBar(&screen, &ProgressScreen::enableMenuBar);
    // Initializing: values change nothing.
    screen.onUpdateProgress(progressOf(0.2, {{100, 20}, {50, 0}}));
    EXPECT_EQ(0, menuBar.count());
    EXPECT_FALSE(screen.isStaged());
    EXPECT_TRUE(screen.percentageText()->text().isEmpty());

    screen.setState(7);
    // One stage only: nothing staged.
    screen.onUpdateProgress(progressOf(0.1, {{100, 10}}));
    EXPECT_FALSE(screen.isStaged());
    EXPECT_FALSE(screen.stagedArt()->isVisible());
    EXPECT_EQ(QStringLiteral("10%"), screen.percentageText()->text());
    // Later stages with bytes: the staged art and the menu bar, once. A
    // first staged value is never a recalibration.
    screen.onUpdateProgress(progressOf(0.25, {{100, 25}, {50, 0}}));
    EXPECT_TRUE(screen.isStaged());
    EXPECT_TRUE(screen.stagedArt()->isVisible());
    EXPECT_FALSE(screen.isRecalibrating());
    EXPECT_EQ(1, menuBar.count());
    EXPECT_EQ(QStringLiteral("25%"), screen.percentageText()->text());
    screen.onUpdateProgress(progressOf(0.4567, {{100, 46}, {50, 0}}));
    EXPECT_EQ(1, menuBar.count());
    EXPECT_EQ(456, screen.progressBar()->value());
    EXPECT_EQ(QStringLiteral("45%"), screen.percentageText()->text());
    WidgetKitTest::saveScreenshot(&screen, "ProgressScreen-staged");

    // The layout changes while bytes remain: recalibrate for 2000 ms.
    screen.onUpdateProgress(progressOf(0.3, {{100, 46}, {80, 0}}));
    EXPECT_TRUE(screen.isRecalibrating());
    EXPECT_FALSE(screen.progressBar()->isVisible());
    EXPECT_FALSE(screen.stagedArt()->isVisible());
    EXPECT_EQ(QStringLiteral("Recalibrating..."), screen.statusText()->text());
    EXPECT_TRUE(screen.recalibrationTimer()->isActive());
    EXPECT_TRUE(screen.recalibrationTimer()->isSingleShot());
    EXPECT_EQ(2000, screen.recalibrationTimer()->interval());
    WidgetKitTest::saveScreenshot(&screen, "ProgressScreen-recalibrating");
    // Meanwhile values are only remembered, another layout included.
    screen.onUpdateProgress(progressOf(0.35, {{100, 50}, {90, 0}}));
    screen.onUpdateProgress(progressOf(0.5, {{100, 60}, {90, 10}}));
    EXPECT_EQ(QStringLiteral("45%"), screen.percentageText()->text());
    EXPECT_EQ(QStringLiteral("Recalibrating..."), screen.statusText()->text());
    EXPECT_EQ(1, menuBar.count());

    screen.onRecalibrateComplete();
    EXPECT_FALSE(screen.isRecalibrating());
    EXPECT_TRUE(screen.progressBar()->isVisible());
    EXPECT_TRUE(screen.stagedArt()->isVisible());
    // Against the remembered value the next one is a plain update.
    screen.onUpdateProgress(progressOf(0.55, {{100, 70}, {90, 10}}));
    EXPECT_FALSE(screen.isRecalibrating());
    EXPECT_EQ(QStringLiteral("55%"), screen.percentageText()->text());
    EXPECT_TRUE(screen.statusText()->text().startsWith(QStringLiteral("TOTAL DOWNLOAD REMAINING:")));

    // A value without byte counts moves the bar and the percentage only.
    screen.statusText()->setText(QStringLiteral("kept"));
    screen.onUpdateProgress(percentOnly(0.8));
    EXPECT_EQ(QStringLiteral("80%"), screen.percentageText()->text());
    EXPECT_EQ(800, screen.progressBar()->value());
    EXPECT_EQ(QStringLiteral("kept"), screen.statusText()->text());
    EXPECT_FALSE(screen.isRecalibrating());
}

// A download rate is shown while progress keeps coming. When none comes
// (an agent that restarted and lost the install answers 404 until the
// launcher gives up), the status line keeps what remains but drops the
// rate, instead of telling of a download that goes on; the next value
// shows its rate again.
TEST_F(ProgressScreenTest, TheDownloadRateGoesWhenProgressStopsComing) {
    for (int state : {1, 7}) {
        SCOPED_TRACE(state);
        ProgressScreen screen(state);
        Corvana::UpdateProgressData value = progressOf(0.13, {{1000000, 130000}, {1000000, 0}, {1000000, 0}});
        value.SetDownloadRate(1100000);
        screen.onUpdateProgress(value);
        const QString shown = screen.statusText()->text();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("TOTAL DOWNLOAD REMAINING:"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("/s)"))) << shown.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !screen.statusText()->text().contains(QStringLiteral("/s)")); }, 30000))
            << screen.statusText()->text().toStdString();
        const QString still = screen.statusText()->text();
        EXPECT_TRUE(still.startsWith(QStringLiteral("TOTAL DOWNLOAD REMAINING:"))) << still.toStdString();
        EXPECT_TRUE(shown.startsWith(still)) << still.toStdString() << " | " << shown.toStdString();
        EXPECT_EQ(QStringLiteral("13%"), screen.percentageText()->text());

        value.SetProgress(0.14);
        screen.onUpdateProgress(value);
        EXPECT_TRUE(screen.statusText()->text().contains(QStringLiteral("/s)")));
        if (state == 1) {
            // Once the install is complete, its status line stays.
            screen.setState(2);
            QTest::qWait(ProgressScreen::k_RateShownMs + 500);
            EXPECT_EQ(QStringLiteral("Install complete"), screen.statusText()->text());
        }
    }
}

// The stage captions at their whole width, in every shipped locale, from
// the moment a value shows them (the staged art appears with the first staged value, before any
// later pass of the event loop), the byte counts under the mouse too.
TEST_F(ProgressScreenTest, StageCaptionsShowWhole) {
    const int64_t MB = 1024 * 1024;
    struct Case {
        const char* name;
        double progress;
        std::vector<std::pair<int64_t, int64_t>> stages;
    };
    const Case cases[] = {
        {"first staged value", 0.05, {{55 * MB, 9 * MB}, {648 * MB, 0}, {1200 * MB, 0}}},
        {"playable", 0.45, {{55 * MB, 55 * MB}, {648 * MB, 300 * MB}, {1200 * MB, 0}}},
        {"optimal", 0.8, {{55 * MB, 55 * MB}, {648 * MB, 648 * MB}, {1200 * MB, 700 * MB}}},
        {"complete", 1.0, {{55 * MB, 55 * MB}, {648 * MB, 648 * MB}, {1200 * MB, 1200 * MB}}},
    };
    ASSERT_TRUE(Corvana::registerProductFonts(Corvana::currentProductSpecific()));  // as the program shows them
    for (const char* locale : {"en_US", "de_DE", "ko_KR", "zh_TW"}) {
    QVTranslator table;
    ASSERT_TRUE(table.load(QLatin1String(locale), QStringLiteral(":/loc")));
    QCoreApplication::installTranslator(&table);
    for (const bool bytesShown : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.name + (bytesShown ? ", bytes shown" : ""));
            ProgressScreen screen(1);
            screen.show();
            screen.onUpdateProgress(progressOf(c.progress, c.stages));
            if (bytesShown) {
                screen.updateView()->ShowLabels(true);
                QApplication::processEvents();
            }
            ASSERT_TRUE(screen.stagedArt()->isVisible());
            for (int stage = 1; stage <= 3; ++stage) {
                const QString prefix = QStringLiteral("stage%1").arg(stage);
                QWidget* holder = screen.findChild<QWidget*>(prefix + QStringLiteral("Widget"));
                ASSERT_NE(nullptr, holder);
                for (const QString& name : {prefix + QStringLiteral("Label"), prefix + QStringLiteral("InfoLabel")}) {
                    QLabel* label = screen.findChild<QLabel*>(name);
                    ASSERT_NE(nullptr, label);
                    if (!label->isVisible())
                        continue;
                    EXPECT_GE(label->width(), label->sizeHint().width())
                        << name.toStdString() << " \"" << label->text().toStdString() << "\"";
                    EXPECT_LE(label->geometry().right(), holder->width() - 1) << name.toStdString();
                }
            }
            if (bytesShown && c.progress < 0.1)
                WidgetKitTest::saveScreenshot(&screen, (std::string("ProgressScreen-stage-bytes-") + locale).c_str());
        }
    }
    QCoreApplication::removeTranslator(&table);
    }
}

// The stage names are "allcaps" texts: in capitals in every locale, as
// the shipped tables translate them.
TEST_F(ProgressScreenTest, StageNamesShowInCapitalsInEveryLocale) {
    const int64_t MB = 1024 * 1024;
    for (const char* locale : {"en_US", "de_DE", "ko_KR", "zh_TW"}) {
        SCOPED_TRACE(locale);
        QVTranslator table;
        ASSERT_TRUE(table.load(QLatin1String(locale), QStringLiteral(":/loc")));
        QCoreApplication::installTranslator(&table);
        ProgressScreen screen(1);
        screen.show();
        screen.onUpdateProgress(progressOf(0.3, {{55 * MB, 55 * MB}, {648 * MB, 100 * MB}, {1200 * MB, 0}}));
        const char* const sources[] = {"SETUP", "PLAYABLE", "OPTIMAL"};
        for (int stage = 1; stage <= 3; ++stage) {
            QLabel* label = screen.findChild<QLabel*>(QStringLiteral("stage%1Label").arg(stage));
            ASSERT_NE(nullptr, label);
            const QString name = QCoreApplication::translate("ProgressScreen", sources[stage - 1], "allcaps");
            EXPECT_NE(-1, label->text().indexOf(name)) << label->text().toStdString();
            EXPECT_EQ(name.toUpper(), name);
            if (std::string(locale) == "de_DE") {
                const char* const german[] = {"EINRICHTUNG", "SPIELBAR", "OPTIMAL"};
                EXPECT_EQ(german[stage - 1], name.toStdString());
            }
        }
        QCoreApplication::removeTranslator(&table);
    }
}

TEST_F(ProgressScreenTest, PlayPatchTextAndPlayability) {
    ProgressScreen screen(7);
    QSignalSpy play(&screen, &ProgressScreen::userRequestedPlay);
    WidgetKitTest::clearSounds();
    screen.onGameIsPlayable(false);  // already disabled: nothing
    EXPECT_EQ(std::vector<std::string>{}, WidgetKitTest::playedSounds());
    screen.onGameIsPlayable(true);
    EXPECT_TRUE(screen.playButton()->isEnabled());
    EXPECT_EQ(std::vector<std::string>{":InstallComplete.wav"}, WidgetKitTest::playedSounds());
    WidgetKitTest::clearSounds();
    screen.onGameIsPlayable(true);
    EXPECT_TRUE(WidgetKitTest::playedSounds().empty());
    QTest::keyClick(&screen, Qt::Key_Return);
    EXPECT_EQ(1, play.count());
    EXPECT_FALSE(screen.playButton()->isEnabled());

    screen.onToolsPatchText(42, QStringLiteral("Ashgrave"));
    EXPECT_EQ(QStringLiteral("Updating Ashgrave ( 42% )"), screen.statusText()->text());

    QSignalSpy approved(&screen, &Screen::exitApproved);
    screen.onExitVerified();
    EXPECT_EQ(1, approved.count());
}

TEST(ProgressScreenWebBase, LinksAreComparedByTheirParts) {
    struct Case {
        const char* base;
        const char* link;
        bool inside;
    };
    const Case kCases[] = {
        {"https://launcher.vestrane.com/", "https://launcher.vestrane.com/ag/enUS/launcher/news", true},
        {"https://launcher.vestrane.com/", "https://LAUNCHER.Vestrane.com/x", true},
        {"https://launcher.vestrane.com/", "https://launcher.vestrane.com:443/x", true},
        {"https://launcher.vestrane.com/", "https://launcher.vestrane.com:8443/x", false},
        {"https://launcher.vestrane.com/", "http://launcher.vestrane.com/x", false},
        {"https://launcher.vestrane.com/", "https://launcher.vestrane.com.evil.net/x", false},
        {"https://launcher.vestrane.com", "https://launcher.vestrane.com.evil.net/x", false},
        {"https://launcher.vestrane.com/", "https://launcher.vestrane.com@evil.net/x", false},
        {"https://launcher.vestrane.com/", "https://evil.net/?https://launcher.vestrane.com/", false},
        {"https://launcher.vestrane.com/", "file:///etc/passwd", false},
        {"https://launcher.vestrane.com/", "javascript:alert(1)", false},
        {"https://web.example/launcher", "https://web.example/launcher", true},
        {"https://web.example/launcher", "https://web.example/launcher/news?x=1", true},
        {"https://web.example/launcher", "https://web.example/launcherx/news", false},
        {"https://web.example/launcher/", "https://web.example/launcher/../admin", false},
        {"https://web.example/launcher/", "https://web.example/launcher/a/../b", true},
        {"http://127.0.0.1:4321/ag/", "http://127.0.0.1:4321/ag/news", true},
        {"http://127.0.0.1:4321/ag/", "http://127.0.0.1:4322/ag/news", false},
        {"", "https://launcher.vestrane.com/", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.link);
        EXPECT_EQ(c.inside, ProgressScreen::isUnderWebBase(QUrl(QLatin1String(c.link)), QUrl(QLatin1String(c.base))));
    }
    EXPECT_EQ(QStringLiteral("https://launcher.vestrane.com/"), ProgressScreen::launcherWebBase());
}

TEST_F(ProgressScreenTest, WebLinksAlternateTheViewsOrOpenTheBrowser) {
    ProgressScreen screen(4);
    screen.show();
    QVWebView* form = screen.formWebView();
    QVWebView* second = screen.secondWebView();

    // The first page goes to the second view, then they take turns.
    QSignalSpy secondLoaded(second, &QWebView::loadFinished);
    screen.showNewsPage();
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(second->isEnabled());
    ASSERT_TRUE(secondLoaded.wait(20000));
    EXPECT_TRUE(second->page()->mainFrame()->toPlainText().contains(QStringLiteral("News")));

    WidgetKitTest::clearSounds();
    const QUrl inside(QString::fromStdString(server.Url("/ag/enUS/launcher/more")));
    screen.onWebLinkClicked(inside);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(openedUrls.urls().empty());
    EXPECT_TRUE(WidgetKitTest::playedSounds().empty());
    EXPECT_TRUE(waitForRequest("/ag/enUS/launcher/more"));
    screen.onWebLinkClicked(inside);
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(form->isVisible());

    // Anything else goes to the browser with the link sound, also a host
    // that merely begins like the base.
    const std::string lookalike = server.Url("/ag/../other/page");
    for (const std::string& outside :
         {std::string("https://elsewhere.example/page"), lookalike, server.Url("/other/page")}) {
        SCOPED_TRACE(outside);
        openedUrls.clear();
        WidgetKitTest::clearSounds();
        screen.onWebLinkClicked(QUrl(QString::fromStdString(outside)));
        EXPECT_EQ(std::vector<std::string>{outside}, openedUrls.urls());
        EXPECT_EQ(std::vector<std::string>{":ExternalLink.wav"}, WidgetKitTest::playedSounds());
        EXPECT_TRUE(second->isVisible());
    }

    // The version goes into the patch-notes query as one value.
    const QString version = QStringLiteral("1.2.3&x=1 #+%é");
    screen.onShowPatchNotes(version);
    ASSERT_TRUE(waitForRequest("/ag/enUS/launcher/patchnotes"));
    std::string target;
    for (const Vestrane::Test::LoopbackRequest& request : server.Requests()) {
        if (request.path == "/ag/enUS/launcher/patchnotes")
            target = request.target;
    }
    const QUrlQuery query(QUrl(QString::fromStdString(target)).query(QUrl::FullyEncoded));
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(1, items.size()) << target;
    EXPECT_EQ(QStringLiteral("version"), items.at(0).first);
    EXPECT_EQ(version, items.at(0).second);
}

TEST_F(ProgressScreenTest, SlidesFollowTheSlideshow) {
    ProgressScreen screen(1);
    screen.show();
    QWidget* slideshowWidget = screen.findChild<QWidget*>(QStringLiteral("slideshowWidget"));
    QVPushButton* next = screen.findChild<QVPushButton*>(QStringLiteral("nextSlideButton"));
    QVPushButton* prev = screen.findChild<QVPushButton*>(QStringLiteral("prevSlideButton"));
    QTransparentLabel* front = screen.findChild<QTransparentLabel*>(QStringLiteral("slideshowFront"));
    QTransparentLabel* caption = screen.findChild<QTransparentLabel*>(QStringLiteral("slideshowLabel"));
    EXPECT_FALSE(caption->isVisible());
    screen.startSlideshow();  // no slides: nothing
    EXPECT_FALSE(slideshowWidget->isVisible());

    screen.setSlides({QStringLiteral(":slideshow/slide01.png"), QStringLiteral(":slideshow/slide02.png"),
                      QStringLiteral(":slideshow/slide03.png")});
    screen.startSlideshow();
    EXPECT_TRUE(slideshowWidget->isVisible());
    EXPECT_TRUE(next->isVisible());
    EXPECT_TRUE(prev->isVisible());
    EXPECT_TRUE(caption->isVisible());
    EXPECT_EQ(QStringLiteral("slide01"), caption->text());
    EXPECT_FALSE(front->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(screen.slideshow()->slideTimer()->isActive());
    EXPECT_EQ(15000, screen.slideshow()->slideTimer()->interval());
    WidgetKitTest::saveScreenshot(&screen, "ProgressScreen-slide");

    // Halfway through the picture's cross-fade (2 s into the transition).
    screen.slideshow()->onNextSlideSlow();
    for (int i = 0; i < 40; ++i)
        screen.slideshow()->fading();
    EXPECT_EQ(127, front->opacity());
    EXPECT_EQ(0, caption->opacity());
    WidgetKitTest::saveScreenshot(&screen, "ProgressScreen-mid-fade");

    // Next during the transition ends on the slide it was going to.
    next->click();
    EXPECT_TRUE(prev->isEnabled());
    EXPECT_FALSE(screen.slideshow()->isFading());
    EXPECT_EQ(QStringLiteral("slide02"), caption->text());
    EXPECT_EQ(255, front->opacity());
    EXPECT_EQ(255, caption->opacity());
    prev->click();
    EXPECT_TRUE(next->isEnabled());
    EXPECT_EQ(QStringLiteral("slide01"), caption->text());
    prev->click();  // wraps to the last
    EXPECT_EQ(QStringLiteral("slide03"), caption->text());

    // A page in the web area hides the slides.
    screen.showNewsPage();
    EXPECT_FALSE(slideshowWidget->isVisible());
    EXPECT_FALSE(next->isVisible());
    EXPECT_FALSE(prev->isVisible());

    // An empty caption hides the caption label.
    screen.onSlideChanged(QStringLiteral(":slideshow/slide02.png"), QString(), true);
    EXPECT_TRUE(caption->isHidden());
}

TEST_F(ProgressScreenTest, MainWindowWithEachScreenInEachState) {
    Corvana::Game* game = Corvana::gameForCode(Corvana::currentGameCode());
    const bool diskInstallBefore = game->diskInstall;
    const bool licenceReadBefore = OptionsScreen::licenceRead();
    QTranslator captions;
    ASSERT_TRUE(captions.load(QStringLiteral(":slideshow/slideshow_en_US.qm")));
    QCoreApplication::installTranslator(&captions);
    for (bool diskInstall : {false, true}) {
        game->diskInstall = diskInstall;
        auto window = std::make_unique<Corvana::MainWindow>();
        Corvana::setMainWindow(window.get());
        window->show();
        const std::string suffix = diskInstall ? "-disk" : "-web";
        Screen* previous = nullptr;
        const auto shoot = [&](Screen* screen, const std::string& name) {
            delete previous;
            previous = screen;
            window->showScreen(screen);
            QCoreApplication::processEvents();
            EXPECT_TRUE(screen->isVisible()) << name;
            WidgetKitTest::saveScreenshot(window.get(), ("MainWindow-" + name + suffix).c_str());
        };
        shoot(new InstallScreen, "InstallScreen");
        shoot(new ReinstallScreen, "ReinstallScreen");
        OptionsScreen::setLicenceRead(false);
        shoot(new OptionsScreen, "OptionsScreen");
        for (int state = 1; state <= 11; ++state) {
            // As the flow gets there: an install goes on to 2 or 3, an
            // update starts initializing.
            const int first = state == 2 || state == 3 ? 1 : state == 7 || state == 8 ? 6 : state;
            ProgressScreen* screen = new ProgressScreen(first);
            if (state == 1) {
                screen->setSlides({QStringLiteral(":slideshow/slide01.png"), QStringLiteral(":slideshow/slide02.png")});
                screen->startSlideshow();
            }
            if (first != state)
                screen->setState(state);
            if (state == 7 || state == 8) {
                screen->setState(7);
                screen->onUpdateProgress(progressOf(0.45, {{100, 100}, {400, 150}, {500, 0}}));
                screen->onGameIsPlayable(true);
                if (state == 8)
                    screen->setState(8);
            }
            if (state == 9) {
                QSignalSpy loaded(screen->secondWebView(), &QWebView::loadFinished);
                window->showScreen(screen);
                loaded.wait(20000);
            }
            shoot(screen, "ProgressScreen-" + std::to_string(state));
        }
        Corvana::setMainWindow(nullptr);
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::removeTranslator(&captions);
    game->diskInstall = diskInstallBefore;
    OptionsScreen::setLicenceRead(licenceReadBefore);
}
