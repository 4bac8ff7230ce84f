/*
 * Turns the text of one HTTP GET request into a route, decoded parameters and a status, and
 * renders that answer as a reply. The request line selects the route, the headers are then
 * searched for signs of another web page, and only after that is the query parsed. A redirect
 * parameter decides between the two success replies. No state is kept between requests.
 */
#include "device/sharedvar/internal/HTTPSetter.h"

#include "utils/StringUtils.h"

#include <strings.h>

namespace SharedVar {

namespace {

bool isControl(unsigned char c)
{
    // The unsigned parameter matters: as signed chars, bytes from 0x80 up would be negative and
    // count as control characters.
    return c < 0x20 || c == 0x7F;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first because views carry no terminator, and strncasecmp could otherwise
    // read past the shorter one.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A web page of another site made the request: it carries Origin, or a Sec-Fetch-Site other
// than "none" (a request the user typed or a program made sends neither).
bool isCrossSite(std::string_view headers)
{
    while (!headers.empty()) {
        size_t end = headers.find("\r\n");
        std::string_view line = headers.substr(0, end);
        // npos + 2 would wrap around to 1, so a last line without a line end empties the view
        // instead, which ends the loop.
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = trimmed(line.substr(0, colon));
        std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsNoCase(name, "Origin"))
            return true;
        if (equalsNoCase(name, "Sec-Fetch-Site") && !equalsNoCase(value, "none"))
            return true;
    }
    return false;
}

// Only a path on this host: "/..." but not "//..." or "/\..." (which browsers take for another
// host), and nothing that could end the header line.
bool isSameHostPath(const std::string& target)
{
    if (target.size() < 1 || target[0] != '/')
        return false;
    if (target.size() > 1 && (target[1] == '/' || target[1] == '\\'))
        return false;
    // The target is already decoded, so "%0D%0A" in the request arrives here as a real CR and LF
    // and is refused.
    for (unsigned char c : target)
        if (isControl(c))
            return false;
    return true;
}

} // namespace

std::string formDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // A single pass, so decoded output is not decoded again: "%2541" gives "%41". A '%' without
    // two hex digits after it is copied as it stands.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool hasHTTPVersion(std::string_view requestLine)
{
    return requestLine.find("HTTP/") != std::string_view::npos;
}

HTTPSetterAnswer answerHTTPSetter(std::string_view request)
{
    HTTPSetterAnswer a;
    size_t eol = request.find("\r\n");
    std::string_view line = request.substr(0, eol);
    std::string_view headers = eol == std::string_view::npos ? std::string_view() : request.substr(eol + 2);
    if (line.substr(0, 4) != "GET ")
        return a;
    size_t pos = 4;
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    std::string_view rest = line.substr(pos);
    if (rest.substr(0, 7) == "/update") {
        a.path = HTTPSetterAnswer::UPDATE;
        pos += 7;
    } else if (rest.substr(0, 6) == "/event") {
        a.path = HTTPSetterAnswer::EVENT;
        pos += 6;
    } else {
        return a;
    }
    // Refused before the query is parsed, so params stays empty. The path is already set by now,
    // so a caller has to go by the status.
    if (isCrossSite(headers)) {
        a.status = 403;
        return a;
    }
    std::string redirect;
    bool hasRedirect = false;
    if (pos < line.size() && line[pos] == '?') {
        ++pos;
        // Cuts the raw text and decodes each piece afterwards, so "%26" and "%3D" stay inside a
        // value. "?a=1&b=x+y&redirect=/ok" gives the parameters a="1" and b="x y" and a redirect
        // to "/ok". A name without '=' or a second '=' in a value ends the parsing; the pairs read
        // before it are kept.
        for (;;) {
            size_t nameStart = pos;
            while (pos < line.size() && line[pos] != '=' && line[pos] != ' ' && line[pos] != '&' &&
                   !isControl(static_cast<unsigned char>(line[pos])))
                ++pos;
            if (pos >= line.size() || line[pos] != '=')
                break;
            std::string name = formDecode(line.substr(nameStart, pos - nameStart));
            size_t valueStart = ++pos;
            while (pos < line.size() && line[pos] != '=' && line[pos] != ' ' && line[pos] != '&' &&
                   !isControl(static_cast<unsigned char>(line[pos])))
                ++pos;
            std::string value = formDecode(line.substr(valueStart, pos - valueStart));
            if (name == "redirect") {
                redirect = value;
                hasRedirect = true;
            } else {
                a.params.emplace_back(std::move(name), std::move(value));
            }
            if (pos >= line.size() || line[pos] != '&')
                break;
            ++pos;
        }
    }
    // A target that is not a path on this host does not fail the request: it is answered with 204
    // and keeps its parameters.
    if (hasRedirect && isSameHostPath(redirect)) {
        a.status = 302;
        a.location = redirect;
    } else {
        a.status = 204;
    }
    return a;
}

std::string formatHTTPReply(const HTTPSetterAnswer& a, const std::string& date)
{
    switch (a.status) {
    case 302:
        // The location enters the header unescaped and relies on isSameHostPath having refused
        // control characters. Expires equal to Date makes the redirect stale at once, so a cache
        // does not answer a repeated request in the server's place.
        return "HTTP/1.0 302 Moved Temporarily\r\nDate: " + date + "\r\nExpires: " + date + "\r\nLocation: " +
               a.location + "\r\n\r\n<html>OK</html>";
    case 204:
        return "HTTP/1.0 204 No Content\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nDate: " + date +
               "\r\nExpires: " + date + "\r\n\r\n";
    case 403:
        return "HTTP/1.0 403 Forbidden\r\n\r\n";
    default:
        return "HTTP/1.0 400 Bad Request\r\n\r\n";
    }
}

} // namespace SharedVar
