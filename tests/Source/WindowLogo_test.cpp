// The logo drawn at the top of the main window stands clear of every
// control and text of every screen it is shown over.

#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QWebView>

#include <gtest/gtest.h>

#include "CorvanaCommon.h"
#include "Game.h"
#include "MainWindow.h"
#include "MainWindowPointer.h"
#include "OptionsScreen.h"
#include "ProgressScreen.h"
#include "ReinstallScreen.h"
#include "Screen.h"
#include "WidgetKitFixture.h"

namespace {

bool isControlOrText(QWidget* widget) {
    if (QLabel* label = qobject_cast<QLabel*>(widget))
        return !label->text().trimmed().isEmpty() || label->pixmap(Qt::ReturnByValue).width() > 0;
    return qobject_cast<QAbstractButton*>(widget) != nullptr || qobject_cast<QLineEdit*>(widget) != nullptr ||
           qobject_cast<QProgressBar*>(widget) != nullptr || qobject_cast<QWebView*>(widget) != nullptr;
}

// The rectangles, in the window's coordinates, of what a person reads or
// uses: the visible controls and texts and the menu bar's entries.
std::vector<std::pair<std::string, QRect>> controlsOf(Corvana::MainWindow* window, QWidget* logo) {
    std::vector<std::pair<std::string, QRect>> found;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget == logo || !widget->isVisible() || !isControlOrText(widget))
            continue;
        found.emplace_back(widget->objectName().toStdString(),
                           QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
    }
    QMenuBar* bar = window->menuBarWidget();
    for (QAction* action : bar->actions()) {
        found.emplace_back("menu " + action->text().toStdString(),
                           QRect(bar->mapTo(window, bar->actionGeometry(action).topLeft()),
                                 bar->actionGeometry(action).size()));
    }
    return found;
}

// The painted pixels of the logo's picture (centred in its widget) that
// fall inside `area`, counted.
int logoPixelsIn(const QImage& picture, QWidget* logo, QWidget* window, const QRect& area) {
    const QPoint origin = logo->mapTo(window, QPoint((logo->width() - picture.width()) / 2,
                                                     (logo->height() - picture.height()) / 2));
    const QRect overlap = area.intersected(QRect(origin, picture.size()));
    int painted = 0;
    for (int y = overlap.top(); y <= overlap.bottom(); ++y) {
        for (int x = overlap.left(); x <= overlap.right(); ++x) {
            if (qAlpha(picture.pixel(x - origin.x(), y - origin.y())) > 8)
                ++painted;
        }
    }
    return painted;
}

struct ScreenCase {
    const char* name;
    std::function<Screen*()> make;
};

} // namespace

TEST(WindowLogo, ClearOfEveryControlOnEveryScreen) {
    WidgetKitTest::ensureEnvironment();
    const QImage picture(QStringLiteral(":/ag/small-logo2.png"));
    ASSERT_FALSE(picture.isNull());
    const ScreenCase cases[] = {
        {"reinstall", [] { return new ReinstallScreen; }},
        {"options", [] { return new OptionsScreen; }},
        {"progress installing", [] { return new ProgressScreen(1); }},
        {"progress updating", [] { return new ProgressScreen(3); }},
        {"progress playable", [] { return new ProgressScreen(7); }},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Corvana::MainWindow window;
        Corvana::setMainWindow(&window);
        Screen* screen = c.make();
        screen->setParent(&window);
        window.showScreen(screen);
        window.showLogo();
        window.show();
        QApplication::processEvents();
        QWidget* logo = window.findChild<QWidget*>(QStringLiteral("frameLogoImage"));
        ASSERT_NE(nullptr, logo);
        ASSERT_TRUE(logo->isVisible());
        for (const auto& control : controlsOf(&window, logo))
            EXPECT_EQ(0, logoPixelsIn(picture, logo, &window, control.second)) << control.first;
        WidgetKitTest::saveScreenshot(&window, (std::string("WindowLogo-") + c.name).c_str());
        Corvana::setMainWindow(nullptr);
    }
}
