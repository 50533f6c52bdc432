// The widget helpers, on real widgets under the offscreen platform.

#include <memory>

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "CorvanaCommonWidgets.h"
#include "Game.h"
#include "support/QtApplication.h"

namespace {

const char* const kSheet =
    "QLabel { font-family: \"Tarnwick Vestrane OT Medium\"; } QPushButton { font-family: "
    "\"Tarnwick Vestrane OT\"; } QCheckBox { font-family: Sylfaen; } QLineEdit { font-family: "
    "QuellorExtMed; }";

TEST(WidgetHelpers, StripsCustomFontsLongestFirst) {
    Vestrane::Test::EnsureQtApplication("source_common_test");
    QLabel label;
    label.setStyleSheet(QString::fromLatin1("font-family: QuellorExtMed;"));
    CorvanaCommon::stripCustomFonts(&label);
    EXPECT_EQ(QString::fromLatin1("font-family: ;"), label.styleSheet());
    label.setStyleSheet(QString::fromLatin1(kSheet));
    CorvanaCommon::stripCustomFonts(&label);
    EXPECT_EQ(QString::fromLatin1("QLabel { font-family: \"\"; } QPushButton { font-family: \"\"; } "
                                  "QCheckBox { font-family: Sylfaen; } QLineEdit { font-family: ; }"),
              label.styleSheet());
}

TEST(WidgetHelpers, KoreanFontsOnlyForKorean) {
    Vestrane::Test::EnsureQtApplication("source_common_test");
    QLabel label;
    label.setStyleSheet(QString::fromLatin1(kSheet));
    CorvanaCommon::applyKoreanFonts(&label, "koKR_x");
    EXPECT_EQ(QString::fromLatin1(kSheet), label.styleSheet());
    EXPECT_NE(QFont::NoAntialias, label.font().styleStrategy() & QFont::NoAntialias);

    CorvanaCommon::applyKoreanFonts(&label, "koKR");
    EXPECT_EQ(QString::fromLatin1("QLabel { font-family: \"gulim\"; } QPushButton { font-family: "
                                  "\"gulim\"; } QCheckBox { font-family: gulim; } QLineEdit { "
                                  "font-family: QuellorExtMed; }"),
              label.styleSheet());
    EXPECT_TRUE(label.font().styleStrategy() & QFont::NoAntialias);
}

TEST(WidgetHelpers, LocaleFontsReachEveryDescendant) {
    Vestrane::Test::EnsureQtApplication("source_common_test");
    struct Case {
        const char* uiLocale;
        const char* expected;   // each widget's sheet afterwards
    };
    const Case cases[] = {
        {"zhTW", "font-family: ;"},
        {"zhCN", "font-family: ;"},
        {"koKR", "font-family: gulim;"},
        {"enUS", "font-family: Tarnwick Vestrane OT;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uiLocale);
        Corvana::setCurrentGame("Ashgrave_enUS");
        Corvana::gameForCode("Ashgrave_enUS")->uiLocale = c.uiLocale;
        QWidget top;
        auto* layout = new QVBoxLayout(&top);
        auto* middle = new QWidget(&top);
        layout->addWidget(middle);
        auto* inner = new QLabel(middle);
        for (QWidget* w : {static_cast<QWidget*>(&top), middle, static_cast<QWidget*>(inner)})
            w->setStyleSheet(QString::fromLatin1("font-family: Tarnwick Vestrane OT;"));
        CorvanaCommon::applyLocaleFonts(&top);
        for (QWidget* w : {static_cast<QWidget*>(&top), middle, static_cast<QWidget*>(inner)})
            EXPECT_EQ(QString::fromLatin1(c.expected), w->styleSheet());
        Corvana::GameRegistry::destroyInstance();
    }
}

TEST(WidgetHelpers, WindowStaysOnItsScreen) {
    Vestrane::Test::EnsureQtApplication("source_common_test");
    QWidget window;
    window.resize(300, 200);
    window.show();
    const QRect available = window.screen()->availableGeometry();
    window.move(available.left() - 290, available.top() + 100);
    CorvanaCommon::keepWindowOnScreen(&window);
    EXPECT_EQ(available.left() - window.frameGeometry().width() + 50, window.frameGeometry().left());
    const QPoint placed(available.left() + 100, available.top() + 100);
    window.move(placed);
    CorvanaCommon::keepWindowOnScreen(&window);
    EXPECT_EQ(placed, window.frameGeometry().topLeft());
}

TEST(WidgetHelpers, RepolishKeepsTheWidgetUsable) {
    Vestrane::Test::EnsureQtApplication("source_common_test");
    QLabel label;
    label.setStyleSheet(QString::fromLatin1("QLabel[warning=\"true\"] { color: red; }"));
    label.ensurePolished();
    label.setProperty("warning", true);
    CorvanaCommon::repolish(&label);
    EXPECT_EQ(QColor(Qt::red), label.palette().color(QPalette::WindowText));
}

} // namespace
