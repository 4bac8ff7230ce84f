/*
 * Fills a shared SVGPlayerConfig from the main configuration document, one node per parseElement
 * call. The sources, player and inline streaming sections go to nested readers attached with
 * init(this), which move the same document forward and whose result becomes this method's result.
 * A streaming section can instead name a local file, which gets a reader of its own. Settings land
 * in the config as they are met, so an error part way leaves the earlier ones in place, and a
 * section sees what those before it have set.
 */
#include "device/svgrender/XMLReaderConfig.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/XMLInputResource.h"
#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/SVGConfig.h"
#include "device/svgrender/SVGPlayerConfig.h"
#include "device/svgrender/XMLReaderPlayer.h"
#include "device/svgrender/XMLReaderStreaming.h"
#include "device/svglib/dom/SVG.h"
#include "utils/QOVError.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"

#include <libxml/xmlreader.h>

namespace {

const qovlog::LoggerPtr& logger() { return SVGConfig::ms_pLogger; }

bool isLocalFile(const URI& uri)
{
    // A path without a scheme counts as local, but an empty URI does not, as it has no segments.
    return uri.getScheme() == "file" || (uri.getScheme().empty() && uri.getPath().hasSegments());
}

URI configBase(const SVGPlayerConfig& config)
{
    return config.configResource ? config.configResource->baseURI() : config.configURI;
}

// An element of the configuration's namespace, or of none, that is meant for a reader.
bool inConfigVocabulary(const XMLName& name)
{
    // The null test has to stay ahead of the dereference, since a name without a namespace may
    // hold a null pointer.
    return name.ns == XMLNamespaces::QOVCONFIG || name.ns == XMLNamespaces::GLOBAL || !name.ns.c_str() ||
           !*name.ns.c_str();
}

// The sections of the file that other readers take: the resource-access section's elements, which
// the resource factory's reader finds beside the player's sections.
bool isResourceSection(const std::string& name)
{
    static const char* const kNames[] = {"resource", "uploader", "virtualHost", "credits",  "proxy",
                                         "networkLog", "cookieLog", "cacheLog", "https", "cache",
                                         "factory",  "modules",   "cacheManager"};
    for (const char* n : kNames)
        if (name == n)
            return true;
    return false;
}

// The file as an integrator wrote it: its path when local.
std::string documentName(const SVGPlayerConfig& config)
{
    URI uri = config.configResource ? config.configResource->baseURI() : config.configURI;
    if (isLocalFile(uri)) {
        std::string file = uri.getFileName(true);
        if (!file.empty())
            return file;
    }
    return uri.toUserString();
}

} // namespace

void UnknownElements::warn(const SVGPlayerConfig& config, const XMLReader& reader, const std::string& name,
                           const char* hint)
{
    if (!reported.insert(name).second)
        return;
    QOVLOG_WARN(logger(), "Unknown configuration element '%s' at line %ld of %s, skipped%s%s", name.c_str(),
                reader.readLineNumber(), documentName(config).c_str(), hint ? ": " : "", hint ? hint : "");
}

XMLReaderConfig::XMLReaderConfig(SVGPlayerConfig* config) : m_pConfig(config) {}

XMLReaderConfig::~XMLReaderConfig() = default;

int XMLReaderConfig::parseElement()
{
    int type = nodeType();
    if (type != XML_READER_TYPE_ELEMENT && type != XML_READER_TYPE_END_ELEMENT)
        return 1;
    XMLName name;
    bool empty = false;
    readElementName(name, empty);
    bool ours = name.ns == XMLNamespaces::QOVCONFIG;
    if (type == XML_READER_TYPE_END_ELEMENT) {
        if (ours && name.name == QOVCONFIG::DEBUGLOG && m_bInDebugLog)
            m_bInDebugLog = false;
        return 1;
    }
    int depth = nodeDepth();
    if (ours) {
        if (name.name == QOVCONFIG::CONFIGFILE) {
            // The content is not skipped, so the children arrive here as nodes of later calls.
            m_pConfig->isConfigFile = true;
            return 1;
        }
        if (name.name == QOVCONFIG::SOURCES) {
            // A later sources section replaces an earlier one, and an empty element just clears
            // the list. Without the clear, old entries would mix with new ones, as
            // XMLReaderContent starts its key counter at 99 again.
            m_pConfig->sources.clear();
            if (empty)
                return 1;
            XMLReaderContent sub(m_pConfig, &m_unknown);
            sub.init(this);
            return sub.parse(depth);
        }
        if (name.name == QOVCONFIG::PLAYER) {
            if (empty)
                return 1;
            XMLReaderPlayer sub(m_pConfig, &m_unknown);
            sub.init(this);
            return sub.parse(depth);
        }
        if (name.name == QOVCONFIG::LOG) {
            std::string file = attributeValue("configFile", "");
            if (!file.empty()) {
                URI uri = URI::fromString(file);
                uri.resolve(configBase(*m_pConfig));
                std::string local = isLocalFile(uri) ? uri.getFileName(true) : std::string();
                if (!local.empty())
                    qovlog::configureFromXML(local);
            }
            if (!empty)
                skipElement();
            return 1;
        }
        // An empty debugLog is left out because no end node would follow to lower the flag. Like a
        // debugLog inside another, it is passed over at the bottom without a warning.
        if (name.name == QOVCONFIG::DEBUGLOG && !m_bInDebugLog && !empty) {
            m_bInDebugLog = true;
            return 1;
        }
        if (name.name == QOVCONFIG::LOGGER && m_bInDebugLog) {
            std::string loggerName = attributeValue("name", "root");
            std::string levelText = attributeValue("level", "");
            std::string lower = levelText;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            // A level other than debug or trace leaves entry.level at its initial value. A missing
            // name means the root logger, while a name written as empty leaves entry.logger null
            // and ends in the error below.
            SVGPlayerConfig::Logger entry;
            if (lower == "debug")
                entry.level = qovlog::Level::Debug;
            else if (lower == "trace")
                entry.level = qovlog::Level::Trace;
            if (loggerName == "root")
                entry.logger = qovlog::getRootLogger();
            else if (!loggerName.empty())
                entry.logger = qovlog::getLogger(loggerName);
            if (entry.logger)
                m_pConfig->debugLoggers.push_back(std::move(entry));
            else
                QOVLOG_ERROR(logger(), "Unknown logger / level combination: '%s' at level '%s'", loggerName.c_str(),
                             levelText.c_str());
            if (!empty)
                skipElement();
            return 1;
        }
        if (name.name == QOVCONFIG::STREAMING)
            return streamingSection(depth, empty);
    }
    // A logger outside debugLog and the resource sections are skipped without a warning, like
    // elements of foreign namespaces.
    if (inConfigVocabulary(name) && name.name != QOVCONFIG::DEBUGLOG && name.name != QOVCONFIG::LOGGER &&
        !isResourceSection(name.name.str()))
        m_unknown.warn(*m_pConfig, *this, name.name.str(), nullptr);
    if (!empty)
        skipElement();
    return isFailed() ? -1 : 1;
}

// Reads the section in place, or from the file its xlink:href names, in which case inline content
// is ignored. An href that is not local, or a config without a factory, is passed over and the
// document goes on; a file that fails to load or parse stops the main document with -1.
int XMLReaderConfig::streamingSection(int depth, bool empty)
{
    std::string href = attributeValue("xlink:href", "");
    if (href.empty()) {
        if (empty)
            return 1;
        // The second argument is one more than the depth of the streaming element: 3 for an
        // element at depth 2. The separate file below gets 1, since its root is at depth 0.
        XMLReaderStreaming sub(m_pConfig, static_cast<unsigned>(depth + 1));
        sub.init(this);
        return sub.parse(depth);
    }
    if (!empty)
        skipElement();
    URI uri = URI::fromString(href);
    uri.resolve(configBase(*m_pConfig));
    if (!isLocalFile(uri) || !m_pConfig->factory)
        return 1;
    try {
        ResourceOptions options;
        ResAcPtr res = m_pConfig->factory->newResAc(uri, URI(URI::Origin("qov", "config", 0)), -1, options);
        res->get(ResAc::GET_DEFAULT);
        // Declared ahead of the reader so that it outlives the input that holds its address. After
        // the parse it is looked at before the return code, so a stored error is logged with its
        // own text and not as FILE_BAD_CONTENT.
        std::exception_ptr failure;
        XMLReaderStreaming reader(m_pConfig, 1);
        if (!reader.init(std::make_unique<XMLInputResource>(res, &failure)))
            throw QOVError(QOVError::FILE_BAD_CONTENT, uri.toUserString());
        int rc = reader.parse(-1);
        if (failure)
            std::rethrow_exception(failure);
        if (rc != 0 || reader.isFailed())
            throw QOVError(QOVError::FILE_BAD_CONTENT, uri.toUserString());
    } catch (const std::exception& e) {
        QOVLOG_ERROR(logger(), "Streaming config file error in %s: %s", uri.toUserString().c_str(), e.what());
        return -1;
    }
    return 1;
}

XMLReaderContent::XMLReaderContent(SVGPlayerConfig* config, UnknownElements* unknown)
    : m_pConfig(config), m_pUnknown(unknown)
{
}

int XMLReaderContent::parseElement()
{
    if (nodeType() != XML_READER_TYPE_ELEMENT)
        return 1;
    XMLName name;
    readElementName(name);
    if (name.ns != XMLNamespaces::SVG ||
        (name.name != svg::SVG::ANIMATION && name.name != svg::SVG::IMAGE && name.name != svg::SVG::VIDEO)) {
        // A source written without the SVG namespace is the usual slip: say what a source is.
        if (m_pUnknown && inConfigVocabulary(name))
            m_pUnknown->warn(*m_pConfig, *this, name.name.str(),
                             "a source is an animation, image or video element of the SVG namespace");
        return 1;
    }
    int32_t priority = attributeValueAsInt("priority", m_iCounter / 100);
    // The key joins the priority (hundreds) with a count running down from 99. Two plain sources
    // give 99 and 98; one with priority 5 then gives 97 + 500 = 597, and a plain one after it
    // keeps that priority with 596. The sum is done in 64 bits so that a huge priority can be seen
    // and refused below.
    int64_t d = static_cast<int64_t>(m_iCounter) - 100 * (m_iCounter / 100) + 100 * static_cast<int64_t>(priority);
    URI uri = URI::fromString(attributeValue("xlink:href", ""));
    if (uri.isEmpty())
        return 1;
    // Priorities far outside the key range would wrap the key; they are refused like negatives.
    if (d < 0 || d > INT32_MAX)
        return 1;
    // Resolving a copy keeps the href as written for sources outside the server path. With
    // serverPath at /srv/www/, clips/a.svg is stored as /clips/a.svg under the qov server origin.
    // serverPath is taken as it stands now, so a path element read later has no effect on this
    // source.
    URI copy = uri;
    copy.resolve(m_pConfig->serverPath);
    URI::Path below;
    URI stored = uri;
    if (copy.getOrigin() == m_pConfig->serverPath.getOrigin() && copy.getPathUnder(m_pConfig->serverPath, below) &&
        below.hasSegments()) {
        below.setAbsolute(true);
        stored = URI(URI::Origin("qov", "server", 0), below);
        stored.setQuery(copy.getQuery());
        stored.setFragment(copy.getFragment());
        QOVLOG_DEBUG(logger(), "Local file: using %s for %s", stored.toUserString().c_str(), uri.toUserString().c_str());
    }
    m_pConfig->sources[static_cast<int32_t>(-d)] = stored;
    // Refused sources return before this and use up no number.
    m_iCounter = static_cast<int32_t>(d - 1);
    return 1;
}
