#include <QEvent>
#include <QPixmapCache>
#include <QTimeLine>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include "PulsingProgressBar.h"
#include "WidgetKitFixture.h"

TEST(PulsingProgressBarTest, TimelineHoverAndStop) {
    WidgetKitTest::ensureEnvironment();
    PulsingProgressBar bar;
    QTimeLine* line = bar.timeLine();
    EXPECT_EQ(1800, line->duration());
    EXPECT_EQ(QEasingCurve::Linear, line->easingCurve().type());
    EXPECT_EQ(0, line->startFrame());
    EXPECT_EQ(60, line->endFrame());
    EXPECT_EQ(0, line->loopCount());
    EXPECT_EQ(QTimeLine::Running, line->state());

    QSignalSpy under(&bar, &PulsingProgressBar::underMouseEvent);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&bar, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&bar, &leave);
    ASSERT_EQ(2, under.count());
    EXPECT_TRUE(under.at(0).at(0).toBool());
    EXPECT_FALSE(under.at(1).at(0).toBool());

    // Frame 30 can be skipped in a cycle; allow several.
    bar.stopPulsing();
    QSignalSpy states(line, &QTimeLine::stateChanged);
    for (int i = 0; i < 40 && line->state() == QTimeLine::Running; ++i)
        states.wait(500);
    EXPECT_EQ(QTimeLine::NotRunning, line->state());
    EXPECT_EQ(30, line->currentFrame());
}

TEST(PulsingProgressBarTest, PicturesComeFromTheCache) {
    WidgetKitTest::ensureEnvironment();
    const QString path = QStringLiteral(":control_progressbar_highlight.png");
    QPixmapCache::remove(QStringLiteral("pulsingProgress-") + path);
    const QPixmap first = PulsingProgressBar::cachedPixmap(path);
    ASSERT_FALSE(first.isNull());
    QPixmap cached;
    ASSERT_TRUE(QPixmapCache::find(QStringLiteral("pulsingProgress-") + path, &cached));
    EXPECT_EQ(first.cacheKey(), cached.cacheKey());
    EXPECT_EQ(first.cacheKey(), PulsingProgressBar::cachedPixmap(path).cacheKey());
}
