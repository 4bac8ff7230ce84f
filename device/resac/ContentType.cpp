/*
 * Splits a header value into a lower-cased MIME type and a map of parameters, or derives the type
 * from a URI's file name through MimeConvert. Both update methods replace the whole object: they
 * clear the old parameters before setParams, which only adds or overwrites, reads the new ones.
 * Two static helpers stand apart from that state: one reads the encoding out of an XML declaration
 * in a raw buffer, the other tests a MIME type for textual content.
 */
#include "device/resac/ContentType.h"

#include "device/resac/MimeConvert.h"
#include "utils/URI.h"

#include <cstring>

namespace {

void lowerAscii(std::string& s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// At namespace scope so that param can return a reference for an absent name; a local string would
// be gone by the time the caller used it.
const std::string s_strEmpty;

} // namespace

ContentType::ContentType(const std::string& text)
{
    if (!text.empty())
        updateFromContentType(text);
}

// Only the type and the parameter names are lower-cased, values keep their case: "Text/HTML ;
// Charset=UTF-8" gives the type "text/html" and charset "UTF-8".
void ContentType::updateFromContentType(const std::string& text)
{
    m_strFull = text;
    m_mParams.clear();
    size_t semi = text.find(';');
    if (semi == std::string::npos) {
        m_strMime = text;
    } else {
        size_t end = semi;
        while (end > 0 && isBlank(text[end - 1]))
            --end;
        m_strMime = text.substr(0, end);
        setParams(text.c_str() + semi + 1);
    }
    lowerAscii(m_strMime);
    if (m_strMime == "/jpg")
        m_strMime = "image/jpeg";
}

void ContentType::setParams(const char* text)
{
    if (text == nullptr)
        return;
    // Each turn of the loop reads one name=value pair and goes on only past a ';'. A repeated name
    // keeps its last value, since the map entry is overwritten.
    const char* p = text;
    for (;;) {
        while (isBlank(*p))
            ++p;
        if (*p == '\0')
            return;
        const char* eq = std::strchr(p, '=');
        if (eq == nullptr)
            return;
        std::string name(p, eq);
        lowerAscii(name);
        const char* v = eq + 1;
        if (*v == '"') {
            const char* q = v + 1;
            for (;;) {
                if (*q == '\0')
                    return; // unterminated quote: nothing stored
                if (*q == '"') {
                    if (q[1] == '"') { // a doubled quote stays in the value
                        q += 2;
                        continue;
                    }
                    break;
                }
                ++q;
            }
            // The raw text between the outer quotes is stored, so "x""y" is kept as the four
            // characters x""y. Unlike in the unquoted branch, a ';' inside the quotes belongs to
            // the value.
            m_mParams[name] = std::string(v + 1, q);
            p = q + 1;
            while (isBlank(*p))
                ++p;
            if (*p != ';')
                return;
            ++p;
        } else {
            const char* end = v;
            while (*end != '\0' && *end != ';')
                ++end;
            // Blanks before the ';' are not part of an unquoted value: "a=b ; c=d" stores "b" for
            // a.
            const char* trimmed = end;
            while (trimmed > v && isBlank(trimmed[-1]))
                --trimmed;
            m_mParams[name] = std::string(v, trimmed);
            if (*end != ';')
                return;
            p = end + 1;
        }
    }
}

// An extension the table does not know leaves the MIME type empty, as a folder does. `params`
// comes without a leading ';', which is added here when the full text is put together.
void ContentType::updateFromUri(const URI& uri, const std::string& params)
{
    const URI::Path& path = uri.getPath();
    if (path.isDirectory() || path.getSegments().empty())
        m_strMime.clear();
    else
        m_strMime = MimeConvert::ms_oConverter.getMimeType(path.getSegments().back());
    m_mParams.clear();
    if (params.empty()) {
        m_strFull = m_strMime;
    } else {
        setParams(params.c_str());
        m_strFull = m_strMime + ";" + params;
    }
}

const std::string& ContentType::param(const std::string& name) const
{
    auto it = m_mParams.find(name);
    return it == m_mParams.end() ? s_strEmpty : it->second;
}

namespace {

bool isXmlWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// The buffer need not end in a NUL: every scan is bounded by `end` or by the position of the
// closing "?>". A declaration such as <?xml version="1.0" encoding="UTF-8"?> gives "utf-8".
bool ContentType::getCharsetFromXML(const char* buffer, size_t length, std::string& charset)
{
    if (buffer == nullptr || length < 18 || std::memcmp(buffer, "<?xml", 5) != 0)
        return false;
    const char* end = buffer + length;
    const char* body = buffer + 5;
    while (body < end && isXmlWhite(*body))
        ++body;
    const char* close = nullptr;
    // Stopping at p + 1 < end keeps p[1] inside the buffer. A declaration cut off before its "?>"
    // is refused.
    for (const char* p = body; p + 1 < end; ++p)
        if (p[0] == '?' && p[1] == '>') {
            close = p;
            break;
        }
    if (close == nullptr || close - body <= 10)
        return false;
    const char* enc = nullptr;
    for (const char* p = body; p + 8 <= close; ++p)
        if (std::memcmp(p, "encoding", 8) == 0) {
            enc = p;
            break;
        }
    if (enc == nullptr || close - enc < 10)
        return false;
    const char* p = enc + 8;
    while (p < close && isXmlWhite(*p))
        ++p;
    if (p >= close || *p != '=')
        return false;
    ++p;
    while (p < close && isXmlWhite(*p))
        ++p;
    if (p >= close || (*p != '"' && *p != '\''))
        return false;
    const char* value = ++p;
    while (p < close && *p != '"' && *p != '\'')
        ++p;
    if (p >= close)
        return false;
    // Written only once all the checks have passed, which is what leaves the caller's string
    // untouched on false.
    charset.assign(value, p);
    lowerAscii(charset);
    return true;
}

bool ContentType::isTextual(const ContentType& type)
{
    // rfind with position 0 is a prefix test that looks no further into the string. The "+xml"
    // suffix takes in types such as "image/svg+xml", and the JSON prefix lets a version suffix
    // follow, as in "application/x-amz-json-1.0".
    const std::string& m = type.m_strMime;
    if (m.rfind("text/", 0) == 0 || m == "application/xml")
        return true;
    if (m.size() >= 5 && m.compare(m.size() - 4, 4, "+xml") == 0)
        return true;
    return m == "application/json" || m.rfind("application/x-amz-json", 0) == 0 || m == "application/javascript" ||
           m == "application/x-javascript" || m == "application/ecmascript" ||
           m == "application/x-www-form-urlencoded" || m == "multipart/mixed";
}
