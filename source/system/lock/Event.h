#pragma once
// Vestrane::Lock::Event: an auto-reset event, created clear, with no name.
//
// Set makes the event signalled; a set with no waiter persists until the next
// wait, and setting a set event does not count twice. Exactly one successful
// wait (Wait or TimedWait) consumes the signal and clears the event again.
// Failures of the underlying system calls are assertions that end the
// process; a time-out of TimedWait is an ordinary result.

#include <cstdint>

namespace Vestrane {
namespace Lock {

struct Event {
    void* handle;   // the event's system state; non-null while it exists

    Event();        // EventCreate
    ~Event();       // EventDestroy when it still exists
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Wait();
    // The event when it was signalled within `milliseconds`, null on time-out.
    // 0 ms only polls.
    Event* TimedWait(uint32_t milliseconds);
};

// Creates the event's state (clear); asserts "event.handle != NULL"
// (Event_Win32 line 34) when that fails.
void EventCreate(Event* event);
// Releases it; asserts "success" (line 47) on failure.
void EventDestroy(Event* event);
// Signals it; asserts "success" (line 54) on failure.
void EventSet(Event* event);
// Waits without time-out; asserts "result == WAIT_OBJECT_0" (line 71).
void EventWait(Event* event);
// Waits at most `milliseconds`: the event when signalled, null on time-out;
// asserts "result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT" (line 78).
Event* EventTimedWait(Event* event, uint32_t milliseconds);

inline void Event::Set() { EventSet(this); }
inline void Event::Wait() { EventWait(this); }
inline Event* Event::TimedWait(uint32_t milliseconds) { return EventTimedWait(this, milliseconds); }

} // namespace Lock
} // namespace Vestrane
