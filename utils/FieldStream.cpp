#include "utils/FieldStream.h"

#include "utils/StringUtils.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// What sscanf's "%ld" matches: optional white space, an optional sign, at least one digit. Out
// of range values saturate instead of being undefined.
bool parseLong(const char* text, long& value)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text)
        return false;
    value = v;
    return true;
}

}  // namespace

bool QOVWriteBuffer::write(const void* data, std::size_t length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        std::size_t room = SIZE - m_nFill;
        if (length < room) {
            std::memcpy(m_aBuffer + m_nFill, p, length);
            m_nFill += length;
            return true;
        }
        std::memcpy(m_aBuffer + m_nFill, p, room);
        m_nFill = SIZE;
        p += room;
        length -= room;
        if (!flush())
            return false;
    }
    return true;
}

bool QOVWriteBuffer::write(long value)
{
    std::string text = strfmt("%ld", value);
    return write(text.c_str(), text.size() + 1);
}

bool QOVWriteBuffer::write(std::chrono::microseconds duration)
{
    return write(static_cast<long>(duration.count()));
}

bool QOVWriteBuffer::writeOffset(std::chrono::microseconds offset)
{
    const long v = static_cast<long>(offset.count());
    std::string text = v >= 0 ? strfmt("+%ld", v) : strfmt("%ld", v);
    return write(text.c_str(), text.size() + 1);
}

bool QOVWriteBuffer::flush()
{
    std::size_t done = 0;
    while (done < m_nFill) {
        ssize_t n = ::write(m_fd, m_aBuffer + done, m_nFill - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bool all = done == m_nFill;
    m_nFill = 0;
    return all;
}

long QOVReadBuffer::fill()
{
    m_nPos = 0;
    m_nLength = 0;
    m_aBuffer[0] = 0;
    ssize_t n;
    do {
        n = ::read(m_fd, m_aBuffer, SIZE - 1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return n < 0 ? -1 : 0;
    m_nLength = static_cast<std::size_t>(n);
    m_aBuffer[m_nLength] = 0;
    return static_cast<long>(n);
}

bool QOVReadBuffer::read(std::string& field)
{
    field.clear();
    for (;;) {
        if (m_nPos < m_nLength) {
            const char* start = m_aBuffer + m_nPos;
            std::size_t n = std::strlen(start);  // bounded by the sentinel
            field.append(start, n);
            if (m_nPos + n < m_nLength) {
                m_nPos += n + 1;
                return true;
            }
            m_nPos = m_nLength;
        }
        long got = fill();
        if (got == 0)
            return true;
        if (got < 0)
            return false;
    }
}

bool QOVReadBuffer::read(long& value)
{
    std::string field;
    return read(field) && parseLong(field.c_str(), value);
}

bool QOVReadBuffer::read(std::chrono::microseconds& duration)
{
    long v;
    if (!read(v) || v < 0)
        return false;
    duration = std::chrono::microseconds(v);
    return true;
}

bool QOVReadBuffer::readTS(std::chrono::microseconds& out, std::chrono::microseconds reference)
{
    out = reference;
    std::string field;
    bool ok = read(field);
    long v;
    if (field.empty())
        return ok;
    if (field[0] == '+') {
        if (parseLong(field.c_str() + 1, v))
            out = reference + std::chrono::microseconds(v);
    } else if (field[0] == '-') {
        if (parseLong(field.c_str(), v))
            out = reference + std::chrono::microseconds(v);
    } else if (parseLong(field.c_str(), v)) {
        out = std::chrono::microseconds(v);
    }
    return ok;
}
