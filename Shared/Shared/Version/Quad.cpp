#include "Quad.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "system/debug/Assert.h"

namespace {

// The part a failed index check falls back to if the assertion handler ever
// returns (it does only for a failure inside its own work).
int32_t g_outOfRangePart = -1;

bool CheckIndex(int index) {
    VESTRANE_ASSERT_AT(index >= 0, "index >= 0", "", "Shared/Shared/Version/Quad.cpp", __LINE__);
    VESTRANE_ASSERT_AT(index < Quad::Size(), "index < Size()", "", "Shared/Shared/Version/Quad.cpp", __LINE__);
    return index >= 0 && index < Quad::Size();
}

// One "%d" of the scan: blanks, an optional sign, decimal digits. False when
// no digit is there or the number does not fit an int32_t.
bool ScanNumber(const char*& cursor, int32_t* value) {
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(cursor, &end, 10);
    if (end == cursor)
        return false;
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(number);
    cursor = end;
    return true;
}

} // namespace

int32_t& Quad::operator[](int index) {
    if (!CheckIndex(index))
        return g_outOfRangePart = -1;
    return m_parts[index];
}

int32_t Quad::operator[](int index) const {
    if (!CheckIndex(index))
        return -1;
    return m_parts[index];
}

Quad Quad::FromString(const char* text) {
    if (text == nullptr || *text == '\0')
        return Quad();
    Quad parsed;
    const char* cursor = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*cursor != '.')
                return Quad();
            ++cursor;
        }
        if (!ScanNumber(cursor, &parsed.m_parts[i]) || parsed.m_parts[i] < 0)
            return Quad();
    }
    return parsed;
}

int Quad::Compare(const Quad& other) const {
    for (int i = 0; i < 4; ++i) {
        if (m_parts[i] != other.m_parts[i])
            return m_parts[i] > other.m_parts[i] ? 1 : -1;
    }
    return 0;
}

Vestrane::CoreString Quad::ToString() const {
    char buffer[4 * 12];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", static_cast<int>(m_parts[0]),
                  static_cast<int>(m_parts[1]), static_cast<int>(m_parts[2]),
                  static_cast<int>(m_parts[3]));
    return Vestrane::CoreString(buffer);
}
