#include "system/process/ProcessInfo.h"

#include "support/TemporaryFolder.h"
#include "system/string/Path.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Process = Vestrane::Process;

namespace {

std::string ThisProgramName() {
    std::string name = program_invocation_name;
    size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

TEST(ProcessInfo, ExecutablePathAndDirectory) {
    char path[4096];
    ASSERT_TRUE(Process::GetExecutablePath(path, sizeof(path)));
    EXPECT_EQ('/', path[0]);
    struct stat info;
    ASSERT_EQ(0, stat(path, &info)) << path;
    EXPECT_TRUE(S_ISREG(info.st_mode));
    const std::string full = path;
    EXPECT_EQ(ThisProgramName(), full.substr(full.find_last_of('/') + 1));

    char directory[4096];
    ASSERT_TRUE(Process::GetExecutableDirectory(directory, sizeof(directory)));
    EXPECT_EQ(full.substr(0, full.find_last_of('/') + 1), directory);

    // Cut like a bounded copy.
    char small[6];
    ASSERT_TRUE(Process::GetExecutablePath(small, sizeof(small)));
    EXPECT_EQ(full.substr(0, 5), small);
    // The folder is never cut: a cut folder would name another one.
    const std::string folder = full.substr(0, full.find_last_of('/') + 1);
    struct Case {
        size_t size;
        bool expected;
    };
    const Case kCases[] = {
        {folder.size() + 1, true},  // exactly fits with its terminator
        {folder.size(), false},
        {6, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        std::string buffer(c.size, '#');
        EXPECT_EQ(c.expected, Process::GetExecutableDirectory(&buffer[0], static_cast<int>(c.size)));
        EXPECT_EQ(c.expected ? folder : "", buffer.c_str());
    }

    EXPECT_FALSE(Process::GetExecutablePath(nullptr, 10));
    EXPECT_FALSE(Process::GetExecutablePath(path, 0));
    EXPECT_FALSE(Process::GetExecutableDirectory(nullptr, 10));
}

TEST(ProcessInfo, ComputerName) {
    struct utsname host;
    ASSERT_EQ(0, uname(&host));
    char name[256];
    EXPECT_EQ(name, Process::GetComputerName(name, sizeof(name)));
    EXPECT_STREQ(host.nodename, name);

    char small[3];
    Process::GetComputerName(small, sizeof(small));
    EXPECT_EQ(std::string(host.nodename).substr(0, 2), small);
}

// A child process running a copy of a system program under a name of our
// own, in a temporary folder.
class ProcessSnapshotTest : public testing::Test {
protected:
    void SetUp() override {
        m_name = "probe" + std::to_string(getpid());
        m_program = m_folder / m_name;
        ASSERT_TRUE(CopyFile("/bin/sleep", m_program));
        ASSERT_EQ(0, chmod(m_program.c_str(), 0700));

        m_child = fork();
        ASSERT_GE(m_child, 0);
        if (m_child == 0) {
            execl(m_program.c_str(), m_name.c_str(), "300", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait (generously) until the child runs the copied program.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const std::string link = "/proc/" + std::to_string(m_child) + "/exe";
        char target[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
            if (length > 0 && std::string(target, static_cast<size_t>(length)) == m_program)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the child did not start " << m_program;
    }

    void TearDown() override {
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
    }

    static bool CopyFile(const char* from, const std::string& to) {
        int in = open(from, O_RDONLY);
        if (in < 0)
            return false;
        int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0700);
        bool ok = out >= 0;
        char block[65536];
        ssize_t got;
        while (ok && (got = read(in, block, sizeof(block))) > 0)
            ok = write(out, block, static_cast<size_t>(got)) == got;
        close(in);
        if (out >= 0)
            close(out);
        return ok;
    }

    // Walks a fresh snapshot; true when the child is listed, with its name.
    bool FindChild(std::string* name) {
        Process::ProcessSnapshot* snapshot = Process::OpenProcessSnapshot();
        EXPECT_NE(nullptr, snapshot);
        if (!snapshot)
            return false;
        bool found = false;
        char entry[256];
        uint32_t id = 0;
        int listed = 0;
        for (bool more = Process::FirstProcess(snapshot, &id, entry, sizeof(entry)); more;
             more = Process::NextProcess(snapshot, &id, entry, sizeof(entry))) {
            ++listed;
            if (id == static_cast<uint32_t>(m_child)) {
                found = true;
                *name = entry;
            }
        }
        EXPECT_GT(listed, 0);
        Process::CloseProcessSnapshot(snapshot);
        return found;
    }

    Vestrane::Test::TemporaryFolder m_folder{"snapshot-test"};
    std::string m_name;
    std::string m_program;
    pid_t m_child = -1;
};

TEST_F(ProcessSnapshotTest, ListsTheChildByExecutableName) {
    std::string name;
    ASSERT_TRUE(FindChild(&name));
    EXPECT_EQ(m_name, name);

    // Our own process is listed too, and a second walk starts again.
    Process::ProcessSnapshot* snapshot = Process::OpenProcessSnapshot();
    ASSERT_NE(nullptr, snapshot);
    char entry[8];
    uint32_t id = 0;
    bool self = false;
    for (int pass = 0; pass < 2; ++pass) {
        self = false;
        for (bool more = Process::FirstProcess(snapshot, &id, entry, sizeof(entry)); more;
             more = Process::NextProcess(snapshot, &id, entry, sizeof(entry))) {
            EXPECT_LT(strlen(entry), sizeof(entry));  // names are cut to the buffer
            self |= id == static_cast<uint32_t>(getpid());
        }
        EXPECT_TRUE(self) << "pass " << pass;
    }
    Process::CloseProcessSnapshot(snapshot);

    EXPECT_FALSE(Process::FirstProcess(nullptr, &id, entry, sizeof(entry)));
    EXPECT_FALSE(Process::NextProcess(nullptr, &id, entry, sizeof(entry)));
}

// A walk for one name finds the child, in any letter case, and nothing for
// a name nobody runs; one process's name is read for it alone, and a zombie
// or an unused process ID has none.
TEST_F(ProcessSnapshotTest, AWalkForOneNameAndTheNameOfOneProcess) {
    Process::ProcessSnapshot* snapshot = Process::OpenProcessSnapshot();
    ASSERT_NE(nullptr, snapshot);
    std::string upper = m_name;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const std::string& name : {m_name, upper}) {
        SCOPED_TRACE(name);
        std::vector<uint32_t> found;
        uint32_t id = 0;
        for (int pass = 0; pass < 2; ++pass) {
            found.clear();
            for (bool more = Process::FirstProcessNamed(snapshot, name.c_str(), &id); more;
                 more = Process::NextProcessNamed(snapshot, name.c_str(), &id))
                found.push_back(id);
            EXPECT_EQ(std::vector<uint32_t>{static_cast<uint32_t>(m_child)}, found) << "pass " << pass;
        }
    }
    uint32_t id = 0;
    EXPECT_FALSE(Process::FirstProcessNamed(snapshot, (m_name + "x").c_str(), &id));
    EXPECT_FALSE(Process::FirstProcessNamed(snapshot, nullptr, &id));
    Process::CloseProcessSnapshot(snapshot);
    EXPECT_FALSE(Process::FirstProcessNamed(nullptr, m_name.c_str(), &id));

    char name[256];
    ASSERT_TRUE(Process::GetProcessName(static_cast<uint32_t>(m_child), name, sizeof(name)));
    EXPECT_EQ(m_name, name);
    char small[4];
    ASSERT_TRUE(Process::GetProcessName(static_cast<uint32_t>(m_child), small, sizeof(small)));
    EXPECT_EQ(m_name.substr(0, 3), small);
    EXPECT_FALSE(Process::GetProcessName(static_cast<uint32_t>(m_child), nullptr, 10));

    // Ended, not yet reaped: a zombie, then no process at all.
    ASSERT_EQ(0, kill(m_child, SIGKILL));
    siginfo_t info = {};
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(m_child), &info, WEXITED | WNOWAIT));
    EXPECT_FALSE(Process::GetProcessName(static_cast<uint32_t>(m_child), name, sizeof(name)));
    snapshot = Process::OpenProcessSnapshot();
    ASSERT_NE(nullptr, snapshot);
    EXPECT_FALSE(Process::FirstProcessNamed(snapshot, m_name.c_str(), &id));
    Process::CloseProcessSnapshot(snapshot);
    waitpid(m_child, nullptr, 0);
    const uint32_t gone = static_cast<uint32_t>(m_child);
    m_child = -1;
    EXPECT_FALSE(Process::GetProcessName(gone, name, sizeof(name)));
}

TEST_F(ProcessSnapshotTest, ModuleIsTheExecutablesFullPath) {
    Process::ModuleSnapshot* modules = Process::OpenModuleSnapshot(static_cast<uint32_t>(m_child));
    ASSERT_NE(nullptr, modules);
    char path[4096];
    ASSERT_TRUE(Process::FirstModule(modules, path, sizeof(path)));
    EXPECT_EQ(m_program, path);
    EXPECT_FALSE(Process::NextModule(modules, path, sizeof(path)));
    char small[5];
    ASSERT_TRUE(Process::FirstModule(modules, small, sizeof(small)));
    EXPECT_EQ(m_program.substr(0, 4), small);
    Process::CloseModuleSnapshot(modules);

    EXPECT_FALSE(Process::FirstModule(nullptr, path, sizeof(path)));
}

TEST_F(ProcessSnapshotTest, ARunningProgramKeepsItsNameWhenItsFileIsRemovedOrReplaced) {
    // The kernel then reports the executable as "<path> (deleted)"; a program
    // updated in place must still be found under its own name and path.
    struct Case {
        const char* name;
        bool replace;  // a new file at the same path
    };
    const Case kCases[] = {{"removed", false}, {"replaced", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        unlink(m_program.c_str());
        if (c.replace) {
            ASSERT_TRUE(CopyFile("/bin/sleep", m_program));
        }
        std::string name;
        ASSERT_TRUE(FindChild(&name));
        EXPECT_EQ(m_name, name);
        Process::ModuleSnapshot* modules = Process::OpenModuleSnapshot(static_cast<uint32_t>(m_child));
        ASSERT_NE(nullptr, modules);
        char path[4096];
        ASSERT_TRUE(Process::FirstModule(modules, path, sizeof(path)));
        EXPECT_EQ(m_program, path);
        Process::CloseModuleSnapshot(modules);
    }
}

TEST_F(ProcessSnapshotTest, EndedProcessesAreNotListed) {
    // Killed but not reaped: a zombie, which no walk may list.
    ASSERT_EQ(0, kill(m_child, SIGKILL));
    const std::string stat = "/proc/" + std::to_string(m_child) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool zombie = false;
    while (!zombie && std::chrono::steady_clock::now() < deadline) {
        int fd = open(stat.c_str(), O_RDONLY);
        char text[512] = {};
        if (fd >= 0) {
            ssize_t got = read(fd, text, sizeof(text) - 1);
            close(fd);
            const char* close = got > 0 ? strrchr(text, ')') : nullptr;
            zombie = close && close[1] == ' ' && close[2] == 'Z';
        }
        if (!zombie)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(zombie);
    std::string name;
    EXPECT_FALSE(FindChild(&name));

    ASSERT_EQ(m_child, waitpid(m_child, nullptr, 0));
    const uint32_t ended = static_cast<uint32_t>(m_child);
    m_child = -1;
    EXPECT_EQ(nullptr, Process::OpenModuleSnapshot(ended));
}


// A process whose executable link another user may not read is still named
// by its whole program name, not the kernel's 15-character short name. The
// test program's own name is longer than that; a child that gives up root
// looks its parent up.
TEST(ProcessSnapshot, AnotherUsersProcessIsNamedByItsProgramName) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to look from another user's side";
    char self[4096];
    ASSERT_TRUE(Process::GetExecutablePath(self, sizeof(self)));
    const std::string expected = Vestrane::Path::FileName(self);
    ASSERT_GT(expected.size(), 15u);

    int channel[2];
    ASSERT_EQ(0, pipe(channel));
    const pid_t parent = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        char link[64];
        char target[256];
        snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(parent));
        if (readlink(link, target, sizeof(target)) >= 0)
            _exit(3);  // readable after all: nothing to fall back from
        char name[256] = "";
        Process::ProcessSnapshot* snapshot = Process::OpenProcessSnapshot();
        uint32_t id = 0;
        char entry[256];
        for (bool more = snapshot && Process::FirstProcess(snapshot, &id, entry, sizeof(entry)); more;
             more = Process::NextProcess(snapshot, &id, entry, sizeof(entry))) {
            if (id == static_cast<uint32_t>(parent))
                strcpy(name, entry);
        }
        if (snapshot)
            Process::CloseProcessSnapshot(snapshot);
        ssize_t ignored = write(channel[1], name, strlen(name));
        (void)ignored;
        _exit(0);
    }
    close(channel[1]);
    std::string name;
    char buffer[256];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof(buffer))) > 0;)
        name.append(buffer, static_cast<size_t>(got));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "another user may read this process's executable link here";
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(expected, name);
}

} // namespace
