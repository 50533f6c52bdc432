#pragma once
// The implode decoder (type 0x08): the PKWARE Data Compression Library's
// implode format, decode only.
//
// Stream: byte 0 is 0 (literals stored as 8 bits) or 1 (literals coded with
// the format's fixed literal code); byte 1 is the dictionary size in bits, 4
// to 6. Then items, bits read least significant first: a flag bit 0 is a
// literal, 1 a length and distance pair; length 519 ends the stream.

#include <cstdint>

namespace System_SComp {

// Results of Explode.
enum : int {
    k_ExplodeDone = 0,
    k_ExplodeOutputRefused = 1,
    k_ExplodeInputEnded = 2,
    k_ExplodeBadLiteralMode = -1,
    k_ExplodeBadDictionary = -2,
    k_ExplodeDistanceTooFar = -3,
};

// Hands the next chunk of input in `*data` and returns its length; 0 at the
// end of the input.
using ExplodeInput = uint32_t (*)(void* context, const uint8_t** data);
// Takes one block of output; false refuses it (Explode then stops with 1).
using ExplodeOutput = bool (*)(void* context, const uint8_t* data, uint32_t length);

// Decodes a stream pulled from `input`, pushing the output through a
// 4096-byte window: each time it fills, and once at the end.
int Explode(ExplodeInput input, void* inputContext, ExplodeOutput output, void* outputContext);

// The three fixed codes' lengths in bits per symbol (literals 256, lengths 16,
// distances 64), exposed so tests can check each is a complete prefix code.
const uint8_t* ExplodeLiteralLengths();
const uint8_t* ExplodeLengthCodeLengths();
const uint8_t* ExplodeDistanceCodeLengths();

} // namespace System_SComp
