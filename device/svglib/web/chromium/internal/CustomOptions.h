// The header lines of an element's custom headers, as a load of the browser engine applies
// them: cut at CR LF, names and values trimmed, lines without ":" and names a page script may
// not set left out. Pure functions; any thread.
#pragma once

#include <map>
#include <string>

namespace svg::chromium {

// Names no page may set itself (the request's own framing, cookies, origin and the Proxy- and
// Sec- families); case-insensitive.
bool isHeaderForbidden(const std::string& name);

std::multimap<std::string, std::string> parseCustomHeaders(const std::string& text);

} // namespace svg::chromium
