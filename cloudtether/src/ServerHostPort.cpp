#include "cloudtether/src/ServerHostPort.h"

#include <algorithm>
#include <regex>
#include <stdexcept>

ServerHostPort::ServerHostPort(const std::string& text)
{
    static const std::regex pattern(R"((?:\[([0-9a-fA-F:]+)\]|([^\]\[:]+))(?::([0-9]+))?)", std::regex::ECMAScript);
    std::smatch m;
    // std::regex recurses per character: a bound keeps hostile service files off the stack.
    if (text.size() > MAX_TEXT || !std::regex_match(text, m, pattern))
        throw std::invalid_argument("invalid format");
    if (m[1].matched)
        host = m[1].str();
    else if (m[2].matched)
        host = m[2].str();
    else
        throw std::invalid_argument("missing host");
    port = DEFAULT_PORT;
    if (m[3].matched) {
        std::string digits = m[3].str();
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        // Digits only (the pattern says so); more than 5 significant ones are out of range.
        long v = digits.empty() || digits.size() > 5 ? 0 : std::stol(digits);
        if (v < 1 || v > 65535)
            throw std::invalid_argument("invalid port");
        port = static_cast<int>(v);
    }
}
