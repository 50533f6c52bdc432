#pragma once
// Vestrane::Lock::Event: an auto-reset event, created clear, with no name.
//
// A set while threads are blocked in a wait releases one of them and leaves
// the event clear; a set with no thread waiting makes the event signalled
// until the next wait takes it, and setting a signalled event does not count
// twice. So two sets while one thread waits release it and then let its next
// wait return at once.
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
