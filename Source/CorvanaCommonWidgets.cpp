#include "CorvanaCommonWidgets.h"

#include <cstdlib>

#include <QFont>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include "CorvanaCommon.h"
#include "Game.h"

namespace CorvanaCommon {

namespace {

// Longer family names first, so that no fragment of them is left.
const char* const kCustomFamilies[] = {
    "Tarnwick Vestrane OT Medium", "Tarnwick Vestrane OT", "Myriad Pro", "Vantor", "QuellorExtMed",
    "Quellor",
};

const char* const kKoreanReplaced[] = {"Sylfaen", "Tarnwick Vestrane OT Medium", "Tarnwick Vestrane OT"};

std::string currentInterfaceLocale() {
    Corvana::GameRegistry* registry = Corvana::GameRegistry::instance();
    Vestrane::Lock::AutoLock lock(registry->mutex());
    Corvana::Game* game = registry->find(registry->currentGame());
    return game != nullptr ? game->uiLocale : std::string();
}

void showUnknownProductBox(const QString& message) {
    QMessageBox box(QMessageBox::Warning, launcherTitle(), message, QMessageBox::Ok, nullptr);
    box.exec();
    std::exit(1);
}

} // namespace

void applyLocaleFonts(QWidget* widget) {
    if (widget == nullptr)
        return;
    const std::string locale = currentInterfaceLocale();
    QList<QWidget*> widgets = widget->findChildren<QWidget*>();
    widgets.prepend(widget);
    if (locale == "zhCN" || locale == "zhTW") {
        for (QWidget* w : widgets)
            stripCustomFonts(w);
    } else if (locale.compare(0, 4, "koKR") == 0) {
        for (QWidget* w : widgets)
            applyKoreanFonts(w, locale);
    }
}

void stripCustomFonts(QWidget* widget) {
    if (widget == nullptr)
        return;
    QString sheet = widget->styleSheet();
    for (const char* family : kCustomFamilies)
        sheet.remove(QLatin1String(family), Qt::CaseSensitive);
    widget->setStyleSheet(sheet);
}

void applyKoreanFonts(QWidget* widget, const std::string& locale) {
    if (widget == nullptr || locale != "koKR")
        return;
    QString sheet = widget->styleSheet();
    for (const char* family : kKoreanReplaced)
        sheet.replace(QLatin1String(family), QLatin1String("gulim"), Qt::CaseSensitive);
    widget->setStyleSheet(sheet);
    QFont font = widget->font();
    font.setStyleStrategy(QFont::NoAntialias);
    widget->setFont(font);
}

void repolish(QWidget* widget) {
    if (widget == nullptr)
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

void keepWindowOnScreen(QWidget* window) {
    if (window == nullptr)
        return;
    QScreen* screen = window->screen();
    if (screen == nullptr)
        return;
    const QRect frame = window->frameGeometry();
    const QPoint position = keptOnScreen(frame, screen->availableGeometry());
    if (position != frame.topLeft())
        window->move(position);
}

void installUnknownProductMessageBox() {
    Corvana::setUnknownProductHandler(&showUnknownProductBox);
}

} // namespace CorvanaCommon
