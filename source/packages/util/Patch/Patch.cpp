// Patch files: the patch buffer, chunk search, the chunked and legacy forms,
// the transform dispatch and the delta layer's hook.

#include "packages/util/Patch/Patch.h"

#include <zlib.h>

#include <cstring>

#include "system/debug/Assert.h"
#include "system/debug/ErrorStack.h"
#include "system/memory/Memory.h"
#include "system/string/Format.h"
#include "system/util/Bits.h"
#include "system/util/MD5.h"

namespace Vestrane {
namespace Patch {

using Util::Load16;
using Util::Load32;

namespace {

constexpr uint32_t k_PTCHSize = 16;
constexpr uint32_t k_MD5Size = 40;
constexpr uint32_t k_XFRMHeaderSize = 12;

void SetMessage(CoreString* message, const char* text) {
    if (message != nullptr)
        message->assign(text);
}

bool HasMessage(const CoreString* message) {
    return message != nullptr && !message->empty();
}

// Unpacks a "BSD0" buffer and applies the BSDIFF40 buffer it holds.
bool ApplyPackedBSDiff(const uint8_t* data, uint32_t dataLength, uint32_t adjustment, uint8_t* target,
                       uint32_t targetLength, const uint8_t* source, uint32_t sourceLength) {
    uint32_t rawLength = dataLength;
    uint8_t* raw = ExpandBSD0(data, &rawLength, adjustment);
    if (raw == nullptr)
        return false;
    const bool applied = ApplyBSDiff(raw, rawLength, target, targetLength, source, sourceLength);
    Memory::Free(raw);
    return applied;
}

// ---- legacy form -----------------------------------------------------------

class LegacyPatch : public Patch {
public:
    explicit LegacyPatch(std::unique_ptr<PatchBuffer> buffer) : m_buffer(std::move(buffer)) {}

    // Reads and checks the 24-byte header.
    bool Parse(CoreString* message) {
        VESTRANE_ASSERT_AT(m_buffer.get() != nullptr, "buffer", "", __FILE__, __LINE__);
        if (m_buffer->Total() < k_LegacyHeaderSize) {
            SetMessage(message, "Failed to read old-style header - too short?");
            return false;
        }
        const uint8_t* header = m_buffer->At(0, k_LegacyHeaderSize);
        if (header == nullptr)
            return false;
        if (Load16(header) != k_LegacyHeaderSize) {
            SetMessage(message, "Old style patch - header size mismatch");
            return false;
        }
        if (header[2] != 4) {
            SetMessage(message, "Old style patch - version mismatch");
            return false;
        }
        m_transform = TransformMagic(header[3]);
        if (m_transform == 0) {
            SetMessage(message, "Old style patch - Invalid flag for transform type");
            return false;
        }
        m_sourceCrc = Load32(header + 4);
        m_sourceSize = Load32(header + 8);
        m_targetSize = Load32(header + 12);
        return true;
    }

    uint32_t GetSourceSize() override { return m_sourceSize; }
    uint32_t GetTargetSize() override { return m_targetSize; }
    uint32_t GetTransformType() override { return m_transform; }
    const char* GetTypeName() override { return "legacy"; }
    uint32_t GetHeaderSize() override { return k_LegacyHeaderSize; }

    const uint8_t* GetTransformData(uint32_t* length) override {
        VESTRANE_ASSERT_AT(m_buffer.get() != nullptr, "patchBuffer.get()", "", __FILE__, __LINE__);
        *length = 0;
        if (!m_buffer->MakePresent(m_buffer->Total()))
            return nullptr;
        *length = m_buffer->Total() - k_LegacyHeaderSize;
        return m_buffer->Data() + k_LegacyHeaderSize;
    }

    bool Apply(const uint8_t* source, uint32_t sourceLength, uint8_t* target, uint32_t targetCapacity) override {
        if (targetCapacity < m_targetSize || sourceLength != m_sourceSize)
            return false;
        if (static_cast<uint32_t>(crc32(0, source, sourceLength)) != m_sourceCrc)
            return false;
        uint32_t dataLength = 0;
        const uint8_t* data = GetTransformData(&dataLength);
        if (data == nullptr)
            return false;
        switch (m_transform) {
        case k_TagBSDP:
            return ApplyBSDiff(data, dataLength, target, m_targetSize, source, sourceLength);
        case k_TagBSD0:
            return ApplyPackedBSDiff(data, dataLength, k_LegacyHeaderSize, target, m_targetSize, source,
                                     sourceLength);
        case k_TagCOPY:
        case k_TagCPOG:
            if (dataLength > m_targetSize)
                return false;  // more bytes than the target holds
            std::memmove(target, data, dataLength);
            return true;
        case k_TagCOUP:
            return ApplyCourgette(data, dataLength, target, m_targetSize, source, sourceLength);
        default:
            return false;
        }
    }

    bool Verify(const uint8_t* bytes, uint32_t length, CoreString* message) override {
        const uint32_t actual = static_cast<uint32_t>(crc32(0, bytes, length));
        if (actual == m_sourceCrc)
            return true;
        char text[String::k_FormatBufferSize];
        String::FormatBuffer(text, "(CRC mismatch: expected 0x%08x, actual 0x%08x.)", m_sourceCrc, actual);
        SetMessage(message, text);
        return false;
    }

private:
    uint32_t m_transform = 0;
    uint32_t m_sourceCrc = 0;
    uint32_t m_sourceSize = 0;
    uint32_t m_targetSize = 0;
    std::unique_ptr<PatchBuffer> m_buffer;
};

// ---- chunked form ----------------------------------------------------------

class V2Patch : public Patch {
public:
    explicit V2Patch(std::unique_ptr<PatchBuffer> buffer) : m_buffer(std::move(buffer)) {}

    // Finds "PTCH", "MD5_" and "XFRM" in that order. A file without "PTCH"
    // fails with no message (so it can be read as legacy).
    bool Parse(CoreString* message) {
        ChunkHeader header;
        uint32_t offset = 0;
        if (!FindChunk(*m_buffer, k_TagPTCH, &offset, &header) || m_buffer->At(offset, k_PTCHSize) == nullptr)
            return false;
        m_ptchOffset = offset;
        if (!FindChunk(*m_buffer, k_TagMD5, &offset, &header) || m_buffer->At(offset, k_MD5Size) == nullptr) {
            SetMessage(message, "New style patch - couldn't find MD5 chunk");
            return false;
        }
        m_md5Offset = offset;
        // The transform chunk must lie whole inside the file.
        if (!FindChunk(*m_buffer, k_TagXFRM, &offset, &header) || header.size < k_XFRMHeaderSize ||
            header.size > m_buffer->Total() - offset || !m_buffer->MakePresent(offset + header.size)) {
            if (!HasMessage(message))
                SetMessage(message, "New style patch - couldn't find transform chunk");
            return false;
        }
        m_xfrmOffset = offset;
        m_xfrmSize = header.size;
        return true;
    }

    // Gives the buffer back after a failed parse.
    PatchBuffer* ReleaseBuffer() { return m_buffer.release(); }

    uint32_t GetSourceSize() override { return Load32(Chunk(m_ptchOffset) + 8); }
    uint32_t GetTargetSize() override { return Load32(Chunk(m_ptchOffset) + 12); }
    uint32_t GetTransformType() override { return Load32(Chunk(m_xfrmOffset) + 8); }
    const char* GetTypeName() override { return "v2patch"; }
    uint32_t GetHeaderSize() override { return m_xfrmOffset + k_XFRMHeaderSize; }

    const uint8_t* GetTransformData(uint32_t* length) override {
        *length = m_xfrmSize - k_XFRMHeaderSize;
        return Chunk(m_xfrmOffset) + k_XFRMHeaderSize;
    }

    bool Apply(const uint8_t* source, uint32_t sourceLength, uint8_t* target, uint32_t targetCapacity) override {
        const uint32_t targetSize = GetTargetSize();
        if (targetCapacity < targetSize)
            return false;
        return ApplyTransform(Chunk(m_xfrmOffset), target, targetSize, source, sourceLength);
    }

    bool Verify(const uint8_t* bytes, uint32_t length, CoreString* message) override {
        Util::MD5::Digest actual;
        Util::MD5::Compute(&actual, bytes, length);
        const uint8_t* expected = Chunk(m_md5Offset) + 8;
        if (Util::MD5::Equal(expected, actual.bytes))
            return true;
        char expectedHex[Util::MD5::k_HexLength + 1], actualHex[Util::MD5::k_HexLength + 1];
        Util::MD5::ToHex(expected, expectedHex, sizeof(expectedHex));
        Util::MD5::ToHex(actual, actualHex, sizeof(actualHex));
        char text[String::k_FormatBufferSize];
        String::FormatBuffer(text, "(MD5 mismatch: expected 0x%s, actual 0x%s.)", expectedHex, actualHex);
        SetMessage(message, text);
        return false;
    }

private:
    const uint8_t* Chunk(uint32_t offset) const { return m_buffer->Data() + offset; }

    uint32_t m_ptchOffset = 0;
    uint32_t m_md5Offset = 0;
    uint32_t m_xfrmOffset = 0;
    uint32_t m_xfrmSize = 0;
    std::unique_ptr<PatchBuffer> m_buffer;
};

// One chunk search step: the next offset after the chunk at `offset`, or
// false when the search must end.
bool NextChunk(uint32_t offset, const ChunkHeader& header, uint32_t* next) {
    // "PTCH" takes its 16 bytes whatever its size field says; any other
    // chunk of size 0 would never move the search on.
    if (header.size == 0 && header.tag != k_TagPTCH)
        return false;
    const uint32_t step = header.tag == k_TagPTCH ? k_PTCHSize : header.size;
    if (offset + step <= offset)
        return false;  // wrapped: the offset only moves forward
    *next = offset + step;
    return true;
}

// The chunk search over any holder of the patch's bytes: `headerAt(at)`
// gives the 8 bytes at `at`, or null when they pass the end.
template <typename HeaderAt>
bool SearchChunks(HeaderAt headerAt, uint32_t tag, uint32_t* offset, ChunkHeader* header) {
    uint32_t at = *offset;
    for (;;) {
        const uint8_t* bytes = headerAt(at);
        if (bytes == nullptr)
            return false;
        const ChunkHeader found{Load32(bytes), Load32(bytes + 4)};
        if (found.tag == tag) {
            *offset = at;
            *header = found;
            return true;
        }
        if (!NextChunk(at, found, &at))
            return false;
    }
}

void PushApplyError(uint32_t transform, uint32_t dataLength, uint32_t targetLength, uint32_t sourceLength) {
    char text[String::k_FormatBufferSize];
    String::FormatBuffer(text, "%s - apply patch error %u %u %u %u", "Vestrane::Patch::ApplyTransform", transform,
                         dataLength, targetLength, sourceLength);
    Debug::PushError(k_ErrorApplyPatch, text, Debug::k_CategoryArchive);
}

} // namespace

uint32_t TransformMagic(uint8_t flag) {
    switch (flag) {
    case k_FlagCOPY: return k_TagCOPY;
    case k_FlagBSDP: return k_TagBSDP;
    case k_FlagBSD0: return k_TagBSD0;
    case k_FlagCPOG: return k_TagCPOG;
    case k_FlagCOUP: return k_TagCOUP;
    default: return 0;
    }
}

// ---- PatchBuffer -----------------------------------------------------------

NullStream& NullStream::Instance() {
    static NullStream s_instance;
    return s_instance;
}

std::unique_ptr<PatchBuffer> PatchBuffer::FromMemory(const uint8_t* data, uint32_t length, bool ownsData) {
    std::unique_ptr<PatchBuffer> buffer(new PatchBuffer);
    buffer->m_loaded = length;
    buffer->m_data = const_cast<uint8_t*>(data);
    buffer->m_total = length;
    buffer->m_ownsData = ownsData;
    buffer->m_stream = &NullStream::Instance();
    return buffer;
}

std::unique_ptr<PatchBuffer> PatchBuffer::FromStream(IStream* stream, uint32_t total) {
    std::unique_ptr<PatchBuffer> buffer(new PatchBuffer);
    buffer->m_data = static_cast<uint8_t*>(
        Memory::Allocate(total != 0 ? total : 1, 0, __FILE__, __LINE__, "Vestrane::Patch::PatchBuffer"));
    buffer->m_total = total;
    buffer->m_ownsData = true;
    buffer->m_stream = stream;
    return buffer;
}

PatchBuffer::~PatchBuffer() {
    if (m_ownsData)
        Memory::Free(m_data);
}

bool PatchBuffer::MakePresent(uint32_t count) {
    if (count > m_total)
        return false;
    if (count <= m_loaded)
        return true;
    // A failed read is not data: the loaded count stays where it was.
    if (m_stream == nullptr || !m_stream->Read(m_loaded, m_data + m_loaded, count - m_loaded))
        return false;
    m_loaded = count;
    return true;
}

const uint8_t* PatchBuffer::At(uint32_t offset, uint32_t length) {
    if (offset > m_total || length > m_total - offset || !MakePresent(offset + length))
        return nullptr;
    return m_data + offset;
}

// ---- chunk search ----------------------------------------------------------

bool FindChunk(const uint8_t* bytes, uint32_t length, uint32_t tag, uint32_t* offset, ChunkHeader* header) {
    const auto headerAt = [bytes, length](uint32_t at) -> const uint8_t* {
        return at <= length && length - at >= 8 ? bytes + at : nullptr;
    };
    return SearchChunks(headerAt, tag, offset, header);
}

bool FindChunk(PatchBuffer& buffer, uint32_t tag, uint32_t* offset, ChunkHeader* header) {
    return SearchChunks([&buffer](uint32_t at) { return buffer.At(at, 8); }, tag, offset, header);
}

// ---- creating and applying -------------------------------------------------

std::unique_ptr<Patch> CreatePatch(std::unique_ptr<PatchBuffer> buffer, CoreString* message) {
    if (message != nullptr)
        message->clear();
    if (!buffer)
        return nullptr;
    // The buffer goes to the chunked form first; the legacy form gets it back
    // only when the chunked form found no "PTCH" chunk.
    PatchBuffer* raw = buffer.release();
    {
        std::unique_ptr<V2Patch> patch(new V2Patch(std::unique_ptr<PatchBuffer>(raw)));
        CoreString v2Message;
        if (patch->Parse(&v2Message))
            return patch;
        if (!v2Message.empty()) {
            SetMessage(message, v2Message.c_str());
            return nullptr;
        }
        // Take the buffer back without freeing it.
        raw = patch->ReleaseBuffer();
    }
    std::unique_ptr<LegacyPatch> legacy(new LegacyPatch(std::unique_ptr<PatchBuffer>(raw)));
    CoreString legacyMessage;
    if (legacy->Parse(&legacyMessage))
        return legacy;
    SetMessage(message, legacyMessage.empty() ? "Unknown patch type!" : legacyMessage.c_str());
    return nullptr;
}

bool ApplyPatchBuffer(const uint8_t* patch, uint32_t patchLength, uint8_t* target, uint32_t targetCapacity,
                      const uint8_t* source, uint32_t sourceLength) {
    if (patch == nullptr)
        return false;
    std::unique_ptr<Patch> parsed = CreatePatch(PatchBuffer::FromMemory(patch, patchLength, false), nullptr);
    if (!parsed)
        return false;
    return parsed->Apply(source, sourceLength, target, targetCapacity);
}

bool ApplyTransform(const uint8_t* transformChunk, uint8_t* target, uint32_t targetLength, const uint8_t* source,
                    uint32_t sourceLength) {
    const uint32_t transform = Load32(transformChunk + 8);
    const uint32_t dataLength = Load32(transformChunk + 4) - k_XFRMHeaderSize;
    const uint8_t* data = transformChunk + k_XFRMHeaderSize;
    switch (transform) {
    case k_TagBSDP:
        return ApplyBSDiff(data, dataLength, target, targetLength, source, sourceLength);
    case k_TagBSD0:
        return ApplyPackedBSDiff(data, dataLength, 0, target, targetLength, source, sourceLength);
    case k_TagCOPY:
        if (targetLength == sourceLength) {
            std::memmove(target, source, sourceLength);
            return true;
        }
        break;
    case k_TagCOUP:
        return ApplyCourgette(data, dataLength, target, targetLength, source, sourceLength);
    default:
        break;
    }
    PushApplyError(transform, dataLength, targetLength, sourceLength);
    return false;
}

} // namespace Patch
} // namespace Vestrane
