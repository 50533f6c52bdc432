#pragma once
// A layer of the core file stack for crash tests of a process that then
// dies: it remembers every write not yet synced (the bytes it replaced and
// the bytes it wrote), forgets those of a file once the file is flushed, and
// at a chosen operation cuts the power. Each unsynced write is then kept,
// dropped or torn at 512-byte sectors of its file, in any order, as a disk
// that loses its cache does, and the process ends with SIGKILL.
//
// Counted operations are those the fault layer counts: writes, flushes and
// size changes. The saved and restored bytes are read and written with plain
// system calls on the file's path, below every layer.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "packages/kapta/WritingLayer.h"
#include "system/file/FileStack.h"

namespace KaptaTest {

struct UnsyncedWrite {
    std::string path;
    int64_t offset;
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
};

struct PowerPlan {
    std::vector<UnsyncedWrite> writes;
    int operations = 0;
    int cutAt = -1;
    uint32_t seed = 1;
};

inline PowerPlan& Power() {
    static PowerPlan plan;
    return plan;
}

// The file layer keeps paths with '\\' separators; the system calls take '/'.
inline std::string SystemPath(const char* path) {
    std::string system = path;
    std::replace(system.begin(), system.end(), '\\', '/');
    return system;
}

inline void ReadBelow(const std::string& path, int64_t offset, std::vector<uint8_t>* bytes) {
    // Bytes past the file's end read as zeros: a lost extension leaves a hole.
    std::fill(bytes->begin(), bytes->end(), 0);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t got = pread(fd, bytes->data() + done, bytes->size() - done, offset + static_cast<int64_t>(done));
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    close(fd);
}

inline void WriteBelow(const std::string& path, int64_t offset, const uint8_t* bytes, size_t count) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (size_t done = 0; done < count;) {
        const ssize_t put = pwrite(fd, bytes + done, count - done, offset + static_cast<int64_t>(done));
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    close(fd);
}

[[noreturn]] inline void CutPower() {
    PowerPlan& plan = Power();
    std::mt19937 random(plan.seed);
    // What the disk held at the last syncs: every unsynced write undone,
    // newest first.
    for (auto it = plan.writes.rbegin(); it != plan.writes.rend(); ++it)
        WriteBelow(it->path, it->offset, it->before.data(), it->before.size());
    // Then what reached the platters anyway: any sectors of any writes, in
    // any order.
    std::vector<size_t> order(plan.writes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    const uint32_t mode = random() % 3;  // 0: keep all, 1: drop all, 2: tear
    for (size_t i : order) {
        const UnsyncedWrite& w = plan.writes[i];
        const int64_t end = w.offset + static_cast<int64_t>(w.after.size());
        for (int64_t sector = w.offset & ~int64_t{511}; sector < end; sector += 512) {
            const bool keep = mode == 0 || (mode == 2 && random() % 2 == 0);
            if (!keep)
                continue;
            const int64_t from = std::max(sector, w.offset), to = std::min(sector + 512, end);
            WriteBelow(w.path, from, w.after.data() + (from - w.offset), static_cast<size_t>(to - from));
        }
    }
    raise(SIGKILL);
    _exit(9);
}

inline bool PowerOperation(Vestrane::File::FileStackLayer* layer, Vestrane::File::FileStackRequest* request) {
    using namespace Vestrane::File;
    PowerPlan& plan = Power();
    if (plan.operations++ == plan.cutAt)
        CutPower();
    if (request->code == k_OpFlush) {
        const bool flushed = ForwardToNext(layer, request);
        if (flushed && request->file) {
            const std::string path = SystemPath(request->file->path);
            plan.writes.erase(std::remove_if(plan.writes.begin(), plan.writes.end(),
                                             [&](const UnsyncedWrite& w) { return w.path == path; }),
                              plan.writes.end());
        }
        return flushed;
    }
    if ((request->code != k_OpWrite && request->code != k_OpWriteFromOffset) || !request->file || !request->count)
        return ForwardToNext(layer, request);
    UnsyncedWrite w;
    w.path = SystemPath(request->file->path);
    w.offset = request->offset;
    if (request->code == k_OpWrite && !GetPosition(request->file, &w.offset))
        return ForwardToNext(layer, request);
    w.before.resize(request->count);
    ReadBelow(w.path, w.offset, &w.before);
    const uint8_t* data = static_cast<const uint8_t*>(request->buffer);
    w.after.assign(data, data + request->count);
    const bool written = ForwardToNext(layer, request);
    // What went out (a short write keeps its first part).
    if (request->count < w.after.size()) {
        w.after.resize(request->count);
        w.before.resize(request->count);
    }
    if (written)
        plan.writes.push_back(std::move(w));
    return written;
}

inline const Vestrane::File::FileStackLayer* PowerLossLayer() { return WritingLayer<&PowerOperation>(); }

// Counts from now on and cuts the power at operation `cutAt` (-1 never).
inline void ArmPowerCut(int cutAt, uint32_t seed) {
    Power().writes.clear();
    Power().operations = 0;
    Power().seed = seed;
    Power().cutAt = cutAt;
}

} // namespace KaptaTest
