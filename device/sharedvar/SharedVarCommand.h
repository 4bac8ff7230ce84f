// The command lines of the shared-variable TCP text protocol (one CR LF line each, arguments as
// quoted strings), shared by the TCP face, the TCP links and the node tool. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace SharedVar {

enum Op : int32_t { SUBSCRIBE = 0, UNSUBSCRIBE = 1, UPDATE = 2, EVENT = 3, CMPUPDATE = 4 };

// Replaces out with the line for op, CR LF included: the keyword; for UPDATE, EVENT and
// CMPUPDATE the timestamp when it is 0 or more; then the quoted arguments (name; expected value
// for CMPUPDATE; value for the three setters). An op above 4 leaves out unchanged.
void formatCommand(Op op, const std::string& name, const std::string& expected, const std::string& value, int64_t ts,
                   std::string& out);

// Reads one line (without CR LF). False when no keyword starts it or an argument is missing;
// a missing timestamp reads as 0.
bool parseCommand(std::string_view line, Op& op, std::string& name, std::string& expected, std::string& value,
                  int64_t& ts);

// Appends text as a quoted string: bytes from 0x20 up unchanged except '"' and '\', which are
// escaped, "\n", "\r", "\0", and "\o0NN" for the other control bytes.
void appendQuoted(std::string& out, std::string_view text);

// Reads the quoted string that starts at line[pos] (a '"') into out; returns the position after
// its closing quote (the end of the line when it has none).
size_t readQuoted(std::string_view line, size_t pos, std::string& out);

} // namespace SharedVar
