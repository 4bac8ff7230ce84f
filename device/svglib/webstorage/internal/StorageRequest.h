// The storage socket's request reader: one request (a command and the fields it takes, each a
// byte string ended by NUL) from a byte source, with a bound on every field. A request is only
// handed out whole: one cut short by the end of the stream, a field past the bound or an unknown
// command ends the connection without running anything. One connection, one thread; no lock.
#pragma once

#include "device/svglib/webstorage/WebStorageLimits.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace svg {

struct StorageRequest {
    enum Command { GET, SET, CREATE, CMPXCHG, REMOVE, LIST };
    Command command = GET;
    std::vector<std::string> fields; // the command's fields, in order
};

class StorageRequestReader {
public:
    enum Status {
        Ok,       // a whole request
        Closed,   // the stream ended (or an empty command) between requests
        Cut,      // the stream ended inside a request
        TooLong,  // a field passed the bound
        Unknown,  // the command is none of the six
        Failed,   // the source failed (read error, idle too long)
    };

    // source reads at most `size` bytes into `buffer`: the count, 0 at the end, negative on failure.
    using Source = std::function<long(char* buffer, size_t size)>;

    explicit StorageRequestReader(Source source, size_t maxField = WebStorageLimits::kMaxFieldBytes);

    Status next(StorageRequest& request);

    // Fields each command takes after its name; -1 for an unknown command.
    static int fieldCount(const std::string& command);
    // A request's timestamp field, relative to now (microseconds): empty is now, "+N"/"-N" are
    // now plus or minus N, any other number is absolute; text that does not parse is now.
    static std::chrono::microseconds timestamp(const std::string& field, std::chrono::microseconds now);

private:
    enum FieldStatus { FieldOk, FieldEnd, FieldTooLong, FieldFailed };
    FieldStatus readField(std::string& field);

    Source m_source;
    size_t m_nMaxField;
    char m_aBuffer[1024];
    size_t m_nPos = 0;
    size_t m_nLength = 0;
};

} // namespace svg
