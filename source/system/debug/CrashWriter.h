#pragma once
// Where a crash report's text goes. Both writers format with SafeFormat into
// a static-size buffer and never touch the heap, so they serve inside a
// signal handler.

#include <cstddef>

namespace Vestrane {
namespace Debug {

class ILogWriter {
public:
    virtual ~ILogWriter() = default;
    // One line: at most 509 characters of the formatted text, then "\r\n",
    // handed to WriteBytes.
    virtual void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Bytes as they stand.
    virtual void WriteBytes(const char* bytes, size_t count) = 0;
};

// Writes to an open file descriptor with write(2); the descriptor stays the
// caller's. A write that fails is dropped.
class FileLogWriter : public ILogWriter {
public:
    explicit FileLogWriter(int descriptor = -1) : m_descriptor(descriptor) {}
    void SetDescriptor(int descriptor) { m_descriptor = descriptor; }
    int Descriptor() const { return m_descriptor; }
    void WriteBytes(const char* bytes, size_t count) override;

private:
    int m_descriptor;
};

// Collects the text in the caller's buffer (always terminated; what does not
// fit is cut). For tests and for texts built in memory.
class BufferLogWriter : public ILogWriter {
public:
    BufferLogWriter(char* buffer, size_t size);
    void WriteBytes(const char* bytes, size_t count) override;
    const char* Text() const { return m_buffer; }
    size_t Length() const { return m_length; }

private:
    char* m_buffer;
    size_t m_size;
    size_t m_length;
};

// The most characters one Write puts on a line.
constexpr int k_WriterLineLimit = 509;

// One line of `count` (at most 80) characters `c`: the reports' rules.
void WriteRuleLine(ILogWriter& writer, char c, int count);

// The text report's line writer: "\r\n" in front, every "\n" not preceded by
// "\r" becomes "\r\n", and "\r\n" is added unless the text ends with "\n".
// The bytes go to the writer raw (no 509-character cut).
void WriteReportLines(ILogWriter& writer, const char* text);

} // namespace Debug
} // namespace Vestrane
