// Runs one modification session on an archive (or, with "open", only opens
// it for writing, which restores an unfinished write-back) and kills itself
// with SIGKILL at its Nth file write, size change or flush.
//
//   archive_session session|open <archive> <N>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "packages/kapta/ArchiveSession.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string path = argv[2];
    if (!Vestrane::File::PushLayer(KaptaTest::FaultLayer()))
        return 3;
    KaptaTest::ArmFaults(std::atoi(argv[3]), true);
    if (std::strcmp(argv[1], "open") == 0) {
        HSARCHIVE archive = nullptr;
        if (!SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive))
            return 4;
        SFileCloseArchive(archive);
        return 0;
    }
    return KaptaTest::RunSession(path) ? 0 : 5;
}
