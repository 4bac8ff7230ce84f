/*
 * Defines the shared namespace and attribute-name quarks, checks names byte by byte and assigns
 * prefixes for writing. The Registry keys its map on the quarks, so XMLNamespaces::init has to run
 * before one is built. The QName checks split at the first colon and leave both halves to the
 * NCName checks.
 */
#include "utils/XMLNamespaces.h"

#include "utils/StringUtils.h"

#include <cstring>

Quark XMLNamespaces::GLOBAL;
Quark XMLNamespaces::XML;
Quark XMLNamespaces::XLINK;
Quark XMLNamespaces::XINCLUDE;
Quark XMLNamespaces::XHTML;
Quark XMLNamespaces::SVG;
Quark XMLNamespaces::XMLEVENTS;
Quark XMLNamespaces::XPOINTER;
Quark XMLNamespaces::WEBDAV;
Quark XMLNamespaces::MORVANEL;
Quark XMLNamespaces::QOVCONFIG;
Quark XMLNamespaces::QOVPROJECT;
Quark XMLNamespaces::APPACHEDAV;
Quark XMLNamespaces::MSDAV;
Quark XMLNamespaces::XMLNS;
Quark XMLNamespaces::SMIL;
Quark XMLNamespaces::S3;
Quark XMLNamespaces::JOKER;

Quark XML::ID;
Quark XML::SPACE;
Quark XML::BASE;
Quark XML::JOKER;

void XMLNamespaces::init()
{
    GLOBAL.init("");
    XML.init("http://www.w3.org/XML/1998/namespace");
    XLINK.init("http://www.w3.org/1999/xlink");
    XINCLUDE.init("http://www.w3.org/2001/XInclude");
    XHTML.init("http://www.w3.org/1999/xhtml");
    SVG.init("http://www.w3.org/2000/svg");
    XMLEVENTS.init("http://www.w3.org/2001/xml-events");
    XPOINTER.init("http://www.w3.org/2001/05/XPointer");
    WEBDAV.init("DAV:");
    MORVANEL.init("http://www.morvanel.com/ns/qov");
    QOVCONFIG.init("http://www.morvanel.com/ns/qovconfig");
    QOVPROJECT.init("http://www.morvanel.com/ns/qovproject");
    APPACHEDAV.init("http://apache.org/dav/props/");
    MSDAV.init("urn:schemas-microsoft-com:");
    XMLNS.init("http://www.w3.org/2000/xmlns/");
    SMIL.init("http://www.w3.org/ns/SMIL");
    S3.init("http://s3.amazonaws.com/doc/2006-03-01/");
    JOKER.init("*");
}

void XML::init()
{
    ID.init("id");
    SPACE.init("space");
    BASE.init("base");
    JOKER.init("*");
}

namespace {

// The parameter has to be unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
// negative and miss the c >= 128 test. Such bytes pass without being decoded.
bool isNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 128;
}

bool isNameChar(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

bool XMLNamespaces::validateNCName(const char* name, size_t length)
{
    if (!name || length == 0 || !isNameStart(static_cast<unsigned char>(name[0])))
        return false;
    for (size_t i = 1; i < length && name[i]; ++i)
        if (!isNameChar(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

bool XMLNamespaces::validateNCName(const char* name)
{
    return name && validateNCName(name, strlen(name));
}

bool XMLNamespaces::validateNCName(const std::string& name)
{
    // The whole string counts: an embedded zero byte is not a name character.
    if (name.empty() || !isNameStart(static_cast<unsigned char>(name[0])))
        return false;
    for (size_t i = 1; i < name.size(); ++i)
        if (!isNameChar(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

bool XMLNamespaces::validateQName(const char* name)
{
    if (!name)
        return false;
    // Only the first colon splits: "a:b" checks "a" and "b", while "a:b:c" fails because "b:c"
    // still holds a colon. ":a" and "a:" fail on their empty half.
    const char* colon = strchr(name, ':');
    if (!colon)
        return validateNCName(name);
    return validateNCName(name, static_cast<size_t>(colon - name)) && validateNCName(colon + 1);
}

bool XMLNamespaces::validateQName(const std::string& name)
{
    size_t colon = name.find(':');
    if (colon == std::string::npos)
        return validateNCName(name);
    return validateNCName(name.substr(0, colon)) && validateNCName(name.substr(colon + 1));
}

// GLOBAL maps to the empty prefix. SMIL and S3 are not in the table, so they get generated
// prefixes: in a fresh registry the first one asked for becomes "ns0", the other "ns1".
XMLNamespaces::Registry::Registry()
{
    const std::pair<const Quark*, const char*> known[] = {
        {&GLOBAL, ""},      {&XML, "xml"},        {&XMLNS, "xmlns"},     {&XLINK, "xlink"},     {&XINCLUDE, "xi"},
        {&XHTML, "xhtml"},  {&SVG, "svg"},        {&XMLEVENTS, "ev"},    {&XPOINTER, "xptr"},   {&WEBDAV, "dav"},
        {&MORVANEL, "qov"}, {&QOVCONFIG, "qovc"}, {&QOVPROJECT, "qovp"}, {&APPACHEDAV, "adav"}, {&MSDAV, "msdav"},
    };
    for (const auto& [ns, prefix] : known)
        m_mapPrefixes.emplace(*ns, prefix);
}

const std::string& XMLNamespaces::Registry::addPrefixForNS(const Quark& nameSpace, const std::string& prefix)
{
    // The first registration wins: addPrefixForNS(XLINK, "xl") on a fresh registry still returns
    // "xlink".
    auto it = m_mapPrefixes.find(nameSpace);
    if (it != m_mapPrefixes.end())
        return it->second;
    // The counter moves only when a prefix is generated, so given prefixes leave no gaps in the
    // numbering.
    std::string p = prefix.empty() ? strfmt("ns%u", m_uCounter++) : prefix;
    // The returned reference points into a map node, which later insertions do not move.
    return m_mapPrefixes.emplace(nameSpace, p).first->second;
}

const std::string& XMLNamespaces::Registry::prefixForNS(const Quark& nameSpace)
{
    return addPrefixForNS(nameSpace, std::string());
}
