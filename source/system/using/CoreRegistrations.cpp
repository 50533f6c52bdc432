// The static registrations of the core modules.
//
// They run in table order during static construction and are released in the
// reverse order at exit; the registry then shuts the modules down along their
// dependency edges, whatever that order is. Keep them in this one file: the
// order between translation units is not defined.
#include "system/using/CoreRegistrations.h"

#include "system/debug/Debug.h"
#include "system/file/File.h"
#include "system/file/Inode.h"
#include "system/lock/Time.h"
#include "system/log/Log.h"
#include "system/memory/Memory.h"
#include "system/thread/Thread.h"
#include "system/thread/ThreadLocalStorage.h"

namespace Vestrane {
namespace Using {

namespace {
const char k_Kapta[] = "Vestrane::Kapta";
const char k_Memory[] = "Vestrane::Memory";
const char k_File[] = "Vestrane::File";
const char k_ThreadLocalStorage[] = "Vestrane::ThreadLocalStorage";
const char k_IOStackManager[] = "System_Kapta::IOStackManager";
const char k_Debug[] = "Vestrane::Debug";
const char k_Inode[] = "Vestrane::Inode";
const char k_Log[] = "Vestrane::Log";
const char k_Time[] = "Vestrane::Time";
const char k_AllocatorStacks[] = "Vestrane::AllocatorStacks";
const char k_Thread[] = "Vestrane::Thread";
const char k_GlobalUse[] = "Vestrane::Using::GlobalUse";
} // namespace

const CoreModule k_CoreModules[k_CoreModuleCount] = {
    // The archive module keeps the default callback until it provides its own.
    {k_Kapta, nullptr,
     {{k_Kapta, k_Memory}, {k_Kapta, k_File}, {k_Kapta, k_ThreadLocalStorage},
      {k_Kapta, k_IOStackManager}, {k_ThreadLocalStorage, k_Memory}},
     nullptr},
    {k_File, nullptr, {}, nullptr},
    {k_File, nullptr, {}, nullptr},
    {k_Debug, &Debug::Shutdown, {{k_Memory, k_Debug}}, nullptr},
    {k_Inode, &Inode::Shutdown, {{k_File, k_Inode}, {k_Inode, k_Memory}}, nullptr},
    {k_File, &File::Shutdown, {{k_File, k_Memory}, {k_File, k_ThreadLocalStorage}}, nullptr},
    {k_Log, &Log::Shutdown, {{k_Log, k_Time}}, nullptr},
    {k_Memory, &Memory::Shutdown, {}, nullptr},
    {k_AllocatorStacks, &NoOperation, {{k_AllocatorStacks, k_Memory}}, nullptr},
    {k_Thread, &Thread::Shutdown, {{k_Thread, k_Memory}, {k_ThreadLocalStorage, k_Thread}},
     &Thread::Initialize},
    {k_ThreadLocalStorage, &ThreadLocalStorage::Shutdown, {}, nullptr},
    {k_Time, &Time::Shutdown, {}, nullptr},
    {k_GlobalUse, &NoOperation, {{k_GlobalUse, k_File}, {k_GlobalUse, k_Memory}}, nullptr},
};

namespace {

// One row's use of its module, held from static construction to exit.
class CoreRegistration : public UsingRegistration {
public:
    explicit CoreRegistration(const CoreModule& row) : UsingRegistration(row.name, row.shutdown) {
        for (const CoreEdge& edge : row.edges) {
            if (edge.user != nullptr)
                AddDependency(edge.user, edge.used);
        }
        if (row.afterwards != nullptr)
            row.afterwards();
    }
};

// Array elements are constructed in index order and destroyed in reverse.
CoreRegistration s_registrations[k_CoreModuleCount] = {
    CoreRegistration(k_CoreModules[0]),  CoreRegistration(k_CoreModules[1]),
    CoreRegistration(k_CoreModules[2]),  CoreRegistration(k_CoreModules[3]),
    CoreRegistration(k_CoreModules[4]),  CoreRegistration(k_CoreModules[5]),
    CoreRegistration(k_CoreModules[6]),  CoreRegistration(k_CoreModules[7]),
    CoreRegistration(k_CoreModules[8]),  CoreRegistration(k_CoreModules[9]),
    CoreRegistration(k_CoreModules[10]), CoreRegistration(k_CoreModules[11]),
    CoreRegistration(k_CoreModules[12]),
};

} // namespace
} // namespace Using
} // namespace Vestrane
