// UI event texts ("name", fields, timestamp) from arbitrary bytes: no crash, and an event that
// parses writes back into a text that parses to the same text again.
#include "device/sharedvar/SharedVarEvent.h"

#include "device/svglib/dom/OrderedReport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    int64_t ts;
    memcpy(&ts, data, sizeof ts);
    std::string rest(reinterpret_cast<const char*>(data) + 8, size - 8);
    size_t nl = rest.find('\n');
    std::string name = nl == std::string::npos ? rest : rest.substr(0, nl);
    std::string fields = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
    auto trigger = SharedVar::parseEvent(name, fields, ts);
    if (!trigger)
        return 0;
    std::string name1, fields1;
    int64_t ts1 = 0;
    SharedVar::formatEvent(*trigger, name1, fields1, ts1);
    auto again = SharedVar::parseEvent(name1, fields1, ts1);
    if (!again)
        abort();
    std::string name2, fields2;
    int64_t ts2 = 0;
    SharedVar::formatEvent(*again, name2, fields2, ts2);
    if (name2 != name1 || fields2 != fields1 || ts2 != ts1)
        abort();
    return 0;
}
