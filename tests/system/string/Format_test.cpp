#include "system/string/Format.h"

#include <gtest/gtest.h>

#include <printf.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// The tables below pass formats that the compiler's printf checks would
// reject (positions, "I64", refused conversions) on purpose.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-zero-length"

namespace String = Vestrane::String;

namespace {

struct Output {
    int result;
    std::string text;
    bool overran;  // a byte past `size` was written
};

Output Formatted(size_t size, const char* format, ...) {
    char buffer[256];
    memset(buffer, '#', sizeof(buffer));
    va_list args;
    va_start(args, format);
    int result = String::FormatV(buffer, size, format, args);
    va_end(args);
    Output output{result, size > 0 ? std::string(buffer) : std::string(), false};
    for (size_t i = size; i < sizeof(buffer); ++i)
        output.overran |= buffer[i] != '#';
    return output;
}

std::string Conversions(int count) {
    std::string format;
    for (int i = 0; i < count; ++i)
        format += "%d";
    return format;
}

const long long k_Big = 1LL << 40;

// One formatted call and what it should give.
struct OutputCase {
    const char* name;
    Output output;
    int expectedResult;
    const char* expectedText;
};

// Every case gives its result and text and writes nothing past the buffer.
template <size_t N>
void ExpectOutputs(const OutputCase (&cases)[N]) {
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expectedResult, c.output.result);
        EXPECT_EQ(c.expectedText, c.output.text);
        EXPECT_FALSE(c.output.overran);
    }
}

TEST(FormatPositional, Table) {
    const std::string sixtyFour = Conversions(64);
    const std::string sixtyFive = Conversions(65);
    const OutputCase kCases[] = {
        {"positions swap the order", Formatted(64, "%2$s-%1$d", 7, "x"), 3, "x-7"},
        {"one position used twice", Formatted(64, "%1$d %1$d", 5), 3, "5 5"},
        {"one position with two classes", Formatted(64, "%1$d %1$s", 5, "x"), 0, ""},
        {"64-bit with ll", Formatted(64, "%lld", k_Big), 13, "1099511627776"},
        {"64-bit with I64", Formatted(64, "%I64d", k_Big), 13, "1099511627776"},
        {"64-bit hex with I64 and flags", Formatted(64, "%#018I64x", k_Big), 18, "0x0000010000000000"},
        {"percent", Formatted(64, "%d%%", 50), 3, "50%"},
        {"percent alone", Formatted(64, "100%%"), 4, "100%"},
        {"gap before the only position", Formatted(64, "%2$d", 1, 2), 0, ""},
        {"64 conversions", Formatted(256, sixtyFour.c_str(), 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                               1, 1),
         64, "1111111111111111111111111111111111111111111111111111111111111111"},
        {"65 conversions", Formatted(256, sixtyFive.c_str(), 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                               1, 1, 1),
         0, ""},
        {"pointer-sized fetch between ints", Formatted(64, "%s %lld %d", "a", k_Big, 7), 17, "a 1099511627776 7"},
        {"positional 64-bit before a string", Formatted(64, "%2$lld %1$s", "z", 5LL), 3, "5 z"},
        {"flags width precision kept after $", Formatted(64, "[%2$-6s|%1$08.3f]", 3.14159, "ab"), 17,
         "[ab    |0003.142]"},
        {"running position continues after n$", Formatted(64, "%2$d %d %1$d", 1, 2, 3), 5, "2 3 1"},
        {"character and unsigned", Formatted(64, "%c%u %X %o", 'Q', 4000000000u, 255, 8), 17, "Q4000000000 FF 10"},
        {"doubles", Formatted(64, "%.2e %g %G %F", 12345.678, 0.5, 1e-10, 1.5), 27,
         "1.23e+04 0.5 1E-10 1.500000"},
        {"null string as the C library prints it", Formatted(64, "%s", static_cast<const char*>(nullptr)), 6,
         "(null)"},
        {"position 64 with gaps below it", Formatted(64, "%64$d", 0), 0, ""},
        {"percent with a position", Formatted(64, "%1$d%1$%", 9), 2, "9%"},
        {"plain text", Formatted(64, "no conversions"), 14, "no conversions"},
        {"empty format", Formatted(64, ""), 0, ""},
        {"null format", Formatted(64, nullptr), 0, ""},
    };
    ExpectOutputs(kCases);
}

TEST(FormatPositional, RefusedFormatsGiveAnEmptyText) {
    const std::string longest63 = "%" + std::string(61, '1') + "d";   // 63 characters
    const std::string tooLong = "%" + std::string(62, '1') + "d";    // 64 characters
    struct Case {
        const char* name;
        Output output;
    };
    const Case kCases[] = {
        {"lone l", Formatted(64, "a%ldb", 1L)},
        {"h", Formatted(64, "a%hdb", 1)},
        {"n", Formatted(64, "a%nb", nullptr)},
        {"star width", Formatted(64, "a%*db", 3, 1)},
        {"z", Formatted(64, "a%zub", static_cast<size_t>(1))},
        {"L", Formatted(64, "a%Lfb", 1.0L)},
        {"$ without a number", Formatted(64, "a%$db", 1)},
        {"position 0", Formatted(64, "a%0$db", 1)},
        {"position above 64", Formatted(64, "a%65$db", 1)},
        {"second $", Formatted(64, "a%1$2$db", 1, 2)},
        {"length prefix before $", Formatted(64, "a%ll1$db", k_Big)},
        {"two length prefixes", Formatted(64, "a%llI64db", k_Big)},
        {"I not followed by 64", Formatted(64, "a%I32db", 1)},
        {"ll on a string", Formatted(64, "a%llsb", "x")},
        {"ll on a double", Formatted(64, "a%llfb", 1.0)},
        {"ll on a character", Formatted(64, "a%llcb", 'x')},
        {"wide string", Formatted(64, "a%Sb", u"x")},
        {"wide character", Formatted(64, "a%Cb", 'x')},
        {"D", Formatted(64, "a%Db", 1)},
        {"O", Formatted(64, "a%Ob", 1)},
        {"U", Formatted(64, "a%Ub", 1)},
        {"P", Formatted(64, "a%Pb", nullptr)},
        {"a (hex float)", Formatted(64, "a%ab", 1.0)},
        {"unfinished conversion", Formatted(64, "abc%")},
        {"unfinished conversion with flags", Formatted(64, "abc%-5")},
        {"conversion of 64 characters", Formatted(64, tooLong.c_str(), 1)},
        {"running position beyond 64", Formatted(64, "%64$d%d", 1, 2)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, c.output.result);
        EXPECT_EQ("", c.output.text);
    }

    // 63 characters is still a conversion: a width of 61 digits the C library
    // cannot represent, so it adds nothing, but the format is not refused.
    Output longest = Formatted(64, (std::string("<") + longest63 + ">").c_str(), 1);
    EXPECT_EQ("<>", longest.text);
}

// Formats that the C library reads otherwise than a lax scan would: such a
// scan took "%..%" or "%5-%" for a percent sign and the "n" after it for
// text, while the C library prints "%.." or "%5-" as it stands and then
// writes through the argument for the "%n" after it.
TEST(FormatPositional, FormatsTheCLibraryReadsOtherwiseAreRefusedAndWriteNothing) {
    const char* const kFormats[] = {
        "%..%n", "%.5.%n", "%5-%n", "%.5 %n", "%1.2.3%n", "%-5 5%n", "%0.0.%n", "%#.%n",
        "ab%..%nd", "%d %..%n",
    };
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        int written = -1;
        Output output = Formatted(64, format, &written, &written);
        EXPECT_EQ(0, output.result);
        EXPECT_EQ("", output.text);
        EXPECT_EQ(-1, written);
    }
}

TEST(FormatPositional, OutputIsCutAtTheBuffersEnd) {
    const OutputCase kCases[] = {
        {"string cut", Formatted(4, "%s", "abcdef"), 3, "abc"},
        {"text and number cut", Formatted(5, "ab%dcd", 123), 4, "ab12"},
        {"text after a full buffer", Formatted(3, "%s-%d", "ab", 5), 2, "ab"},
        {"size 1", Formatted(1, "abc%d", 5), 0, ""},
        {"64-bit cut", Formatted(6, "%lld", k_Big), 5, "10995"},
        {"positions cut", Formatted(4, "%2$s%1$s", "cd", "ab"), 3, "abc"},
    };
    ExpectOutputs(kCases);
}

TEST(FormatPositional, FailingConversionDoesNotMoveTheOutputBack) {
    // A width beyond int makes the C formatter fail with a negative length.
    Output output = Formatted(64, "ab%2147483648dcd", 1);
    EXPECT_EQ(4, output.result);
    EXPECT_EQ("abcd", output.text);
}

TEST(FormatPositional, MatchesTheCLibraryForPlainFormats) {
    struct Case {
        const char* format;
        int i;
        double d;
        const char* s;
    };
    const Case kCases[] = {
        {"%d|%f|%s", -42, 2.5, "text"},
        {"%+5d|%-8.2f|%10s", 7, -0.125, "r"},
        {"% 05d|%#g|%.3s", 12, 100.0, "abcdef"},
        {"%x|%e|[%-4s]", 48879, 6.02e23, "ab"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        char expected[128];
        snprintf(expected, sizeof(expected), c.format, c.i, c.d, c.s);
        Output output = Formatted(128, c.format, c.i, c.d, c.s);
        EXPECT_EQ(expected, output.text);
        EXPECT_EQ(static_cast<int>(strlen(expected)), output.result);
    }
}

// Whole formats and formats with positions, at every buffer size from one
// byte to more than the text needs: the same text as the C library and the
// number of characters kept.
TEST(FormatPositional, MatchesTheCLibraryAtEveryBufferSize) {
    const char* const kFormats[] = {
        "%s(%d) : %s - %u bytes in %.2f s\n",
        "%2$s(%1$d) : %3$s - %4$u bytes in %5$.2f s\n",
        "[%-12s] %+06d|%x|%%|%lld|%c|%e",
    };
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        char full[256];
        const bool positional = strchr(format, '$') != nullptr;
        const bool mixed = strstr(format, "%lld") != nullptr;
        const int needed =
            positional ? snprintf(full, sizeof full, format, 404, "d:/src/Download.cpp", "Read", 65536u, 1.25)
            : mixed    ? snprintf(full, sizeof full, format, "name", 42, 48879u, k_Big, 'z', 6.5e-3)
                       : snprintf(full, sizeof full, format, "d:/src/Download.cpp", 404, "Read", 65536u, 1.25);
        ASSERT_GT(needed, 0);
        for (size_t size = 1; size <= static_cast<size_t>(needed) + 2; ++size) {
            SCOPED_TRACE(size);
            char expected[256];
            if (positional)
                snprintf(expected, size, format, 404, "d:/src/Download.cpp", "Read", 65536u, 1.25);
            else if (mixed)
                snprintf(expected, size, format, "name", 42, 48879u, k_Big, 'z', 6.5e-3);
            else
                snprintf(expected, size, format, "d:/src/Download.cpp", 404, "Read", 65536u, 1.25);
            Output output = positional ? Formatted(size, format, 404, "d:/src/Download.cpp", "Read", 65536u, 1.25)
                            : mixed    ? Formatted(size, format, "name", 42, 48879u, k_Big, 'z', 6.5e-3)
                                       : Formatted(size, format, "d:/src/Download.cpp", 404, "Read", 65536u, 1.25);
            EXPECT_EQ(expected, output.text);
            EXPECT_EQ(std::min(needed, static_cast<int>(size) - 1), output.result);
            EXPECT_FALSE(output.overran);
        }
    }
}

// The C library's own reading of a format (parse_printf_format reads it as
// its printf does) against the scan's, over generated formats without
// positions: whatever the scan accepts, the C library reads as the same
// conversions with the same argument classes, and the text is the C
// library's at every buffer size; whatever it refuses gives an empty text and
// reads no argument.
namespace generated {

enum Kind { k_Int, k_Int64, k_Double, k_LongDouble, k_Pointer };
const size_t k_MostArguments = 3;

// The argument of every pointer conversion: a text for %s, zeros after it
// for a wide reading, and room for a %n.
alignas(16) char g_argument[64];

struct Reading {
    std::vector<int> classes;  // one per argument, in order
    bool accepted;
};

Reading ScanReading(const char* format) {
    Reading reading{{}, true};
    for (const char* p = format; *p;) {
        if (*p++ != '%')
            continue;
        int cls = 0;
        int position = -1;
        const int scanned = String::ScanFormatSpec(p, &cls, &position);
        if (scanned < 0) {
            reading.accepted = false;
            break;
        }
        if (scanned == 1)
            reading.classes.push_back(cls);
    }
    return reading;
}

// The C library's arguments as Kinds; false when there are too many.
bool LibraryKinds(const char* format, std::vector<int>& types, std::vector<Kind>& kinds) {
    int buffer[16];
    const size_t count = parse_printf_format(format, 16, buffer);
    if (count > k_MostArguments)
        return false;
    types.assign(buffer, buffer + count);
    for (int type : types) {
        if (type & PA_FLAG_PTR)
            kinds.push_back(k_Pointer);
        else if ((type & ~PA_FLAG_MASK) == PA_DOUBLE)
            kinds.push_back((type & PA_FLAG_LONG_DOUBLE) ? k_LongDouble : k_Double);
        else if ((type & ~PA_FLAG_MASK) == PA_STRING || (type & ~PA_FLAG_MASK) == PA_POINTER ||
                 (type & ~PA_FLAG_MASK) == PA_WSTRING)
            kinds.push_back(k_Pointer);
        else if (type & (PA_FLAG_LONG_LONG | PA_FLAG_LONG))
            kinds.push_back(k_Int64);
        else
            kinds.push_back(k_Int);
    }
    return true;
}

// The scan's class for a C library argument type, 0 for one it never accepts.
int ClassOf(int type) {
    switch (type) {
    case PA_INT: case PA_CHAR: return String::k_FormatClassInt;
    // "ll" reads a long long, which this C library reports as a long (the
    // same size); the scan refuses a lone 'l'.
    case PA_INT | PA_FLAG_LONG_LONG: case PA_INT | PA_FLAG_LONG: return String::k_FormatClassInt64;
    case PA_DOUBLE: return String::k_FormatClassDouble;
    case PA_STRING: case PA_POINTER: return String::k_FormatClassPointer;
    default: return 0;
    }
}

struct Case {
    std::string format;   // as given to the formatter
    std::string library;  // as the C library reads it: every "I64" spelt "ll"
    bool accepted;
    std::vector<Kind> kinds;
};

// The conversions where the scan finds them, each "I64" in them spelt "ll"
// (a wrong reading of the scan shows in the C library's reading of this).
std::string LibrarySpelling(const std::string& format) {
    std::string library;
    for (const char* p = format.c_str(); *p;) {
        if (*p != '%') {
            library += *p++;
            continue;
        }
        const char* cursor = p + 1;
        int cls = 0;
        int position = -1;
        if (String::ScanFormatSpec(cursor, &cls, &position) < 0)
            return format;
        std::string conversion(p, cursor);
        const size_t at = conversion.find("I64");
        if (at != std::string::npos)
            conversion.replace(at, 3, "ll");
        library += conversion;
        p = cursor;
    }
    return library;
}

template <typename... A>
void Check(const Case& c, A... args) {
    const char* format = c.format.c_str();
    const char* library = c.library.c_str();
    const std::string before(g_argument, sizeof g_argument);
    if (!c.accepted) {
        Output output = Formatted(64, format, args...);
        EXPECT_EQ(0, output.result);
        EXPECT_EQ("", output.text);
    } else {
        char full[256];
        const int needed = snprintf(full, sizeof full, library, args...);
        ASSERT_GE(needed, 0);
        const size_t most = std::min<size_t>(static_cast<size_t>(needed) + 2, sizeof full);
        for (size_t size = 1; size <= most; ++size) {
            SCOPED_TRACE(size);
            char expected[256];
            snprintf(expected, size, library, args...);
            Output output = Formatted(size, format, args...);
            ASSERT_EQ(expected, output.text);
            ASSERT_EQ(std::min(needed, static_cast<int>(size) - 1), output.result);
            ASSERT_FALSE(output.overran);
        }
    }
    EXPECT_EQ(before, std::string(g_argument, sizeof g_argument));
}

template <typename... A>
void Dispatch(const Case& c, A... args) {
    constexpr size_t index = sizeof...(A);
    if (index == c.kinds.size()) {
        Check(c, args...);
        return;
    }
    if constexpr (index < k_MostArguments) {
        switch (c.kinds[index]) {
        case k_Int: Dispatch(c, args..., 65); break;
        case k_Int64: Dispatch(c, args..., k_Big); break;
        case k_Double: Dispatch(c, args..., 2.5); break;
        case k_LongDouble: Dispatch(c, args..., 2.5L); break;
        case k_Pointer: Dispatch(c, args..., static_cast<void*>(g_argument)); break;
        }
    }
}

std::string Generate(std::mt19937& random) {
    // What may stand between '%' and the letter, and the letters (and other
    // endings) a conversion may have.
    static const char* const kInside[] = {" ", "#", "+", "-", "0", "1", "5", "12", ".", ".", "l", "ll", "I64",
                                          "I", "h", "L", "z", "*", "'", "%"};
    static const char* const kEnd[] = {"d", "i", "o", "u", "x", "X", "c", "s", "p", "e", "E", "f", "F", "g",
                                       "G", "a", "n", "%", "%", "%", "S", "C", "D", "q", "y", " ", "."};
    static const char* const kText[] = {"", "", "a", " ", "n", "12", ":"};
    auto pick = [&random](const auto& table) {
        return table[std::uniform_int_distribution<size_t>(0, std::size(table) - 1)(random)];
    };
    std::string format;
    const int conversions = std::uniform_int_distribution<int>(1, 3)(random);
    for (int i = 0; i < conversions; ++i) {
        format += pick(kText);
        format += '%';
        const int inside = std::uniform_int_distribution<int>(0, 4)(random);
        for (int j = 0; j < inside; ++j)
            format += pick(kInside);
        format += pick(kEnd);
    }
    format += pick(kText);
    return format;
}

} // namespace generated

TEST(FormatPositional, ReadsGeneratedFormatsAsTheCLibraryDoes) {
    using namespace generated;
    strcpy(g_argument, "str");
    std::mt19937 random(36);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        Case c;
        c.format = Generate(random);
        c.library = LibrarySpelling(c.format);
        SCOPED_TRACE(c.format);
        std::vector<int> types;
        if (!LibraryKinds(c.library.c_str(), types, c.kinds))
            continue;
        const Reading scan = ScanReading(c.format.c_str());
        c.accepted = scan.accepted;
        if (scan.accepted) {
            ++accepted;
            std::vector<int> libraryClasses;
            for (int type : types)
                libraryClasses.push_back(ClassOf(type));
            ASSERT_EQ(libraryClasses, scan.classes);
        }
        Dispatch(c);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(accepted, 1000);  // the generated formats do reach the C library
}

TEST(FormatFrontEnds, NullsAndSizes) {
    char buffer[8] = "#######";
    EXPECT_EQ(0, String::Format(buffer, 0, "abc"));
    EXPECT_STREQ("#######", buffer);
    EXPECT_EQ(0, String::Format(nullptr, 8, "abc"));
    EXPECT_EQ(0, String::Format(buffer, sizeof(buffer), nullptr));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(3, String::Format(buffer, sizeof(buffer), "%s", "abc"));
    EXPECT_STREQ("abc", buffer);

    char message[1024];
    EXPECT_EQ(message, String::FormatBuffer(message, "%s(%d): %s", "File", 12, "failed"));
    EXPECT_STREQ("File(12): failed", message);
    const std::string longText(2000, 'y');
    String::FormatBuffer(message, "%s", longText.c_str());
    EXPECT_EQ(std::string(1023, 'y'), message);
}

TEST(FormatFrontEnds, FixedSizes) {
    const std::string longText(100, 'z');
    char small[24];
    char medium[32];
    char large[40];
    EXPECT_STREQ("finalsize = 12", String::FormatFixed(small, "finalsize = %d", 12));
    EXPECT_EQ(std::string(23, 'z'), String::FormatFixed(small, "%s", longText.c_str()));
    EXPECT_EQ(std::string(31, 'z'), String::FormatFixed(medium, "%s", longText.c_str()));
    EXPECT_EQ(std::string(39, 'z'), String::FormatFixed(large, "%s", longText.c_str()));
    EXPECT_STREQ("", String::FormatFixed(large, nullptr));
}

TEST(FormatFrontEnds, OneConversionAndTruncate) {
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(10, String::FormatPiece(buffer, 5, "%s", "0123456789"));  // the length needed
    EXPECT_STREQ("0123", buffer);
    EXPECT_EQ('#', buffer[5]);
    EXPECT_EQ(3, String::FormatPiece(buffer, sizeof(buffer), "%d", 123));
    EXPECT_EQ(4, String::FormatPiece(nullptr, 0, "%d", 1234));

    struct Case {
        size_t size;
        const char* text;
        int expectedResult;
        const char* expectedText;
    };
    const Case kCases[] = {
        {8, "1234567", 7, "1234567"},
        {8, "12345678", -1, "1234567"},
        {1, "1", -1, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(c.expectedResult, String::FormatTruncate(buffer, c.size, "%s", c.text));
        EXPECT_STREQ(c.expectedText, buffer);
    }
    EXPECT_EQ(-1, String::FormatTruncate(nullptr, 8, "%d", 1));
    EXPECT_EQ(-1, String::FormatTruncate(buffer, 0, "%d", 1));
}

TEST(FormatSteps, ScanAndTranslate) {
    struct Case {
        const char* text;  // the text after '%'
        int expectedResult;
        int expectedClass;
        int expectedPosition;  // -1: none given
        int expectedLength;    // characters consumed
    };
    const Case kCases[] = {
        {"d", 1, String::k_FormatClassInt, -1, 1},
        {"3$-08.2f tail", 1, String::k_FormatClassDouble, 2, 8},
        {"I64u", 1, String::k_FormatClassInt64, -1, 4},
        {"12.34lld", 1, String::k_FormatClassInt64, -1, 8},  // digits after '.' are no position
        {"p", 1, String::k_FormatClassPointer, -1, 1},
        {"%", 0, String::k_FormatClassPercent, -1, 1},
        {"5.3$d", -1, 0, -1, 0},  // a width and a precision, then a '$' out of place
        {"-5.d", 1, String::k_FormatClassInt, -1, 4},
        {"..d", -1, 0, -1, 0},
        {"5-d", -1, 0, -1, 0},
        {"-%", -1, 0, -1, 0},
        {"2$%", 0, String::k_FormatClassPercent, 1, 3},
        {"ld", -1, 0, -1, 0},
        {"hd", -1, 0, -1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const char* cursor = c.text;
        int cls = 0;
        int position = -1;
        EXPECT_EQ(c.expectedResult, String::ScanFormatSpec(cursor, &cls, &position));
        if (c.expectedResult >= 0) {
            EXPECT_EQ(c.expectedClass, cls);
            EXPECT_EQ(c.expectedPosition, position);
            EXPECT_EQ(c.expectedLength, cursor - c.text);
        }
    }

    char conversion[] = "%-8I64x";
    String::TranslateLongLong(conversion);
    EXPECT_STREQ("%-8llx", conversion);
    char plain[] = "%lld";
    String::TranslateLongLong(plain);
    EXPECT_STREQ("%lld", plain);
}

} // namespace
