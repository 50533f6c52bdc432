// Thread-local storage: slots, the slot registry and the foreign-destructor table.
//
// Values of threads the core made are destroyed by RunThreadDestructors as the
// thread ends. Values set on other threads are entered in the foreign table,
// keyed by thread and slot, and destroyed when that thread exits (the exit hook
// of ThreadLocalStorage_Linux.cpp) or at this module's shutdown, whichever
// comes first. A value is destroyed exactly once and its slot is cleared, so
// nothing reads it afterwards: a foreign thread whose values were destroyed by
// the shutdown sees null on its next access (the table's epoch tells it).

#include "system/thread/ThreadLocalStorage.h"

#include <cstdlib>
#include <cstring>

#include "system/debug/Assert.h"
#include "system/lock/Mutex.h"
#include "system/thread/ThreadInternal.h"

namespace Vestrane {

namespace Thread {
bool TLSSlotIsAllocated(const TLSSlot& slot) {
    return slot.slot.load(std::memory_order_acquire) != 0;
}
} // namespace Thread

namespace ThreadLocalStorage {
namespace {

using Thread::Internal::k_TLSFile;
using Thread::Internal::TLSRegistryLock;

// The core allocates a handful of slots; the bound only keeps the registry a
// static table.
constexpr int k_MaxSlots = 256;

TLSSlot* s_slots[k_MaxSlots];
int s_slotCount;

struct ForeignEntry {
    uint32_t threadId;
    void* value;
    TLSDestructor destructor;
    TLSSlot* slot;  // null for entries made by AddForeignDestructor
};

// The table starts in static storage and grows on the process heap as more
// foreign threads hold values at once (libraries make threads of their own);
// the largest table is kept until the process ends.
ForeignEntry s_initialForeign[k_ForeignEntries];
ForeignEntry* s_foreign = s_initialForeign;
int s_foreignCapacity = k_ForeignEntries;
int s_foreignCount;

// Makes room for one more entry; the caller holds the registry lock.
bool ReserveForeign() {
    if (s_foreignCount < s_foreignCapacity)
        return true;
    const int capacity = s_foreignCapacity * 2;
    ForeignEntry* grown = static_cast<ForeignEntry*>(std::malloc(sizeof(ForeignEntry) * capacity));
    if (grown == nullptr)
        return false;
    std::memcpy(grown, s_foreign, sizeof(ForeignEntry) * s_foreignCount);
    if (s_foreign != s_initialForeign)
        std::free(s_foreign);
    s_foreign = grown;
    s_foreignCapacity = capacity;
    return true;
}

// Advanced by every Shutdown. A foreign thread remembers the epoch of its
// entries; when it differs, the values its slots hold were destroyed.
std::atomic<uint32_t> s_foreignEpoch{1};
thread_local uint32_t t_foreignEpoch;

uint32_t KeyOf(const TLSSlot& slot) {
    return ~slot.slot.load(std::memory_order_acquire);
}

void RemoveForeignAt(int index) {
    s_foreign[index] = s_foreign[s_foreignCount - 1];
    --s_foreignCount;
}

// Clears the calling thread's values of slots with destructors after the
// shutdown has destroyed them.
void ForgetDestroyedValues() {
    Lock::AutoLock lock(TLSRegistryLock());
    for (int i = 0; i < s_slotCount; ++i) {
        if (s_slots[i]->destructor != nullptr)
            Thread::Internal::OsKeySet(KeyOf(*s_slots[i]), nullptr);
    }
    t_foreignEpoch = 0;
}

inline void CheckForeignEpoch() {
    if (t_foreignEpoch != 0 && t_foreignEpoch != s_foreignEpoch.load(std::memory_order_acquire))
        ForgetDestroyedValues();
}

// Appends an entry for the calling thread; the caller holds the registry lock.
// Without memory for the entry the value is kept, and only its destruction at
// the thread's end is lost: the thread's core calls still work.
void AppendForeign(TLSSlot* slot, void* value, TLSDestructor destructor) {
    if (!ReserveForeign())
        return;
    s_foreign[s_foreignCount++] = {Thread::CurrentThreadId(), value, destructor, slot};
    t_foreignEpoch = s_foreignEpoch.load(std::memory_order_acquire);
    Thread::Internal::OsArmThreadExitHook();
}

// The foreign-table side of SetValue: one entry per thread and slot holding
// the slot's current value; a null value removes it.
void UpdateForeign(TLSSlot& slot, void* value) {
    Lock::AutoLock lock(TLSRegistryLock());
    const uint32_t threadId = Thread::CurrentThreadId();
    for (int i = 0; i < s_foreignCount; ++i) {
        if (s_foreign[i].threadId == threadId && s_foreign[i].slot == &slot) {
            if (value == nullptr)
                RemoveForeignAt(i);
            else
                s_foreign[i].value = value;
            return;
        }
    }
    if (value != nullptr)
        AppendForeign(&slot, value, slot.destructor);
}

// Takes one entry out of the table and destroys its value; the caller holds
// the registry lock. The value is cleared from its slot first when it belongs
// to the calling thread.
void DestroyForeignAt(int index) {
    ForeignEntry entry = s_foreign[index];
    RemoveForeignAt(index);
    if (entry.slot != nullptr && entry.threadId == Thread::CurrentThreadId() &&
        Thread::Internal::OsKeyGet(KeyOf(*entry.slot)) == entry.value)
        Thread::Internal::OsKeySet(KeyOf(*entry.slot), nullptr);
    if (entry.destructor != nullptr)
        entry.destructor(entry.value);
}

} // namespace

bool AllocSlot(TLSSlot& slot, TLSDestructor destructor) {
    Thread::Initialize();
    Lock::AutoLock lock(TLSRegistryLock());
    VESTRANE_ASSERT_AT(!Thread::TLSSlotIsAllocated(slot), "!System_Thread::TLSSlotIsAllocated(slot)", "",
                       k_TLSFile, 201);
    if (Thread::TLSSlotIsAllocated(slot))
        return false;
    uint32_t key = 0;
    bool created = Thread::Internal::OsKeyCreate(&key);
    if (created && s_slotCount >= k_MaxSlots) {
        Thread::Internal::OsKeyDelete(key);
        created = false;
    }
    VESTRANE_ASSERT_AT(created, "!\"failed to allocate TLS\"", "", k_TLSFile, 205);
    if (!created)
        return false;
    slot.destructor = destructor;
    s_slots[s_slotCount++] = &slot;
    slot.slot.store(~key, std::memory_order_release);
    return true;
}

bool AllocSlotOnce(TLSSlot& slot, TLSDestructor destructor) {
    Thread::Initialize();
    Lock::AutoLock lock(TLSRegistryLock());
    if (Thread::TLSSlotIsAllocated(slot))
        return true;
    return AllocSlot(slot, destructor);
}

void SetValue(TLSSlot& slot, void* value) {
    Thread::Initialize();
    const bool allocated = Thread::TLSSlotIsAllocated(slot);
    VESTRANE_ASSERT_AT(allocated, "Vestrane::Thread::TLSSlotIsAllocated(slot)", "", k_TLSFile, 135);
    if (!allocated)
        return;
    CheckForeignEpoch();
    Thread::Internal::OsKeySet(KeyOf(slot), value);
    if (slot.destructor != nullptr && !Thread::Internal::CallingThreadHasRecord())
        UpdateForeign(slot, value);
}

void* GetValue(TLSSlot& slot) {
    const bool allocated = Thread::TLSSlotIsAllocated(slot);
    VESTRANE_ASSERT_AT(allocated, "Vestrane::Thread::TLSSlotIsAllocated(slot)", "", k_TLSFile, 123);
    if (!allocated)
        return nullptr;
    CheckForeignEpoch();
    return Thread::Internal::OsKeyGet(KeyOf(slot));
}

void* GetOrCreate(TLSSlot& slot, TLSFactory factory, void* argument, TLSDestructor destructor) {
    if (Thread::TLSSlotIsAllocated(slot)) {
        if (void* value = GetValue(slot))
            return value;
    } else if (!AllocSlotOnce(slot, destructor)) {
        VESTRANE_ASSERT_AT(false, "!\"Unable to allocate thread-local storage\"", "", k_TLSFile, 75);
        return nullptr;
    }
    void* value = factory(argument);
    VESTRANE_ASSERT_AT(value != nullptr, "value != NULL", "", k_TLSFile, 95);
    if (value == nullptr)
        return nullptr;
    SetValue(slot, value);
    return value;
}

void AddForeignDestructor(void* value, TLSDestructor destructor) {
    Thread::Initialize();
    Lock::AutoLock lock(TLSRegistryLock());
    const uint32_t threadId = Thread::CurrentThreadId();
    // The same value entered twice would be destroyed twice.
    for (int i = 0; i < s_foreignCount; ++i) {
        if (s_foreign[i].threadId == threadId && s_foreign[i].value == value &&
            s_foreign[i].destructor == destructor)
            return;
    }
    AppendForeign(nullptr, value, destructor);
}

void RunForeignDestructors(uint32_t threadId) {
    Thread::Initialize();
    Lock::AutoLock lock(TLSRegistryLock());
    for (int i = 0; i < s_foreignCount;) {
        if (s_foreign[i].threadId == threadId)
            DestroyForeignAt(i);  // the last entry moved here: look at i again
        else
            ++i;
    }
}

void RunThreadDestructors() {
    Thread::Initialize();
    Lock::AutoLock lock(TLSRegistryLock());
    const bool foreign = !Thread::Internal::CallingThreadHasRecord();
    const uint32_t threadId = Thread::CurrentThreadId();
    // A destructor may set values again (through another module); a few more
    // passes destroy those too.
    for (int pass = 0; pass < 4; ++pass) {
        bool destroyed = false;
        for (int i = 0; i < s_slotCount; ++i) {
            TLSSlot* slot = s_slots[i];
            if (slot->destructor == nullptr)
                continue;
            void* value = Thread::Internal::OsKeyGet(KeyOf(*slot));
            if (value == nullptr)
                continue;
            Thread::Internal::OsKeySet(KeyOf(*slot), nullptr);
            if (foreign) {
                for (int e = 0; e < s_foreignCount; ++e) {
                    if (s_foreign[e].threadId == threadId && s_foreign[e].slot == slot) {
                        RemoveForeignAt(e);
                        break;
                    }
                }
            }
            slot->destructor(value);
            destroyed = true;
        }
        if (!destroyed)
            break;
    }
}

void Shutdown() {
    Thread::Initialize();
    Lock::AutoLock lock(TLSRegistryLock());
    while (s_foreignCount > 0)
        DestroyForeignAt(s_foreignCount - 1);
    s_foreignEpoch.fetch_add(1, std::memory_order_acq_rel);
}

int ForeignEntryCount() {
    Thread::Initialize();
    Lock::AutoLock lock(TLSRegistryLock());
    return s_foreignCount;
}

} // namespace ThreadLocalStorage
} // namespace Vestrane
