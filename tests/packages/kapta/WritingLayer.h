#pragma once
// A layer of the core file stack that hands every write, positioned write,
// flush and size change to `Operation` and lets every other request through:
// the place the fault and power-loss layers count and break those operations.

#include "system/file/FileStack.h"

namespace KaptaTest {

template <Vestrane::File::FileStackOperation Operation>
inline const Vestrane::File::FileStackLayer* WritingLayer() {
    using namespace Vestrane::File;
    static FileStackLayer layer = [] {
        FileStackLayer l{};
        for (int32_t code : {k_OpWrite, k_OpWriteFromOffset, k_OpFlush, k_OpSetEOF})
            *LayerSlot(&l, code) = Operation;
        return l;
    }();
    layer.identity = &layer;
    return &layer;
}

} // namespace KaptaTest
