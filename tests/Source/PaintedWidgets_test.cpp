// The launcher's painted widgets on real widgets under the offscreen platform.

#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWebKitWidgets/QWebFrame>

#include <gtest/gtest.h>

#include "QTransparentLabel.h"
#include "QVPushButton.h"
#include "QVWebView.h"
#include "WidgetKitFixture.h"

namespace {

const char kButtonSheet[] =
    "QPushButton { color: #ffcb8d; border-image: url(:/ag/btn_small_off.png) 0 33 0 33; border-width: 0px 33px;"
    " font-size: 16px; }";

// A button that counts its paints.
class CountingButton : public QVPushButton {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        QVPushButton::paintEvent(event);
    }
};

void spin(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

QImage alphaOf(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(PaintedWidgets, LabelOpacityReplacesThePicturesOwnAlpha) {
    WidgetKitTest::ensureEnvironment();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct { const char* name; QRgb fill; } cases[] = {
        {"opaque.png", qRgba(200, 100, 50, 255)},
        {"half.png", qRgba(200, 100, 50, 128)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture(16, 8, QImage::Format_ARGB32);
        picture.fill(c.fill);
        const QString path = folder.filePath(QLatin1String(c.name));
        ASSERT_TRUE(picture.save(path));
        QTransparentLabel label;
        label.setImage(path);
        label.setOpacity(0.5);
        EXPECT_EQ(127, label.opacity());
        const QImage shown = alphaOf(label.pixmap(Qt::ReturnByValue));
        ASSERT_EQ(QSize(16, 8), shown.size());
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                ASSERT_EQ(127, qAlpha(shown.pixel(x, y))) << x << "," << y;
        // Back to full opacity: the picture's own transparency is gone too.
        label.setOpacity(1.0);
        EXPECT_EQ(255, qAlpha(alphaOf(label.pixmap(Qt::ReturnByValue)).pixel(3, 3)));
    }
}

TEST(PaintedWidgets, LabelWithFailedPictureStaysBlankUntilALoadSucceeds) {
    WidgetKitTest::ensureEnvironment();
    QWidget host;
    host.setStyleSheet(QStringLiteral("background: white;"));
    host.resize(120, 40);
    QTransparentLabel* label = new QTransparentLabel(&host);
    label->setGeometry(0, 0, 120, 40);
    label->setText(QStringLiteral("Caption"));
    label->setImage(QStringLiteral(":/ag/no-such-picture.png"));
    const QImage blank = host.grab().toImage();
    for (int x = 0; x < 120; x += 3)
        ASSERT_EQ(qRgb(255, 255, 255), blank.pixel(x, 20) | 0xff000000u) << x;
    label->setImage(QStringLiteral(":/ag/ag.png"));
    EXPECT_NE(blank, host.grab().toImage());
}

TEST(PaintedWidgets, CaptionShadowShrinksWithOpacity) {
    WidgetKitTest::ensureEnvironment();
    QWidget host;
    host.setStyleSheet(QStringLiteral("background: #c0c0c0;"));
    host.resize(260, 60);
    QTransparentLabel* label = new QTransparentLabel(&host);
    label->setGeometry(0, 0, 260, 60);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; font-size: 20px;"));
    label->setText(QStringLiteral("Forge your legend"));
    label->setProperty("shadowColor", QStringLiteral("black"));
    label->setProperty("shadowOpacity", 0.8);
    label->setProperty("shadowDarkness", 8.0);
    label->setProperty("shadowRadius", 10);
    const QImage full = host.grab().toImage();
    WidgetKitTest::saveScreenshot(&host, "caption-opacity-1.0");
    label->setOpacity(0.5);
    const QImage half = host.grab().toImage();
    WidgetKitTest::saveScreenshot(&host, "caption-opacity-0.5");
    // The shadow darkens the grey around the letters; less at half opacity.
    auto darkness = [](const QImage& image) {
        long sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += 0xc0 - qGray(image.pixel(x, y));
        return sum;
    };
    EXPECT_GT(darkness(full), darkness(half));
}

TEST(PaintedWidgets, PlainButtonPaintsLikeAPushButton) {
    WidgetKitTest::ensureEnvironment();
    QPushButton plain(QStringLiteral("Install"));
    QVPushButton ours;
    ours.setText(QStringLiteral("Install"));
    ours.setTextImagePath(QStringLiteral(":/ag/btn_small_over"));  // exists as .png: unused without effects
    for (QPushButton* button : {&plain, static_cast<QPushButton*>(&ours)}) {
        button->setStyleSheet(QLatin1String(kButtonSheet));
        button->resize(150, 41);
        button->setFocusPolicy(Qt::NoFocus);
    }
    EXPECT_EQ(plain.grab().toImage(), ours.grab().toImage());
}

TEST(PaintedWidgets, GlowingButtonPaintsOnceAndKeepsItsStyleSheet) {
    WidgetKitTest::ensureEnvironment();
    CountingButton button;
    button.setText(QStringLiteral("Play"));
    button.setStyleSheet(QLatin1String(kButtonSheet));
    button.setGlowColor(QStringLiteral("red"));
    button.setGlowOpacity(1.0);
    button.setGlowBrightness(2.5);
    button.setGlowRadius(8);
    button.setProperty("depression", 2);
    button.resize(150, 41);
    button.show();
    spin(300);
    const int settled = button.paints;
    spin(300);
    // A repaint loop would have painted hundreds of times by now.
    EXPECT_LE(button.paints, settled + 1);
    EXPECT_LE(button.paints, 4);
    EXPECT_EQ(QLatin1String(kButtonSheet), button.styleSheet());
    WidgetKitTest::saveScreenshot(&button, "play-button-red-glow");

    // The glow shows: redder than the same button without it.
    QVPushButton flat;
    flat.setText(QStringLiteral("Play"));
    flat.setStyleSheet(QLatin1String(kButtonSheet));
    flat.resize(150, 41);
    auto redness = [](const QImage& image) {
        long sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += qRed(image.pixel(x, y)) - qGreen(image.pixel(x, y));
        return sum;
    };
    EXPECT_GT(redness(button.grab().toImage()), redness(flat.grab().toImage()));
}

TEST(PaintedWidgets, ButtonSoundsAndClicks) {
    WidgetKitTest::ensureEnvironment();
    QWidget window;
    window.resize(300, 100);
    QVPushButton* button = new QVPushButton(&window);
    button->setText(QStringLiteral("Next"));
    button->setGeometry(10, 10, 140, 41);
    window.show();
    QSignalSpy clicks(button, &QPushButton::clicked);
    const QPoint inside(20, 20);

    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> sounds;
        int clicks;
    };
    const Step steps[] = {
        {"enter while enabled", [&] { QEvent e(QEvent::Enter); QApplication::sendEvent(button, &e); },
         {":Hover.wav"}, 0},
        {"enter while disabled",
         [&] {
             button->setEnabled(false);
             QEvent e(QEvent::Enter);
             QApplication::sendEvent(button, &e);
             button->setEnabled(true);
         },
         {}, 0},
        {"right click", [&] { QTest::mouseClick(button, Qt::RightButton, Qt::NoModifier, inside); }, {}, 0},
        {"left click", [&] { QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, inside); },
         {":PageLink.wav"}, 1},
        {"left release outside",
         [&] {
             QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, inside);
             QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(200, 30));
         },
         {":PageLink.wav"}, 0},
        {"left click without link sound",
         [&] {
             button->disableLinkSound();
             QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, inside);
         },
         {}, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        WidgetKitTest::clearSounds();
        clicks.clear();
        step.act();
        EXPECT_EQ(step.sounds, WidgetKitTest::playedSounds());
        EXPECT_EQ(step.clicks, clicks.count());
    }
}

TEST(PaintedWidgets, WebViewKeysAndAddresses) {
    WidgetKitTest::ensureEnvironment();
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    QLineEdit* before = new QLineEdit(&window);
    QVWebView* view = new QVWebView(&window);
    QLineEdit* after = new QLineEdit(&window);
    layout->addWidget(before);
    layout->addWidget(view);
    layout->addWidget(after);
    window.resize(400, 300);
    window.show();

    QSignalSpy loaded(view, &QWebView::loadFinished);
    view->loadUrl(QUrl(QStringLiteral("eula_beta.html")));
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_EQ(QStringLiteral("qrc"), view->url().scheme());
    EXPECT_TRUE(view->page()->mainFrame()->toPlainText().contains(QStringLiteral("Beta Test Agreement")));

    view->setFocus();
    QApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_EQ(focused, QApplication::focusWidget());

    ASSERT_TRUE(view->findText(QStringLiteral("unstable")));
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QStringLiteral("unstable"), QApplication::clipboard()->text());

    // An address with a scheme goes as it is.
    loaded.clear();
    view->loadUrl(QUrl(QStringLiteral("qrc:/ag/eula_enUS.html")));
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_EQ(QUrl(QStringLiteral("qrc:/ag/eula_enUS.html")), view->url());
}

TEST(PaintedWidgets, WebViewWithoutContextMenuKeepsTheEventFromItsParent) {
    WidgetKitTest::ensureEnvironment();
    struct MenuCountingParent : QWidget {
        int menus = 0;
        void contextMenuEvent(QContextMenuEvent* event) override {
            ++menus;
            event->accept();
        }
    };
    MenuCountingParent parent;
    QVWebView* view = new QVWebView(&parent);
    view->resize(200, 100);
    parent.resize(200, 100);
    parent.show();
    const struct { Qt::ContextMenuPolicy policy; int parentMenus; } cases[] = {
        {Qt::NoContextMenu, 0},
        {Qt::PreventContextMenu, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        parent.menus = 0;
        view->setContextMenuPolicy(c.policy);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), view->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(view, &event);
        EXPECT_EQ(c.parentMenus, parent.menus);
    }
}

// A page that cannot be loaded (nothing listens at the address, or the
// resource is missing) leaves the transparent view showing what lies
// behind it: no error page of the browser's own, no text.
TEST(PaintedWidgets, WebViewThatFailsToLoadShowsWhatLiesBehindIt) {
    WidgetKitTest::ensureEnvironment();
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const QString addresses[] = {
        QStringLiteral("http://127.0.0.1:%1/news/").arg(closedPort),
        QStringLiteral("qrc:/ag/no_such_page.html"),
    };
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        QWidget behind;
        behind.setAutoFillBackground(true);
        QPalette palette = behind.palette();
        palette.setColor(QPalette::Window, QColor(0x20, 0x90, 0x30));
        behind.setPalette(palette);
        behind.resize(300, 200);
        QVWebView* view = new QVWebView(&behind);
        view->setStyleSheet(QStringLiteral("QWebView { background: transparent; }"));
        QPalette pagePalette = view->page()->palette();
        pagePalette.setBrush(QPalette::Base, Qt::transparent);
        view->page()->setPalette(pagePalette);
        view->setAttribute(Qt::WA_OpaquePaintEvent, false);
        view->setGeometry(0, 0, 300, 200);
        behind.show();
        QSignalSpy loaded(view, &QWebView::loadFinished);
        view->loadUrl(QUrl(address));
        ASSERT_TRUE(loaded.wait(20000));
        QApplication::processEvents();
        EXPECT_EQ("", view->page()->mainFrame()->toPlainText().trimmed().toStdString());
        const QImage shown = behind.grab().toImage();
        int other = 0;
        for (int y = 0; y < shown.height(); y += 4) {
            for (int x = 0; x < shown.width(); x += 4) {
                if (shown.pixelColor(x, y) != QColor(0x20, 0x90, 0x30))
                    ++other;
            }
        }
        EXPECT_EQ(0, other);
    }
}
