/*
 * Splits a byte stream into NUL-terminated fields and builds requests from them. next reads the
 * command, looks up its field count and reads that many more with readField, which refills a small
 * buffer from the source as needed. The buffer and its position last between calls, since one read
 * can bring in several fields or requests.
 */
#include "device/svglib/webstorage/internal/StorageRequest.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace svg {

StorageRequestReader::StorageRequestReader(Source source, size_t maxField)
    : m_source(std::move(source)), m_nMaxField(maxField)
{
}

int StorageRequestReader::fieldCount(const std::string& command)
{
    if (command == "GET")
        return 1;
    if (command == "SET" || command == "CREATE")
        return 3;
    if (command == "CMPXCHG")
        return 4;
    if (command == "REMOVE")
        return 2;
    if (command == "LIST")
        return 0;
    return -1;
}

// Bytes after the NUL stay in the buffer for the next call. With "GET", NUL, "k", NUL buffered,
// the first call returns "GET" and leaves m_nPos at 4, and the second returns "k" and leaves it at
// 6.
StorageRequestReader::FieldStatus StorageRequestReader::readField(std::string& field)
{
    field.clear();
    for (;;) {
        if (m_nPos < m_nLength) {
            const char* start = m_aBuffer + m_nPos;
            const void* nul = std::memchr(start, 0, m_nLength - m_nPos);
            const size_t n = nul ? static_cast<const char*>(nul) - start : m_nLength - m_nPos;
            // Checked before appending, so the field never grows past the bound; one of exactly
            // m_nMaxField bytes passes.
            if (field.size() + n > m_nMaxField)
                return FieldTooLong;
            field.append(start, n);
            m_nPos += n;
            if (nul) {
                ++m_nPos;
                return FieldOk;
            }
        }
        const long got = m_source(m_aBuffer, sizeof m_aBuffer);
        if (got < 0)
            return FieldFailed;
        if (got == 0)
            return FieldEnd;
        m_nPos = 0;
        m_nLength = static_cast<size_t>(got);
    }
}

StorageRequestReader::Status StorageRequestReader::next(StorageRequest& request)
{
    request.fields.clear();
    std::string command;
    switch (readField(command)) {
    case FieldOk:
        break;
    case FieldEnd:
        // readField leaves the unfinished bytes in command, which tells a broken request from a
        // normal end.
        if (!command.empty())
            return Cut;
        return Closed;
    case FieldTooLong:
        return TooLong;
    case FieldFailed:
        return Failed;
    }
    if (command.empty())
        return Closed;
    const int count = fieldCount(command);
    if (count < 0)
        return Unknown;
    // The index is cast to Command, so this order must match the enum: "CMPXCHG" at 3 is CMPXCHG.
    static const char* const kNames[] = {"GET", "SET", "CREATE", "CMPXCHG", "REMOVE", "LIST"};
    for (int i = 0; i < 6; ++i)
        if (command == kNames[i])
            request.command = static_cast<StorageRequest::Command>(i);
    request.fields.resize(static_cast<size_t>(count));
    for (std::string& f : request.fields) {
        switch (readField(f)) {
        case FieldOk:
            continue;
        case FieldEnd:
            return Cut;
        case FieldTooLong:
            return TooLong;
        case FieldFailed:
            return Failed;
        }
    }
    return Ok;
}

std::chrono::microseconds StorageRequestReader::timestamp(const std::string& field, std::chrono::microseconds now)
{
    if (field.empty())
        return now;
    const char* text = field.c_str();
    const bool relative = *text == '+' || *text == '-';
    const bool negative = *text == '-';
    const char* digits = relative ? text + 1 : text;
    // strtoll would accept leading spaces or a second sign, so " 5" and "+-5" are turned away
    // here.
    if (*digits < '0' || *digits > '9')
        return now;
    // strtoll sets errno only on failure, so an old ERANGE would look like an overflow.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(digits, &end, 10);
    if (errno == ERANGE || !end || *end != 0)
        return now;
    if (!relative)
        return std::chrono::microseconds(v);
    long long out = 0;
    // With now at 100, "+20" gives 120 and "-30" gives 70.
    if (negative ? __builtin_sub_overflow(static_cast<long long>(now.count()), v, &out)
                 : __builtin_add_overflow(static_cast<long long>(now.count()), v, &out))
        return now;
    return std::chrono::microseconds(out);
}

} // namespace svg
