#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "packages/kapta/LayerStack.h"
#include "packages/kapta/SFile.h"
#include "support/FileText.h"
#include "support/TemporaryFolder.h"
#include "system/file/File.h"
#include "system/file/FileStack.h"

namespace {

using namespace KaptaTest;
namespace Mode = Vestrane::File::Mode;

void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(AlignLayer, UnalignedReadBouncesThroughOneUnit) {
    LayerStack stack({&Kptstack_Memory, RecordingProbe(), &Kptstack_Align});
    ASSERT_TRUE(stack.OpenMemory());
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    {
        // Written below the layer, so it needs no bouncing.
        LayerRequest write{};
        write.operation = k_OpWrite;
        write.handle = &stack.handle();
        write.buffer = content.data();
        write.amount = static_cast<int32_t>(content.size());
        ASSERT_TRUE(CallTop(stack.top()->next, &write));
    }
    SeenLog().clear();
    alignas(16) char room[32];
    char* unaligned = room + 3;
    int32_t got = 0;
    ASSERT_TRUE(stack.Read(unaligned, 5, 10, &got));
    EXPECT_EQ(got, 10);
    EXPECT_EQ(std::string(unaligned, 10), content.substr(5, 10));
    // No file to ask: the widest unit, 64 KiB.
    ASSERT_EQ(SeenLog().size(), 1u);
    EXPECT_EQ(SeenLog()[0], (Seen{k_OpRead, 5, 0x10000}));
}

// A stack of an OS file and the alignment layer, opened unbuffered when
// the file system takes it.
struct AlignedFile {
    LayerStack stack{&Kptstack_File, &Kptstack_Align};
    bool direct = false;
    bool Open(const std::string& path, bool wantDirect) {
        if (!stack.OpenFile(path, Mode::read | Mode::write | Mode::shareRead))
            return false;
        if (wantDirect) {
            const int fd = stack.handle().stream->handle;
            direct = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_DIRECT) == 0;
        }
        return true;
    }
};

TEST(AlignLayer, TenBytesWrittenUnbufferedLeaveATenByteFile) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = folder / "ten.bin";
    Put(path, "");
    AlignedFile file;
    ASSERT_TRUE(file.Open(path, true));
    if (!file.direct)
        GTEST_SKIP() << "the temporary folder's file system takes no O_DIRECT (" << std::strerror(errno) << ")";
    ASSERT_TRUE(file.stack.Write("0123456789", 0));
    EXPECT_EQ(file.stack.GetSize(), 10);
    const int64_t padded = SizeOf(path);
    EXPECT_GT(padded, 10) << "written in whole units";
    EXPECT_EQ(Vestrane::Test::ReadFile(path).substr(10), std::string(static_cast<size_t>(padded - 10), '\0'))
        << "padding is zeros";
    char back[10];
    int32_t got = 0;
    ASSERT_TRUE(file.stack.Read(back, 0, 10, &got));
    EXPECT_EQ(std::string(back, got), "0123456789");
    EXPECT_TRUE(file.stack.Close());
    EXPECT_EQ(Vestrane::Test::ReadFile(path), "0123456789");
}

// Opened through the archive API for unbuffered I/O (no cache above): the
// padding the unit writes leave on disk is never read as the file's bytes.
TEST(AlignLayer, ReadsEndAtTheFileSizeNotAtThePadding) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = folder / "ten.bin";
    Put(path, "");
    HSFILE file = nullptr;
    if (SFileOpenFileEx(nullptr, path.c_str(), nullptr, SFILE_FIND_LOOSE_PATH | 0x4 | 0x40, &file) != 2)
        GTEST_SKIP() << "the temporary folder's file system takes no unbuffered I/O";
    ASSERT_TRUE(System_Kapta::HSFileWrite(file, "0123456789", 3, 10));
    EXPECT_EQ(System_Kapta::HSFileGetSize(file), 13);
    for (const int32_t amount : {100, 4096, 65536}) {
        SCOPED_TRACE(amount);
        std::string back(static_cast<size_t>(amount), 'x');
        int32_t got = -1;
        ASSERT_TRUE(System_Kapta::HSFileRead(file, &back[0], 0, amount, &got));
        EXPECT_EQ(got, 13);
        EXPECT_EQ(back.substr(0, 13), std::string(3, '\0') + "0123456789");
        ASSERT_TRUE(System_Kapta::HSFileRead(file, &back[0], 13, amount, &got));
        EXPECT_EQ(got, 0);
    }
    EXPECT_TRUE(SFileCloseFile(file));
    EXPECT_EQ(Vestrane::Test::ReadFile(path), std::string(3, '\0') + "0123456789");
}

TEST(AlignLayer, ShortWriteInsideTheFileKeepsTheBytesAfterIt) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = folder / "middle.bin";
    const std::string old(3 * 0x10000, 'a');
    Put(path, old);
    AlignedFile file;
    ASSERT_TRUE(file.Open(path, false));
    // Something else went through the bounce buffer first.
    std::string scratch(70000, '\0');
    ASSERT_TRUE(file.stack.Read(&scratch[1], 0, 5000));
    ASSERT_TRUE(file.stack.Write("XYZ", 0));
    ASSERT_TRUE(file.stack.Write("END", static_cast<int64_t>(old.size())));
    EXPECT_TRUE(file.stack.Close());
    EXPECT_TRUE(Vestrane::Test::ReadFile(path) == "XYZ" + old.substr(3) + "END");
}

TEST(AlignLayer, AnAlignedWriteThatGrowsTheFileSurvivesClose) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = folder / "grow.bin";
    Put(path, "");
    AlignedFile file;
    ASSERT_TRUE(file.Open(path, false));
    void* block = std::aligned_alloc(0x10000, 0x10000);
    std::memset(block, 'q', 0x10000);
    ASSERT_TRUE(file.stack.Write(block, 0, 0x10000));
    std::free(block);
    EXPECT_EQ(file.stack.GetSize(), 0x10000);
    EXPECT_TRUE(file.stack.Close());
    EXPECT_EQ(SizeOf(path), 0x10000);
}

TEST(AlignLayer, SizesRoundUpBelowAndCloseCutsBack) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = folder / "size.bin";
    Put(path, "abc");
    AlignedFile file;
    ASSERT_TRUE(file.Open(path, false));
    ASSERT_TRUE(file.stack.SetSize(5000));
    EXPECT_EQ(file.stack.GetSize(), 5000);
    EXPECT_EQ(SizeOf(path) % 512, 0);
    EXPECT_FALSE(file.stack.SetSize(int64_t(1) << 32));
    EXPECT_TRUE(file.stack.Close());
    EXPECT_EQ(SizeOf(path), 5000);
}

TEST(AlignLayer, MaskComesFromTheOpenFile) {
    Vestrane::Test::TemporaryFolder folder;
    const std::string path = folder / "mask.bin";
    Put(path, "x");
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const uint32_t mask = DirectIOAlignmentMask(fd);
    close(fd);
    EXPECT_EQ(mask & (mask + 1), 0u) << "one less than a power of two";
    EXPECT_LE(mask, 0xFFFFu);
    EXPECT_EQ(DirectIOAlignmentMask(-1), 0xFFFFu);
}

} // namespace
