// Streams one archive through the streaming layer from a content server, for
// the kill-and-restart test.
//
//     stream_reader <folder> <server location> <archive size> <seed> <bitfield interval ms>
//
// The archive is <folder>/Data/a.kpt, at "/data/a.kpt" on the server with
// 16 KiB blocks and 128 KiB pieces. Every chunk is read once, in an order made
// from the seed, with the storage writer storing them. "streaming" is printed
// once the archive is open. Exit status 0 when
// every read gave bytes and the file was closed, 1 otherwise, 2 on bad usage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "packages/streaming/FileStack_Streaming.h"
#include "packages/streaming/Registry.h"
#include "packages/streaming/Storage.h"
#include "system/file/File.h"
#include "system/file/FileStack.h"

using namespace Vestrane;

int main(int argc, char** argv) {
    if (argc != 6)
        return 2;
    const std::string folder = argv[1];
    const std::string location = argv[2];
    const int64_t size = std::atoll(argv[3]);
    const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    Storage::PartFileHooks hooks = Storage::SystemPartFileHooks();
    hooks.bitfieldIntervalMs = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    Storage::SetPartFileHooks(&hooks);

    if (!Storage::Initialize() || !Storage::StartWriter())
        return 1;
    Streaming::RegisterServer("cdn", {{"location", location.c_str()}, {"maxretry", "3"}});
    const Streaming::PieceLayout layout{16384, 131072};
    const std::string path = folder + "/Data/a.kpt";
    Streaming::ArchiveRegistration registration{path.c_str(), "/data/", "a.kpt", size, &layout, "7",
                                                {CoreString("cdn")}};
    if (!Streaming::RegisterArchive(registration, folder.c_str()) ||
        !File::PushLayer(Streaming::StreamingLayerDescriptor()))
        return 1;

    File::StreamRecord* file = nullptr;
    if (!File::Open(path.c_str(), File::Mode::read | File::Mode::shareRead, &file))
        return 1;
    std::printf("streaming\n");
    std::fflush(stdout);
    const int64_t chunks = (size + 16383) / 16384;
    std::vector<int64_t> order;
    for (int64_t i = 0; i < chunks; ++i)
        order.push_back(i);
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<char> buffer(16384);
    bool ok = true;
    for (int64_t chunk : order) {
        const int64_t offset = chunk * 16384;
        const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(16384, size - offset));
        // Some reads take only part of a chunk.
        const uint32_t skip = random() % 4 == 0 ? length / 3 : 0;
        ok = File::ReadBlockFromOffset(file, buffer.data(), offset + skip, length - skip) && ok;
    }
    ok = File::Close(file) && ok;
    Streaming::ShutdownStreaming();
    File::PopLayer(Streaming::StreamingLayerDescriptor());
    std::printf("%s\n", ok ? "done" : "failed");
    return ok ? 0 : 1;
}
