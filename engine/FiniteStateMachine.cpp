#include "FiniteStateMachine.h"

#include <cstring>
#include <vector>

#include "CorvanaCommon.h"
#include "system/debug/Assert.h"
#include "system/log/Log.h"

namespace {

constexpr int kLauncherLogClass = 4;

} // namespace

FSMState::FSMState(const char* name) : m_name(new Vestrane::CoreString(name != nullptr ? name : "")) {}

FSMState::~FSMState() {
    delete m_name;
}

FSMAction FSMState::OnEnter() {
    return nullptr;
}

FSMAction FSMState::FilterAction(FSMAction action) {
    return action;
}

void FSMState::OnExit() {}

class FiniteStateMachinePrivate {
public:
    FiniteStateMachinePrivate() { lock.Init(); }
    ~FiniteStateMachinePrivate() { lock.Destroy(); }

    std::vector<Transition> transitions;
    FSMState* currentState = nullptr;
    FSMState* startState = nullptr;
    Vestrane::Lock::Mutex lock;   // recursive
};

FiniteStateMachine::FiniteStateMachine() : d(new FiniteStateMachinePrivate) {}

FiniteStateMachine::~FiniteStateMachine() {
    delete d;
}

void FiniteStateMachine::AddTransition(FSMState* from, FSMState* to, FSMAction action) {
    d->transitions.push_back(Transition{from, to, Vestrane::CoreString(action != nullptr ? action : "")});
}

FSMAction FiniteStateMachine::Start(FSMState* state) {
    Vestrane::Lock::AutoLock lock(d->lock);
    d->startState = state;
    VESTRANE_ASSERT_AT(d->startState != nullptr, "startState", "", __FILE__, __LINE__);
    return SetState(d->startState);
}

void FiniteStateMachine::PerformAction(FSMAction action) {
    Vestrane::Lock::AutoLock lock(d->lock);
    while (action != nullptr) {
        Vestrane::Log::Write(kLauncherLogClass, CorvanaCommon::logFilePath(),
                             "[FiniteStateMachine] OnAction %s\n", action);
        action = OnAction(action);
    }
}

FSMAction FiniteStateMachine::OnAction(FSMAction action) {
    Vestrane::Lock::AutoLock lock(d->lock);
    if (d->currentState == nullptr || action == nullptr)
        return nullptr;
    FSMAction filtered = d->currentState->FilterAction(action);
    if (filtered == nullptr)
        return nullptr;
    for (const Transition& transition : d->transitions) {
        if (transition.from == d->currentState && transition.action == filtered)
            return SetState(transition.to);
    }
    return nullptr;
}

FSMAction FiniteStateMachine::SetState(FSMState* state) {
    Vestrane::Lock::AutoLock lock(d->lock);
    const char* logPath = CorvanaCommon::logFilePath();
    if (d->currentState != nullptr) {
        Vestrane::Log::Write(kLauncherLogClass, logPath, "[FiniteStateMachine] Setting State(): oldState: %s\n",
                             d->currentState->Name());
        d->currentState->OnExit();
    }
    d->currentState = state;
    Vestrane::Log::Write(kLauncherLogClass, logPath, "[FiniteStateMachine] Setting State(): newState: %s\n",
                         state->Name());
    return state->OnEnter();
}

Vestrane::CoreString FiniteStateMachine::CurrentStateName() {
    Vestrane::Lock::AutoLock lock(d->lock);
    VESTRANE_ASSERT_AT(d->currentState != nullptr, "currentState", "the machine has not been started", __FILE__,
                       __LINE__);
    return Vestrane::CoreString(d->currentState->Name());
}

FSMState* FiniteStateMachine::CurrentState() {
    Vestrane::Lock::AutoLock lock(d->lock);
    return d->currentState;
}

Vestrane::Lock::Mutex& FiniteStateMachine::Lock() {
    return d->lock;
}
