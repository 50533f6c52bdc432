#pragma once
// A small encoder of the implode format for tests and benchmarks: literals
// and matches exactly as the caller chooses them, with the format's fixed
// codes (canonical, each bit inverted, most significant first).

#include <cstdint>
#include <vector>

#include "packages/kapta/SCompExplode.h"

namespace KaptaTest {

using Bytes = std::vector<uint8_t>;

// The canonical code of `symbol` in a table of lengths.
inline void CanonicalCode(const uint8_t* lengths, int symbols, int symbol, uint32_t* code, int* length) {
    uint32_t next = 0;
    for (int bits = 1; bits <= 13; ++bits) {
        for (int s = 0; s < symbols; ++s) {
            if (lengths[s] != bits)
                continue;
            if (s == symbol) {
                *code = next;
                *length = bits;
                return;
            }
            ++next;
        }
        next <<= 1;
    }
}

class Imploder {
public:
    Imploder(bool codedLiterals, int dictionaryBits) : m_coded(codedLiterals), m_dictionaryBits(dictionaryBits) {
        m_bytes = {static_cast<uint8_t>(codedLiterals ? 1 : 0), static_cast<uint8_t>(dictionaryBits)};
    }

    void Literal(uint8_t byte) {
        Bits(0, 1);
        if (m_coded)
            Code(System_SComp::ExplodeLiteralLengths(), 256, byte);
        else
            Bits(byte, 8);
    }

    void Match(uint32_t length, uint32_t distance) {
        static const uint16_t kBase[16] = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
        static const uint8_t kExtra[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        Bits(1, 1);
        for (int s = 0; s < 16; ++s) {
            if (length >= kBase[s] && length < kBase[s] + (1u << kExtra[s])) {
                Code(System_SComp::ExplodeLengthCodeLengths(), 16, s);
                Bits(length - kBase[s], kExtra[s]);
                break;
            }
        }
        if (length == 519)
            return;
        const int low = length == 2 ? 2 : m_dictionaryBits;
        Code(System_SComp::ExplodeDistanceCodeLengths(), 64, static_cast<int>((distance - 1) >> low));
        Bits((distance - 1) & ((1u << low) - 1), low);
    }

    Bytes Finish() {
        Match(519, 0);
        if (m_bitCount != 0)
            m_bytes.push_back(static_cast<uint8_t>(m_bitBuffer));
        return m_bytes;
    }

private:
    void Bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            m_bitBuffer |= ((value >> i) & 1u) << m_bitCount;
            if (++m_bitCount == 8) {
                m_bytes.push_back(static_cast<uint8_t>(m_bitBuffer));
                m_bitBuffer = 0;
                m_bitCount = 0;
            }
        }
    }

    // Most significant bit first, each bit inverted.
    void Code(const uint8_t* lengths, int symbols, int symbol) {
        uint32_t code = 0;
        int length = 0;
        CanonicalCode(lengths, symbols, symbol, &code, &length);
        for (int i = length - 1; i >= 0; --i)
            Bits(((code >> i) & 1u) ^ 1u, 1);
    }

    bool m_coded;
    int m_dictionaryBits;
    Bytes m_bytes;
    uint32_t m_bitBuffer = 0;
    int m_bitCount = 0;
};

} // namespace KaptaTest
