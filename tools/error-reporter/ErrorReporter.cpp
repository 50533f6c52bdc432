// The stand-in error reporter.
//
// The crash handler starts it with the crash report's path as its one
// argument. It sends nothing anywhere: it records the arguments it got, one
// record per start, in the file named by $VESTRANE_ERROR_REPORTER_RECORD,
// else in "ErrorReporter.record" beside itself. A record is
//
//   arguments <count>
//   <argument 1>
//   ...
//   report <found|missing>     (whether the first argument names a file)
//
// The record is written to a temporary file and renamed into place, so a
// reader never sees half of one. Exit code 0 once recorded, 1 otherwise.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string RecordPath() {
    const char* named = std::getenv("VESTRANE_ERROR_REPORTER_RECORD");
    if (named != nullptr && named[0] != '\0')
        return named;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "ErrorReporter.record";
    std::string path(self, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + "ErrorReporter.record";
}

} // namespace

int main(int argc, char** argv) {
    std::string record = "arguments " + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i)
        record += std::string(argv[i]) + "\n";
    struct stat info;
    const bool found = argc > 1 && stat(argv[1], &info) == 0 && S_ISREG(info.st_mode);
    record += found ? "report found\n" : "report missing\n";

    const std::string path = RecordPath();
    const std::string temporary = path + ".partial";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr)
        return 1;
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return 1;
    }
    std::fprintf(stderr, "ErrorReporter: recorded %s\n", argc > 1 ? argv[1] : "(no report)");
    return 0;
}
