// The texts of the CoAP resources, free of the library: the query parameters ("v=", "t=", "x=")
// and the event lines ("ts name text", one per line). Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SharedVar {

struct CoAPRequest {
    std::string name;          // "v=", percent-decoded; the last one
    int64_t ts = 0;            // "t=", the last one that starts with a number; 0 when none
    bool hasExpected = false;  // "x=" present: a compare-and-set
    std::string expected;      // "x=", percent-decoded
};

// The query text the library assembles, parameters joined by "&".
CoAPRequest parseCoAPQuery(const std::string& query);

struct EventLine {
    int64_t ts = 0;
    std::string name;
    std::string text;
};

// Lines of exactly three space-separated fields whose first is a decimal number above 0;
// others are skipped.
std::vector<EventLine> parseEventLines(const std::string& payload);

// The 8-byte ETag of a timestamp (little-endian) and back; an ETag of another length or below 1
// reads as 0.
void putETag(uint8_t out[8], int64_t ts);
int64_t readETag(const uint8_t* data, size_t length);

// Control and non-ASCII bytes of a peer's text as "\xNN", for log lines.
std::string printable(const std::string& text);

} // namespace SharedVar
