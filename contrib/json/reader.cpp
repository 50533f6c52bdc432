#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace json {

namespace detail {

struct MemberAppender {
    // Whether the document about to be read into `object` leaves it whole
    // (json/elements.h): it holds no nodes of another document yet, or is
    // whole already.
    static bool StaysWhole(const Object& object) { return !object.m_documentNodes || object.m_wholeDocument; }

    // Appends a member of that name holding null and gives its element, or
    // null when the name is present (then nothing is appended). `whole`: the
    // object is the one the document is read into, and it stays whole.
    static UnknownElement* Append(Object& object, std::string&& name, bool whole) {
        if (object.Find(name) != object.m_members.end())
            return nullptr;
        object.m_members.emplace_back(std::move(name));
        object.AddToIndex(std::prev(object.m_members.end()));
        object.m_documentNodes = true;
        object.m_wholeDocument = whole;
        return &object.m_members.back().element;
    }
};

} // namespace detail

namespace {

enum TokenType {
    kObjectBegin = 0,
    kObjectEnd = 1,
    kArrayBegin = 2,
    kArrayEnd = 3,
    kNextElement = 4,
    kMemberAssign = 5,
    kString = 6,
    kNumber = 7,
    kBoolean = 8,
    kNull = 9,
};

struct Token {
    TokenType type = kNull;
    std::string text;       // strings (decoded) only; numbers are the bytes begin..end
    bool truth = false;     // booleans
    std::size_t begin = 0;  // offsets of the first byte and after the last
    std::size_t end = 0;
};

// The text a message shows for a token: the decoded string, the raw number,
// the keyword or the punctuation byte.
std::string TokenText(const char* source, const Token& token) {
    switch (token.type) {
    case kObjectBegin: return "{";
    case kObjectEnd: return "}";
    case kArrayBegin: return "[";
    case kArrayEnd: return "]";
    case kNextElement: return ",";
    case kMemberAssign: return ":";
    case kString: return token.text;
    case kNumber: return std::string(source + token.begin, token.end - token.begin);
    case kBoolean: return token.truth ? "true" : "false";
    case kNull: return "null";
    }
    return std::string();
}

// Bytes that end a run of plain string bytes: the quote and the backslash.
struct StringStops {
    bool stop[256] = {};
    constexpr StringStops() {
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr StringStops kStringStops;

// The end of the run of plain string bytes from `pos`: the first quote or
// backslash, or `size`. Eight bytes are looked at a time where the byte order
// lets the first match be found from the word.
inline std::size_t PlainRunEnd(const char* text, std::size_t pos, std::size_t size) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    while (size - pos >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text + pos, 8);
        const std::uint64_t quotes = word ^ (kOnes * '"');
        const std::uint64_t backslashes = word ^ (kOnes * '\\');
        // A high bit for each zero byte (and perhaps above the first one,
        // which is the one taken).
        const std::uint64_t zeros =
            (((quotes - kOnes) & ~quotes) | ((backslashes - kOnes) & ~backslashes)) & kHighs;
        if (zeros != 0)
            return pos + (static_cast<std::size_t>(__builtin_ctzll(zeros)) >> 3);
        pos += 8;
    }
#endif
    while (pos < size && !kStringStops.stop[static_cast<unsigned char>(text[pos])])
        ++pos;
    return pos;
}

inline bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool IsNumberByte(unsigned char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
}

locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Converts a whole number token as strtod does in the C locale. The common
// case goes through from_chars (the same correctly rounded result, faster);
// whatever it refuses or leaves over (out-of-range values such as "1e999",
// which strtod reads as infinity) is decided by strtod_l itself.
bool ConvertNumber(const char* first, const char* last, double* value) {
    // Whole numbers of up to 15 digits are exact in a double: the same value
    // from_chars gives ("-0" included), without its general path.
    const char* digits = first != last && *first == '-' ? first + 1 : first;
    if (digits != last && last - digits <= 15) {
        std::uint64_t whole = 0;
        const char* p = digits;
        while (p != last && *p >= '0' && *p <= '9')
            whole = whole * 10 + static_cast<std::uint64_t>(*p++ - '0');
        if (p == last) {
            const double magnitude = static_cast<double>(whole);
            *value = digits != first ? -magnitude : magnitude;
            return true;
        }
    }
    std::from_chars_result fast = std::from_chars(first, last, *value, std::chars_format::general);
    if (fast.ec == std::errc() && fast.ptr == last)
        return true;
    locale_t c = CLocale();
    if (c == static_cast<locale_t>(0) || first == last)
        return false;
    const std::string text(first, last);   // strtod needs the terminator
    char* stop = nullptr;
    *value = strtod_l(text.c_str(), &stop, c);
    return stop == text.c_str() + text.size();
}

class Parser {
public:
    explicit Parser(const std::string& text)
        : m_text(text.data()), m_size(text.size()), m_pos(0), m_haveToken(false) {}

    void ReadDocument(Object& object) {
        m_whole = detail::MemberAppender::StaysWhole(object);
        try {
            ParseObject(object, 1);
            if (const Token* left = Peek())
                ThrowParse("Expected End of token stream; found " + TokenText(m_text, *left), *left);
        } catch (const Reader::ParseException&) {
            // The whole text is scanned before it is parsed: a scan error
            // anywhere after this point wins over the parse error.
            Token rest;
            while (Scan(rest)) {
            }
            throw;
        }
    }

private:
    // ---- Scanning ----

    Reader::Location LocationAt(std::size_t offset) const {
        Reader::Location location;
        location.offset = offset;
        const char* begin = m_text;
        const char* at = m_text + offset;
        const char* lineStart = begin;
        for (const char* p = begin; p < at;) {
            const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(at - p));
            if (feed == nullptr)
                break;
            ++location.line;
            p = static_cast<const char*>(feed) + 1;
            lineStart = p;
        }
        location.column = static_cast<std::size_t>(at - lineStart);
        return location;
    }

    [[noreturn]] void ThrowScan(const std::string& message, std::size_t offset) const {
        throw Reader::ScanException(message, LocationAt(offset));
    }

    // Consumes `expected` byte by byte; a missing or differing byte fails
    // after it has been consumed.
    void Match(const char* expected) {
        for (const char* e = expected; *e != '\0'; ++e) {
            if (m_pos >= m_size)
                ThrowScan(std::string("Expected string: ") + expected, m_pos);
            char c = m_text[m_pos++];
            if (c != *e)
                ThrowScan(std::string("Expected string: ") + expected, m_pos);
        }
    }

    // At an opening quote.
    void ScanString(std::string& out) {
        ++m_pos;
        out.clear();
        while (m_pos < m_size) {
            // Copy the run of plain bytes at once.
            const std::size_t runEnd = PlainRunEnd(m_text, m_pos, m_size);
            out.append(m_text + m_pos, runEnd - m_pos);
            m_pos = runEnd;
            if (m_pos >= m_size || m_text[m_pos] == '"')
                break;
            // A backslash.
            ++m_pos;
            if (m_pos >= m_size) {
                out.push_back('\\');   // the last byte of the text: taken as it is
                break;
            }
            char escaped = m_text[m_pos++];
            switch (escaped) {
            case '"': out.push_back('"'); break;
            case '/': out.push_back('/'); break;
            case '\\': out.push_back('\\'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            default:
                ThrowScan(std::string("Unrecognized escape sequence found in string: \\") + escaped,
                          m_pos);
            }
        }
        if (m_pos < m_size)
            ++m_pos;   // the closing quote
        else
            Match("\"");
    }

    void SkipBlanks() {
        while (m_pos < m_size && IsBlank(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }

    // Past the bytes a number may be made of (ConvertNumber judges them).
    void SkipNumberBytes() {
        while (m_pos < m_size && IsNumberByte(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }

    // Scans the next token into `token`; false at the end of the text.
    bool Scan(Token& token) {
        SkipBlanks();
        if (m_pos >= m_size)
            return false;
        token.begin = m_pos;
        unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
        switch (c) {
        case '{': token.type = kObjectBegin; ++m_pos; break;
        case '}': token.type = kObjectEnd; ++m_pos; break;
        case '[': token.type = kArrayBegin; ++m_pos; break;
        case ']': token.type = kArrayEnd; ++m_pos; break;
        case ',': token.type = kNextElement; ++m_pos; break;
        case ':': token.type = kMemberAssign; ++m_pos; break;
        case '"':
            token.type = kString;
            ScanString(token.text);
            break;
        case 't': token.type = kBoolean; token.truth = true; Match("true"); break;
        case 'f': token.type = kBoolean; token.truth = false; Match("false"); break;
        case 'n': token.type = kNull; Match("null"); break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                SkipNumberBytes();
                token.type = kNumber;
                break;
            }
            ThrowScan(std::string("Unexpected character in stream: ") + static_cast<char>(c), m_pos);
        }
        token.end = m_pos;
        return true;
    }

    // ---- Token access ----

    const Token* Peek() {
        if (!m_haveToken)
            m_haveToken = Scan(m_token);
        return m_haveToken ? &m_token : nullptr;
    }

    // Takes the punctuation byte `c` when it is the next token; otherwise
    // takes nothing (the blanks before the next token may be passed over),
    // and the caller goes the way of Peek and Take, which reports whatever
    // stands there.
    bool TakePunctuation(char c) {
        if (m_haveToken)
            return false;
        SkipBlanks();
        if (m_pos < m_size && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Scans a string straight into `name` when it is the next token, as
    // Take(kString) would; false (nothing taken) when something else is next.
    bool TakeName(std::string& name, std::size_t& begin, std::size_t& end) {
        if (m_haveToken)
            return false;
        SkipBlanks();
        if (m_pos >= m_size || m_text[m_pos] != '"')
            return false;
        begin = m_pos;
        ScanString(name);
        end = m_pos;
        return true;
    }

    [[noreturn]] void ThrowParse(const std::string& message, const Token& token) const {
        throw Reader::ParseException(message, LocationAt(token.begin), LocationAt(token.end));
    }

    [[noreturn]] static void ThrowAtEnd(const char* message) {
        throw Reader::ParseException(message, Reader::Location(), Reader::Location());
    }

    // Takes the next token, which must be of `type`; the caller may keep or
    // take over the token until the next Peek.
    Token& Take(TokenType type) {
        const Token* next = Peek();
        if (next == nullptr)
            ThrowAtEnd("Unexpected End of token stream");
        if (next->type != type)
            ThrowParse("Unexpected token: " + TokenText(m_text, *next), *next);
        m_haveToken = false;
        return m_token;
    }

    // ---- Parsing ----

    void CheckDepth(int depth, const Token& opening) const {
        if (depth > Reader::kMaxDepth)
            ThrowParse("Nesting deeper than " + std::to_string(Reader::kMaxDepth) + " levels", opening);
    }

    void ParseElement(UnknownElement& element, int depth) {
        if (!m_haveToken) {
            // Strings and numbers straight from the text, as Peek and Take
            // would scan them.
            SkipBlanks();
            if (m_pos < m_size) {
                const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
                if (c == '"') {
                    std::string text;
                    ScanString(text);
                    element.ConvertTo<String>().Value() = std::move(text);
                    return;
                }
                if (c == '-' || (c >= '0' && c <= '9')) {
                    Token token;
                    token.type = kNumber;
                    token.begin = m_pos;
                    SkipNumberBytes();
                    token.end = m_pos;
                    ConvertNumberToken(token, element.ConvertTo<Number>());
                    return;
                }
            }
        }
        const Token* next = Peek();
        if (next == nullptr)
            ThrowAtEnd("Unexpected end of token stream");
        switch (next->type) {
        case kObjectBegin:
            CheckDepth(depth + 1, *next);
            ParseObject(element.ConvertTo<Object>(), depth + 1);
            break;
        case kArrayBegin:
            CheckDepth(depth + 1, *next);
            ParseArray(element.ConvertTo<Array>(), depth + 1);
            break;
        case kString:
            element.ConvertTo<String>().Value() = std::move(Take(kString).text);
            break;
        case kNumber:
            ParseNumber(element.ConvertTo<Number>());
            break;
        case kBoolean:
            element.ConvertTo<Boolean>().Value() = Take(kBoolean).truth;
            break;
        case kNull:
            Take(kNull);
            element.ConvertTo<Null>();
            break;
        default:
            ThrowParse("Unexpected token: " + TokenText(m_text, *next), *next);
        }
    }

    void ParseObject(Object& object, int depth) {
        if (!TakePunctuation('{'))
            Take(kObjectBegin);
        if (TakePunctuation('}'))
            return;
        const Token* next = Peek();
        if (next != nullptr && next->type != kObjectEnd) {
            for (;;) {
                std::string name;
                std::size_t nameBegin;
                std::size_t nameEnd;
                if (!TakeName(name, nameBegin, nameEnd)) {
                    Token& nameToken = Take(kString);
                    name = std::move(nameToken.text);
                    nameBegin = nameToken.begin;
                    nameEnd = nameToken.end;
                }
                if (!TakePunctuation(':'))
                    Take(kMemberAssign);
                // The value is read into its member; a name that is present
                // is refused once its value has been read.
                if (UnknownElement* value =
                        detail::MemberAppender::Append(object, std::move(name), depth == 1 && m_whole)) {
                    ParseElement(*value, depth);
                } else {
                    UnknownElement ignored;
                    ParseElement(ignored, depth);
                    throw Reader::ParseException("Duplicate object member token: " + name,
                                                 LocationAt(nameBegin), LocationAt(nameEnd));
                }
                if (TakePunctuation(','))
                    continue;
                if (TakePunctuation('}'))
                    return;
                next = Peek();
                if (next == nullptr || next->type != kNextElement)
                    break;
                Take(kNextElement);
            }
        }
        Take(kObjectEnd);
    }

    void ParseArray(Array& array, int depth) {
        if (!TakePunctuation('['))
            Take(kArrayBegin);
        if (TakePunctuation(']'))
            return;
        const Token* next = Peek();
        if (next != nullptr && next->type != kArrayEnd) {
            for (;;) {
                ParseElement(array.PushBack(), depth);
                if (TakePunctuation(','))
                    continue;
                if (TakePunctuation(']'))
                    return;
                next = Peek();
                if (next == nullptr || next->type != kNextElement)
                    break;
                Take(kNextElement);
            }
        }
        Take(kArrayEnd);
    }

    void ParseNumber(Number& number) {
        ConvertNumberToken(Take(kNumber), number);
    }

    void ConvertNumberToken(const Token& token, Number& number) {
        double value = 0.0;
        if (!ConvertNumber(m_text + token.begin, m_text + token.end, &value))
            ThrowParse("Unexpected character in NUMBER token: " + TokenText(m_text, token), token);
        number.Value() = value;
    }

    const char* m_text;
    std::size_t m_size;
    std::size_t m_pos;     // the next byte to scan
    bool m_haveToken;      // m_token is scanned and not yet taken
    Token m_token;
    bool m_whole = true;   // the object read into stays whole (MemberAppender)
};

} // namespace

void Reader::Read(Object& object, const std::string& text) {
    detail::DocumentBlocks blocks(text.size());
    Parser parser(text);
    parser.ReadDocument(object);
}

} // namespace json
