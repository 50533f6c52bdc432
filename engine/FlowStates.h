#pragma once
// The flow's state classes. Corvana::GenericState announces its entry by
// emitting the flow controller's signal "entered<Name>State()" by name (and
// its exit by "exited<Name>State()", which the controller does not declare);
// the request states also send one request to the engine's front end when
// they are entered, with a copy of the current game, before they announce
// themselves.

#include "BackendInterface.h"
#include "FiniteStateMachine.h"
#include "system/memory/CoreString.h"

// How states announce themselves: function(context, signature). The flow
// controller's private part holds one record every state points to.
struct StateSignalCallback {
    void (*function)(void* context, const char* signature);
    void* context;
};

namespace Corvana {

// Emits the signal `signature` (normalised first) of `context`, a QObject,
// on the calling thread. A signature the object does not declare does nothing.
void emitSignalByName(void* context, const char* signature);

class GenericState : public FSMState {
public:
    // `callback` is not owned and must outlive the state.
    GenericState(const char* name, const StateSignalCallback* callback);

    FSMAction OnEnter() override;
    void OnExit() override;

    const char* EnteredSignature() const { return m_entered.c_str(); }
    const char* ExitedSignature() const { return m_exited.c_str(); }

protected:
    void Announce(const Vestrane::CoreString& signature) const;
    void AnnounceEntry() const { Announce(m_entered); }

private:
    const StateSignalCallback* m_callback;
    Vestrane::CoreString m_entered;
    Vestrane::CoreString m_exited;
};

// Installing and Updating: a class of their own, nothing added.
class UpdatingState : public GenericState {
public:
    using GenericState::GenericState;
};

// A state that sends a request with a copy of the current game on entry.
// The backend is not owned.
class RequestState : public GenericState {
public:
    RequestState(const char* name, const StateSignalCallback* callback, BackendInterface* backend);
    FSMAction OnEnter() override;

protected:
    virtual void Request(const Game& game) = 0;
    BackendInterface* m_backend;
};

// InstallerInit and LauncherInit: the launcher information.
class InitState : public RequestState {
public:
    using RequestState::RequestState;

protected:
    void Request(const Game& game) override;
};

class LaunchingState : public RequestState {
public:
    using RequestState::RequestState;

protected:
    void Request(const Game& game) override;
};

class CancelingState : public RequestState {
public:
    using RequestState::RequestState;

protected:
    void Request(const Game& game) override;
};

class UninstallingState : public RequestState {
public:
    using RequestState::RequestState;

protected:
    void Request(const Game& game) override;
};

// Cancels the launcher's update and the game's operation, stops the agent
// and queues the barrier. Neither cancel may start an agent that is not
// running.
class ExitState : public RequestState {
public:
    using RequestState::RequestState;

protected:
    void Request(const Game& game) override;
};

} // namespace Corvana
