#pragma once
// An archive whose bytes live in a vector: reads and writes at archive
// positions, with a count of reads for tests that look at what was touched.

#include <cstring>
#include <vector>

#include "packages/kapta/SFileArchive.h"

namespace KaptaTest {

struct MemoryBytes {
    std::vector<uint8_t> bytes;
    int reads = 0;
    bool failWrites = false;

    static bool Read(void* context, void* buffer, uint64_t position, uint32_t length) {
        MemoryBytes* self = static_cast<MemoryBytes*>(context);
        ++self->reads;
        if (position > self->bytes.size() || length > self->bytes.size() - position)
            return false;
        std::memcpy(buffer, self->bytes.data() + position, length);
        return true;
    }
    static bool Write(void* context, const void* buffer, uint64_t position, uint32_t length) {
        MemoryBytes* self = static_cast<MemoryBytes*>(context);
        if (self->failWrites)
            return false;
        if (self->bytes.size() < position + length)
            self->bytes.resize(position + length);
        std::memcpy(self->bytes.data() + position, buffer, length);
        return true;
    }
    void Attach(System_SFile::Archive* archive) {
        archive->stream = {&MemoryBytes::Read, &MemoryBytes::Write, this};
    }
};

} // namespace KaptaTest
