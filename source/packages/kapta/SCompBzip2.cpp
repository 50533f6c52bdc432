// bzip2 (type 0x10): the library's buffer-to-buffer calls, block size 9,
// work factor 0, the library's own allocation.

#include <bzlib.h>

#include "packages/kapta/SComp.h"
#include "system/debug/Assert.h"
#include "system/string/Format.h"

namespace System_SComp {

void Bzip2Compress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source, uint32_t sourceSize,
                   uint8_t /*level*/) {
    unsigned int length = *destinationSize;
    const int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(destination), &length,
                                                const_cast<char*>(reinterpret_cast<const char*>(source)), sourceSize,
                                                9, 0, 0);
    if (result == BZ_OK) {
        *destinationSize = length;
        return;
    }
    if (result != BZ_OUTBUFF_FULL) {
        char text[40];
        VESTRANE_ASSERT_AT(false, "bzip2Compress failed!", Vestrane::String::FormatFixed(text, "result = %d", result),
                           __FILE__, __LINE__);
    }
    *destinationSize = sourceSize;  // not smaller
}

bool Bzip2Decompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source, uint32_t sourceSize) {
    unsigned int length = *destinationSize;
    const int result = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(destination), &length,
                                                  const_cast<char*>(reinterpret_cast<const char*>(source)),
                                                  sourceSize, 0, 0);
    if (result != BZ_OK)
        return false;
    *destinationSize = length;
    return true;
}

} // namespace System_SComp
