// The module registry: fixed tables, no lock, no allocation.
#include "system/using/Using.h"

#include "system/using/CoreRegistrations.h"

#include "system/debug/Assert.h"
#include "system/string/Format.h"
#include "system/string/String.h"

namespace Vestrane {
namespace Using {

namespace {

const char k_SourceFile[] = "source/system/using/Using.cpp";

// The name lookup: the entry for `name`, or null.
UseEntry* Lookup(Registry& r, const char* name) {
    int slot = r.hash.Find(UsingHash::Hash(name));
    return slot < 0 ? nullptr : &r.use[r.hash.slots[slot].ID];
}

// Depth-first walk for CheckCycles. Returns false after reporting a cycle.
bool Walk(Registry& r, uint16_t id, bool* visited, bool* onPath) {
    visited[id] = true;
    onPath[id] = true;
    for (DependNode* node = r.use[id].dependencies; node != nullptr; node = node->next) {
        uint16_t next = node->ID;
        if (visited[next] && onPath[next]) {
            char message[1024];
            String::FormatBuffer(message, "Cycle involving %s\n", r.use[id].name);
            VESTRANE_ASSERT_AT(false, "false", message, k_SourceFile, 484);
            return false;
        }
        if (!visited[next] && !Walk(r, next, visited, onPath))
            return false;
    }
    onPath[id] = false;
    return true;
}

} // namespace

void NoOperation() {}

uint32_t UsingHash::Hash(const char* name) {
    uint32_t h = 0x01000193u;
    if (name != nullptr) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
            h = (h ^ *p) * 0x01000193u;
    }
    return h == 0 ? 1u : h;
}

int UsingHash::Find(uint32_t h) const {
    int slot = static_cast<int>(h % HASH_SIZE);
    for (int probes = 0; probes < HASH_SIZE; ++probes) {
        if (slots[slot].hash == 0)
            return -1;
        if (slots[slot].hash == h)
            return slot;
        slot = (slot + 1) % HASH_SIZE;
    }
    return -1;
}

void UsingHash::Insert(uint32_t h, uint16_t id) {
    VESTRANE_ASSERT_AT(used < HASH_SIZE, "m_used < HASH_SIZE", "", k_SourceFile, 121);
    if (used >= HASH_SIZE)
        return;
    int slot = static_cast<int>(h % HASH_SIZE);
    while (slots[slot].hash != 0)
        slot = (slot + 1) % HASH_SIZE;
    slots[slot].hash = h;
    slots[slot].ID = id;
    ++used;
}

UseEntry* Registry::GetUse(const char* name) {
    UseEntry* entry = name != nullptr ? Lookup(*this, name) : nullptr;
    if (entry == nullptr && name != nullptr) {
        VESTRANE_ASSERT_AT(nextID < USING_MAX, "s_NextUsingID < USING_MAX", "", k_SourceFile, 505);
        if (nextID >= USING_MAX)
            return nullptr;
        uint16_t id = nextID++;
        entry = &use[id];
        if (namesTail == nullptr)
            namesTail = names;
        int length = String::Length(name);
        int room = static_cast<int>(names + STRINGPOOL_SIZE - namesTail);
        VESTRANE_ASSERT_AT(namesTail + length + 1 - names <= STRINGPOOL_SIZE,
                           "s_UsingNamesTail + String::Length(name) + 1 - s_UsingNames <= STRINGPOOL_SIZE",
                           "", k_SourceFile, 519);
        if (room > 0) {
            int copied = String::Copy(namesTail, name, room);
            entry->name = namesTail;
            namesTail += copied + 1 <= room ? copied + 1 : room;
        } else {
            entry->name = "";
        }
        entry->ID = id;
        entry->useCount = 0;
        entry->shutdown = NoOperation;
        entry->dependencyCount = 0;
        entry->dependencies = nullptr;
        hash.Insert(UsingHash::Hash(name), id);
    }
    bool same = entry != nullptr && String::Equal(name, entry->name);
    VESTRANE_ASSERT_AT(same, "String::Equal(name, use[ID].name)", "", k_SourceFile, 530);
    return entry;
}

void Registry::AddDependency(const char* user, const char* used) {
    UseEntry* userEntry = GetUse(user);
    UseEntry* usedEntry = GetUse(used);
    if (userEntry == nullptr || usedEntry == nullptr)
        return;
    DependNode** tail = &userEntry->dependencies;
    for (; *tail != nullptr; tail = &(*tail)->next) {
        if ((*tail)->ID == usedEntry->ID)
            return;
    }
    VESTRANE_ASSERT_AT(dependsCount < DEPENDS_MAX, "s_dependsCount < DEPENDS_MAX", "", k_SourceFile, 375);
    if (dependsCount >= DEPENDS_MAX)
        return;
    ++userEntry->dependencyCount;
    ++usedEntry->useCount;
    DependNode* node = &depends[dependsCount++];
    node->ID = usedEntry->ID;
    node->next = nullptr;
    *tail = node;
    CheckCycles(userEntry->ID);
}

void Registry::SetShutdownCallback(const char* name, ShutdownCallback callback) {
    UseEntry* entry = GetUse(name);
    if (entry == nullptr)
        return;
    entry->shutdown = callback;
    CheckCycles(entry->ID);
}

void Registry::Register(const char* name, ShutdownCallback callback) {
    UseEntry* entry = GetUse(name);
    if (entry == nullptr)
        return;
    ++entry->useCount;
    CheckCycles(entry->ID);
    if (callback != nullptr)
        SetShutdownCallback(name, callback);
}

void Registry::Release(const char* name) {
    UseEntry* entry = GetUse(name);
    if (entry == nullptr)
        return;
    --entry->useCount;
    ShutdownUnused();
}

void Registry::CheckCycles(uint16_t id) {
    bool visited[USING_MAX] = {};
    bool onPath[USING_MAX] = {};
    Walk(*this, id, visited, onPath);
}

void Registry::ShutdownUnused() {
    bool any = true;
    while (any) {
        any = false;
        for (int slot = 0; slot < HASH_SIZE; ++slot) {
            if (hash.slots[slot].hash == 0)
                continue;
            UseEntry& entry = use[hash.slots[slot].ID];
            if (entry.shutdown == nullptr || entry.useCount > 0)
                continue;
            ShutdownCallback callback = entry.shutdown;
            entry.shutdown = nullptr;
            callback();
            for (DependNode* node = entry.dependencies; node != nullptr; node = node->next)
                --use[node->ID].useCount;
            entry.dependencyCount = 0;
            entry.dependencies = nullptr;
            any = true;
        }
    }
}

// Whoever uses the registry also gets the core registrations, even when the
// library reaches a program through a static archive, where an object file
// nothing refers to would be left out.
extern const void* const g_coreRegistrationsLink;
const void* const g_coreRegistrationsLink = k_CoreModules;

Registry& Global() {
    // Zero-initialised before any constructor runs.
    static Registry s_registry;
    return s_registry;
}

UseEntry* GetUse(const char* name) { return Global().GetUse(name); }

void AddDependency(const char* user, const char* used) { Global().AddDependency(user, used); }

void SetShutdownCallback(const char* name, ShutdownCallback callback) {
    Global().SetShutdownCallback(name, callback);
}

UsingRegistration::UsingRegistration(const char* name, ShutdownCallback shutdown) : m_name(name) {
    Global().Register(name, shutdown);
}

UsingRegistration::~UsingRegistration() { Global().Release(m_name); }

} // namespace Using
} // namespace Vestrane
