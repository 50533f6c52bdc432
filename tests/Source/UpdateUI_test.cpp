// The staged progress on a widget that carries the progress screen's names.

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>

#include "PulsingProgressBar.h"
#include "UpdateProgressData.h"
#include "UpdateUI.h"
#include "WidgetKitFixture.h"

namespace {

const char kScreenSheet[] =
    "#ProgressHost { background: #120c08; }"
    "QLabel { color: #95856c; font-size: 12px; }"
    "#stage1Widget QLabel[objectName=\"stage1Label\"] { color: #632118; }"
    "#stage2Widget QLabel[objectName=\"stage2Label\"] { color: #5F4510; }"
    "#stage3Widget QLabel[objectName=\"stage3Label\"] { color: #233F17; }"
    "#stage1Widget[active=\"true\"] QLabel[objectName=\"stage1Label\"] { color: #FF2E00; font-weight: bold; }"
    "#stage2Widget[active=\"true\"] QLabel[objectName=\"stage2Label\"] { color: #FF8C00; font-weight: bold; }"
    "#stage3Widget[active=\"true\"] QLabel[objectName=\"stage3Label\"] { color: #2BA500; font-weight: bold; }"
    "QLabel[picture=\"stage\"] { min-width: 24px; max-width: 24px; }"
    "#stage1Widget[active=\"true\"] QLabel[picture=\"stage\"] { image: url(:/ag/stage1.png); }"
    "#stage2Widget[active=\"true\"] QLabel[picture=\"stage\"] { image: url(:/ag/stage2.png); }"
    "#stage3Widget[active=\"true\"] QLabel[picture=\"stage\"] { image: url(:/ag/stage3.png); }"
    "QLabel[picture=\"check\"] { min-width: 16px; max-width: 16px; }"
    "QWidget[complete=\"true\"] QLabel[picture=\"check\"] { image: url(:/ag/stage_complete.png); }"
    "#stage2Arrow { image: url(:/ag/yellowProgressArrow.png); }"
    "#stage3Arrow { image: url(:/ag/greenProgressArrow.png); }"
    "PulsingProgressBar { border-image: url(:/ag/control_progressbar_frame.png) 6; border-width: 4px;"
    "  background: url(:/ag/control_progressbar_empty.png); qproperty-highlightImage: \":control_progressbar_highlight.png\"; }"
    "PulsingProgressBar::chunk { background-image: url(:/ag/blueProgressBar.png); }"
    "PulsingProgressBar[color=\"red\"]::chunk { background-image: url(:/ag/redProgressBar.png); }"
    "PulsingProgressBar[color=\"yellow\"]::chunk { background-image: url(:/ag/yellowProgressBar.png); }"
    "PulsingProgressBar[color=\"green\"]::chunk, PulsingProgressBar[color=\"done\"]::chunk {"
    "  background-image: url(:/ag/greenProgressBar.png); }"
    "PulsingProgressBar { qproperty-leadImage: \":control_progressbar_blue_lead.png\"; }"
    "PulsingProgressBar[color=\"red\"] { qproperty-leadImage: \":control_progressbar_red_lead.png\"; }"
    "PulsingProgressBar[color=\"yellow\"] { qproperty-leadImage: \":control_progressbar_yellow_lead.png\"; }"
    "PulsingProgressBar[color=\"green\"] { qproperty-leadImage: \":control_progressbar_green_lead.png\"; }"
    "PulsingProgressBar[color=\"done\"] { qproperty-leadImage: \"\"; }";

// A stand-in of the progress screen: the names UpdateUI looks for.
struct ProgressHost {
    QWidget screen;
    PulsingProgressBar* bar;
    QWidget* arrow[2];

    ProgressHost() {
        screen.setObjectName(QStringLiteral("ProgressHost"));
        screen.setStyleSheet(QLatin1String(kScreenSheet));
        screen.resize(560, 130);
        QVBoxLayout* column = new QVBoxLayout(&screen);
        QHBoxLayout* stages = new QHBoxLayout;
        column->addLayout(stages);
        for (int i = 1; i <= 3; ++i) {
            QWidget* stage = new QWidget(&screen);
            stage->setObjectName(QStringLiteral("stage%1Widget").arg(i));
            QHBoxLayout* row = new QHBoxLayout(stage);
            QLabel* picture = new QLabel(stage);
            picture->setProperty("picture", QStringLiteral("stage"));
            QLabel* title = new QLabel(stage);
            title->setObjectName(QStringLiteral("stage%1Label").arg(i));
            QLabel* info = new QLabel(stage);
            info->setObjectName(QStringLiteral("stage%1InfoLabel").arg(i));
            QLabel* check = new QLabel(stage);
            check->setProperty("picture", QStringLiteral("check"));
            row->addWidget(picture);
            row->addWidget(title);
            row->addWidget(info);
            row->addWidget(check);
            stages->addWidget(stage);
        }
        QWidget* arrows = new QWidget(&screen);
        arrows->setFixedHeight(12);
        for (int i = 0; i < 2; ++i) {
            arrow[i] = new QLabel(arrows);
            arrow[i]->setObjectName(QStringLiteral("stage%1Arrow").arg(i + 2));
            arrow[i]->setGeometry(0, 0, 560, 12);
        }
        column->addWidget(arrows);
        bar = new PulsingProgressBar(&screen);
        bar->setObjectName(QStringLiteral("progressBar"));
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setFixedSize(500, 26);
        column->addWidget(bar);
        QLabel* percent = new QLabel(&screen);
        percent->setObjectName(QStringLiteral("completionPercentageText"));
        QLabel* status = new QLabel(&screen);
        status->setObjectName(QStringLiteral("statusText"));
        status->setProperty("spanStyle", QStringLiteral("style=\"color:#FFDE00\""));
        QHBoxLayout* footer = new QHBoxLayout;
        footer->addWidget(status);
        footer->addWidget(percent);
        column->addLayout(footer);
        screen.show();
        QApplication::processEvents();
    }

    QLabel* label(const char* name) { return screen.findChild<QLabel*>(QLatin1String(name)); }
    QWidget* widget(const QString& name) { return screen.findChild<QWidget*>(name); }
};

Corvana::UpdateProgressData progressAt(double progress) {
    Corvana::UpdateProgressData data;
    data.SetStage(0, 54500000, 9250000, 0, 0, 0.0);
    data.SetStage(1, 648000000, 0, 0, 0, 0.4);
    data.SetStage(2, 0, 0, 0, 0, 0.8);
    data.SetProgress(progress);
    return data;
}

} // namespace

TEST(UpdateUITest, BarAndPercentage) {
    WidgetKitTest::ensureEnvironment();
    ProgressHost host;
    Corvana::UpdateUI ui(&host.screen, host.bar);
    ui.update(progressAt(0.5));
    const QString status = host.label("statusText")->text();
    ASSERT_FALSE(status.isEmpty());
    const struct { double progress; int value; const char* percent; } cases[] = {
        {0.4567, 456, "45%"}, {1.0, 1000, "100%"}, {0.25, 250, "25%"}, {0.0, 0, "0%"},
        // What an agent may send beyond the range is shown as the nearer end.
        {1.5, 1000, "100%"}, {1e300, 1000, "100%"}, {-0.3, 0, "0%"}, {-1e300, 0, "0%"},
        {std::numeric_limits<double>::quiet_NaN(), 0, "0%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        Corvana::UpdateProgressData data;
        data.SetProgress(c.progress);
        ui.setProgress(data);
        EXPECT_EQ(c.value, host.bar->value());
        EXPECT_EQ(QLatin1String(c.percent), host.label("completionPercentageText")->text());
    }
    // setProgress leaves the captions and the status line alone.
    EXPECT_EQ(status, host.label("statusText")->text());
    EXPECT_EQ(QStringLiteral("PLAYABLE"), host.label("stage2Label")->text());
}

TEST(UpdateUITest, StagesArrowsAndColours) {
    WidgetKitTest::ensureEnvironment();
    ProgressHost host;
    Corvana::UpdateUI ui(&host.screen, host.bar);
    const int w = host.bar->width();
    const struct {
        double progress;
        const char* color;
        bool arrow2, arrow3;
        const char* titles[3];
        bool active[3], complete[3];
        const char* lead;
    } cases[] = {
        {0.2, "red", true, true, {"SETUP", "2 PLAYABLE", "3 OPTIMAL"}, {true, false, false}, {false, false, false},
         ":control_progressbar_red_lead.png"},
        {0.5, "yellow", false, true, {"1 SETUP", "PLAYABLE", "3 OPTIMAL"}, {false, true, false}, {true, false, false},
         ":control_progressbar_yellow_lead.png"},
        {0.9, "green", false, false, {"1 SETUP", "2 PLAYABLE", "OPTIMAL"}, {false, false, true}, {true, true, false},
         ":control_progressbar_green_lead.png"},
        {1.0, "done", false, false, {"1 SETUP", "2 PLAYABLE", "3 OPTIMAL"}, {false, false, false}, {true, true, true},
         ""},
    };
    int shot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        ui.update(progressAt(c.progress));
        QApplication::processEvents();
        EXPECT_EQ(QLatin1String(c.color), host.bar->color());
        EXPECT_EQ(QLatin1String(c.lead), host.bar->leadImage());
        EXPECT_EQ(QStringLiteral(":control_progressbar_highlight.png"), host.bar->highlightImage());
        EXPECT_EQ(c.arrow2, host.arrow[0]->isVisible());
        EXPECT_EQ(c.arrow3, host.arrow[1]->isVisible());
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(QLatin1String(c.titles[i]), host.label(qPrintable(QStringLiteral("stage%1Label").arg(i + 1)))->text());
            QWidget* stage = host.widget(QStringLiteral("stage%1Widget").arg(i + 1));
            EXPECT_EQ(c.active[i], stage->property("active").toBool());
            EXPECT_EQ(c.complete[i], stage->property("complete").toBool());
        }
        WidgetKitTest::saveScreenshot(&host.screen, qPrintable(QStringLiteral("progress-stage-%1").arg(shot++)));
    }
    ui.update(progressAt(0.2));
    EXPECT_EQ(QStringLiteral("#stage2Arrow{margin-left:%1px;}").arg(static_cast<int>(0.4 * w)), host.arrow[0]->styleSheet());
    EXPECT_EQ(QStringLiteral("#stage3Arrow{margin-left:%1px;}").arg(static_cast<int>(0.8 * w)), host.arrow[1]->styleSheet());
}

TEST(UpdateUITest, StageInfoAndStatusLine) {
    WidgetKitTest::ensureEnvironment();
    ProgressHost host;
    Corvana::UpdateUI ui(&host.screen, host.bar);
    const struct { int64_t total, done; double progress; const char* info; } infos[] = {
        {0, 0, 0.9, ""},                        // stage 0 complete
        {0, 0, 0.1, "(0 Bytes)"},               // stage 0 current
        {648000000, 0, 0.1, "(648MB)"},
        {54500000, 9250000, 0.1, "(9.25/54.5MB)"},
        {54500000, 54500000, 0.1, ""},
    };
    for (const auto& c : infos) {
        SCOPED_TRACE(c.info);
        Corvana::UpdateProgressData data;
        data.SetStage(0, c.total, c.done, 0, 0, 0.0);
        data.SetStage(1, 0, 0, 0, 0, 0.4);
        data.SetStage(2, 0, 0, 0, 0, 0.8);
        data.SetProgress(c.progress);
        ui.update(data);
        EXPECT_EQ(QLatin1String(c.info), host.label("stage1InfoLabel")->text());
    }

    struct Status { int64_t remaining, rate, current, total; const char* text; };
    const Status statuses[] = {
        {1250000000, 4500000, 0, 0,
         "TOTAL DOWNLOAD REMAINING: <span style=\"color:#FFDE00\">1.25</span>GB (<span "
         "style=\"color:#FFDE00\">4.50</span>MB/s)"},
        {1250000000, 0, 0, 0, "TOTAL DOWNLOAD REMAINING: <span style=\"color:#FFDE00\">1.25</span>GB"},
        {0, 4500000, 12, 40, "UPDATING FILES ( 12 / 40 )"},
        {0, 0, 40, 40, "Game is up to date"},
    };
    for (const Status& s : statuses) {
        SCOPED_TRACE(s.text);
        Corvana::UpdateProgressData data;
        data.SetStage(0, s.remaining + 1000, 1000, s.total, s.current, 0.0);
        data.SetStage(1, 0, 0, 0, 0, 0.4);
        data.SetStage(2, 0, 0, 0, 0, 0.8);
        data.SetDownloadRate(s.rate);
        data.SetProgress(0.1);
        ui.update(data);
        EXPECT_EQ(QLatin1String(s.text), host.label("statusText")->text());
    }
}

TEST(UpdateUITest, InfoLabelsShowWhileTheMouseIsOverTheBar) {
    WidgetKitTest::ensureEnvironment();
    ProgressHost host;
    Corvana::UpdateUI ui(&host.screen, host.bar);
    QObject::connect(host.bar, &PulsingProgressBar::underMouseEvent, &ui, &Corvana::UpdateUI::ShowLabels);
    ui.update(progressAt(0.2));
    auto shown = [&] {
        int count = 0;
        for (int i = 1; i <= 3; ++i)
            count += host.label(qPrintable(QStringLiteral("stage%1InfoLabel").arg(i)))->isVisible();
        return count;
    };
    EXPECT_EQ(0, shown());
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(host.bar, &enter);
    EXPECT_EQ(3, shown());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(host.bar, &leave);
    EXPECT_EQ(0, shown());
}
