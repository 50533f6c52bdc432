#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <string>

namespace json {

namespace {

// Runs `write`, which appends to `output`; when it throws, `output` is left as
// it was given.
template <typename WriteT>
void WholeOrNothing(std::string& output, WriteT write) {
    const std::size_t given = output.size();
    try {
        write();
    } catch (...) {
        output.resize(given);
        throw;
    }
}

} // namespace

void Writer::Write(const Object& object, std::string& output) {
    WholeOrNothing(output, [&] {
        Writer writer(output);
        writer.Visit(object);
    });
}

void Writer::Write(const UnknownElement& element, std::string& output) {
    WholeOrNothing(output, [&] {
        Writer writer(output);
        element.Accept(writer);
    });
}

void Writer::Indent() {
    m_output->append(static_cast<std::size_t>(m_depth), '\t');
}

void Writer::Visit(const Null&) {
    m_output->append("null");
}

void Writer::Visit(const Boolean& boolean) {
    m_output->append(boolean.Value() ? "true" : "false");
}

void Writer::Visit(const Number& number) {
    // Fixed notation with six decimals, as "%f" in the C locale. The buffer
    // holds the largest double written that way (309 digits and the decimals).
    const double value = number.Value();
    if (!std::isfinite(value))
        throw Exception(std::string("Number is not finite: ") + (std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf"));
    char buffer[352];
    std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (written.ec == std::errc())
        m_output->append(buffer, static_cast<std::size_t>(written.ptr - buffer));
}

void Writer::Visit(const String& string) {
    AppendQuoted(string.Value());
}

void Writer::AppendQuoted(const std::string& text) {
    std::string& out = *m_output;
    out.push_back('"');
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* escape = nullptr;
        switch (text[i]) {
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        default: continue;
        }
        out.append(text, runStart, i - runStart);
        out.append(escape, 2);
        runStart = i + 1;
    }
    out.append(text, runStart, std::string::npos);
    out.push_back('"');
}

void Writer::Visit(const Object& object) {
    if (object.Empty()) {
        m_output->append("{}");
        return;
    }
    m_output->append("{\n");
    ++m_depth;
    for (Object::const_iterator it = object.Begin(); it != object.End();) {
        Indent();
        AppendQuoted(it->name);
        m_output->append(" : ");
        it->element.Accept(*this);
        if (++it != object.End())
            m_output->push_back(',');
        m_output->push_back('\n');
    }
    --m_depth;
    Indent();
    m_output->push_back('}');
}

void Writer::Visit(const Array& array) {
    if (array.Empty()) {
        m_output->append("[]");
        return;
    }
    m_output->append("[\n");
    ++m_depth;
    for (Array::const_iterator it = array.Begin(); it != array.End();) {
        Indent();
        it->Accept(*this);
        if (++it != array.End())
            m_output->push_back(',');
        m_output->push_back('\n');
    }
    --m_depth;
    Indent();
    m_output->push_back(']');
}

} // namespace json
