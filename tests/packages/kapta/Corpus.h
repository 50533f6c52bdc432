#pragma once
// Test data for the codecs: the same generators serve every codec test.

#include <cstdint>
#include <random>
#include <vector>

namespace KaptaTest {

enum class Kind { Zeros, Random, Text, HalfSparse, SparseText };

inline std::vector<uint8_t> MakeData(Kind kind, size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> data(size);
    std::mt19937 random(seed);
    static const char kWords[] =
        "the archive keeps every sector of a file compressed and checks it when it is read back ";
    switch (kind) {
    case Kind::Zeros:
        break;
    case Kind::Random:
        for (uint8_t& byte : data)
            byte = static_cast<uint8_t>(random());
        break;
    case Kind::Text:
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(kWords[(i * 7 + i / 61) % (sizeof(kWords) - 1)]);
        break;
    case Kind::HalfSparse:
        // Stretches of zeros (some of them one or two bytes long) between
        // stretches of random bytes.
        for (size_t i = 0; i < size;) {
            size_t run = 1 + random() % 300;
            bool zero = (random() & 1) != 0;
            for (size_t j = 0; j < run && i < size; ++j, ++i)
                data[i] = zero ? 0 : static_cast<uint8_t>(1 + random() % 255);
            if (i < size && random() % 4 == 0)
                data[i++] = 0;
        }
        break;
    case Kind::SparseText:
        // Text broken by runs of zeros: still compressible after the sparse stage.
        for (size_t i = 0; i < size; ++i)
            data[i] = (i / 64) % 2 ? 0 : static_cast<uint8_t>(kWords[(i * 7 + i / 61) % (sizeof(kWords) - 1)]);
        break;
    }
    return data;
}

inline const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Zeros: return "zeros";
    case Kind::Random: return "random";
    case Kind::Text: return "text";
    case Kind::HalfSparse: return "half-sparse";
    case Kind::SparseText: return "sparse text";
    }
    return "?";
}

} // namespace KaptaTest
