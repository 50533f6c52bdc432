#pragma once
// The state of Corvana::UIController (see UIController.h), shared by its
// two source files: UIController.cpp (construction, command line,
// translations, errors, Play, the screens without progress) and
// UIControllerProgress.cpp (the states shown on the progress screen).

#include <QPointer>

#include "UIController.h"

class ProgressScreen;
class QVTranslator;

namespace Corvana {

class UIControllerPrivate {
public:
    explicit UIControllerPrivate(UIController* owner);

    void construct(BackendInterface* backend);
    void readCommandLine();
    bool loadInterfaceTranslator(const QString& localeName);
    void loadSlideshowTranslator(const QString& localeName);
    void registerExternalResources();
    void decideApplicationMode();
    void makeConnections();

    // The current screen as a progress screen, or null.
    ProgressScreen* progressScreen() const;

    QPointer<Prompt> currentPrompt;
    Splash* splash = nullptr;
    MainWindow* mainWindow = nullptr;
    FlowController* flow = nullptr;
    UIController* owner;
    Screen* currentScreen = nullptr;
    QVTranslator* uiTranslator = nullptr;
    QVTranslator* slideshowTranslator = nullptr;
    bool uiTranslatorInstalled = false;
    bool fatalErrorShown = false;
};

// Writes a line of the launcher log.
void writeLauncherLog(const char* format, ...);

} // namespace Corvana

// Every connection of the controller must be made: one that cannot be made
// ends the program through the assertion handler.
#define CORVANA_CHECKED_CONNECT(...)                                                                       \
    do {                                                                                                   \
        const bool ret = static_cast<bool>(QObject::connect(__VA_ARGS__));                                \
        VESTRANE_ASSERT_AT(ret, "ret", "", __FILE__, __LINE__);                                           \
    } while (0)

#define CORVANA_CHECKED_DISCONNECT(...)                                                                    \
    do {                                                                                                   \
        const bool ret = QObject::disconnect(__VA_ARGS__);                                                 \
        VESTRANE_ASSERT_AT(ret, "ret", "", __FILE__, __LINE__);                                           \
    } while (0)
