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

namespace Vestrane {
namespace Using {

using ShutdownCallback = void (*)();

struct UseEntry;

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
