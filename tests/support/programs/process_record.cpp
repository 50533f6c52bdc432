// Test helper: records how it was started.
//
// Writes its process ID, its arguments and its open descriptors to the file
// named by $VESTRANE_TEST_RECORD (written beside it, then renamed into place,
// so a reader never sees half a record):
//   pid <n>
//   arg <text>      one line per argv entry, argv[0] first
//   fd <n>          one line per open descriptor
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* record = getenv("VESTRANE_TEST_RECORD");
    if (!record || !*record)
        return 2;
    std::string text = "pid " + std::to_string(getpid()) + "\n";
    for (int i = 0; i < argc; ++i)
        text += std::string("arg ") + argv[i] + "\n";
    if (DIR* fds = opendir("/proc/self/fd")) {
        int own = dirfd(fds);
        while (dirent* entry = readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            if (atoi(entry->d_name) != own)
                text += std::string("fd ") + entry->d_name + "\n";
        }
        closedir(fds);
    }
    std::string partial = std::string(record) + ".part";
    FILE* file = fopen(partial.c_str(), "w");
    if (!file)
        return 3;
    fputs(text.c_str(), file);
    if (fclose(file) != 0)
        return 3;
    return rename(partial.c_str(), record) == 0 ? 0 : 3;
}
