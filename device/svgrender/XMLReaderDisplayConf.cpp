/*
 * Builds one SVGDisplay from the display elements of the configuration. parseElement sorts each
 * start element into builders, elements whose buffer count is read but that build nothing,
 * containers whose children are visited, and the rest, which is skipped with its content. The
 * first builder ends the parse even when its display turns out unusable, and takeDisplay then
 * hands over the result.
 */
#include "device/svgrender/XMLReaderDisplayConf.h"

#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/SVGDisplayFile.h"
#include "device/svgrender/SVGDisplayHeadless.h"
#include "device/svgrender/DisplayEGLFactory.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"

#include <libxml/xmlreader.h>

#include <climits>
#include <cstdlib>

XMLReaderDisplayConf::XMLReaderDisplayConf() = default;

XMLReaderDisplayConf::~XMLReaderDisplayConf() = default;

// A missing attribute gives 3, while an empty or non-numeric one parses as 0 and becomes 1 without
// a warning. Other values are bounded with a warning: -4 gives 1 and 40 gives 16. The bounding has
// to come before the cast, which would turn -4 into 4294967292.
uint32_t XMLReaderDisplayConf::readBufferCount() const
{
    // U+0001 cannot occur in an XML attribute value: it marks a missing attribute.
    const std::string text = attributeValue("nbBuffers", "\x01");
    if (text == "\x01")
        return 3;
    long n = std::strtol(text.c_str(), nullptr, 10);
    if (n == 0)
        n = 1;
    if (n < kMinBuffers || n > kMaxBuffers) {
        const long bounded = n < kMinBuffers ? kMinBuffers : kMaxBuffers;
        QOVLOG_WARN(SVGDisplay::ms_pLoggerTop, "nbBuffers %ld out of range, using %ld", n, bounded);
        n = bounded;
    }
    return static_cast<uint32_t>(n);
}

unsigned XMLReaderDisplayConf::readUnsigned(const char* name, unsigned def) const
{
    return attributeValueAsUnsigned(name, def);
}

int XMLReaderDisplayConf::parseElement()
{
    if (nodeType() != XML_READER_TYPE_ELEMENT)
        return 1;
    XMLName name;
    bool empty = false;
    readElementName(name, empty);
    const Quark n = name.name;
    const bool ours = name.ns == XMLNamespaces::QOVCONFIG;
    const bool builds = ours && (n == QOVCONFIG::DISPLAYEGL || n == QOVCONFIG::DISPLAYHEADLESS ||
                                 n == QOVCONFIG::DISPLAYFILE);
    const bool readsBuffers = builds || (ours && (n == QOVCONFIG::DISPLAYGL || n == QOVCONFIG::DISPLAYD3D9 ||
                                                  n == QOVCONFIG::DISPLAYD3D11));
    // displayFB and displayV4L2 are accepted in any namespace. Like the containers they build
    // nothing and are not skipped, so elements nested in them are still looked at.
    const bool container = n == QOVCONFIG::DISPLAYFB || n == QOVCONFIG::DISPLAYV4L2 ||
                           (ours && (n == QOVCONFIG::CONFIGFILE || n == QOVCONFIG::PLAYER));
    if (!readsBuffers && !container) {
        if (!empty)
            skipElement();
        return 1;
    }
    const uint32_t buffers = readsBuffers ? readBufferCount() : 0;
    if (m_pDisplay)
        return 0;
    if (!builds)
        return 1;
    if (n == QOVCONFIG::DISPLAYEGL) {
        DisplayEGLParams p;
        p.adapter = static_cast<uint32_t>(attributeValueAsInt("display", 0));
        p.output = attributeValue("output", "");
        p.audioOutput = attributeValue("audioOutput", "");
        p.canvas = attributeValue("canvas", "");
        p.nbBuffers = buffers;
        p.nbDeferredBuffers = 45;
        p.hotPlug = attributeValueAsBool("hotplug", true);
        m_pDisplay = newDisplayEGL(p);
        // newDisplayEGL may give null, so the pointer is tested before the flag. A display that is
        // not available is still kept for takeDisplay; here the difference shows only in the log.
        if (m_pDisplay && m_pDisplay->available)
            QOVLOG_INFO(SVGDisplay::ms_pLoggerTop,
                        "Build SVGDisplayEGL( adapter=%u, output='%s', audio='%s', canvas='%s', nbbuffer=%u+%u, "
                        "hotplug=%s )",
                        p.adapter, p.output.c_str(), p.audioOutput.c_str(), p.canvas.c_str(), p.nbBuffers,
                        p.nbDeferredBuffers, p.hotPlug && displayEGLHotPlugEnabled() ? "on" : "off");
        else
            QOVLOG_ERROR(SVGDisplay::ms_pLoggerTop, "Error while building SVGDisplayEGL(), display not available");
    } else if (n == QOVCONFIG::DISPLAYHEADLESS) {
        m_pDisplay = std::make_unique<SVGDisplayHeadless>(readUnsigned("width", 1280), readUnsigned("height", 720),
                                                          readUnsigned("fps", 30), buffers,
                                                          readUnsigned("nbDeferredBuffers", 45));
    } else {
        const std::string dir = attributeValue("dir", "tmp/");
        // Any format other than ppm, misspelt ones included, selects PNG.
        const SVGDisplayFile::FileType type =
            attributeValue("format", "png") == "ppm" ? SVGDisplayFile::PPM : SVGDisplayFile::PNG;
        m_pDisplay = std::make_unique<SVGDisplayFile>(type, dir);
        if (m_pDisplay->available)
            QOVLOG_INFO(SVGDisplay::ms_pLoggerTop, "Build SVGDisplayFile(dir=%s)", dir.c_str());
        else
            QOVLOG_ERROR(SVGDisplay::ms_pLoggerTop, "Error while building SVGDisplayFile(), display not available");
    }
    // Also returned when building failed: a later display element is not tried as a fallback.
    return 0;
}
