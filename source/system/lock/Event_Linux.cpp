// The auto-reset event over a pthread mutex, a condition variable on the
// monotonic clock and a signalled flag.

#include "system/lock/Event.h"

#include "system/debug/Assert.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <pthread.h>

namespace Vestrane {
namespace Lock {

namespace {

const char* const kEventFile = "source/system/lock/Event_Win32.cpp";

// A set with a thread blocked in a wait releases one such thread and leaves
// the event clear; a set with none leaves it signalled for the next wait. So
// two sets while one thread waits wake it once and leave the signal for its
// next wait, where a single flag would merge them into one.
struct EventState {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    bool signalled;
    uint32_t waiters;    // threads inside a blocking wait
    uint32_t releases;   // sets handed to those threads and not yet taken
};

EventState* StateOf(Event* event) { return static_cast<EventState*>(event->handle); }

// Creates a clear state, or null when the system refuses.
EventState* CreateState() {
    // Plain malloc: events are used by the allocator's neighbours and must not
    // go through the allocator stack.
    void* memory = std::malloc(sizeof(EventState));
    if (memory == nullptr)
        return nullptr;
    EventState* state = new (memory) EventState;
    state->signalled = false;
    state->waiters = 0;
    state->releases = 0;
    if (pthread_mutex_init(&state->mutex, nullptr) != 0) {
        std::free(memory);
        return nullptr;
    }
    pthread_condattr_t attributes;
    bool ok = pthread_condattr_init(&attributes) == 0;
    if (ok) {
        ok = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
             pthread_cond_init(&state->condition, &attributes) == 0;
        pthread_condattr_destroy(&attributes);
    }
    if (!ok) {
        pthread_mutex_destroy(&state->mutex);
        std::free(memory);
        return nullptr;
    }
    return state;
}

// Takes the signal if it is there; the state's mutex is held.
bool Consume(EventState* state) {
    if (!state->signalled)
        return false;
    state->signalled = false;
    return true;
}

// Takes a release handed to the waiting threads; the state's mutex is held.
bool TakeRelease(EventState* state) {
    if (state->releases == 0)
        return false;
    --state->releases;
    return true;
}

// Blocks until a set releases this thread (true), the deadline passes (false,
// with `ok` true) or the system fails (`ok` false). Null deadline: no
// time-out. The state's mutex is held.
bool BlockForRelease(EventState* state, const timespec* deadline, bool* ok) {
    ++state->waiters;
    bool released = false;
    *ok = true;
    while (!(released = TakeRelease(state))) {
        const int result = deadline == nullptr ? pthread_cond_wait(&state->condition, &state->mutex)
                                               : pthread_cond_timedwait(&state->condition, &state->mutex, deadline);
        if (result == ETIMEDOUT) {
            // A set that came with the time-out still counts.
            released = TakeRelease(state);
            break;
        }
        if (result != 0) {
            *ok = false;
            break;
        }
    }
    --state->waiters;
    return released;
}

} // namespace

Event::Event() : handle(nullptr) { EventCreate(this); }

Event::~Event() {
    if (handle != nullptr)
        EventDestroy(this);
}

void EventCreate(Event* event) {
    event->handle = CreateState();
    VESTRANE_ASSERT_AT(event->handle != nullptr, "event.handle != NULL", "", kEventFile, 34);
}

void EventDestroy(Event* event) {
    EventState* state = StateOf(event);
    bool success = state != nullptr;
    if (success) {
        success = pthread_cond_destroy(&state->condition) == 0;
        success = pthread_mutex_destroy(&state->mutex) == 0 && success;
        std::free(state);
        event->handle = nullptr;
    }
    VESTRANE_ASSERT_AT(success, "success", "", kEventFile, 47);
}

void EventSet(Event* event) {
    EventState* state = StateOf(event);
    bool success = state != nullptr && pthread_mutex_lock(&state->mutex) == 0;
    if (success) {
        if (state->waiters > state->releases) {
            ++state->releases;
            success = pthread_cond_signal(&state->condition) == 0;
        } else {
            state->signalled = true;
        }
        pthread_mutex_unlock(&state->mutex);
    }
    VESTRANE_ASSERT_AT(success, "success", "", kEventFile, 54);
}

void EventWait(Event* event) {
    EventState* state = StateOf(event);
    bool waited = state != nullptr && pthread_mutex_lock(&state->mutex) == 0;
    if (waited) {
        if (!Consume(state))
            BlockForRelease(state, nullptr, &waited);
        pthread_mutex_unlock(&state->mutex);
    }
    VESTRANE_ASSERT_AT(waited, "result == WAIT_OBJECT_0", "", kEventFile, 71);
}

Event* EventTimedWait(Event* event, uint32_t milliseconds) {
    EventState* state = StateOf(event);
    bool ok = state != nullptr && pthread_mutex_lock(&state->mutex) == 0;
    bool signalled = false;
    if (ok) {
        signalled = Consume(state);
        if (!signalled && milliseconds != 0) {
            timespec deadline;
            ok = clock_gettime(CLOCK_MONOTONIC, &deadline) == 0;
            deadline.tv_sec += milliseconds / 1000;
            deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            if (ok)
                signalled = BlockForRelease(state, &deadline, &ok);
        }
        pthread_mutex_unlock(&state->mutex);
    }
    VESTRANE_ASSERT_AT(ok, "result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT", "", kEventFile, 78);
    return signalled ? event : nullptr;
}

} // namespace Lock
} // namespace Vestrane
