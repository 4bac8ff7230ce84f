#include "updater/install/Metadata.h"

#include "updater/Logger.h"
#include "updater/UpdaterConfig.h"
#include "updater/downloader/FileHelpers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <memory>
#include <rpm/rpmlib.h>

namespace updater {

namespace {

struct ReaderFree {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};
using ReaderPtr = std::unique_ptr<xmlTextReader, ReaderFree>;

const char* nsHref(const xmlNode* n)
{
    return n && n->ns && n->ns->href ? reinterpret_cast<const char*>(n->ns->href) : "";
}

bool inNamespace(const xmlNode* n, const char* uri)
{
    return n->type == XML_ELEMENT_NODE && strcmp(nsHref(n), uri) == 0;
}

bool named(const xmlNode* n, const char* name)
{
    return strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// A whole decimal number (optional sign for signed values) in range; nothing else.
bool parseWholeSigned(const std::string& text, long long low, long long high, long long& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    out = v;
    return true;
}

bool walkRepomd(xmlTextReader* reader, MetadataMap& map, const std::string& cacheDir)
{
    int r = xmlTextReaderRead(reader);
    while (r == 1) {
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) {
            const char* local = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
            const char* uri = reinterpret_cast<const char*>(xmlTextReaderConstNamespaceUri(reader));
            bool inRepo = uri && strcmp(uri, kRepoNamespace) == 0;
            if (xmlTextReaderDepth(reader) == 0 && !(inRepo && local && strcmp(local, "repomd") == 0)) {
                logMessage(DEBUG, "bad top-level element, '%s' instead of 'rempomd'", local ? local : "");
                return false;
            }
            if (inRepo && local && strcmp(local, "data") == 0) {
                xmlNode* node = xmlTextReaderExpand(reader);
                MetadataEntry entry;
                if (!node || !parseDataElement(node, entry, cacheDir)) {
                    logMessage(DEBUG, "failed parsing 'data' element");
                    return false;
                }
                addMetadataEntry(map, entry);
                r = xmlTextReaderNext(reader);
                continue;
            }
        }
        r = xmlTextReaderRead(reader);
    }
    return r == 0;
}

bool walkPackages(xmlTextReader* reader, int type, PackageMap& packages, const std::string& baseDir)
{
    const char* rootName = type == METADATA_PRIMARY ? "metadata" : "qovdata";
    const char* rootNs = type == METADATA_PRIMARY ? kCommonNamespace : kQovNamespace;
    int r = xmlTextReaderRead(reader);
    while (r == 1) {
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) {
            const char* local = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
            const char* uri = reinterpret_cast<const char*>(xmlTextReaderConstNamespaceUri(reader));
            if (!local)
                local = "";
            if (xmlTextReaderDepth(reader) == 0 && !(uri && strcmp(uri, rootNs) == 0 && strcmp(local, rootName) == 0)) {
                logMessage(ERROR, "bad top-level element, '%s' instead of '%s'", local, rootName);
                return false;
            }
            if (uri && strcmp(uri, kCommonNamespace) == 0 && strcmp(local, "package") == 0) {
                xmlNode* node = xmlTextReaderExpand(reader);
                if (!node)
                    return false;
                Package p;
                int keep = parsePackageElement(node, p, baseDir);
                if (keep < 0)
                    return false;
                if (keep > 0)
                    addPackage(packages, p);
                r = xmlTextReaderNext(reader);
                continue;
            }
        }
        r = xmlTextReaderRead(reader);
    }
    return r == 0;
}

} // namespace

const char* metadataTypeName(int type)
{
    switch (type) {
    case METADATA_PRIMARY:
        return "primary";
    case METADATA_QOVDATA:
        return "qovdata";
    default:
        logMessage(ERROR, "invalid metadata type");
        return nullptr;
    }
}

bool parseChecksumElement(xmlNode* element, Checksum& checksum)
{
    std::string type, text;
    if (!xmlNodeAttribute(element, "type", type) || !xmlNodeText(element, text)) {
        logMessage(DEBUG, "failed parsing 'checksum' element");
        return false;
    }
    checksum.type = type;
    checksum.value = text;
    return true;
}

bool parseDataElement(xmlNode* data, MetadataEntry& entry, const std::string& cacheDir)
{
    if (!xmlNodeAttribute(data, "type", entry.type)) {
        logMessage(DEBUG, "no 'type' attribute in 'data' element");
        return false;
    }
    const char* ns = nsHref(data);
    for (xmlNode* c = data->children; c; c = c->next) {
        if (!inNamespace(c, ns))
            continue;
        if (named(c, "location")) {
            if (!xmlNodeAttribute(c, "href", entry.location))
                return false;
        } else if (named(c, "checksum")) {
            if (!parseChecksumElement(c, entry.checksum))
                return false;
        } else if (named(c, "open-checksum")) {
            if (!parseChecksumElement(c, entry.openChecksum))
                return false;
        } else if (named(c, "timestamp")) {
            std::string text;
            xmlNodeText(c, text);
            if (text.find_first_not_of("0123456789.") != std::string::npos) {
                logMessage(DEBUG, "invalid characters in 'timestamp'");
                return false;
            }
            errno = 0;
            char* end = nullptr;
            unsigned long long v = strtoull(text.c_str(), &end, 10);
            if (text.empty() || end == text.c_str() || (*end != '\0' && *end != '.') || errno != 0 ||
                v == ULLONG_MAX) {
                logMessage(DEBUG, "failed parsing 'timestamp'");
                return false;
            }
            entry.timestamp = v;
        }
    }
    entry.localFile = cacheDir + entry.type + fileExtension(baseName(entry.location));
    return true;
}

bool parseVersionElement(xmlNode* element, EVR& evr)
{
    std::string epoch, ver, rel;
    if (!xmlNodeAttribute(element, "epoch", epoch) || !xmlNodeAttribute(element, "ver", ver)) {
        logMessage(DEBUG, "failed parsing 'version' element");
        return false;
    }
    if (epoch.empty() || epoch.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    unsigned long long e = strtoull(epoch.c_str(), nullptr, 10);
    if (errno != 0 || e > UINT32_MAX)
        return false;
    xmlNodeAttribute(element, "rel", rel);
    evr.epoch = static_cast<uint32_t>(e);
    evr.version = ver;
    evr.release = rel;
    return true;
}

bool parseDependencyEntries(xmlNode* first, const char* nsUri, DependencySet& set)
{
    for (xmlNode* e = first; e; e = e->next) {
        if (!inNamespace(e, nsUri) || !named(e, "entry"))
            continue;
        Dependency dep;
        if (!xmlNodeAttribute(e, "name", dep.name)) {
            logMessage(DEBUG, "failed getting 'name' from 'entry'");
            return false;
        }
        if (dep.name.rfind("rpmlib(", 0) == 0)
            continue;
        std::string text;
        if (xmlNodeAttribute(e, "missingok", text)) {
            long long v = 0;
            if (!parseWholeSigned(text, INT32_MIN, INT32_MAX, v)) {
                logMessage(DEBUG, "failed parsing '%s' property '%s'", "missingok", text.c_str());
                return false;
            }
            if (v != 0) {
                logMessage(TRACE, "skipping missingok dep '%s'", dep.name.c_str());
                continue;
            }
        }
        if (xmlNodeAttribute(e, "ver", text)) {
            if (!parseVersionElement(e, dep.evr)) {
                logMessage(DEBUG, "failed parsing EVR in entry");
                return false;
            }
            std::string flags;
            if (!xmlNodeAttribute(e, "flags", flags)) {
                logMessage(DEBUG, "failed parsing 'flags' in 'entry'");
                return false;
            }
            if (flags == "EQ")
                dep.flags = SENSE_EQUAL;
            else if (flags == "LE")
                dep.flags = SENSE_LESS | SENSE_EQUAL;
            else if (flags == "GE")
                dep.flags = SENSE_GREATER | SENSE_EQUAL;
            else if (flags == "LT")
                dep.flags = SENSE_LESS;
            else if (flags == "GT")
                dep.flags = SENSE_GREATER;
            else {
                logMessage(DEBUG, "invalid flags '%s' in 'entry'", flags.c_str());
                return false;
            }
        }
        if (logEnabled(TRACE))
            logMessage(TRACE, "%s", dep.toString().c_str());
        set.insert(dep);
    }
    return true;
}

bool parseFormatSection(xmlNode* format, const char* nsUri, const char* kind, Package& package)
{
    if (!xmlSearchNsByHref(format->doc, format, reinterpret_cast<const xmlChar*>(nsUri))) {
        logMessage(DEBUG, "no %s specific data in XML doc", kind);
        return true;
    }
    bool haveGroup = false;
    for (xmlNode* c = format->children; c; c = c->next) {
        if (!inNamespace(c, nsUri))
            continue;
        DependencySet* set = nullptr;
        const char* what = nullptr;
        if (named(c, "group")) {
            if (haveGroup || !xmlNodeText(c, package.group))
                return false;
            haveGroup = true;
            continue;
        }
        if (named(c, "provides")) {
            set = &package.provides;
            what = "provides";
        } else if (named(c, "requires")) {
            set = &package.requirements;
            what = "requires";
        } else if (named(c, "recommends")) {
            set = &package.recommends;
            what = "recommends";
        } else if (named(c, "obsoletes")) {
            set = &package.obsoletes;
            what = "obsoletes";
        } else {
            continue;
        }
        logMessage(TRACE, "parsing %s %s for '%s'", kind, what, package.name.c_str());
        if (!parseDependencyEntries(c->children, nsUri, *set))
            return false;
    }
    return true;
}

int parsePackageElement(xmlNode* element, Package& package, const std::string& baseDir)
{
    std::string type;
    xmlNodeAttribute(element, "type", type);
    const char* kind = nullptr;
    const char* typeNs = nullptr;
    if (type == "rpm") {
        package.type = PACKAGE_RPM;
        kind = "rpm";
        typeNs = kRpmNamespace;
    } else if (type == "qovpkg") {
        package.type = PACKAGE_QOVPKG;
        kind = "qovpkg";
        typeNs = kQovNamespace;
    } else if (type == "flashedfw") {
        package.type = PACKAGE_FLASHEDFW;
        kind = "flashedfw";
        typeNs = kQovNamespace;
    } else {
        logMessage(WARNING, "ignoring package of unknown type '%s'", type.c_str());
        return 0;
    }
    const char* ns = nsHref(element);
    bool seenName = false, seenArch = false, seenVersion = false, seenLocation = false, seenChecksum = false,
         seenSize = false;
    std::string arch;
    for (xmlNode* c = element->children; c; c = c->next) {
        if (!inNamespace(c, ns))
            continue;
        auto once = [](bool& seen) {
            if (seen)
                return false;
            seen = true;
            return true;
        };
        if (named(c, "name")) {
            if (!once(seenName) || !xmlNodeText(c, package.name))
                return -1;
        } else if (named(c, "arch")) {
            if (!once(seenArch) || !xmlNodeText(c, arch))
                return -1;
        } else if (named(c, "version")) {
            if (!once(seenVersion) || !parseVersionElement(c, package.evr))
                return -1;
        } else if (named(c, "location")) {
            if (!once(seenLocation) || !xmlNodeAttribute(c, "href", package.location))
                return -1;
        } else if (named(c, "checksum")) {
            if (!once(seenChecksum) || !parseChecksumElement(c, package.checksum))
                return -1;
        } else if (named(c, "size")) {
            std::string text;
            if (!once(seenSize) || !xmlNodeAttribute(c, "installed", text))
                return -1;
            long long v = 0;
            if (!parseWholeSigned(text, 0, INT64_MAX, v)) {
                logMessage(DEBUG, "failed parsing '%s' property '%s'", "installed", text.c_str());
                return -1;
            }
            package.installedSize = v;
        } else if (named(c, "format")) {
            if (!parseFormatSection(c, typeNs, kind, package))
                return -1;
        }
    }
    if (!seenName || !seenVersion)
        return -1;
    if (package.type != PACKAGE_FLASHEDFW && (!seenLocation || !seenChecksum))
        return -1;
    if (seenLocation) {
        // The cache keeps files under the last component of the location only, so a location
        // cannot name a file outside the package cache; one with no usable component is refused.
        std::string file = baseName(package.location);
        if (file.empty() || file == "." || file == "..") {
            logMessage(DEBUG, "bad package location '%s'", package.location.c_str());
            return -1;
        }
        if (!baseDir.empty())
            package.localFile = baseDir + file;
    }
    if (rpmMachineScore(RPM_MACHTABLE_INSTARCH, arch.c_str()) <= 0) {
        std::string what = seenLocation ? baseName(package.location) : package.toString();
        logMessage(WARNING, "skipping %s package '%s' of non-compatible arch '%s'", kind, what.c_str(), arch.c_str());
        return 0;
    }
    return 1;
}

bool parseRepomdFile(const std::string& path, MetadataMap& map, const std::string& cacheDir)
{
    ReaderPtr reader(xmlReaderForFile(path.c_str(), nullptr, kMetadataParserOptions));
    if (!reader)
        return false;
    return walkRepomd(reader.get(), map, cacheDir);
}

bool parseRepomdMemory(const char* data, size_t size, MetadataMap& map, const std::string& cacheDir)
{
    if (size > INT_MAX)
        return false;
    ReaderPtr reader(xmlReaderForMemory(data, static_cast<int>(size), nullptr, nullptr, kMetadataParserOptions));
    if (!reader)
        return false;
    return walkRepomd(reader.get(), map, cacheDir);
}

bool parsePackageFile(const std::string& path, int type, PackageMap& packages, const std::string& baseDir)
{
    const char* typeName = metadataTypeName(type);
    if (!typeName)
        return false;
    ReaderPtr reader;
    if (isReadable(path))
        reader.reset(xmlReaderForFile(path.c_str(), nullptr, kMetadataParserOptions));
    if (!reader) {
        logMessage(ERROR, "could not open %s file '%s' for parsing", typeName, path.c_str());
        return false;
    }
    return walkPackages(reader.get(), type, packages, baseDir);
}

bool parsePackageMemory(const char* data, size_t size, int type, PackageMap& packages, const std::string& baseDir)
{
    if (!metadataTypeName(type) || size > INT_MAX)
        return false;
    ReaderPtr reader(xmlReaderForMemory(data, static_cast<int>(size), nullptr, nullptr, kMetadataParserOptions));
    if (!reader)
        return false;
    return walkPackages(reader.get(), type, packages, baseDir);
}

} // namespace updater
