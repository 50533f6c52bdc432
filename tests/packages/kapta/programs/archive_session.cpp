// Runs one modification session on an archive (or, with "open", only opens
// it for writing, which restores an unfinished write-back) and kills itself
// with SIGKILL at its Nth file write, size change or flush; with "power", cuts
// the power there instead (unsynced writes kept, dropped or torn, by the
// seed) before it dies.
//
//   archive_session session|inplace|open <archive> <N>
//   archive_session power <archive> <N> <seed> session|inplace

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "packages/kapta/ArchiveSession.h"
#include "packages/kapta/PowerLoss.h"

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    const std::string path = argv[2];
    std::string session = mode;
    if (mode == "power") {
        if (argc != 6 || !Vestrane::File::PushLayer(KaptaTest::PowerLossLayer()))
            return 3;
        KaptaTest::ArmPowerCut(std::atoi(argv[3]), static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
        session = argv[5];
    } else {
        if (argc != 4 || !Vestrane::File::PushLayer(KaptaTest::FaultLayer()))
            return 3;
        KaptaTest::ArmFaults(std::atoi(argv[3]), true);
    }
    if (session == "open") {
        HSARCHIVE archive = nullptr;
        if (!SFileOpenArchive(path.c_str(), 0, SFILE_OPEN_WRITE, &archive))
            return 4;
        SFileCloseArchive(archive);
        return 0;
    }
    if (session == "inplace")
        return KaptaTest::RunInPlaceSession(path) ? 0 : 5;
    return KaptaTest::RunSession(path) ? 0 : 5;
}
