// svg::MMSource2::openResAc: redirections (SDP, ASX, RAM), simulated RTSP streaming of a local
// file, the live engine by scheme and attribute, and the file sources.
#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/media/internal/Redirections.h"
#include "utils/QOVSerial.h"
#include "utils/StringUtils.h"

#include <exception>
#include <set>
#include <utility>
#include <vector>

namespace svg {

namespace {

// Nested ASX playlists followed at most.
constexpr int kMaxASXRedirections = 8;

bool isRAMType(const std::string& type)
{
    return type == "audio/vnd.rn-realaudio" || type == "audio/x-pn-realaudio" || type == "video/vnd.rn-realvideo" ||
           type == "video/x-pn-realvideo";
}

bool isLiveScheme(const std::string& scheme)
{
    return MMSource2::isGStreamerScheme(scheme) || MMSource2::isRTSPScheme(scheme);
}

TopLevel* topLevelOf(Container* container)
{
    return container ? container->topLevel() : nullptr;
}

// The place a live source should open and the engines able to play it. Both engine flags may be
// set, as for "rtsp", and the requested engine then decides; "http" sets viaGStreamer alone.
struct Target {
    URI uri;
    bool viaRTSP = false;
    bool viaGStreamer = false;
    bool isSdp = false;
    bool isCaptured = false;

    // Overwrites both engine flags from `uri`, so the address must be assigned first and any
    // forced flag set afterwards.
    void setFlagsFromScheme()
    {
        viaGStreamer = MMSource2::isGStreamerScheme(uri.getScheme());
        viaRTSP = MMSource2::isRTSPScheme(uri.getScheme());
    }
};

} // namespace

// Works in two stages. The first fills `target` and `live` from the accessor type and MIME type;
// the second turns them into a source. A target still empty after the first stage means resAc
// itself is the medium, and it goes to the file sources unless it is a real-time stream.
MMSource2UPtr MMSource2::openResAc(const std::shared_ptr<ResAc>& resAc, const std::string& contentType,
                                   Container* container, bool wantAudio, bool wantVideo, bool fileSourcesOnly,
                                   ticks buffering, ticks delay, StreamingEngine engine, StreamingTransport transport,
                                   StreamingPacketization packetization, uint32_t fpsNum, uint32_t fpsDen,
                                   int32_t program, int32_t audioPID, int32_t videoPID, int32_t subtitlesPID,
                                   const std::string& audio, const std::string& subtitles, const std::string& syncVar,
                                   const RedirectionText* redirection)
{
    if (!resAc)
        return nullptr;
    // The top file's text: as a worker read it, else read here.
    auto readText = [&](ResAc& from, std::string& text) {
        // The text read in advance belongs to the top file alone, recognised by its address;
        // nested files are read here. If that earlier read failed, the failure is passed on
        // without a second attempt.
        if (redirection && &from == resAc.get()) {
            text = redirection->read ? redirection->text : std::string();
            return redirection->read;
        }
        return readWholeResource(from, text);
    };
    Target target;
    const bool realTime = resAc->type() == ResAc::TYPE_RTSTREAM;
    bool live = false;

    if (realTime) {
        if (fileSourcesOnly)
            return nullptr;
        const URI& uri = resAc->effectiveURI();
        // The host name "captured" asks for a local file to be played as if it were streamed.
        // Without a container this branch is passed over and the address is handled as an ordinary
        // RTSP one.
        if (uri.getScheme() == "rtsp" && uri.getHostName() == "captured" && container) {
            URI::Path path = uri.getPath();
            const auto& segments = path.getSegments();
            URI local;
            // A first segment such as "C:" marks a path with a drive, which is kept as it is.
            // Otherwise the leading slash is dropped, so "/clips/a.ts" becomes "clips/a.ts" and is
            // resolved against the container's document.
            if (!segments.empty() && segments[0].size() == 2 && segments[0][1] == ':') {
                local = URI(path);
            } else {
                path.setAbsolute(false);
                local = URI(path);
                if (const auto& doc = container->resource())
                    local.resolve(doc->effectiveURI());
            }
            if (ResourceFactory* f = resAc->factory())
                local = f->getRealURI(local);
            const std::string& scheme = local.getScheme();
            // Tested after the factory's mapping, so the mapped address is what counts: either the
            // file scheme, or no scheme at all with a path that has segments.
            if (!((scheme.empty() && local.getPath().hasSegments()) || scheme == "file")) {
                mediaAlert(container, strfmt("Simulated streaming of RTSP stream is possible only on local file "
                                             "source, protocol was %s.",
                                             scheme.c_str()));
                return nullptr;
            }
            target.uri = std::move(local);
            target.viaRTSP = true;
            target.isCaptured = true;
            live = true;
        } else {
            target.uri = uri;
            target.setFlagsFromScheme();
            // This type enables both engines whatever the scheme, so an "http" address can reach
            // the RTSP source as well.
            if (contentType == "application/x-rtsp-tunnelled")
                target.viaRTSP = target.viaGStreamer = true;
            live = target.viaRTSP || target.viaGStreamer;
        }
    } else if (contentType == "application/sdp") {
        if (fileSourcesOnly)
            return nullptr;
        std::string text;
        // The SDP text travels inside the URI itself, with a zero byte added: 200 bytes of text
        // make a payload of 201. If reading fails, the target stays empty and the resource falls
        // through to the file sources.
        if (readText(*resAc, text)) {
            std::vector<uint8_t> payload(text.begin(), text.end());
            payload.push_back(0);
            target.uri = URI::fromData(std::move(payload), std::string());
            target.isSdp = target.viaRTSP = target.viaGStreamer = true;
            live = true;
        } else {
            QOVLOG_WARN(mediaLogger(), "SDP resource '%s' could not be read (or exceeds %zu bytes)",
                        resAc->getURIUserStr().c_str(), kMaxRedirectionBytes);
        }
    } else if (contentType == "video/x-ms-asx") {
        if (fileSourcesOnly)
            return nullptr;
        std::shared_ptr<ResAc> current = resAc;
        std::set<URI> seen;
        seen.insert(resAc->effectiveURI());
        for (int depth = 0; current; ++depth) {
            try {
                // When the top file's text was supplied, fetching it again is skipped; nested
                // files always need the get before they are read.
                if (!(redirection && current == resAc))
                    current->get(ResAc::GET_DEFAULT);
            } catch (const std::exception&) {
                break;
            }
            std::string text;
            if (!readText(*current, text)) {
                QOVLOG_WARN(mediaLogger(), "ASX resource '%s' could not be read (or exceeds %zu bytes)",
                            current->getURIUserStr().c_str(), kMaxRedirectionBytes);
                break;
            }
            URI candidate = scanASX(text);
            if (isEmptyTarget(candidate))
                break;
            QOVLOG_INFO(mediaLogger(), "ASX resource redirects to: %s", candidate.toUserString(false).c_str());
            // Recorded before looking deeper, so any later break leaves the last address found as
            // the result. A break before the first one leaves the target empty.
            target.uri = candidate;
            target.setFlagsFromScheme();
            ResourceFactory* factory = current->factory();
            if (!factory)
                break;
            URI resolved = candidate;
            resolved.resolve(current->baseURI());
            // Only a target that is itself an ASX file keeps the loop going; anything else is the
            // medium to open.
            if (factory->getContentType(resolved, current->baseURI(), 0, true, nullptr).mimeType() !=
                "video/x-ms-asx")
                break;
            // The top file has depth 0, so the limit of 8 is met at depth 7: seven nested files
            // are followed, the next is refused. insert reports false for an address already in
            // the set, which ends a cycle such as A to B to A.
            if (depth + 1 >= kMaxASXRedirections || !seen.insert(resolved).second) {
                QOVLOG_WARN(mediaLogger(), "ASX redirection to %s not followed (%s)",
                            resolved.toUserString(false).c_str(),
                            depth + 1 >= kMaxASXRedirections ? "too deeply nested" : "already visited");
                // Unlike the breaks, this gives up altogether, so neither the last target nor a
                // file source is tried.
                return nullptr;
            }
            try {
                current = current->newChild(candidate, current->baseURI(), 0, ResourceOptions());
            } catch (const std::exception&) {
                break;
            }
        }
        live = target.viaRTSP || target.viaGStreamer;
    } else if (isRAMType(contentType)) {
        if (fileSourcesOnly)
            return nullptr;
        std::string text;
        if (readText(*resAc, text)) {
            URI uri = parseRAM(std::move(text));
            // A RAM file that was read but names nothing ends here, whereas one that could not be
            // read goes on to the file sources.
            if (isEmptyTarget(uri))
                return nullptr;
            // Fetched text may name only what a live source plays, never a capture device.
            if (!isLiveScheme(uri.getScheme())) {
                QOVLOG_WARN(mediaLogger(), "RAM resource redirection to scheme '%s' refused",
                            uri.getScheme().c_str());
                return nullptr;
            }
            target.uri = std::move(uri);
            target.setFlagsFromScheme();
            QOVLOG_INFO(mediaLogger(), "RAM resource redirects to: %s", target.uri.toUserString(false).c_str());
            live = target.viaRTSP || target.viaGStreamer;
        } else {
            QOVLOG_WARN(mediaLogger(), "RAM resource '%s' could not be read (or exceeds %zu bytes)",
                        resAc->getURIUserStr().c_str(), kMaxRedirectionBytes);
        }
    }

    // Takes ownership at once, so a source whose open fails is released through detach on return.
    // It reads `target` by reference and must be called after the target is final.
    auto openLive = [&](MMSource2* made, const std::string& type) -> MMSource2UPtr {
        MMSource2UPtr source(made);
        if (!source)
            return nullptr;
        if (source->open(target.uri, type, QOVSerial::ms_strDeviceType, wantAudio, wantVideo, delay, buffering,
                         transport, packetization, fpsNum, fpsDen, program, audioPID, videoPID, subtitlesPID, audio,
                         subtitles, container))
            return source;
        return nullptr;
    };

    if (live && !isEmptyTarget(target.uri)) {
        MMSource2* made = nullptr;
        // For "rtsp", engine 0 picks the RTSP source and engine 2 GStreamer. For "http", engine 0
        // picks GStreamer and engine 3 yields null. A captured file has viaRTSP alone, so engine 2
        // yields null for it.
        if (engine != 2 && target.viaRTSP)
            made = (ms_pfnRTSPSourceFactory ? ms_pfnRTSPSourceFactory : rtspSource2Factory)(topLevelOf(container),
                                                                                             syncVar);
        else if (engine == 3 || !target.viaGStreamer)
            return nullptr;
        else
            made = gstreamerSource2Factory(topLevelOf(container), syncVar);
        const std::string type =
            target.isSdp ? std::string("application/sdp") : target.isCaptured ? std::string("rtsp/captured") : contentType;
        return openLive(made, type);
    }
    // A target outside both live scheme lists: the two capture schemes get the uvc source, and
    // every other scheme yields null without trying the file sources.
    if (!live && !isEmptyTarget(target.uri)) {
        const std::string& scheme = target.uri.getScheme();
        if (scheme == "videoin" || scheme == "audioin")
            return openLive(uvcSource2Factory(topLevelOf(container), syncVar), contentType);
        return nullptr;
    }
    // From here on the resource itself is opened, so a real-time stream that produced no target
    // must stop.
    if (!isEmptyTarget(target.uri) || realTime)
        return nullptr;

    MMSource2UPtr source(contentType == "image/gif" ? GIFSource2Factory() : FFMPEGSource2Factory());
    if (!source)
        return nullptr;
    bool hasVideo = false;
    bool hasAudio = false;
    // What was found in the file stays in these two locals and is not reported to the caller;
    // wantAudio and wantVideo play no part for file sources. On failure the pointer releases the
    // source through detach.
    if (source->open(resAc, ContentType(contentType), QOVSerial::ms_strDeviceType, hasVideo, hasAudio, delay, fpsNum,
                     fpsDen, program, audioPID, videoPID, subtitlesPID, audio, subtitles, container))
        return source;
    return nullptr;
}

} // namespace svg
