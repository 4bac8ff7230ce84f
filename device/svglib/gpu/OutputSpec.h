// The outputs text entry of the EGL output device, "cardN-NAME-N[:x][:y][:orientation]" as one
// ECMAScript pattern, compiled once at its first use (not at start: a preview never reads it, and
// compiling it was a sixth of the instructions of a preview's start). Any thread.
#pragma once

#include <regex>

namespace svg {

// Groups: 1 card number, 2 connector name, 3 x, 4 y, 5 orientation name.
const std::regex& outputSpecPattern();

} // namespace svg
