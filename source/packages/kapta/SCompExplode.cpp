// The implode decoder and the type 0x08 adaptor.
//
// The format's three fixed Huffman codes are canonical: shorter codes come
// first and, within one length, symbols in increasing order take consecutive
// codes. A code is read one bit at a time, each input bit inverted, the first
// bit read being the code's most significant.

#include "packages/kapta/SCompExplode.h"

#include <cstring>

#include "packages/kapta/SComp.h"
#include "system/debug/Assert.h"

namespace System_SComp {

namespace {

constexpr int k_LongestCode = 13;
constexpr uint32_t k_WindowSize = 4096;
constexpr uint32_t k_EndLength = 519;

// clang-format off
const uint8_t k_LiteralLengths[256] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12,  8,  7, 12, 12,  7, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,
     4, 10,  8, 12, 10, 12, 10,  8,  7,  7,  8,  9,  7,  6,  7,  8,
     7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8, 12, 11,  7,  9, 11,
    12,  6,  7,  6,  6,  5,  7,  8,  8,  6, 11,  9,  6,  7,  6,  6,
     7, 11,  6,  6,  6,  7,  9,  8,  9,  9, 11,  8, 11,  9, 12,  8,
    12,  5,  6,  6,  6,  5,  6,  6,  6,  5, 11,  7,  5,  6,  5,  5,
     6, 10,  5,  5,  5,  5,  8,  7,  8,  8, 10, 11, 11, 12, 12, 12,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
};

const uint8_t k_LengthCodeLengths[16] = {
    2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7,
};

const uint8_t k_DistanceCodeLengths[64] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};
// clang-format on

const uint16_t k_LengthBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
const uint8_t k_LengthExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// A canonical code: how many codes of each length, and the symbols in code order.
struct HuffmanCode {
    uint16_t count[k_LongestCode + 1];
    uint16_t symbol[256];
};

// Builds a code from its lengths; false unless it is a complete prefix code.
bool BuildCode(HuffmanCode* code, const uint8_t* lengths, int symbols) {
    std::memset(code, 0, sizeof(*code));
    for (int s = 0; s < symbols; ++s) {
        if (lengths[s] == 0 || lengths[s] > k_LongestCode)
            return false;
        code->count[lengths[s]]++;
    }
    uint16_t offset[k_LongestCode + 2] = {};
    int left = 1;  // codes still free at the current length
    for (int length = 1; length <= k_LongestCode; ++length) {
        left = left * 2 - code->count[length];
        if (left < 0)
            return false;
        offset[length + 1] = static_cast<uint16_t>(offset[length] + code->count[length]);
    }
    if (left != 0)
        return false;
    for (int s = 0; s < symbols; ++s)
        code->symbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    return true;
}

struct Codes {
    HuffmanCode literal;
    HuffmanCode length;
    HuffmanCode distance;

    Codes() {
        VESTRANE_ASSERT_MSG(BuildCode(&literal, k_LiteralLengths, 256), "implode literal code is incomplete");
        VESTRANE_ASSERT_MSG(BuildCode(&length, k_LengthCodeLengths, 16), "implode length code is incomplete");
        VESTRANE_ASSERT_MSG(BuildCode(&distance, k_DistanceCodeLengths, 64), "implode distance code is incomplete");
    }
};

const Codes& FixedCodes() {
    static const Codes s_codes;
    return s_codes;
}

// One decode's state, on the caller's stack.
class Exploder {
public:
    Exploder(ExplodeInput input, void* inputContext, ExplodeOutput output, void* outputContext)
        : m_input(input), m_inputContext(inputContext), m_output(output), m_outputContext(outputContext) {}

    int Run() {
        uint32_t literalMode = 0, dictionaryBits = 0;
        if (!Bits(8, &literalMode) || !Bits(8, &dictionaryBits))
            return k_ExplodeInputEnded;
        if (literalMode > 1)
            return k_ExplodeBadLiteralMode;
        if (dictionaryBits < 4 || dictionaryBits > 6)
            return k_ExplodeBadDictionary;

        const Codes& codes = FixedCodes();
        for (;;) {
            uint32_t flag;
            if (!Bits(1, &flag))
                return k_ExplodeInputEnded;
            if (flag == 0) {
                uint32_t literal;
                if (literalMode ? !Decode(codes.literal, &literal) : !Bits(8, &literal))
                    return k_ExplodeInputEnded;
                if (!Put(static_cast<uint8_t>(literal)))
                    return k_ExplodeOutputRefused;
                continue;
            }
            uint32_t symbol, extra;
            if (!Decode(codes.length, &symbol) || !Bits(k_LengthExtra[symbol], &extra))
                return k_ExplodeInputEnded;
            const uint32_t length = k_LengthBase[symbol] + extra;
            if (length == k_EndLength)
                break;
            const uint32_t lowBits = length == 2 ? 2 : dictionaryBits;
            uint32_t high, low;
            if (!Decode(codes.distance, &high) || !Bits(lowBits, &low))
                return k_ExplodeInputEnded;
            const uint32_t distance = (high << lowBits) + low + 1;
            if (m_first && distance > m_fill)
                return k_ExplodeDistanceTooFar;
            for (uint32_t i = 0; i < length; ++i) {
                const uint8_t byte = m_window[(m_fill + k_WindowSize - distance) % k_WindowSize];
                if (!Put(byte))
                    return k_ExplodeOutputRefused;
            }
        }
        if (m_fill != 0 && !m_output(m_outputContext, m_window, m_fill))
            return k_ExplodeOutputRefused;
        return k_ExplodeDone;
    }

private:
    // The next `count` bits (0 to 13), least significant first; false at the
    // end of the input.
    bool Bits(uint32_t count, uint32_t* value) {
        while (m_bitCount < count) {
            if (m_chunkLeft == 0) {
                m_chunkLeft = m_input(m_inputContext, &m_chunk);
                if (m_chunkLeft == 0)
                    return false;
            }
            m_bitBuffer |= static_cast<uint32_t>(*m_chunk++) << m_bitCount;
            --m_chunkLeft;
            m_bitCount += 8;
        }
        *value = m_bitBuffer & ((1u << count) - 1);
        m_bitBuffer >>= count;
        m_bitCount -= count;
        return true;
    }

    bool Decode(const HuffmanCode& huffman, uint32_t* symbol) {
        int code = 0, first = 0, index = 0;
        for (int length = 1; length <= k_LongestCode; ++length) {
            uint32_t bit;
            if (!Bits(1, &bit))
                return false;
            code |= static_cast<int>(bit ^ 1);
            const int count = huffman.count[length];
            if (code - first < count) {
                *symbol = huffman.symbol[index + code - first];
                return true;
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return false;  // not reached: the codes are complete
    }

    bool Put(uint8_t byte) {
        m_window[m_fill++] = byte;
        if (m_fill == k_WindowSize) {
            if (!m_output(m_outputContext, m_window, m_fill))
                return false;
            m_fill = 0;
            m_first = false;
        }
        return true;
    }

    ExplodeInput m_input;
    void* m_inputContext;
    const uint8_t* m_chunk = nullptr;
    uint32_t m_chunkLeft = 0;
    uint32_t m_bitBuffer = 0;
    uint32_t m_bitCount = 0;
    ExplodeOutput m_output;
    void* m_outputContext;
    uint32_t m_fill = 0;
    bool m_first = true;  // until the window has been handed out once
    uint8_t m_window[k_WindowSize];
};

// The adaptor's record: the whole source on the first pull, output appended
// at the position and refused past the capacity.
struct ImplodeBuffers {
    uint8_t* destination;
    uint32_t position;
    uint32_t capacity;
    const uint8_t* source;
    uint32_t sourceSize;
    bool sourceHandedOut;
};

uint32_t PullSource(void* context, const uint8_t** data) {
    ImplodeBuffers* buffers = static_cast<ImplodeBuffers*>(context);
    if (buffers->sourceHandedOut)
        return 0;
    buffers->sourceHandedOut = true;
    *data = buffers->source;
    return buffers->sourceSize;
}

bool PushOutput(void* context, const uint8_t* data, uint32_t length) {
    ImplodeBuffers* buffers = static_cast<ImplodeBuffers*>(context);
    if (length > buffers->capacity - buffers->position)
        return false;
    std::memcpy(buffers->destination + buffers->position, data, length);
    buffers->position += length;
    return true;
}

} // namespace

const uint8_t* ExplodeLiteralLengths() { return k_LiteralLengths; }
const uint8_t* ExplodeLengthCodeLengths() { return k_LengthCodeLengths; }
const uint8_t* ExplodeDistanceCodeLengths() { return k_DistanceCodeLengths; }

int Explode(ExplodeInput input, void* inputContext, ExplodeOutput output, void* outputContext) {
    Exploder exploder(input, inputContext, output, outputContext);
    return exploder.Run();
}

void ImplodeCompressStub(uint8_t* /*destination*/, uint32_t* destinationSize, const uint8_t* /*source*/,
                         uint32_t sourceSize, uint8_t /*level*/) {
    *destinationSize = sourceSize;  // never smaller
}

bool ImplodeDecompress(uint8_t* destination, uint32_t* destinationSize, const uint8_t* source, uint32_t sourceSize) {
    ImplodeBuffers buffers{destination, 0, *destinationSize, source, sourceSize, false};
    if (Explode(&PullSource, &buffers, &PushOutput, &buffers) != k_ExplodeDone)
        return false;
    *destinationSize = buffers.position;
    return true;
}

} // namespace System_SComp
