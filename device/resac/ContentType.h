// ContentType: one MIME type with its parameters, from a Content-Type header, a data URI or a
// file extension. Value type; copies are independent; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>

class URI;

class ContentType {
public:
    ContentType() = default;
    // An empty text gives the empty type; any other is parsed as a header value.
    explicit ContentType(const std::string& text);

    // Replaces the type by a header value such as "Text/HTML; Charset=UTF-8".
    void updateFromContentType(const std::string& text);
    // Adds or replaces parameters from "name=value; name2=\"quoted\"" text. Stops quietly at the
    // first malformed parameter, keeping what was read.
    void setParams(const char* text);
    // Replaces the type by the one the URI's file name implies (empty for a folder URI);
    // `params` are parameters to attach, may be empty.
    void updateFromUri(const URI& uri, const std::string& params);

    // Encoding named by an XML declaration at the start of the buffer, lower-cased. False, with
    // `charset` untouched, when there is no well-formed declaration with an encoding.
    static bool getCharsetFromXML(const char* buffer, size_t length, std::string& charset);
    // Whether the MIME type carries text (text/*, XML, JSON, scripts, forms).
    static bool isTextual(const ContentType& type);

    const std::string& fullText() const { return m_strFull; }
    const std::string& mimeType() const { return m_strMime; }
    const std::map<std::string, std::string>& params() const { return m_mParams; }
    // Value of a parameter by lower-case name; empty when absent.
    const std::string& param(const std::string& name) const;
    bool empty() const { return m_strMime.empty(); }

    bool operator==(const ContentType&) const = default;

private:
    std::string m_strFull;                        // as received, parameters included
    std::string m_strMime;                        // type/subtype, lower case
    std::map<std::string, std::string> m_mParams; // lower-case names to values
};
