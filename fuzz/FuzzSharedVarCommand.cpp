// Command lines of the shared-variable TCP text protocol from arbitrary bytes: no crash, and a
// line that parses writes back into one that reads the same.
#include "device/sharedvar/SharedVarCommand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    SharedVar::Op op;
    std::string name, expected, value;
    int64_t ts = 0;
    if (!SharedVar::parseCommand(line, op, name, expected, value, ts))
        return 0;
    if (ts < 0)
        return 0; // not written back: a negative stamp means none
    std::string out;
    SharedVar::formatCommand(op, name, expected, value, ts, out);
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        abort();
    SharedVar::Op op2;
    std::string name2, expected2, value2;
    int64_t ts2 = 0;
    if (!SharedVar::parseCommand(std::string_view(out).substr(0, out.size() - 2), op2, name2, expected2, value2, ts2))
        abort();
    bool stamped = op == SharedVar::UPDATE || op == SharedVar::EVENT || op == SharedVar::CMPUPDATE;
    if (op2 != op || name2 != name || value2 != value || (op == SharedVar::CMPUPDATE && expected2 != expected) ||
        (stamped && ts2 != ts))
        abort();
    // The quoted-string reader on its own, from every quote of the line.
    for (size_t p = line.find('"'); p != std::string_view::npos; p = line.find('"', p + 1)) {
        std::string s;
        if (SharedVar::readQuoted(line, p, s) > line.size())
            abort();
    }
    return 0;
}
