#pragma once
// What the widget kit's tests share: the application, the product's
// compiled and external resources, the current game (Ashgrave, so ":x"
// finds "/ag/x"), the sound service on a null sink, and a folder
// for the screenshots the tests leave behind.

#include <string>
#include <vector>

class QWidget;

namespace WidgetKitTest {

// Idempotent; call first in every test.
void ensureEnvironment();

// The names of the sounds the service started since the last clearSounds().
std::vector<std::string> playedSounds();
void clearSounds();

// Saves widget->grab() as <build>/tests/artefacts/<name>.png; the path.
std::string saveScreenshot(QWidget* widget, const char* name);

} // namespace WidgetKitTest
