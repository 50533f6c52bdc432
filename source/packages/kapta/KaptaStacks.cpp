// Building stacks from flag sets, the filter layers' registration table and
// the process-wide stack cache.

#include "KaptaStacks.h"

#include <cstring>
#include <new>

#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/lock/Atomic.h"
#include "system/memory/Memory.h"
#include "system/using/Using.h"

namespace System_Kapta {

namespace {

bool AlwaysFalse(LayerDescriptor*, LayerRequest*) { return false; }

// The filter layers in push order after the base and the offset layer.
struct PushStep {
    uint32_t flag;        // the stack flag that asks for it
    uint32_t layerFlag;   // the registration it uses
};
const PushStep k_FilterOrder[] = {
    {STACK_DELTA, STACK_DELTA},          {STACK_SIGNING, STACK_SIGNING},
    {STACK_ALIGN, STACK_ALIGN},          {STACK_WRITEVERIFY, STACK_WRITEVERIFY},
    {STACK_WRITEVERIFY, STACK_CACHE},    {STACK_METADATA, STACK_METADATA},
    {STACK_MD5VERIFY, STACK_MD5VERIFY},  {STACK_LOCK, STACK_LOCK},
};

constexpr int k_RegistrationCount = 16;
std::atomic<const LayerDescriptor*> s_registered[k_RegistrationCount];

int RegistrationIndex(uint32_t flag) {
    if (flag == 0 || (flag & (flag - 1)) != 0)
        return -1;
    int bit = 0;
    while (!(flag & 1)) {
        flag >>= 1;
        ++bit;
    }
    return bit < k_RegistrationCount ? bit : -1;
}

} // namespace

const LayerDescriptor k_BaseDescriptor = {
    0, nullptr,
    {AlwaysFalse, AlwaysFalse, AlwaysFalse, AlwaysFalse, AlwaysFalse, AlwaysFalse, AlwaysFalse, AlwaysFalse,
     AlwaysFalse, AlwaysFalse},
    "Base"};

bool RegisterLayer(uint32_t stackFlag, const LayerDescriptor* descriptor) {
    const int index = RegistrationIndex(stackFlag);
    if (index < 0)
        return false;
    s_registered[index].store(descriptor, std::memory_order_release);
    return true;
}

const LayerDescriptor* GetRegisteredLayer(uint32_t stackFlag) {
    const int index = RegistrationIndex(stackFlag);
    return index < 0 ? nullptr : s_registered[index].load(std::memory_order_acquire);
}

void InitLayerDescriptor(LayerDescriptor* top) {
    *top = k_BaseDescriptor;
    top->next = nullptr;
}

void LinkLayerOps(LayerDescriptor* top) {
    for (int slot = 0; slot < k_OperationCount; ++slot) {
        if (top->ops[slot])
            continue;
        LayerDescriptor* d = top;
        while (d->next) {
            d->ops[slot] = d->next->ops[slot];
            d = d->next;
        }
        d->ops[slot] = nullptr;
    }
}

void PushLayer(LayerDescriptor* top, const LayerDescriptor* descriptor) {
    LayerDescriptor* moved = static_cast<LayerDescriptor*>(Vestrane::Memory::Allocate(sizeof(LayerDescriptor), 0));
    *moved = *top;
    *top = *descriptor;
    top->next = moved;
    top->flag |= moved->flag;
    LinkLayerOps(top);
}

bool BuildStack(LayerDescriptor* top, uint32_t flags) {
    VESTRANE_ASSERT_AT(!((flags & STACK_KPT) && (flags & STACK_DRELLIX)),
                       "! ( ( flags & STACK_KPT ) && ( flags & STACK_DRELLIX ) )", "", "KaptaStacks", 75);
    if (flags & STACK_KPT)
        PushLayer(top, &Kptstack_Kapta);
    else if (flags & STACK_MEMORY)
        PushLayer(top, &Kptstack_Memory);
    else if (flags & STACK_FILE)
        PushLayer(top, &Kptstack_File);
    if (!(flags & STACK_NOOFFSET))
        PushLayer(top, &Kptstack_Offset);
    for (const PushStep& step : k_FilterOrder) {
        if (!(flags & step.flag))
            continue;
        const LayerDescriptor* layer = GetRegisteredLayer(step.layerFlag);
        if (!layer)
            return false;
        PushLayer(top, layer);
    }
    return true;
}

void DestroyStack(LayerDescriptor* top) {
    LayerDescriptor* d = top->next;
    while (d) {
        LayerDescriptor* below = d->next;
        Vestrane::Memory::Free(d);
        d = below;
    }
    top->next = nullptr;
}

namespace {

// Which layer's code an operation slot holds.
const char* OwnerOf(int slot, LayerOperation op) {
    const LayerDescriptor* known[4 + k_RegistrationCount] = {&Kptstack_Kapta, &Kptstack_File, &Kptstack_Memory,
                                                             &Kptstack_Offset};
    int count = 4;
    for (int i = 0; i < k_RegistrationCount; ++i)
        if (const LayerDescriptor* d = s_registered[i].load(std::memory_order_acquire))
            known[count++] = d;
    for (int i = 0; i < count; ++i)
        if (known[i]->ops[slot] == op)
            return known[i]->name;
    return op == AlwaysFalse ? "Base" : "?";
}

} // namespace

int DescribeStack(const LayerDescriptor* top, const char** names, int capacity) {
    int count = 0;
    for (const LayerDescriptor* d = top; d; d = d->next)
        ++count;
    int i = count;
    for (const LayerDescriptor* d = top; d; d = d->next)
        if (--i < capacity)
            names[i] = d->name;
    return count;
}

int DescribeChain(const LayerDescriptor* top, uint32_t operation, const char** names, int capacity) {
    const int slot = SlotOf(operation);
    int count = 0;
    for (const LayerDescriptor* d = top; d && d->ops[slot] && d->ops[slot] != AlwaysFalse; d = d->next) {
        if (count < capacity)
            names[count] = OwnerOf(slot, d->ops[slot]);
        ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------
// The stack cache

namespace IOStackManager {

namespace {

struct StackNode {
    uint32_t flags;
    LayerDescriptor top;
    std::atomic<StackNode*> next;
};

struct Manager {
    Vestrane::Lock::Mutex lock;
    std::atomic<StackNode*> head;
    std::atomic<uint32_t> count;
};

Vestrane::Atomic::OneTimeInit s_once;
Manager* s_manager = nullptr;

void Shutdown();

// Holds the manager's use from static construction to exit; its stacks go
// back to the allocator, so it shuts down before "Vestrane::Memory".
struct ManagerRegistration : Vestrane::Using::UsingRegistration {
    ManagerRegistration() : UsingRegistration("System_Kapta::IOStackManager", &Shutdown) {
        Vestrane::Using::AddDependency("System_Kapta::IOStackManager", "Vestrane::Memory");
    }
} s_registration;

void Create() {
    void* room = Vestrane::Memory::Allocate(sizeof(Manager), Vestrane::Memory::k_ZeroFill);
    Manager* manager = new (room) Manager();
    manager->lock.Init();
    manager->head.store(nullptr, std::memory_order_relaxed);
    manager->count.store(0, std::memory_order_relaxed);
    s_manager = manager;
}

Manager* Get() {
    Vestrane::Atomic::RunOnce(&s_once, Create);
    return s_manager;
}

void FreeNode(StackNode* node) {
    DestroyStack(&node->top);
    node->~StackNode();
    Vestrane::Memory::Free(node);
}

void Shutdown() {
    if (!Vestrane::Atomic::IsInitialized(&s_once))
        return;
    Manager* manager = s_manager;
    StackNode* node = manager->head.load(std::memory_order_acquire);
    while (node) {
        StackNode* next = node->next.load(std::memory_order_relaxed);
        FreeNode(node);
        node = next;
    }
    manager->lock.Destroy();
    manager->~Manager();
    Vestrane::Memory::Free(manager);
    s_manager = nullptr;
    Vestrane::Atomic::OneTimeInitReset(&s_once);
}

StackNode* FindFrom(StackNode* node, uint32_t flags, StackNode** last) {
    for (; node; node = node->next.load(std::memory_order_acquire)) {
        if (node->flags == flags)
            return node;
        *last = node;
    }
    return nullptr;
}

// Builds a node outside the lock and appends it, unless another thread
// appended the same flag set meanwhile. False when the stack cannot be built.
bool CreateStack(Manager* manager, StackNode* last, uint32_t flags) {
    void* room = Vestrane::Memory::Allocate(sizeof(StackNode), Vestrane::Memory::k_ZeroFill);
    StackNode* node = new (room) StackNode();
    node->flags = flags;
    InitLayerDescriptor(&node->top);
    node->next.store(nullptr, std::memory_order_relaxed);
    if (!BuildStack(&node->top, flags)) {
        FreeNode(node);
        return false;
    }
    Vestrane::Lock::AutoLock hold(&manager->lock);
    StackNode* head = manager->head.load(std::memory_order_acquire);
    if (!head) {
        manager->head.store(node, std::memory_order_release);
        manager->count.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    StackNode* tail = last ? last : head;
    for (;;) {
        if (tail->flags == flags) {
            FreeNode(node);
            return true;
        }
        StackNode* next = tail->next.load(std::memory_order_acquire);
        if (!next)
            break;
        tail = next;
    }
    tail->next.store(node, std::memory_order_release);
    manager->count.fetch_add(1, std::memory_order_relaxed);
    return true;
}

} // namespace

LayerDescriptor* GetStack(uint32_t flags) {
    Manager* manager = Get();
    StackNode* last = nullptr;
    if (StackNode* found = FindFrom(manager->head.load(std::memory_order_acquire), flags, &last))
        return &found->top;
    if (!CreateStack(manager, last, flags)) {
        Vestrane::Debug::PushError(1006, "System_Kapta::IOStackManager::GetStack - a layer of the stack is not available", 4);
        return nullptr;
    }
    StackNode* start = last ? last : manager->head.load(std::memory_order_acquire);
    StackNode* ignored = nullptr;
    if (StackNode* found = FindFrom(start, flags, &ignored))
        return &found->top;
    VESTRANE_ASSERT_AT(false, "false", "Failed to Initialize an IOStack for File IO", "StackedKapta", 153);
    return nullptr;
}

uint32_t CachedStackCount() {
    if (!Vestrane::Atomic::IsInitialized(&s_once))
        return 0;
    return s_manager->count.load(std::memory_order_relaxed);
}

} // namespace IOStackManager

} // namespace System_Kapta
