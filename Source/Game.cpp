#include "Game.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>

#include "ProductSpecific.h"

namespace Corvana {

namespace {

GameRegistry* g_registry = nullptr;

void reportAndExit(const QString& message) {
    const QByteArray text = message.toUtf8();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
    std::exit(1);
}

UnknownProductHandler g_unknownProductHandler = &reportAndExit;

} // namespace

// ---- GameRegistry ----

GameRegistry* GameRegistry::instance() {
    if (g_registry == nullptr)
        g_registry = new GameRegistry();
    return g_registry;
}

void GameRegistry::destroyInstance() {
    delete g_registry;
    g_registry = nullptr;
}

GameRegistry::GameRegistry() {
    m_mutex.Init();
}

GameRegistry::~GameRegistry() {
    {
        Vestrane::Lock::AutoLock lock(m_mutex);
        for (auto& entry : m_games) {
            delete entry.second->product;
            delete entry.second;
        }
        m_games.clear();
    }
    m_mutex.Destroy();
}

void GameRegistry::setCurrentGame(const std::string& code) {
    Vestrane::Lock::AutoLock lock(m_mutex);
    m_currentGame = code;
}

std::string GameRegistry::currentGame() {
    Vestrane::Lock::AutoLock lock(m_mutex);
    return m_currentGame;
}

Game* GameRegistry::find(const std::string& code) {
    Vestrane::Lock::AutoLock lock(m_mutex);
    auto found = m_games.find(code);
    return found != m_games.end() ? found->second : nullptr;
}

Game* GameRegistry::game(const std::string& code) {
    if (Game* existing = find(code))
        return existing;
    // Made outside the lock: an unknown code ends the process from here, and
    // the interface's handler shows a modal box first.
    BaseProductSpecific* product = createProductSpecific(QString::fromStdString(code));
    if (product == nullptr)
        return nullptr;
    Vestrane::Lock::AutoLock lock(m_mutex);
    auto found = m_games.find(code);
    if (found != m_games.end()) {
        // Another thread made the record meanwhile.
        delete product;
        return found->second;
    }
    Game* record = new Game(code);
    record->product = product;
    m_games.emplace(code, record);
    return record;
}

bool GameRegistry::copyOf(const std::string& code, Game* out) {
    // The lookup first: making a record may end the process, never under the lock.
    Game* record = game(code);
    if (record == nullptr)
        return false;
    Vestrane::Lock::AutoLock lock(m_mutex);
    *out = *record;
    return true;
}

// ---- Free functions ----

UnknownProductHandler setUnknownProductHandler(UnknownProductHandler handler) {
    UnknownProductHandler previous = g_unknownProductHandler;
    g_unknownProductHandler = handler != nullptr ? handler : &reportAndExit;
    return previous;
}

void setCurrentGame(const std::string& code) {
    GameRegistry::instance()->setCurrentGame(code);
}

Game* gameForCode(const std::string& code) {
    return GameRegistry::instance()->game(code);
}

std::string currentGameCode() {
    return GameRegistry::instance()->currentGame();
}

BaseProductSpecific* currentProductSpecific() {
    GameRegistry* registry = GameRegistry::instance();
    // A record's product never changes once the record exists.
    Game* current = registry->game(registry->currentGame());
    return current != nullptr ? current->product : nullptr;
}

bool isValidGameCode(const QString& code) {
    if (code.isEmpty())
        return false;
    for (QChar c : code) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

int classifyProductCode(const QString& code) {
    if (code.isEmpty())
        return 4;
    const QString lower = code.toLower();
    if (lower.contains(QLatin1String("ashgrave_beta")))
        return 1;
    if (lower.contains(QLatin1String("ashgrave")))
        return 2;
    return 4;
}

BaseProductSpecific* createProductSpecific(const QString& code) {
    const int kind = isValidGameCode(code) ? classifyProductCode(code) : 4;
    switch (kind) {
    case 0: return new ProductSpecific_VMX();
    case 1: return new ProductSpecific_AG_BETA();
    case 2: return new ProductSpecific_AG();
    case 3: return new ProductSpecific_EMH();
    default: break;
    }
    const QString message =
        code.isEmpty()
            ? QCoreApplication::translate("Corvana::MainWindow",
                                          "Please run the game launcher from your game directory.")
            : QCoreApplication::translate("Corvana::MainWindow", "Product code ( %1 ) not recognized.")
                  .arg(code);
    g_unknownProductHandler(message);
    return nullptr;
}

} // namespace Corvana
