#pragma once
// FiniteStateMachine: the launcher flow's table-driven state machine, fed
// with plain text actions.
//
// The transition table is filled before Start and read-only afterwards; the
// first transition added for a (state, action) pair wins. Start,
// PerformAction and CurrentStateName hold one recursive lock of the machine:
// an action performed from inside a state's OnEnter (directly, or through a
// directly connected slot) runs to its end first and is matched against the
// new state. The machine owns neither its states nor anything they hold.
//
// Every action and state change is written to the launcher log.

#include "system/lock/Mutex.h"
#include "system/memory/CoreString.h"

// An action: an exact, case-sensitive text such as "play requested".
using FSMAction = const char*;

// The base state. Subclasses override the hooks; the base enters and leaves
// silently and passes every action through.
class FSMState {
public:
    explicit FSMState(const char* name);
    virtual ~FSMState();
    FSMState(const FSMState&) = delete;
    FSMState& operator=(const FSMState&) = delete;

    // Runs when the state becomes current; a non-null result is performed
    // next as a follow-up action.
    virtual FSMAction OnEnter();
    // The action to match against the transitions, or null to drop it.
    virtual FSMAction FilterAction(FSMAction action);
    // Runs when the state stops being current.
    virtual void OnExit();

    const char* Name() const { return m_name->c_str(); }

private:
    Vestrane::CoreString* m_name;   // owned
};

struct Transition {
    FSMState* from;   // not owned
    FSMState* to;     // not owned
    Vestrane::CoreString action;
};

class FiniteStateMachinePrivate;

class FiniteStateMachine {
public:
    FiniteStateMachine();
    ~FiniteStateMachine();
    FiniteStateMachine(const FiniteStateMachine&) = delete;
    FiniteStateMachine& operator=(const FiniteStateMachine&) = delete;

    // Appends a transition with a copy of `action`; nothing is checked.
    void AddTransition(FSMState* from, FSMState* to, FSMAction action);

    // Enters `state` (a null state fails the assertion "startState") and
    // returns its follow-up action, which is not performed.
    FSMAction Start(FSMState* state);

    // Performs `action` and then every follow-up action until none is left.
    void PerformAction(FSMAction action);

    // One step: the follow-up action of the state entered, or null when the
    // action was dropped or matched no transition.
    FSMAction OnAction(FSMAction action);

    // Leaves the current state (if any) and enters `state`; returns its
    // follow-up action.
    FSMAction SetState(FSMState* state);

    // A copy of the current state's name; the machine must have been started.
    Vestrane::CoreString CurrentStateName();

    // The current state (null before Start), read under the lock.
    FSMState* CurrentState();

    // The machine's lock (recursive). A caller that decides on the current
    // state and then acts holds it across both, so that no other thread's
    // action moves the machine in between.
    Vestrane::Lock::Mutex& Lock();

private:
    FiniteStateMachinePrivate* d;
};
