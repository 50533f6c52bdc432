#include "system/using/CoreRegistrations.h"
#include "system/using/Using.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace Vestrane::Using;

// Callbacks that record which module shut down. A callback takes no
// arguments, so each recorder index gets its own function.
std::vector<std::string> g_shutdowns;
std::vector<std::string> g_recorderNames(16);

template <int N>
void Recorder() {
    g_shutdowns.push_back(g_recorderNames[N]);
}

const ShutdownCallback kRecorders[16] = {
    Recorder<0>, Recorder<1>, Recorder<2>,  Recorder<3>,  Recorder<4>,  Recorder<5>,
    Recorder<6>, Recorder<7>, Recorder<8>,  Recorder<9>,  Recorder<10>, Recorder<11>,
    Recorder<12>, Recorder<13>, Recorder<14>, Recorder<15>,
};

class RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        g_shutdowns.clear();
        m_nextRecorder = 0;
    }

    // A callback that records `name`.
    ShutdownCallback RecorderFor(const std::string& name) {
        g_recorderNames[m_nextRecorder] = name;
        return kRecorders[m_nextRecorder++];
    }

    std::unique_ptr<Registry> m_registry{new Registry()};
    Registry& r = *m_registry;
    int m_nextRecorder = 0;
};

TEST_F(RegistryTest, AddingTheSameDependencyTwiceChangesNoCount) {
    r.Register("User", RecorderFor("User"));
    r.AddDependency("User", "Used");
    const UseEntry before = *r.GetUse("Used");
    const int edges = r.dependsCount;
    r.AddDependency("User", "Used");
    EXPECT_EQ(r.GetUse("Used")->useCount, before.useCount);
    EXPECT_EQ(r.GetUse("User")->dependencyCount, 1);
    EXPECT_EQ(r.dependsCount, edges);
    EXPECT_EQ(r.GetUse("User")->dependencies->next, nullptr);
}

TEST_F(RegistryTest, ModuleStillUsedShutsDownAfterItsLastUserOnce) {
    r.Register("Base", RecorderFor("Base"));
    r.Register("User", RecorderFor("User"));
    r.AddDependency("User", "Base");

    r.Release("Base");  // still used by User
    EXPECT_TRUE(g_shutdowns.empty());
    r.Release("User");
    EXPECT_EQ(g_shutdowns, (std::vector<std::string>{"User", "Base"}));
    EXPECT_EQ(r.GetUse("Base")->shutdown, nullptr);
    EXPECT_EQ(r.GetUse("User")->dependencies, nullptr);

    r.ShutdownUnused();  // nothing runs twice
    EXPECT_EQ(g_shutdowns.size(), 2u);
}

TEST_F(RegistryTest, ModuleOnlyMentionedAsDependencyShutsDownSilently) {
    r.Register("User", RecorderFor("User"));
    r.AddDependency("User", "Mentioned");
    EXPECT_EQ(r.GetUse("Mentioned")->shutdown, &NoOperation);
    EXPECT_EQ(r.GetUse("Mentioned")->useCount, 1);

    r.Release("User");
    EXPECT_EQ(g_shutdowns, (std::vector<std::string>{"User"}));
    EXPECT_EQ(r.GetUse("Mentioned")->shutdown, nullptr);
    EXPECT_EQ(r.GetUse("Mentioned")->useCount, 0);
}

TEST_F(RegistryTest, NamesAreCopiedIntoThePool) {
    char name[] = "Transient";
    UseEntry* entry = r.GetUse(name);
    std::strcpy(name, "Different");
    EXPECT_STREQ(entry->name, "Transient");
    EXPECT_EQ(r.GetUse("Transient"), entry);
    EXPECT_EQ(entry->ID, 0);
    EXPECT_EQ(r.GetUse("Second")->ID, 1);
}

// Two distinct names with the same 32-bit name hash.
std::pair<std::string, std::string> CollidingNames() {
    std::unordered_map<uint32_t, std::string> seen;
    for (uint32_t i = 0;; ++i) {
        std::string name = "Module" + std::to_string(i);
        auto found = seen.emplace(UsingHash::Hash(name.c_str()), name);
        if (!found.second)
            return {found.first->second, name};
    }
}

TEST(RegistryDeathTest, ExhaustedTablesCyclesAndBadNamesEndTheProcess) {
    struct Case {
        const char* what;
        std::function<void(Registry&)> run;
        const char* expected;
    };
    const Case kCases[] = {
        {"cycle",
         [](Registry& r) {
             r.AddDependency("A", "B");
             r.AddDependency("B", "A");
         },
         "Assertion failed: false  \"Cycle involving A\n\""},
        {"self dependency", [](Registry& r) { r.AddDependency("Self", "Self"); },
         "Assertion failed: false  \"Cycle involving Self\n\""},
        {"33rd module",
         [](Registry& r) {
             for (int i = 0; i < USING_MAX + 1; ++i)
                 r.GetUse(("M" + std::to_string(i)).c_str());
         },
         "Using.cpp\\(505\\) : Assertion failed: s_NextUsingID < USING_MAX"},
        {"name pool",
         [](Registry& r) {
             for (int i = 0; i < 20; ++i)
                 r.GetUse((std::string(60, 'n') + std::to_string(i)).c_str());
         },
         "Using.cpp\\(519\\) : Assertion failed: s_UsingNamesTail \\+ String::Length\\(name\\) \\+ 1 - "
         "s_UsingNames <= STRINGPOOL_SIZE"},
        {"129th edge",
         [](Registry& r) {
             for (int user = 0; user < 20; ++user)
                 for (int used = user + 1; used < 20; ++used)
                     r.AddDependency(("M" + std::to_string(user)).c_str(), ("M" + std::to_string(used)).c_str());
         },
         "Using.cpp\\(375\\) : Assertion failed: s_dependsCount < DEPENDS_MAX"},
        {"hash collision",
         [](Registry& r) {
             auto names = CollidingNames();
             r.GetUse(names.first.c_str());
             r.GetUse(names.second.c_str());
         },
         "Using.cpp\\(530\\) : Assertion failed: String::Equal\\(name, use\\[ID\\].name\\)"},
        {"null name", [](Registry& r) { r.GetUse(nullptr); },
         "Using.cpp\\(530\\) : Assertion failed: String::Equal\\(name, use\\[ID\\].name\\)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(
            {
                std::unique_ptr<Registry> registry(new Registry());
                c.run(*registry);
            },
            c.expected);
    }
}

// The core rows replayed on a fresh registry with recording callbacks, then
// released as the process releases them at exit (rows in reverse order;
// run-time registrations, made later, released first; a use taken before the
// rows released last).
TEST_F(RegistryTest, CoreModulesShutDownInDependencyOrder) {
    struct Case {
        const char* what;
        bool memoryUseBefore;
        bool memoryUseAfter;
        bool archiveStacksUsed;
    };
    const Case kCases[] = {
        {"rows only", false, false, false},
        {"allocator bootstrap before the rows", true, false, false},
        {"allocator bootstrap after the rows", false, true, false},
        {"archive layer stacks used at run time", false, true, true},
    };
    const std::vector<std::string> kExpected = {
        "Vestrane::Using::GlobalUse", "Vestrane::AllocatorStacks", "Vestrane::Log",
        "Vestrane::Time", "Vestrane::Kapta", "System_Kapta::IOStackManager",
        "Vestrane::File", "Vestrane::ThreadLocalStorage", "Vestrane::Inode",
        "Vestrane::Thread", "Vestrane::Memory", "Vestrane::Debug",
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Registry> fresh(new Registry());
        Registry& reg = *fresh;
        SetUp();
        std::unordered_map<std::string, ShutdownCallback> recorders;
        auto recorder = [&](const std::string& name) {
            auto found = recorders.find(name);
            if (found == recorders.end())
                found = recorders.emplace(name, RecorderFor(name)).first;
            return found->second;
        };
        // Every module that ends up with a callback records it, the archive
        // module's default one and IOStackManager's included.
        for (const CoreModule& row : k_CoreModules) {
            for (const CoreEdge& edge : row.edges) {
                if (edge.user != nullptr) {
                    reg.SetShutdownCallback(edge.user, recorder(edge.user));
                    reg.SetShutdownCallback(edge.used, recorder(edge.used));
                }
            }
        }

        if (c.memoryUseBefore)
            reg.Register("Vestrane::Memory", nullptr);
        for (const CoreModule& row : k_CoreModules) {
            reg.Register(row.name, row.shutdown != nullptr ? recorder(row.name) : nullptr);
            for (const CoreEdge& edge : row.edges) {
                if (edge.user != nullptr)
                    reg.AddDependency(edge.user, edge.used);
            }
        }
        if (c.memoryUseAfter)
            reg.Register("Vestrane::Memory", nullptr);
        if (c.archiveStacksUsed)
            reg.Register("System_Kapta::IOStackManager", recorder("System_Kapta::IOStackManager"));
        EXPECT_TRUE(g_shutdowns.empty());

        if (c.archiveStacksUsed)
            reg.Release("System_Kapta::IOStackManager");
        if (c.memoryUseAfter)
            reg.Release("Vestrane::Memory");
        for (int row = k_CoreModuleCount - 1; row >= 0; --row)
            reg.Release(k_CoreModules[row].name);
        if (c.memoryUseBefore)
            reg.Release("Vestrane::Memory");
        EXPECT_EQ(g_shutdowns, kExpected);
    }
}

TEST(RegistryCoreNames, HashesAreDistinctAndLandInTheirSlots) {
    struct Case {
        const char* name;
        int slot;
    };
    const Case kCases[] = {
        {"Vestrane::Inode", 8},
        {"Vestrane::Thread", 9},
        {"Vestrane::File", 11},
        {"Vestrane::Kapta", 20},
        {"Vestrane::Memory", 22},
        {"System_Kapta::IOStackManager", 25},
        {"Vestrane::Log", 41},
        {"Vestrane::AllocatorStacks", 43},
        {"Vestrane::Time", 44},
        {"Vestrane::Using::GlobalUse", 47},
        {"Vestrane::Debug", 48},
        {"Vestrane::ThreadLocalStorage", 53},
    };
    // The process's own registry holds them all, each where its hash says.
    Registry& global = Global();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsingHash::Hash(c.name) % HASH_SIZE, static_cast<uint32_t>(c.slot));
        int slot = global.hash.Find(UsingHash::Hash(c.name));
        ASSERT_EQ(slot, c.slot);
        EXPECT_STREQ(global.use[global.hash.slots[slot].ID].name, c.name);
    }
}

TEST(UsingHash, ProbesLinearlyAndWraps) {
    UsingHash hash = {};
    hash.Insert(63, 1);
    hash.Insert(63 + 64, 2);  // same start slot: wraps to 0
    hash.Insert(64, 3);       // starts at 0: moves on to 1
    EXPECT_EQ(hash.Find(63), 63);
    EXPECT_EQ(hash.Find(63 + 64), 0);
    EXPECT_EQ(hash.Find(64), 1);
    EXPECT_EQ(hash.Find(128), -1);  // stops at the empty slot 2
    EXPECT_EQ(hash.used, 3u);
    EXPECT_EQ(UsingHash::Hash(""), 0x01000193u);
}

} // namespace

namespace {

void ProbeShutdown() {
    const UseEntry* memory = Global().GetUse("Vestrane::Memory");
    const UseEntry* log = Global().GetUse("Vestrane::Log");
    std::fprintf(stderr, "probe shut down; memory %s, log %s\n", memory->shutdown == nullptr ? "down" : "up",
                 log->shutdown == nullptr ? "down" : "up");
}

// The process's own registry at exit: a module that the allocator's module
// depends on shuts down only after it, once the core modules have gone down.
TEST(RegistryExitTest, ProcessShutsTheCoreModulesDownAtExit) {
    EXPECT_EXIT(
        {
            static UsingRegistration probe("Probe", &ProbeShutdown);
            AddDependency("Vestrane::Memory", "Probe");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "probe shut down; memory down, log down");
}

} // namespace
