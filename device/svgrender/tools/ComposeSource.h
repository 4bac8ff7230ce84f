// ComposeSource: reads an X11 Compose file (the en_US.UTF-8 definitions) and converts it into
// the rows of the player's compose table: dead keys as their combining marks, Multi_key as the
// "Compose" key identifier, every other keysym as the character it types (libxkbcommon), the
// first character of the result. Used by the table generator and its tests; not by the product.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace composegen {

// One definition of the file, as written.
struct SourceRow {
    std::vector<std::string> keysyms; // names inside <...>
    std::string result;               // the quoted result, escapes resolved (UTF-8)
    std::string resultKeysym;         // the keysym name after the string, may be empty
    int line = 0;
};

// A kept row: keys padded with 0 (sixth value 0) and the result code point; `source` is the
// definition it came from.
struct TableRow {
    std::array<uint32_t, 7> values{};
    SourceRow source;
};

// The 38 first keys kept, ascending.
const std::vector<uint32_t>& starters();

// Parses the file; include lines and malformed lines are skipped. Throws std::runtime_error
// when the file cannot be read.
std::vector<SourceRow> parseComposeFile(const std::string& path);
// Converts one keysym name to a table key: 0 when it has no conversion.
uint32_t keyFromKeysym(const std::string& name);
// The kept rows, sorted, without duplicate sequences (the first definition wins) and without
// rows that another row is a prefix of.
std::vector<TableRow> convert(const std::vector<SourceRow>& rows);
// The C++ source of the built-in tables.
std::string writeTableSource(const std::vector<TableRow>& rows, const std::string& origin);

} // namespace composegen
