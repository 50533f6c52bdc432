// Opens one file through Vestrane::File with the given mode bits, for the share
// tests of the file layer.
//
//     file_share_probe <path> <mode> [hold]
//
// Exit status 0 when the open succeeded, 1 when it was refused, 2 on bad
// usage. With "hold" the file stays open: the program prints "opened" and
// waits for its standard input to close before it closes the file.
#include <cstdio>
#include <cstdlib>

#include "system/file/File.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    char* end = nullptr;
    unsigned long mode = std::strtoul(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0')
        return 2;
    Vestrane::File::StreamRecord* file = nullptr;
    if (!Vestrane::File::Open(argv[1], static_cast<uint32_t>(mode), &file))
        return 1;
    if (argc > 3) {
        std::printf("opened\n");
        std::fflush(stdout);
        while (std::fgetc(stdin) != EOF) {
        }
    }
    Vestrane::File::Close(file);
    return 0;
}
