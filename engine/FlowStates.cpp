#include "FlowStates.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>

#include "Game.h"

namespace Corvana {

void emitSignalByName(void* context, const char* signature) {
    QObject* object = static_cast<QObject*>(context);
    if (object == nullptr || signature == nullptr)
        return;
    const QByteArray normalized = QMetaObject::normalizedSignature(signature);
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfSignal(normalized.constData());
    if (index < 0)
        return;
    // Emitted here, on the calling thread: the receivers' connection types
    // decide whether delivery is direct or queued.
    meta->method(index).invoke(object, Qt::DirectConnection);
}

GenericState::GenericState(const char* name, const StateSignalCallback* callback)
    : FSMState(name),
      m_callback(callback),
      m_entered(Vestrane::CoreString("entered") + Name() + "State()"),
      m_exited(Vestrane::CoreString("exited") + Name() + "State()") {}

void GenericState::Announce(const Vestrane::CoreString& signature) const {
    if (m_callback != nullptr && m_callback->function != nullptr)
        m_callback->function(m_callback->context, signature.c_str());
}

FSMAction GenericState::OnEnter() {
    AnnounceEntry();
    return nullptr;
}

void GenericState::OnExit() {
    Announce(m_exited);
}

RequestState::RequestState(const char* name, const StateSignalCallback* callback, BackendInterface* backend)
    : GenericState(name, callback), m_backend(backend) {}

FSMAction RequestState::OnEnter() {
    {
        // The copy is made under the registry's lock (copyOf) and handed on
        // after it is released.
        Game copy;
        GameRegistry* registry = GameRegistry::instance();
        if (registry->copyOf(registry->currentGame(), &copy) && m_backend != nullptr)
            Request(copy);
    }
    AnnounceEntry();
    return nullptr;
}

void InitState::Request(const Game& game) {
    m_backend->requestLauncherInfo(game);
}

void LaunchingState::Request(const Game& game) {
    m_backend->launchGame(game);
}

void CancelingState::Request(const Game& game) {
    m_backend->cancel(game);
}

void UninstallingState::Request(const Game& game) {
    m_backend->uninstall(game);
}

void ExitState::Request(const Game& game) {
    m_backend->cancelLauncherUpdate(AgentStart::Never);
    m_backend->cancel(game, AgentStart::Never);
    m_backend->stopAgent(game);
    m_backend->waitForQueue();
}

} // namespace Corvana
