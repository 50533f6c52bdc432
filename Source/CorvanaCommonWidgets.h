#pragma once
// The shared helpers that work on widgets.

#include <string>

class QWidget;

namespace CorvanaCommon {

// Adjusts the widget and every widget inside it to the current game's
// interface locale: "zhCN" and "zhTW" strip the custom font families,
// a locale beginning with "koKR" gets the Korean fonts.
void applyLocaleFonts(QWidget* widget);
// Removes the custom font families from the widget's style sheet.
void stripCustomFonts(QWidget* widget);
// For the locale "koKR": the custom families become "gulim" and the font
// is drawn without antialiasing. Any other locale changes nothing.
void applyKoreanFonts(QWidget* widget, const std::string& locale);
// Unpolishes and polishes the widget, so a changed dynamic property shows.
void repolish(QWidget* widget);
// Moves the window so that at least 50 pixels of it stay on its screen.
void keepWindowOnScreen(QWidget* window);

// Makes an unknown game code show a warning box (no parent) before the
// process exits with status 1.
void installUnknownProductMessageBox();

} // namespace CorvanaCommon
