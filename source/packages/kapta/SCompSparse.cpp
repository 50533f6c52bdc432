// The sparse run-length codec (type 0x20).
//
// Payload: the uncompressed length as 4 big-endian bytes, then run codes. A
// code with bit 7 set is followed by (c & 0x7F) + 1 literal bytes (1 to 128);
// one with bit 7 clear stands for (c & 0x7F) + 3 zero bytes (3 to 130). The
// decoder clamps every run to the bytes still owed, which the encoder relies
// on for the last one to three bytes of a source.

#include <cstring>

#include "packages/kapta/SComp.h"
#include "system/debug/Assert.h"
#include "system/string/Format.h"

namespace System_SComp {

namespace {

constexpr uint32_t k_minimumRunData = 1;
constexpr uint32_t k_minimumRunZero = 3;
constexpr uint32_t k_longestData = 127 + k_minimumRunData;  // 128
constexpr uint32_t k_longestZero = 127 + k_minimumRunZero;  // 130

// Output with the encoder's rule: a write of n bytes happens only while the
// write position plus n stays strictly below the end of the capacity.
struct SparseWriter {
    uint8_t* position;
    uint8_t* end;
    bool full;

    bool Room(size_t count) {
        if (full || static_cast<size_t>(end - position) <= count)
            full = true;
        return !full;
    }
    void Code(uint8_t code, const uint8_t* data, uint32_t count) {
        if (!Room(1 + static_cast<size_t>(count)))
            return;
        *position++ = code;
        if (count != 0) {
            std::memcpy(position, data, count);
            position += count;
        }
    }
};

void EmitLiterals(SparseWriter& out, const uint8_t* data, uint32_t count) {
    while (count > k_longestData + 1 && !out.full) {
        out.Code(0xFF, data, k_longestData);
        data += k_longestData;
        count -= k_longestData;
    }
    if (out.full)
        return;
    if (count == k_longestData + 1) {
        out.Code(0x80, data, 1);
        data += 1;
        count -= 1;
    }
    if (count != 0 && !out.full) {
        char text[40];
        VESTRANE_ASSERT_AT(count <= 127 + k_minimumRunData, "(dataBytesToOutput) <= (127 + k_minimumRunData)",
                           Vestrane::String::FormatFixed(text, "(dataBytesToOutput) = %d", static_cast<int>(count)),
                           __FILE__, __LINE__);
        out.Code(static_cast<uint8_t>((count - 1) | 0x80), data, count);
    }
}

// Emits all but at most two of `count` zeros; returns how many were emitted.
uint32_t EmitZeros(SparseWriter& out, uint32_t count) {
    uint32_t emitted = 0;
    while (count - emitted > k_longestZero + k_minimumRunZero && !out.full) {
        out.Code(0x7F, nullptr, 0);
        emitted += k_longestZero;
    }
    if (out.full)
        return emitted;
    uint32_t left = count - emitted;
    if (left > k_longestZero && left <= k_longestZero + k_minimumRunZero) {
        out.Code(0x00, nullptr, 0);
        emitted += k_minimumRunZero;
        left -= k_minimumRunZero;
    }
    if (left >= k_minimumRunZero) {
        char text[40];
        VESTRANE_ASSERT_AT(left <= 127 + k_minimumRunZero, "(consecutiveZeros) <= (127 + k_minimumRunZero)",
                           Vestrane::String::FormatFixed(text, "(consecutiveZeros) = %d", static_cast<int>(left)),
                           __FILE__, __LINE__);
        out.Code(static_cast<uint8_t>(left - k_minimumRunZero), nullptr, 0);
        emitted += left;
    }
    return emitted;
}

} // namespace

void SparseCompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source, uint32_t sourceSize,
                    uint8_t /*level*/) {
    SparseWriter out{destination, destination + *destinationSize, false};
    if (!out.Room(4))
        return;
    *out.position++ = static_cast<uint8_t>(sourceSize >> 24);
    *out.position++ = static_cast<uint8_t>(sourceSize >> 16);
    *out.position++ = static_cast<uint8_t>(sourceSize >> 8);
    *out.position++ = static_cast<uint8_t>(sourceSize);

    uint32_t position = 0;
    while (sourceSize - position >= 4 && !out.full) {
        // The literal stretch ends after its last non-zero byte; one or two
        // zeros between non-zero bytes stay inside it.
        uint32_t literalEnd = position;
        uint32_t zeros = 0;
        for (uint32_t scan = position; scan < sourceSize; ++scan) {
            if (source[scan] == 0) {
                ++zeros;
            } else {
                if (zeros >= k_minimumRunZero)
                    break;
                literalEnd = scan + 1;
                zeros = 0;
            }
        }
        EmitLiterals(out, source + position, literalEnd - position);
        position = literalEnd;
        position += EmitZeros(out, zeros);
    }
    if (out.full)
        return;

    // The last one to three bytes: both codes claim more than is left and
    // rely on the decoder's clamp.
    uint32_t tail = sourceSize - position;
    if (tail != 0) {
        bool allZero = true;
        for (uint32_t i = position; i < sourceSize; ++i)
            allZero = allZero && source[i] == 0;
        if (allZero)
            out.Code(0x7F, nullptr, 0);
        else
            out.Code(0xFF, source + position, tail);
        if (out.full)
            return;
    }

    uint32_t finalSize = static_cast<uint32_t>(out.position - destination);
    char text[40];
    VESTRANE_ASSERT_AT(finalSize < *destinationSize, "finalsize < *destsize",
                       Vestrane::String::FormatFixed(text, "finalsize = %d", static_cast<int>(finalSize)), __FILE__,
                       __LINE__);
    *destinationSize = finalSize;
}

bool SparseDecompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source, uint32_t sourceSize) {
    if (sourceSize < 5)
        return false;
    const uint32_t declared = (static_cast<uint32_t>(source[0]) << 24) | (static_cast<uint32_t>(source[1]) << 16) |
                              (static_cast<uint32_t>(source[2]) << 8) | source[3];
    if (declared > *destinationSize)
        return false;

    const uint8_t* input = source + 4;
    const uint8_t* const inputEnd = source + sourceSize;
    uint32_t produced = 0;
    while (input < inputEnd) {
        const uint8_t code = *input++;
        const uint32_t owed = declared - produced;
        if (code & 0x80) {
            uint32_t count = (code & 0x7Fu) + k_minimumRunData;
            if (count > owed)
                count = owed;
            if (count > static_cast<size_t>(inputEnd - input))
                return false;  // a literal run past the end of the input
            std::memcpy(destination + produced, input, count);
            input += count;
            produced += count;
        } else {
            uint32_t count = (code & 0x7Fu) + k_minimumRunZero;
            if (count > owed)
                count = owed;
            std::memset(destination + produced, 0, count);
            produced += count;
        }
    }
    // A correct stream always covers its declared length.
    if (produced != declared)
        return false;
    *destinationSize = declared;
    return true;
}

} // namespace System_SComp
