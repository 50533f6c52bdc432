// MD5 message digest (RFC 1321).
#include "system/util/MD5.h"

#include <cstring>

#include "system/util/Bits.h"

namespace Vestrane {
namespace Util {
namespace MD5 {

namespace {

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define MD5_STEP(f, a, b, c, d, x, t, s)       \
    do {                                       \
        (a) += f((b), (c), (d)) + (x) + (t);   \
        (a) = Rotate((a), (s)) + (b);          \
    } while (0)

// Runs the compression function over `blocks` 64-byte blocks.
void Transform(uint32_t state[4], const uint8_t* data, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, data += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = Load32(data + 4 * i);
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return 0;
}

} // namespace

void Init(MD5Context* context) {
    context->bitCountLow = 0;
    context->bitCountHigh = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    std::memset(context->buffer, 0, sizeof context->buffer);
}

void Update(MD5Context* context, const void* data, size_t length) {
    if (length == 0)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    size_t used = (context->bitCountLow >> 3) & 63;

    uint64_t bits = (static_cast<uint64_t>(context->bitCountHigh) << 32 | context->bitCountLow) +
                    (static_cast<uint64_t>(length) << 3);
    context->bitCountLow = static_cast<uint32_t>(bits);
    context->bitCountHigh = static_cast<uint32_t>(bits >> 32);

    if (used != 0) {
        size_t room = 64 - used;
        if (length < room) {
            std::memcpy(context->buffer + used, in, length);
            return;
        }
        std::memcpy(context->buffer + used, in, room);
        Transform(context->state, context->buffer, 1);
        in += room;
        length -= room;
    }
    if (length >= 64) {
        Transform(context->state, in, length / 64);
        in += length & ~static_cast<size_t>(63);
        length &= 63;
    }
    if (length != 0)
        std::memcpy(context->buffer, in, length);
}

void Final(MD5Context* context, uint8_t digest[k_DigestSize]) {
    uint8_t count[8];
    Store32(count, context->bitCountLow);
    Store32(count + 4, context->bitCountHigh);

    static const uint8_t k_Padding[64] = {0x80};
    size_t used = (context->bitCountLow >> 3) & 63;
    size_t padding = used < 56 ? 56 - used : 120 - used;
    Update(context, k_Padding, padding);
    Update(context, count, 8);

    for (int i = 0; i < 4; ++i)
        Store32(digest + 4 * i, context->state[i]);
    std::memset(context, 0, sizeof *context);
}

void Final(MD5Context* context, Digest* digest) { Final(context, digest->bytes); }

void Compute(uint8_t digest[k_DigestSize], const void* data, size_t length) {
    MD5Context context;
    Init(&context);
    Update(&context, data, length);
    Final(&context, digest);
}

void Compute(Digest* digest, const void* data, size_t length) { Compute(digest->bytes, data, length); }

bool Equal(const uint8_t a[k_DigestSize], const uint8_t b[k_DigestSize]) {
    return std::memcmp(a, b, k_DigestSize) == 0;
}

bool Equal(const Digest& a, const Digest& b) { return Equal(a.bytes, b.bytes); }

int Compare(const uint8_t a[k_DigestSize], const uint8_t b[k_DigestSize]) {
    for (size_t i = 0; i < k_DigestSize; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

int Compare(const Digest& a, const Digest& b) { return Compare(a.bytes, b.bytes); }

bool ToHex(const uint8_t digest[k_DigestSize], char* buffer, size_t size) {
    if (buffer == nullptr || size <= k_HexLength)
        return false;
    static const char k_Digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < k_DigestSize; ++i) {
        buffer[2 * i] = k_Digits[digest[i] >> 4];
        buffer[2 * i + 1] = k_Digits[digest[i] & 15];
    }
    buffer[k_HexLength] = '\0';
    return true;
}

bool ToHex(const Digest& digest, char* buffer, size_t size) { return ToHex(digest.bytes, buffer, size); }

void FromHex(uint8_t digest[k_DigestSize], const char* text) {
    if (text == nullptr)
        return;
    size_t length = 0;
    while (length <= k_HexLength && text[length] != '\0')
        ++length;
    if (length != k_HexLength)
        return;
    for (size_t i = 0; i < k_DigestSize; ++i)
        digest[i] = static_cast<uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
}

void FromHex(Digest* digest, const char* text) { FromHex(digest->bytes, text); }

} // namespace MD5
} // namespace Util
} // namespace Vestrane
