#pragma once
// Quad: a four-part version number such as 8.17.12.9573, most significant
// part first. The invalid value has every part -1; it is also the default and
// what FromString gives for every text it refuses, and it compares below
// every valid value.

#include <cstdint>

#include "system/memory/CoreString.h"

class Quad {
public:
    Quad() : m_parts{-1, -1, -1, -1} {}
    // Stored as given, without any check.
    Quad(int32_t a, int32_t b, int32_t c, int32_t d) : m_parts{a, b, c, d} {}

    static int Size() { return 4; }

    // The part at `index`; an index outside 0..3 is an assertion ("index >= 0",
    // "index < Size()"), which ends the process.
    int32_t& operator[](int index);
    int32_t operator[](int index) const;

    // "%d.%d.%d.%d" with blanks before each number skipped and anything after
    // the fourth number ignored. Fewer than four numbers, a negative part, a
    // number outside the 32-bit range, an empty or null text: the invalid value.
    static Quad FromString(const char* text);

    // -1, 0 or 1 at the first part that differs, from part 0 on.
    int Compare(const Quad& other) const;

    bool operator==(const Quad& other) const { return Compare(other) == 0; }
    bool operator!=(const Quad& other) const { return Compare(other) != 0; }
    bool operator<=(const Quad& other) const { return Compare(other) != 1; }
    bool operator>=(const Quad& other) const { return Compare(other) != -1; }
    // No < or >: combine the above.

    bool IsValid() const { return *this != Quad(); }

    // The parts printed with "%d", joined by "." ("-1.-1.-1.-1" when invalid).
    Vestrane::CoreString ToString() const;

private:
    int32_t m_parts[4];
};
