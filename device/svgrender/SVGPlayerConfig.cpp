/*
 * Turns the configuration documents into one settings value and compares two such values. setInput
 * records the three addresses and, when the main one is a "file" URI, derives the folders and
 * virtual hosts. loadConfig then parses the main document through configResource, and afterwards
 * the streaming and live-preview documents through the factory. The readers get a pointer to the
 * object and fill it in place, so setInput has to run first: loadConfig takes the two extra
 * addresses from the fields it sets.
 */
#include "device/svgrender/SVGPlayerConfig.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/XMLInputResource.h"
#include "device/svgrender/SVGConfig.h"
#include "device/svgrender/XMLReaderConfig.h"
#include "device/svgrender/XMLReaderStreaming.h"
#include "utils/AppPaths.h"
#include "utils/QOVError.h"

#include <exception>

// Both animations keep the picture from standing still: the background fades between white and
// black, and the square jumps between four corners. With four discrete values over 150 seconds, it
// stays 37.5 seconds in each.
const std::string SVGPlayerConfig::ms_strNoLogo =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<svg xmlns='http://www.w3.org/2000/svg' dur='indefinite' preserveAspectRatio='none' viewBox='0 0 1280 720' "
    "viewport-fill='black' xml:id='svg'>\n"
    " <animate attributeName='viewport-fill' dur='600' repeatDur='indefinite' to='white;black;white'/>\n"
    " <rect fill='white' height='20' width='20'>\n"
    "  <animateTransform attributeName='transform' calcMode='discrete' dur='150' repeatDur='indefinite' "
    "type='translate' values='80,40;1180,80;1180,640;80,640'/>\n"
    "  <animate attributeName='fill' dur='10' repeatDur='indefinite' values='black;white;black'/>\n"
    " </rect>\n"
    "</svg>\n";

SVGPlayerConfig::SVGPlayerConfig()
    : serverPath(URI::fromFileName("content/")),
      // The USB folder as a folder name: a URI text here would become a relative path "file:".
      usbPath(URI::fromFileName("/media/usb1/"))
{
}

// Only stores its arguments; nothing is read until loadConfig. The factory is a plain pointer that
// this object does not own, so it must outlive the configuration and its copies.
SVGPlayerConfig::SVGPlayerConfig(std::shared_ptr<ResAc> config, ResourceFactory* f, bool primary) : SVGPlayerConfig()
{
    configResource = std::move(config);
    factory = f;
    render.primaryConfig = primary;
}

SVGPlayerConfig::SVGPlayerConfig(const std::string& logoDirectory) : SVGPlayerConfig() { logoDir = logoDirectory; }

namespace {

// A URI without a scheme counts as a file name if its path has segments. An address that was not
// set has neither, so its document is skipped.
bool isLocalFile(const URI& uri)
{
    return uri.getScheme() == "file" || (uri.getScheme().empty() && uri.getPath().hasSegments());
}

void registerVirtualHosts(SVGPlayerConfig& config)
{
    if (!config.factory)
        return;
    config.factory->addVirtualHost(URI(URI::Origin("qov", "localserver", 0)), config.serverPath);
    config.factory->addVirtualHost(URI(URI::Origin("qov", "usb", 0)), config.usbPath);
}

// Reads a streaming or live-preview document into config.streaming. Throws what opening or
// reading throws.
void readStreamingDocument(SVGPlayerConfig& config, const URI& uri)
{
    // failure is declared before the reader because the input resource is handed its address and
    // may write to it while parsing.
    ResourceOptions options;
    ResAcPtr res = config.factory->newResAc(uri, URI(URI::Origin("qov", "config", 0)), -1, options);
    res->get(ResAc::GET_DEFAULT);
    std::exception_ptr failure;
    XMLReaderStreaming reader(&config, 1);
    if (!reader.init(std::make_unique<XMLInputResource>(res, &failure)))
        throw QOVError(QOVError::FILE_BAD_CONTENT, uri.toUserString());
    int rc = reader.parse(-1);
    // Comes before the result check so that the caller gets the original exception with its code.
    // loadConfig needs that to tell FILE_NOT_FOUND from bad content.
    if (failure)
        std::rethrow_exception(failure);
    if (rc < 0 || reader.isFailed())
        throw QOVError(QOVError::FILE_BAD_CONTENT, uri.toUserString());
}

} // namespace

void SVGPlayerConfig::setInput(const URI& main, const URI& streamingDoc, const URI& livePreview)
{
    configURI = main;
    streamingURI = streamingDoc;
    livePreviewURI = livePreview;
    if (main.getScheme() != "file")
        return;
    // The order matters: serverPath starts as the relative "content/" and is resolved against
    // localPath, and only then is it registered as a virtual host.
    localPath = URI::fromFileName(qovInitialDir());
    serverPath.resolve(localPath);
    QOVLOG_DEBUG(SVGConfig::ms_pLogger, "Local Path %s", localPath.toUserString().c_str());
    QOVLOG_DEBUG(SVGConfig::ms_pLogger, "Server Path %s", serverPath.toUserString().c_str());
    registerVirtualHosts(*this);
}

int SVGPlayerConfig::loadConfig()
{
    if (!configResource) {
        QOVLOG_ERROR(SVGConfig::ms_pLogger, "Config get error: no Resource'");
        return -1;
    }
    try {
        configResource->get(ResAc::GET_DEFAULT);
    } catch (const std::exception& e) {
        QOVLOG_ERROR(SVGConfig::ms_pLogger, "Config get error: '%s': %s", configResource->getURIUserStr().c_str(),
                     e.what());
        return -1;
    }
    std::unique_ptr<XMLReaderConfig> own;
    // A reader already set in activeReader is used in place of a new one. It is not owned here,
    // and the pointer is cleared once parsing ends, whether it succeeded or not.
    XMLReaderConfig* reader = activeReader;
    if (!reader) {
        own = std::make_unique<XMLReaderConfig>(this);
        reader = own.get();
    }
    std::exception_ptr failure;
    if (!reader->init(std::make_unique<XMLInputResource>(configResource, &failure))) {
        QOVLOG_ERROR(SVGConfig::ms_pLogger, "Can't init config file parser");
        return -1;
    }
    // Emptied before parsing so that a repeated load does not add its on/off entries to those of
    // the previous one.
    for (auto& day : render.io.onOff)
        day.clear();
    int rc = reader->parse(-1);
    // A malformed document ends the parse early (0) with the reader failed; a handler's own
    // failure comes back negative.
    if (rc != 0 || reader->isFailed()) {
        QOVLOG_ERROR(SVGConfig::ms_pLogger, "Parse error: '%s'", configResource->getURIUserStr().c_str());
        activeReader = nullptr;
        // A reader that failed with result 0 is reported as -1, since 0 means success to the
        // caller.
        return rc != 0 ? rc : -1;
    }
    activeReader = nullptr;
    own.reset();

    struct Doc {
        const URI& uri;
        const char* message;
    };
    for (const Doc& doc : {Doc{streamingURI, "Streaming config file error in %s: %s"},
                           Doc{livePreviewURI, "Live preview config file error in %s: %s"}}) {
        // Without a factory there is nothing to open the document with, and one with another
        // scheme, such as http, is passed over without an error.
        if (!factory || !isLocalFile(doc.uri))
            continue;
        try {
            readStreamingDocument(*this, doc.uri);
        } catch (const QOVError& e) {
            // Both documents are optional, so a missing one is no failure. Any other error ends
            // the load, and a bad streaming document keeps the live-preview one from being read.
            if (e.code() == QOVError::FILE_NOT_FOUND)
                continue;
            QOVLOG_ERROR(SVGConfig::ms_pLogger, doc.message, doc.uri.toUserString().c_str(), e.what());
            return -1;
        } catch (const std::exception& e) {
            QOVLOG_ERROR(SVGConfig::ms_pLogger, doc.message, doc.uri.toUserString().c_str(), e.what());
            return -1;
        }
    }
    return 0;
}

bool SVGPlayerConfig::operator==(const SVGPlayerConfig& o) const
{
    // The size test also protects the loop below, which advances both iterators but checks only
    // the first for its end.
    if (sources.size() != o.sources.size())
        return false;
    for (auto a = sources.begin(), b = o.sources.begin(); a != sources.end(); ++a, ++b)
        if (a->first != b->first || a->second.compare(b->second) != 0)
            return false;
    if (localPath.compare(o.localPath) != 0 || serverPath.compare(o.serverPath) != 0 ||
        usbPath.compare(o.usbPath) != 0)
        return false;
    if (dur.kind != svg::ClockValue::Indefinite) {
        if (dur.kind != o.dur.kind)
            return false;
        // Ticks are compared only for a resolved duration; for other kinds, equal kinds are
        // enough.
        if (dur.kind == svg::ClockValue::Resolved && dur.ticks != o.dur.ticks)
            return false;
    }
    if (width != o.width || height != o.height || aspectRatio != o.aspectRatio)
        return false;
    if (touchCalibration != o.touchCalibration)
        return false;
    if (colorSpace != o.colorSpace)
        return false;
    // Renderer settings, streaming, devices and overlay are not compared, so two equal
    // configurations can still differ in those.
    return !(displayInfo != o.displayInfo);
}
