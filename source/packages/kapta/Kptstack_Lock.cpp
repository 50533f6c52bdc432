// Kptstack_Lock: every operation but Open and Close of one handle runs under
// the handle's own recursive mutex, so the layers below never see two threads
// at once. The mutex lives as long as the handle.

#include <new>

#include "KaptaLayers.h"
#include "system/lock/Mutex.h"
#include "system/memory/Memory.h"

namespace System_Kapta {

namespace {

bool LockOpen(LayerDescriptor* layer, LayerRequest* request) {
    if (!Forward(layer, request))
        return false;
    FileHandle* handle = request->handle;
    // A reopen in place keeps the mutex the first open made.
    if (!handle->lock) {
        void* room = Vestrane::Memory::Allocate(sizeof(Vestrane::Lock::Mutex), Vestrane::Memory::k_ZeroFill);
        Vestrane::Lock::Mutex* mutex = new (room) Vestrane::Lock::Mutex();
        mutex->Init();
        handle->lock = mutex;
    }
    return true;
}

// The mutex stays with the handle until the handle is freed
// (DestroyHandleLock): a Close sent from inside a locked operation (a failed
// reopen on the delta stack) must not take it from under its holder.
bool LockClose(LayerDescriptor* layer, LayerRequest* request) { return Forward(layer, request); }

bool LockedForward(LayerDescriptor* layer, LayerRequest* request) {
    Vestrane::Lock::Mutex* mutex = request->handle->lock;
    if (!mutex)
        return Forward(layer, request);
    Vestrane::Lock::AutoLock hold(mutex);
    return Forward(layer, request);
}

struct Registration {
    Registration() { RegisterLayer(STACK_LOCK, &Kptstack_Lock); }
} s_registration;

} // namespace

void DestroyHandleLock(FileHandle* handle) {
    if (Vestrane::Lock::Mutex* mutex = handle->lock) {
        handle->lock = nullptr;
        mutex->Destroy();
        mutex->~Mutex();
        Vestrane::Memory::Free(mutex);
    }
}

const LayerDescriptor Kptstack_Lock = {
    STACK_LOCK, nullptr,
    {LockOpen, LockClose, LockedForward, LockedForward, LockedForward, LockedForward, LockedForward, LockedForward,
     LockedForward, LockedForward},
    "Lock"};

} // namespace System_Kapta
