#pragma once
// Thread-local storage with per-slot destructors.
//
// A module keeps its per-thread state in a static TLSSlot: the value is made by
// a factory on the thread's first use (GetOrCreate) and destroyed by the slot's
// destructor when the thread ends:
//   - on threads the core library made (and the main thread), by
//     RunThreadDestructors as the thread ends (the main thread's at the thread
//     module's shutdown);
//   - on any other ("foreign") thread, through the foreign-destructor table:
//     when that thread exits, or at this module's shutdown if it is still
//     running then. Each value is destroyed exactly once.
//
// Nothing here allocates through the allocator stack, so the allocator may use it.
//
//   static Vestrane::TLSSlot s_slot;   // zero-filled: not allocated yet
//   State* state = static_cast<State*>(
//       Vestrane::ThreadLocalStorage::GetOrCreate(s_slot, &MakeState, nullptr, &FreeState));

#include <atomic>
#include <cstdint>

namespace Vestrane {

using TLSDestructor = void (*)(void* value);
using TLSFactory = void* (*)(void* argument);

// One thread-local slot. `slot` holds the bitwise complement of the operating
// system's key, so a zero-filled static slot reads as not allocated and key 0
// is representable. Declare slots as static objects of their module.
struct TLSSlot {
    std::atomic<uint32_t> slot;
    TLSDestructor destructor;
};

namespace Thread {
// True once the slot holds a key.
bool TLSSlotIsAllocated(const TLSSlot& slot);
} // namespace Thread

namespace ThreadLocalStorage {

using Vestrane::TLSSlot;

// Entries of the foreign-destructor table before it first grows.
constexpr int k_ForeignEntries = 16;

// Allocates a key for `slot` with `destructor` (may be null) and registers it.
// The slot must not be allocated yet (assertion). False when the system has no
// key left.
bool AllocSlot(TLSSlot& slot, TLSDestructor destructor);

// AllocSlot unless the slot is already allocated; safe to race.
bool AllocSlotOnce(TLSSlot& slot, TLSDestructor destructor);

// Sets the calling thread's value. On a thread the core library did not make,
// a non-null value of a slot with a destructor is entered in the foreign table
// (once per thread and slot; a null value removes the entry).
void SetValue(TLSSlot& slot, void* value);

// The calling thread's value; null when never set. The slot must be allocated.
void* GetValue(TLSSlot& slot);

// The calling thread's value, made by factory(argument) on first use. Allocates
// the slot with `destructor` when needed. Null only when no key is left.
void* GetOrCreate(TLSSlot& slot, TLSFactory factory, void* argument, TLSDestructor destructor);

// Enters {current thread, value, destructor} in the foreign table.
void AddForeignDestructor(void* value, TLSDestructor destructor);

// Destroys and removes every foreign entry of thread `threadId`.
void RunForeignDestructors(uint32_t threadId);

// Destroys the calling thread's non-null values of every slot with a
// destructor, in allocation order, and clears them.
void RunThreadDestructors();

// The "Vestrane::ThreadLocalStorage" module's shutdown: destroys every value
// still in the foreign table, whatever its thread, and empties the table.
void Shutdown();

// Number of entries in use in the foreign table (diagnostics and tests).
int ForeignEntryCount();

} // namespace ThreadLocalStorage
} // namespace Vestrane
