// The WebDAV XML of the stores: PROPFIND and PROPPATCH bodies, multistatus reading into property
// maps and its one-status summary, and the map written back as a multistatus document.
#include "device/resac/webdav/WebDAVManager.h"

#include "device/resac/http/HttpRequest.h"
#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLOutput.h"
#include "utils/XMLReader.h"
#include "utils/XMLWriter.h"

#include <map>

namespace {

constexpr int kElementStart = 1;
constexpr int kElementEnd = 15;
// Prefixes A to Z for the foreign namespaces of one body.
constexpr size_t kMaxNamespaces = 26;

bool isDAV(const XMLName& n, const char* local)
{
    return n.ns == XMLNamespaces::WEBDAV && n.name.c_str() && std::string(n.name.c_str()) == local;
}

// The seven DAV: properties carried as text; every other DAV: property is raw inner XML, and
// every other namespace is text again.
bool isTextValued(const XMLName& n)
{
    if (n.ns != XMLNamespaces::WEBDAV)
        return true;
    return n.name == ResourceManager::CreationDate || n.name == ResourceManager::GetLastModified ||
           n.name == ResourceManager::GetContentType || n.name == ResourceManager::GetETag ||
           n.name == ResourceManager::GetContentLength || n.name == ResourceManager::DisplayName ||
           n.name == ResourceManager::DownloadSrc;
}

class Prefixes {
public:
    // The prefix of a foreign namespace, given out in order; QOVError 48 past Z.
    const std::string& of(const Quark& ns)
    {
        auto it = m_map.find(ns);
        if (it != m_map.end())
            return it->second;
        if (m_map.size() >= kMaxNamespaces)
            throw QOVError(QOVError::INPUT_TOO_LONG, "Too many different namespaces");
        m_order.push_back(ns);
        return m_map[ns] = std::string(1, static_cast<char>('A' + m_map.size()));
    }
    bool declare(XMLWriter& w) const
    {
        for (const Quark& ns : m_order)
            if (!w.declareNS(m_map.at(ns), ns.str()))
                return false;
        return true;
    }
    const std::string& get(const Quark& ns) const { return m_map.at(ns); }

private:
    std::map<Quark, std::string> m_map;
    std::vector<Quark> m_order;
};

void writeValue(XMLWriter& w, const XMLName& name, const std::string& value)
{
    if (isTextValued(name))
        w.writeString(value);
    else
        w.writeRaw(value);
}

// Leaves the reader on the end tag of the element that started at `depth` (or at the end).
void finishElement(XMLReader& r, int depth)
{
    while (!(r.nodeType() == kElementEnd && r.nodeDepth() == depth)) {
        if (r.readNode() == 0)
            return;
    }
}

// The status line of the DAV: status element the reader is on; false when it does not parse.
bool readStatus(XMLReader& r, int depth, int& code)
{
    std::string line = r.skipSignificantText();
    finishElement(r, depth);
    std::string reason;
    code = 0;
    return HttpRequest::parseStatusLine(line.data(), line.size(), code, reason);
}

} // namespace

bool is_resource_type_collection(const std::string& value)
{
    for (const char* t : {":collection ", ":collection>", "<collection>", ":collection/>", "<collection/>"})
        if (value.find(t) != std::string::npos)
            return true;
    return false;
}

std::string WebDAVManager::makePropFindRequest(const LstXMLName& names)
{
    if (names.empty())
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<propfind xmlns=\"DAV:\"><allprop/></propfind>";
    Prefixes prefixes;
    for (const XMLName& n : names)
        if (n.ns != XMLNamespaces::WEBDAV)
            prefixes.of(n.ns);
    XMLWriter w;
    XMLStringOutput* out = nullptr;
    if (!w.initForString(&out) || !w.startDocument("1.0", "utf-8", XMLWriter::STANDALONE_OMIT))
        return std::string();
    w.startElementNS("", "propfind", "DAV:");
    w.startElementNS("", "prop", "");
    prefixes.declare(w);
    for (const XMLName& n : names) {
        if (n.ns == XMLNamespaces::WEBDAV)
            w.startElementNS("", n.name.str(), "");
        else
            w.startElementNS(prefixes.get(n.ns), n.name.str(), "");
        w.endElement();
    }
    w.endDocument();
    return out->getString();
}

std::string WebDAVManager::makePropPatchRequest(const MapNameProperty& properties)
{
    Prefixes prefixes;
    bool anySet = false, anyRemove = false;
    for (const auto& [name, prop] : properties) {
        if (name.ns != XMLNamespaces::WEBDAV)
            prefixes.of(name.ns);
        (prop.remove ? anyRemove : anySet) = true;
    }
    XMLWriter w;
    XMLStringOutput* out = nullptr;
    if (!w.initForString(&out) || !w.startDocument("1.0", "utf-8", XMLWriter::STANDALONE_OMIT))
        return std::string();
    w.startElementNS("", "propertyupdate", "DAV:");
    prefixes.declare(w);
    auto element = [&](const XMLName& name) {
        w.startElementNS(name.ns == XMLNamespaces::WEBDAV ? std::string() : prefixes.get(name.ns), name.name.str(),
                         "");
    };
    for (int pass = 0; pass < 2; ++pass) {
        bool removing = pass == 1;
        if (!(removing ? anyRemove : anySet))
            continue;
        w.startElementNS("", removing ? "remove" : "set", "");
        w.startElementNS("", "prop", "");
        for (const auto& [name, prop] : properties) {
            if (prop.remove != removing)
                continue;
            element(name);
            if (!removing)
                writeValue(w, name, prop.value);
            w.endElement();
        }
        w.endElement();
        w.endElement();
    }
    w.endDocument();
    return out->getString();
}

bool WebDAVManager::parseMultiStatus(XMLReader& r, MapSrcProperties& result, const URI& base, const URI& requested,
                                     int level, uint64_t sourceNumber, bool keepUnstatused)
{
    bool found = false;
    URI::Path path;
    MapNameProperty responseMap;
    std::string query;
    int status = 0;
    MapNameProperty collected;
    bool requestedSet = !requested.getScheme().empty() || requested.getPath().hasSegments() ||
                        requested.getPath().isDirectory();
    const XMLName srcHRef(ResourceManager::SrcHRef, XMLNamespaces::MORVANEL);

    for (;;) {
        int type = r.readNode();
        if (type == 0)
            break;
        if (type == kElementEnd) {
            if (level == 4) {
                level = 3;
            } else if (level == 3) {
                if (keepUnstatused || status > 0) {
                    for (auto& [name, prop] : collected) {
                        prop.status = status > 0 ? status : 200;
                        responseMap.emplace(name, std::move(prop));
                    }
                }
                collected.clear();
                level = 2;
            } else if (level == 2) {
                if (!path.isEmpty()) {
                    auto rt = responseMap.find(XMLName(ResourceManager::ResourceType, XMLNamespaces::WEBDAV));
                    if (rt != responseMap.end() && rt->second.status >= 200 && rt->second.status <= 299 &&
                        is_resource_type_collection(rt->second.value))
                        path.setDirectory(true);
                    if (!query.empty())
                        responseMap[XMLName(ResourceManager::Query, XMLNamespaces::MORVANEL)] =
                            DavProperties{query, 200, false};
                    result[path] = std::move(responseMap);
                }
                level = 1;
            } else if (level == 1) {
                break;
            }
            continue;
        }
        if (type != kElementStart)
            continue;
        XMLName name;
        bool empty = false;
        r.readElementName(name, empty);
        if (empty && level != 4)
            continue;
        int depth = r.nodeDepth();
        switch (level) {
        case 0:
            if (!isDAV(name, "multistatus"))
                return false;
            level = 1;
            break;
        case 1:
            if (isDAV(name, "response")) {
                responseMap.clear();
                path.clear();
                query.clear();
                if (sourceNumber != 0)
                    responseMap[XMLName(ResourceManager::SrcNum, XMLNamespaces::MORVANEL)] =
                        DavProperties{std::to_string(sourceNumber), 200, false};
                found = true;
                level = 2;
            } else {
                r.skipElement();
            }
            break;
        case 2:
            if (isDAV(name, "href") && path.isEmpty()) {
                URI href = URI::fromString(r.skipSignificantText());
                finishElement(r, depth);
                bool hasPath = href.getPath().hasSegments() || href.getPath().isDirectory();
                if (requestedSet) {
                    if (href.getScheme().empty() && hasPath)
                        href.resolve(requested);
                    href.getPathUnder(base, path);
                } else if (href.getScheme().empty() && hasPath) {
                    // No request to resolve against: only a path that is safe as it stands.
                    URI::Path p = href.getPath();
                    p.setAbsolute(false);
                    if (p.isSafeFileName() && !p.contains(".."))
                        path = std::move(p);
                }
                if (!href.getQuery().empty())
                    query = href.getQuery();
            } else if (isDAV(name, "propstat")) {
                status = 0;
                collected.clear();
                level = 3;
            } else {
                r.skipElement();
            }
            break;
        case 3:
            if (isDAV(name, "prop")) {
                level = 4;
            } else if (isDAV(name, "status")) {
                int code = 0;
                status = readStatus(r, depth, code) ? code : 0;
            } else {
                r.skipElement();
            }
            break;
        case 4: {
            bool isSrc = isDAV(name, "download-src");
            std::string value;
            if (!empty) {
                if (isSrc || isTextValued(name)) {
                    value = r.skipSignificantText();
                    finishElement(r, depth);
                } else {
                    r.readInnerXml(value);
                    r.skipElement();
                }
            }
            collected[isSrc ? srcHRef : name] = DavProperties{std::move(value), 200, false};
            break;
        }
        default:
            r.skipElement();
            break;
        }
    }
    return found;
}

bool WebDAVManager::parseMultiStatus(const std::string& body, MapSrcProperties& result, const URI& base,
                                     const URI& requested)
{
    XMLReader r;
    if (!r.initForString(body))
        return false;
    return parseMultiStatus(r, result, base, requested, 0, 0, false);
}

int WebDAVManager::parseMultiStatus(XMLReader& r)
{
    int summary = 0;
    int level = 0;
    for (;;) {
        int type = r.readNode();
        if (type == 0)
            break;
        if (type == kElementEnd) {
            if (level > 0)
                --level;
            continue;
        }
        if (type != kElementStart)
            continue;
        XMLName name;
        bool empty = false;
        r.readElementName(name, empty);
        if (empty)
            continue;
        int depth = r.nodeDepth();
        bool statusHere = false;
        switch (level) {
        case 0:
            if (!isDAV(name, "multistatus"))
                return 0;
            level = 1;
            break;
        case 1:
            if (isDAV(name, "response"))
                level = 2;
            else
                r.skipElement();
            break;
        case 2:
            if (isDAV(name, "status"))
                statusHere = true;
            else if (isDAV(name, "propstat"))
                level = 3;
            else
                r.skipElement();
            break;
        default:
            if (isDAV(name, "status"))
                statusHere = true;
            else
                r.skipElement();
            break;
        }
        if (!statusHere)
            continue;
        int code = 0;
        if (!readStatus(r, depth, code))
            return 0;
        if (code < 200 || code > 299)
            return code;
        if (summary == 0)
            summary = code;
    }
    return summary;
}

int WebDAVManager::parseMultiStatus(const std::string& body)
{
    XMLReader r;
    if (!r.initForString(body))
        return 0;
    return parseMultiStatus(r);
}

bool WebDAVManager::writeMultistatus(const MapSrcProperties& properties, std::string& out)
{
    XMLWriter w;
    XMLStringOutput* output = nullptr;
    if (!w.initForString(&output) || !w.startDocument("1.0", "utf-8", XMLWriter::STANDALONE_OMIT))
        return false;
    w.setIndent(true);
    w.startElementNS("", "multistatus", "DAV:");
    w.declareNS("qov", XMLNamespaces::MORVANEL.str());
    w.declareNS("svg", XMLNamespaces::SVG.str());
    w.declareNS("xlink", XMLNamespaces::XLINK.str());
    for (const auto& [path, props] : properties) {
        w.startElementNS("", "response", "");
        URI::Path shown = path;
        shown.setAbsolute(true);
        w.writeElementNS("", "href", "", shown.toEscapedURIPath(false, false));
        w.startElementNS("", "propstat", "");
        w.startElementNS("", "prop", "");
        for (const auto& [name, prop] : props) {
            if (prop.status < 200 || prop.status > 299)
                continue;
            const char* prefix = nullptr;
            if (name.ns == XMLNamespaces::WEBDAV)
                prefix = "";
            else if (name.ns == XMLNamespaces::MORVANEL)
                prefix = "qov";
            else if (name.ns == XMLNamespaces::SVG)
                prefix = "svg";
            else if (name.ns == XMLNamespaces::XLINK)
                prefix = "xlink";
            if (!prefix)
                continue;
            w.startElementNS(prefix, name.name.str(), "");
            writeValue(w, name, prop.value);
            w.endElement();
        }
        w.endElement();
        w.writeElementNS("", "status", "", "HTTP/1.1 200 OK");
        w.endElement();
        w.endElement();
    }
    w.endDocument();
    out = output->getString();
    return true;
}

void WebDAVManager::setLiveProperties(const HttpRequest& request, MapNameProperty& properties)
{
    int64_t length = request.contentLength();
    if (length >= 0)
        properties.emplace(XMLName(ResourceManager::GetContentLength, XMLNamespaces::WEBDAV),
                           DavProperties{std::to_string(length), 200, false});
    svg::UTCClockValue modified = request.lastModified();
    if (modified.count() > 0)
        properties.emplace(XMLName(ResourceManager::GetLastModified, XMLNamespaces::WEBDAV),
                           DavProperties{modified.get_as_rfc822_date(), 200, false});
    const std::string& etag = request.responseHeader(to_ci("ETag"));
    if (!etag.empty())
        properties.emplace(XMLName(ResourceManager::GetETag, XMLNamespaces::WEBDAV), DavProperties{etag, 200, false});
}
