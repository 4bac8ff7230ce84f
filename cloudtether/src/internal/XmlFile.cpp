#include "cloudtether/src/internal/XmlFile.h"

#include <libxml/xpathInternals.h>

#include <cmath>

namespace xmlfile {

Doc::Doc(const std::string& path)
{
    m_doc = xmlReadFile(path.c_str(), nullptr,
                        XML_PARSE_DTDATTR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS | XML_PARSE_NONET |
                            XML_PARSE_NOCDATA);
}

Doc::~Doc()
{
    if (m_doc)
        xmlFreeDoc(m_doc);
}

XPath::XPath(const Doc& doc)
{
    if (doc)
        m_ctx = xmlXPathNewContext(doc.get());
}

XPath::~XPath()
{
    if (m_ctx)
        xmlXPathFreeContext(m_ctx);
}

bool XPath::registerNs(const char* prefix, const char* uri)
{
    return m_ctx && xmlXPathRegisterNs(m_ctx, BAD_CAST prefix, BAD_CAST uri) == 0;
}

std::string XPath::stringValue(const std::string& expr)
{
    xmlXPathObjectPtr obj = m_ctx ? xmlXPathEvalExpression(BAD_CAST expr.c_str(), m_ctx) : nullptr;
    std::string out;
    if (obj) {
        xmlChar* s = xmlXPathCastToString(obj);
        if (s) {
            out = reinterpret_cast<const char*>(s);
            xmlFree(s);
        }
        xmlXPathFreeObject(obj);
    }
    return out;
}

bool XPath::firstValue(const std::string& expr, std::string& out)
{
    xmlXPathObjectPtr obj = m_ctx ? xmlXPathEvalExpression(BAD_CAST expr.c_str(), m_ctx) : nullptr;
    bool found = false;
    if (obj && obj->type == XPATH_NODESET && obj->nodesetval && obj->nodesetval->nodeNr > 0) {
        xmlChar* s = xmlNodeGetContent(obj->nodesetval->nodeTab[0]);
        out = s ? reinterpret_cast<const char*>(s) : "";
        xmlFree(s);
        found = true;
    }
    if (obj)
        xmlXPathFreeObject(obj);
    return found;
}

bool XPath::lastAttribute(const std::string& expr, const char* name, const char* nsUri, std::string& out)
{
    xmlXPathObjectPtr obj = m_ctx ? xmlXPathEvalExpression(BAD_CAST expr.c_str(), m_ctx) : nullptr;
    bool found = false;
    if (obj && obj->type == XPATH_NODESET && obj->nodesetval && obj->nodesetval->nodeNr > 0) {
        xmlNodePtr node = obj->nodesetval->nodeTab[obj->nodesetval->nodeNr - 1];
        xmlChar* s = nsUri ? xmlGetNsProp(node, BAD_CAST name, BAD_CAST nsUri) : xmlGetNoNsProp(node, BAD_CAST name);
        if (s) {
            out = reinterpret_cast<const char*>(s);
            xmlFree(s);
            found = true;
        }
    }
    if (obj)
        xmlXPathFreeObject(obj);
    return found;
}

double XPath::numberValue(const std::string& expr)
{
    xmlXPathObjectPtr obj = m_ctx ? xmlXPathEvalExpression(BAD_CAST expr.c_str(), m_ctx) : nullptr;
    double v = NAN;
    if (obj) {
        v = xmlXPathCastToNumber(obj);
        xmlXPathFreeObject(obj);
    }
    return v;
}

} // namespace xmlfile
