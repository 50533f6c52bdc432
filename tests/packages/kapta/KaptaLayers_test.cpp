#include <gtest/gtest.h>

#include <string>

#include "packages/kapta/KaptaLayers.h"

namespace {

using namespace System_Kapta;

// Each filter layer is registered under its stack flag and answers exactly
// its own operations; the rest reach the layers below.
TEST(FilterLayers, RegisteredWithTheirOperations) {
    struct Case {
        const LayerDescriptor* layer;
        uint32_t flag;
        // Open Close Read Write Flush GetSize SetSize SetPosition Reopen Purge
        const char* operations;
    };
    const Case cases[] = {
        {&Kptstack_Signing, STACK_SIGNING, "1111101000"},
        {&Kptstack_Align, STACK_ALIGN, "1111011000"},
        {&Kptstack_WriteVerify, STACK_WRITEVERIFY, "1101011000"},
        {&Kptstack_Cache, STACK_CACHE, "1111111001"},
        {&Kptstack_Metadata, STACK_METADATA, "1010010000"},
        {&Kptstack_MD5Verify, STACK_MD5VERIFY, "1111100000"},
        {&Kptstack_Lock, STACK_LOCK, "1111111111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer->name);
        EXPECT_EQ(GetRegisteredLayer(c.flag), c.layer);
        EXPECT_EQ(c.layer->flag, c.flag);
        std::string implemented;
        for (int slot = 0; slot < k_OperationCount; ++slot)
            implemented += c.layer->ops[slot] ? '1' : '0';
        EXPECT_EQ(implemented, c.operations);
    }
    // A loose file opened unbuffered with write-verify gets the whole set.
    const char* names[16];
    const int count = DescribeStack(IOStackManager::GetStack(STACK_FILE | STACK_ALIGN | STACK_CACHE |
                                                             STACK_WRITEVERIFY | STACK_LOCK),
                                    names, 16);
    std::string layers;
    for (int i = 0; i < count; ++i)
        layers += std::string(names[i]) + " ";
    EXPECT_EQ(layers, "Base File Offset Align WriteVerify Cache Lock ");
}

} // namespace
