#pragma once
// The core modules as the process registers them: one row per static
// registration, in the order they are made before main.

#include "system/using/Using.h"

namespace Vestrane {
namespace Using {

struct CoreEdge {
    const char* user;
    const char* used;
};

struct CoreModule {
    const char* name;
    ShutdownCallback shutdown; // null: a plain use, or the default callback
    CoreEdge edges[5];         // the dependencies it adds; unused rows are null
    void (*afterwards)();      // run once the row is registered, or null
};

constexpr int k_CoreModuleCount = 13;
extern const CoreModule k_CoreModules[k_CoreModuleCount];

} // namespace Using
} // namespace Vestrane
