// XmlFile: small owners of a parsed libxml2 document and an XPath context, for the connector's
// readers of other subsystems' XML files. Main thread.
#pragma once

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>

namespace xmlfile {

// Parses with default DTD attributes, no warnings, no blank nodes, no network, CDATA as text.
class Doc {
public:
    explicit Doc(const std::string& path);
    ~Doc();
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
    explicit operator bool() const { return m_doc != nullptr; }
    xmlDocPtr get() const { return m_doc; }

private:
    xmlDocPtr m_doc = nullptr;
};

class XPath {
public:
    explicit XPath(const Doc& doc);
    ~XPath();
    XPath(const XPath&) = delete;
    XPath& operator=(const XPath&) = delete;
    explicit operator bool() const { return m_ctx != nullptr; }

    bool registerNs(const char* prefix, const char* uri);
    // The string value of an expression ("" when it fails).
    std::string stringValue(const std::string& expr);
    // The string value of the first selected node; false when nothing is selected.
    bool firstValue(const std::string& expr, std::string& out);
    // An attribute of the last element selected by expr; false when none is selected or it lacks it.
    bool lastAttribute(const std::string& expr, const char* name, const char* nsUri, std::string& out);
    // An XPath number of the expression (NaN when it fails).
    double numberValue(const std::string& expr);

private:
    xmlXPathContextPtr m_ctx = nullptr;
};

} // namespace xmlfile
