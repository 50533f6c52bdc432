#pragma once
// Using: the registry of the core library's named modules.
//
// A module registers by name with a static UsingRegistration; dependencies are
// edges that also count as uses. When the last use of a module goes away its
// shutdown callback runs and it releases the modules it depends on, so the core
// library shuts down in dependency order whatever order the static destructors
// run in. Everything lives in fixed static tables: the registry works before
// the allocator exists, and it takes no lock (registrations run during static
// construction and destruction).

#include <cstdint>

namespace Vestrane {
namespace Using {

using ShutdownCallback = void (*)();

// Table sizes.
constexpr int USING_MAX = 32;         // modules
constexpr int DEPENDS_MAX = 128;      // dependency edges
constexpr int STRINGPOOL_SIZE = 1024; // bytes of module names
constexpr int HASH_SIZE = 64;         // hash index slots

// The callback of a module that has none of its own.
void NoOperation();

// An edge of a user's dependency list.
struct DependNode {
    uint16_t ID; // the module depended on
    DependNode* next;
};

struct UseEntry {
    const char* name; // in the name pool
    uint16_t ID;
    int16_t useCount;
    ShutdownCallback shutdown; // NoOperation until set; null once shut down
    int16_t dependencyCount;
    DependNode* dependencies;
};

// The hash index over module names: linear probing, 0 marks an empty slot.
struct UsingHash {
    struct Slot {
        uint32_t hash;
        uint16_t ID;
    };
    Slot slots[HASH_SIZE];
    uint32_t used; // occupied slots

    // The name hash: h = 0x01000193, then h = (h ^ byte) * 0x01000193 per
    // byte; 0 becomes 1.
    static uint32_t Hash(const char* name);
    // The slot holding `hash`, or -1.
    int Find(uint32_t hash) const;
    // Stores `hash` -> `id` in the first free slot from hash % HASH_SIZE.
    void Insert(uint32_t hash, uint16_t id);
};

// A registry of modules. The process has one (Global()); a zero-filled
// Registry is an empty one, so the process-wide one works before any
// constructor has run.
struct Registry {
    UseEntry use[USING_MAX];
    uint16_t nextID;        // the ID the next new module gets
    DependNode depends[DEPENDS_MAX];
    int dependsCount;       // nodes of `depends` taken
    char names[STRINGPOOL_SIZE]; // the name pool
    char* namesTail; // null stands for the start of the pool
    UsingHash hash;

    UseEntry* GetUse(const char* name);
    void AddDependency(const char* user, const char* used);
    void SetShutdownCallback(const char* name, ShutdownCallback callback);
    // Takes one use of the module (what a registration's constructor does).
    void Register(const char* name, ShutdownCallback callback);
    // Gives back one use and shuts down whatever became unused.
    void Release(const char* name);
    // Asserts when the dependency edges reachable from `id` form a cycle.
    void CheckCycles(uint16_t id);
    // Shuts down, pass after pass over the hash slots, every module whose
    // callback has not run and whose use count is 0 or less.
    void ShutdownUnused();
};

// The process-wide registry.
Registry& Global();

// Looks a module up by name, creating its entry on first mention.
UseEntry* GetUse(const char* name);

// Records that `user` depends on `used` (once per pair) and checks for cycles.
void AddDependency(const char* user, const char* used);

// Sets the shutdown callback of a module, then checks for cycles.
void SetShutdownCallback(const char* name, ShutdownCallback callback);

// A static registration: holds one use of the module named `name` for its
// lifetime; its destructor releases the use and shuts down what became unused.
class UsingRegistration {
public:
    explicit UsingRegistration(const char* name, ShutdownCallback shutdown = nullptr);
    ~UsingRegistration();
    UsingRegistration(const UsingRegistration&) = delete;
    UsingRegistration& operator=(const UsingRegistration&) = delete;

private:
    const char* m_name;
};

} // namespace Using
} // namespace Vestrane
