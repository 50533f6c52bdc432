// The direct-I/O alignment of an open file, from statx.

#include <fcntl.h>
#include <linux/stat.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "KaptaLayers.h"

namespace System_Kapta {

uint32_t DirectIOAlignmentMask(int fd) {
    if (fd < 0)
        return AlignData::k_defaultMask;
    struct statx info {};
    if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) != 0 || !(info.stx_mask & STATX_DIOALIGN))
        return AlignData::k_defaultMask;
    const uint32_t unit = info.stx_dio_mem_align > info.stx_dio_offset_align ? info.stx_dio_mem_align
                                                                             : info.stx_dio_offset_align;
    // 0: the file system takes no direct I/O; then the widest unit serves.
    if (unit == 0 || (unit & (unit - 1)) != 0 || unit > AlignData::k_defaultMask + 1)
        return AlignData::k_defaultMask;
    return unit - 1;
}

} // namespace System_Kapta
