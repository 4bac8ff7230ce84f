// The HTTP setters of the TCP face: "GET /update?name=value..." and "GET /event?name=text...",
// answered 204, 302 (a redirect to a path on this host), 400 or 403 (a request a web page of
// another site made). Stateless; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace SharedVar {

struct HTTPSetterAnswer {
    enum Path { NONE, UPDATE, EVENT };
    int status = 400;   // 204, 302, 400 or 403
    Path path = NONE;
    std::vector<std::pair<std::string, std::string>> params; // to apply, in order (204 and 302 only)
    std::string location; // 302 only
};

// Whether the request line names a version ("HTTP/"), so header lines follow it.
bool hasHTTPVersion(std::string_view requestLine);

// The answer to a request: its request line (starting "GET ") and the header lines that arrived,
// each ended by CR LF (the blank line not needed).
HTTPSetterAnswer answerHTTPSetter(std::string_view request);

// The reply text; date is the RFC 822 date of the answer.
std::string formatHTTPReply(const HTTPSetterAnswer& answer, const std::string& date);

// "+" as a space and "%" with two hexadecimal digits as that byte; any other "%" stays.
std::string formDecode(std::string_view text);

} // namespace SharedVar
