/*
 * Masks credentials in the request headers in place, before they are shown in a log entry. The
 * block is cut at line ends, and each line's header name decides whether a value in it is masked.
 * Masking never changes the length of the text, so the offsets held by the callers stay valid.
 */
#include "device/resac/HttpLogEntry.h"

#include <strings.h>

static bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Up to 12 characters are starred entirely; a longer credential keeps its first and last three, so
// 16 characters show 6 and hide 10.
static void maskCredential(std::string& text, size_t begin, size_t end)
{
    size_t n = end - begin;
    if (n <= 12) {
        text.replace(begin, n, n, '*');
        return;
    }
    for (size_t i = begin + 3; i < end - 3; ++i)
        text[i] = '*';
}

static void maskLine(std::string& text, size_t begin, size_t end)
{
    size_t p = begin;
    while (p < end && (isalpha(static_cast<unsigned char>(text[p])) || text[p] == '-'))
        ++p;
    if (p >= end || text[p] != ':')
        return;
    std::string name = text.substr(begin, p - begin);
    bool authorization = !strcasecmp(name.c_str(), "authorization") || !strcasecmp(name.c_str(), "proxy-authorization");
    bool apiKey = !strcasecmp(name.c_str(), "x-api-key");
    if (!authorization && !apiKey)
        return;
    ++p;
    while (p < end && isBlank(text[p]))
        ++p;
    // The scheme word stays readable and only what follows it is masked; an x-api-key value has no
    // scheme and starts right away.
    if (authorization) {
        size_t s = p;
        while (p < end && !isBlank(text[p]))
            ++p;
        std::string scheme = text.substr(s, p - s);
        if ((strcasecmp(scheme.c_str(), "basic") && strcasecmp(scheme.c_str(), "bearer")) || p >= end)
            return;
        while (p < end && isBlank(text[p]))
            ++p;
    }
    size_t credBegin = p;
    while (p < end && !isBlank(text[p]))
        ++p;
    size_t credEnd = p;
    while (p < end && isBlank(text[p]))
        ++p;
    if (p != end || credEnd == credBegin)
        return;
    maskCredential(text, credBegin, credEnd);
}

void HttpLogEntry::obfuscateHeaderBlock(std::string& headers)
{
    size_t p = 0;
    while (p < headers.size()) {
        size_t e = headers.find_first_of("\r\n", p);
        if (e == std::string::npos)
            e = headers.size();
        // CR and LF each end a line, so a CRLF pair yields an empty line between them, which is
        // skipped here.
        if (e > p)
            maskLine(headers, p, e);
        p = e + 1;
    }
}

void HttpLogEntry::obfuscateCredentials()
{
    obfuscateHeaderBlock(requestHeaders);
}
