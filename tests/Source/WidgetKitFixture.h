#pragma once
// What the widget kit's tests share: the application, the product's
// compiled and external resources, the current game (Ashgrave, so ":x"
// finds "/ag/x"), the sound service on a null sink, and a folder
// for the screenshots the tests leave behind.

#include <functional>
#include <string>
#include <vector>

#include "CorvanaCommon.h"

class QWidget;

namespace WidgetKitTest {

// Idempotent; call first in every test.
void ensureEnvironment();

// The names of the sounds the service started since the last clearSounds().
std::vector<std::string> playedSounds();
void clearSounds();

// Records the URLs the launcher opens while it lives, instead of opening
// them. One at a time.
class UrlRecorder {
public:
    UrlRecorder();
    ~UrlRecorder();
    UrlRecorder(const UrlRecorder&) = delete;
    UrlRecorder& operator=(const UrlRecorder&) = delete;

    const std::vector<std::string>& urls() const;
    void clear();

private:
    CorvanaCommon::UrlOpener m_previous;
};

// Runs `act` from the event loop once a modal widget is up (looked for
// every 20 ms), for a test that then opens one with exec().
void whenModalShows(std::function<void(QWidget*)> act);

// Saves widget->grab() as <build>/tests/artefacts/<name>.png; the path.
std::string saveScreenshot(QWidget* widget, const char* name);

} // namespace WidgetKitTest
