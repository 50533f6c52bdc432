#include "system/debug/CrashWriter.h"

#include "system/debug/SafeFormat.h"

#include <errno.h>
#include <unistd.h>

#include <cstdarg>

namespace Vestrane {
namespace Debug {

void ILogWriter::Write(const char* format, ...) {
    char line[k_WriterLineLimit + 3];
    va_list args;
    va_start(args, format);
    size_t length = static_cast<size_t>(SafeFormatV(line, k_WriterLineLimit + 1, format, args));
    va_end(args);
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = '\0';
    WriteBytes(line, length);
}

void FileLogWriter::WriteBytes(const char* bytes, size_t count) {
    if (m_descriptor < 0)
        return;
    while (count > 0) {
        ssize_t written = write(m_descriptor, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

BufferLogWriter::BufferLogWriter(char* buffer, size_t size) : m_buffer(buffer), m_size(size), m_length(0) {
    if (m_size > 0)
        m_buffer[0] = '\0';
}

void BufferLogWriter::WriteBytes(const char* bytes, size_t count) {
    for (size_t i = 0; i < count && m_length + 1 < m_size; ++i)
        m_buffer[m_length++] = bytes[i];
    if (m_size > 0)
        m_buffer[m_length] = '\0';
}

void WriteRuleLine(ILogWriter& writer, char c, int count) {
    char line[81];
    if (count > 80)
        count = 80;
    for (int i = 0; i < count; ++i)
        line[i] = c;
    line[count < 0 ? 0 : count] = '\0';
    writer.Write("%s", line);
}

void WriteReportLines(ILogWriter& writer, const char* text) {
    writer.WriteBytes("\r\n", 2);
    if (text == nullptr)
        text = "";
    size_t start = 0;
    size_t i = 0;
    for (; text[i] != '\0'; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            writer.WriteBytes(text + start, i - start);
            writer.WriteBytes("\r\n", 2);
            start = i + 1;
        }
    }
    writer.WriteBytes(text + start, i - start);
    if (i == 0 || text[i - 1] != '\n')
        writer.WriteBytes("\r\n", 2);
}

} // namespace Debug
} // namespace Vestrane
