// The media timing base: media attributes, resource and medium, accounting, media time.
#include "device/svglib/media/MediaPlayer.h"

#include "device/resac/BackgroundFetch.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/resac/MimeConvert.h"
#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/media/MediaSignature.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/internal/FrameGap.h"
#include "device/svglib/media/internal/SourceOpening.h"
#include "device/svglib/media/internal/SaidOnce.h"
#include "utils/StringUtils.h"
#include "utils/URISameResource.h"
#include "utils/XMLNamespaces.h"
#include "utils/qovlog.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

namespace svg {

bool MediaPlayer::ms_bAudioMute = false;
bool (*MediaPlayer::ms_pfnDemuxerKnowsMimeType)(const std::string&) = nullptr;

namespace {

const ClockValue kIndefiniteClock(ClockValue::Indefinite, ticks(0));
const ClockValue kUnresolvedClock(ClockValue::Unresolved, ticks(0));
constexpr size_t kChangeProbe = 262144;
// How often a failed download kept for the cache's retry is looked at: the cache's own pass
// (`checkPeriod`) runs once a second, and no retry comes sooner than its 10 s error caching time.
constexpr int64_t kFailedLookNs = 1000000000;

const qovlog::LoggerPtr& accountingLogger()
{
    static const qovlog::LoggerPtr logger = qovlog::getLogger(loggerName(ACCOUNTING));
    return logger;
}

bool isStreamingType(const std::string& mime)
{
    for (const char* t : {"application/x-icy", "application/vnd.ms-sstr+xml", "application/dash+xml",
                          "application/vnd.apple.mpegurl", "application/x-mpegurl", "application/x-hls",
                          "application/x-rtsp-tunnelled", "application/x-mms-framed"})
        if (mime == t)
            return true;
    return false;
}

// A decimal at least 0, else -1.
int32_t nonNegative(const char* v)
{
    if (!v || *v < '0' || *v > '9')
        return -1;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (*end != '\0' || errno == ERANGE || n > INT32_MAX)
        return -1;
    return static_cast<int32_t>(n);
}

bool parseUnsigned(const char* v, const char* stop, uint32_t& out)
{
    if (!v || *v < '0' || *v > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    if (errno == ERANGE || n > UINT32_MAX || (stop ? end != stop : *end != '\0'))
        return false;
    out = static_cast<uint32_t>(n);
    return true;
}

bool sameClock(const ClockValue& a, const ClockValue& b)
{
    if (a.isResolved() != b.isResolved())
        return false;
    return !a.isResolved() || a.ticks == b.ticks;
}

TopLevel* rootOf(Container* container)
{
    return container ? container->topLevel() : nullptr;
}

UTCClockValue wallClockOf(Container* container)
{
    TopLevel* root = rootOf(container);
    return root && root->wallClock().isSet() ? root->wallClock() : UTCClockValue::now();
}

} // namespace

MediaPlayer::MediaPlayer(Element* element) : SMILTiming(element, SemanticsNone)
{
    m_implicitDurKnown = true; // dur="media" is meaningful for media
}

MediaPlayer::MediaPlayer(Element* element, const MediaPlayer& o)
    : SMILTiming(element, o), typeHint(o.typeHint), cacheMaxAge(o.cacheMaxAge), buffering(o.buffering),
      audioDelay(o.audioDelay), maxDemuxBuffer(o.maxDemuxBuffer), accounting(o.accounting),
      accountingTag(o.accountingTag), streamingEngine(o.streamingEngine), transport(o.transport),
      packetization(o.packetization), silent(o.silent), program(o.program), videoPID(o.videoPID),
      audioPID(o.audioPID), subtitlesPID(o.subtitlesPID), audioTrack(o.audioTrack), subtitleTrack(o.subtitleTrack),
      subtitleFormat(o.subtitleFormat), syncVariable(o.syncVariable), maskHref(o.maskHref),
      customHeaders(o.customHeaders), rangeRequests(o.rangeRequests)
{
    overrideFPS[0] = o.overrideFPS[0];
    overrideFPS[1] = o.overrideFPS[1];
    m_implicitDurKnown = true;
}

const MediaPlayer::InitialPlay MediaPlayer::ms_initialPlay;

MediaPlayer::~MediaPlayer()
{
    // An element that never played has nothing to close.
    if (m_pPlay) {
        closeMedia();
        closeResAc();
    }
}

ClockValue MediaPlayer::parseClock(const char* text, bool allowNegative)
{
    const char* v = text ? text : "";
    bool negative = allowNegative && *v == '-';
    ClockValue t;
    if (!t.parse(negative ? v + 1 : v, true, false))
        return kIndefiniteClock;
    if (negative) {
        if (!t.isResolved())
            return kIndefiniteClock;
        t.ticks = -t.ticks;
    }
    return t;
}

bool MediaPlayer::parseAttribute(const XMLName& name, const char* value, XMLDocument* document)
{
    const char* v = value ? value : "";
    if (name.ns == XMLNamespaces::MORVANEL) {
        const Quark& n = name.name;
        if (n == QOV::CACHEMAXAGE) {
            ClockValue t;
            if (std::strcmp(v, "disable") == 0)
                cacheMaxAge = kUnresolvedClock;
            else if (t.parse(v, true, false) && t.isResolved())
                cacheMaxAge = t;
            else
                cacheMaxAge = kIndefiniteClock;
        } else if (n == QOV::BUFFERING) {
            buffering = parseClock(v, false);
        } else if (n == QOV::AUDIODELAY) {
            audioDelay = parseClock(v, true);
        } else if (n == QOV::TRANSPORT) {
            transport = !std::strcmp(v, "unicast") ? 1 : !std::strcmp(v, "multicast") ? 2 : !std::strcmp(v, "tcp") ? 3 : 0;
        } else if (n == QOV::PACKETIZATION) {
            packetization = std::strcmp(v, "compliant") == 0 ? 1 : 0;
        } else if (n == QOV::STREAMING) {
            streamingEngine =
                !std::strcmp(v, "auto") ? 1 : !std::strcmp(v, "gstreamer") ? 2 : !std::strcmp(v, "live555") ? 3 : 0;
        } else if (n == QOV::SILENT) {
            silent = std::strcmp(v, "true") == 0;
        } else if (n == QOV::ACCOUNTING) {
            accounting = 0;
            std::string word;
            for (const char* p = v;; ++p) {
                if (*p && !std::strchr(",; \t\r\n", *p)) {
                    word += *p;
                    continue;
                }
                if (word == "open")
                    accounting |= kAccountingOpen;
                else if (word == "close")
                    accounting |= kAccountingClose;
                else if (word == "extended")
                    accounting |= kAccountingExtended;
                word.clear();
                if (!*p)
                    break;
            }
        } else if (n == QOV::ACCOUNTING_TAG) {
            accountingTag = v;
        } else if (n == QOV::MAXDEMUXINGBUFFERSIZE) {
            uint32_t size = 0;
            maxDemuxBuffer = parseUnsigned(v, nullptr, size) ? size : 0;
        } else if (n == QOV::OVERRIDEFPS) {
            uint32_t num = 0, den = 1;
            const char* slash = std::strchr(v, '/');
            bool ok = slash ? parseUnsigned(v, slash, num) && parseUnsigned(slash + 1, nullptr, den)
                            : parseUnsigned(v, nullptr, num);
            if (!ok || num == 0 || den == 0)
                num = den = 0;
            overrideFPS[0] = num;
            overrideFPS[1] = den;
        } else if (n == QOV::PROGRAM) {
            program = nonNegative(v);
        } else if (n == QOV::VIDEOPID) {
            videoPID = nonNegative(v);
        } else if (n == QOV::AUDIOPID) {
            audioPID = nonNegative(v);
        } else if (n == QOV::SUBTITLESPID) {
            subtitlesPID = nonNegative(v);
        } else if (n == QOV::AUDIO) {
            audioTrack = v;
        } else if (n == QOV::SUBTITLES) {
            subtitleTrack = v;
        } else if (n == QOV::SUBTITLESFORMAT) {
            subtitleFormat = v;
        } else if (n == QOV::SYNCVAR) {
            syncVariable = v;
        } else if (n == QOV::MASK_HREF) {
            maskHref = v;
        } else if (n == QOV::CUSTOMHEADERS) {
            customHeaders = v;
        } else if (n == QOV::RANGEREQUESTS) {
            rangeRequests = std::strcmp(v, "off") != 0;
        } else {
            return SMILTiming::parseAttribute(name, value, document);
        }
        return true;
    }
    if (name.ns == XMLNamespaces::SVG && name.name == SVG::TYPE) {
        typeHint = v;
        return true;
    }
    return SMILTiming::parseAttribute(name, value, document);
}

bool MediaPlayer::isImage() const
{
    return m_element && m_element->kind() == SVG_IMAGE;
}

bool MediaPlayer::isAudioOrVideo() const
{
    return m_element && (m_element->kind() == SVG_AUDIO || m_element->kind() == SVG_VIDEO);
}

void MediaPlayer::forgetReference()
{
    if (m_pOpened) {
        m_pOpened->m_strLastHref.clear();
        m_pOpened->m_oLastBase = URI();
        m_pOpened->m_oLastResolved = URI();
    }
}

void MediaPlayer::notifyParentRestart(const ClockValue&, Container*)
{
    auto& ps = play();
    ps.m_iMediaTime = ps.previousMediaTime = -1;
    ps.m_bRestartPending = true;
}

void MediaPlayer::notifyRepeat(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited)
{
    SMILTiming::notifyRepeat(time, container, visited);
    play().m_bRestartPending = true;
}

Element* MediaPlayer::getDefaultEventsTarget(Container*)
{
    return m_element;
}

void MediaPlayer::enterRenderingTree(Container* container, const ClockValue& time)
{
    // The container has no audio-content mark yet; the document applies its level to all.
    SMILTiming::enterRenderingTree(container, time);
}

void MediaPlayer::leaveRenderingTree(Container* container, const ClockValue& time)
{
    SMILTiming::leaveRenderingTree(container, time);
    closeMedia();
    closeResAc();
    forgetReference();
}

void MediaPlayer::notifyInvisible(Container*)
{
    closeMedia();
    closeResAc();
    forgetReference();
}

namespace {

// Whether the document's accessor finds `prepared` (a preview picture beside a medium) without
// waiting. Quiet: a missing one is the usual case, not a fault.
bool preparedPictureExists(Container* container, const URI& prepared)
{
    const std::shared_ptr<ResAc> docRes = container ? container->resource() : std::shared_ptr<ResAc>();
    if (!docRes)
        return false;
    ResourceOptions options;
    options.usage = ResourceOptions::USAGE_DATA;
    options.logErrors = false;
    options.documentURI = docRes->effectiveURI();
    try {
        std::shared_ptr<ResAc> probe = docRes->newChildNonRel(prepared, docRes->effectiveURI(), -1, options);
        // A child takes its parent's flag: the probe of an optional picture says nothing itself.
        if (probe)
            probe->setLogErrors(false);
        const bool found = probe && probe->get(ResAc::GET_WHOLE);
        if (probe)
            probe->close();
        return found;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void MediaPlayer::openResAc(const std::string& href, Container* container)
{
    auto& ps = play();
    opened().m_strTypeAtOpen = typeHint;
    ps.m_bOpenFailed = false;
    ps.m_bUnplayable = false;
    ps.m_bKindFromBytes = false;
    if (href.size() > URI::kMaxTextLength && href.compare(0, 5, "data:") != 0) {
        // Longer than any address can be used: refused before it is resolved or opened.
        if (container)
            container->log(6, ClockValue(),
                           strfmt("An address of %zu bytes is refused: addresses are at most %zu bytes", href.size(),
                                  URI::kMaxTextLength));
        ps.m_bOpenFailed = true;
        return;
    }
    if (!href.empty()) {
        URI written = URI::fromString(href);
        URI working = written;
        const URI base = m_element ? m_element->getBaseURI() : URI();
        if (!working.getScheme().empty() || !working.getPath().isEmpty())
            working.resolve(base);
        bool substituted = false;
        TopLevel* root = rootOf(container);
        const int32_t mode = root ? root->previewMode() : 0;
        bool substitute = mode == 3;
        if (mode == 2) {
            ContentType hint(typeHint);
            if (typeHint.empty())
                hint = ContentType(MimeConvert::ms_oConverter.getMimeType(working.getPath().lastSegmentName()));
            substitute = MultiMedia::getElementForMimeType(hint) != SVG_ANIMATION;
        }
        if (substitute) {
            const std::string& scheme = working.getScheme();
            if (scheme == "file" || scheme == "project" || scheme == "qov" ||
                (scheme.empty() && !working.getPath().isEmpty())) {
                URI prepared = working;
                if (prepared.getPath().lastSegmentName() == "new_playlist.svg" &&
                    prepared.getQuery().rfind("configUri=", 0) == 0) {
                    prepared = URI::fromString("../" + prepared.getQuery().substr(10));
                    prepared.resolve(base);
                }
                const std::string segment = prepared.getPath().lastSegmentName();
                if (!segment.empty()) {
                    URI::Path dir = prepared.getPath().resourceDir();
                    prepared.setPath(dir.slash(".preview." + segment + ".png", false));
                    prepared.setQuery(std::string());
                    prepared.setFragment(std::string());
                }
                // Mode 2 takes the picture prepared beside the medium when there is one; without
                // it the medium itself is shown, as it plays (a missing picture would show nothing).
                if (mode == 3 || preparedPictureExists(container, prepared)) {
                    working = prepared;
                    typeHint = opened().m_strTypeAtOpen = "image/png";
                    substituted = true;
                }
            } else {
                if (scheme != "data")
                    working = URI();
                substituted = true;
            }
        }
        Container* doc = container;
        const std::shared_ptr<ResAc>& docRes = doc ? doc->resource() : std::shared_ptr<ResAc>();
        if (!working.isEmpty() && docRes) {
            ResourceOptions options;
            if (cacheMaxAge.isResolved()) {
                options.freshness = ResourceOptions::FRESHNESS_FIXED;
                options.freshnessTime = cacheMaxAge.ticks.count();
            } else if (cacheMaxAge.kind == ClockValue::Unresolved) {
                options.freshness = ResourceOptions::FRESHNESS_NONE;
            } else {
                options.freshness = ResourceOptions::FRESHNESS_HTTP;
            }
            options.usage = ResourceOptions::USAGE_DATA;
            // Range requests are the network accessors' own choice; the setting is kept for them.
            options.logErrors = true;
            options.documentURI = docRes->effectiveURI();
            options.stream = streamingEngine != 0 || isStreamingType(ContentType(typeHint).mimeType());
            try {
                docRes->checkURI(written);
                ps.m_pResource = docRes->newChildNonRel(working, docRes->effectiveURI(), -1, options);
            } catch (const std::exception&) {
                ps.m_pResource.reset(); // the accessor logged its own failure
            }
            // A prepared picture is optional: one that is missing is no fault of the content.
            if (ps.m_pResource && substituted)
                ps.m_pResource->setLogErrors(false);
            if (ps.m_pResource && !customHeaders.empty())
                ps.m_pResource->addCustomHeaders(customHeaders);
            if (m_element && m_element->kind() == SVG_VIDEO && !substituted && !maskHref.empty()) {
                try {
                    URI mask = URI::fromString(maskHref);
                    docRes->checkURI(mask);
                    mask.resolve(base);
                    ResourceOptions maskOptions = options;
                    maskOptions.stream = false;
                    ps.m_pMaskResource = docRes->newChildNonRel(mask, docRes->effectiveURI(), -1, maskOptions);
                    if (ps.m_pMaskResource && !customHeaders.empty())
                        ps.m_pMaskResource->addCustomHeaders(customHeaders);
                } catch (const std::exception&) {
                    ps.m_pMaskResource.reset();
                }
            }
        }
    }
    if (!ps.m_pResource) {
        ps.m_bOpenFailed = true;
        return;
    }
    accessKind = 2;
    ContentType kindType(typeHint);
    if (typeHint.empty())
        kindType = ps.m_pResource->getContentType();
    const SVGElement k = MultiMedia::getElementForMimeType(kindType);
    if (isAudioOrVideo() || k == SVG_AUDIO || k == SVG_VIDEO)
        accessKind = 1;
}

void MediaPlayer::closeResAc()
{
    auto& ps = play();
    ps.m_bFetchedByOpen = ps.m_bBytesComing = ps.m_bBodyLeft = false;
    ps.m_pBodyFetch.reset(); // abandoned: its thread ends at its next network wait
    ps.m_pFirstBytes.reset(); // its copy abandoned
    ps.m_bFirstLooked = false;
    ps.m_vFirstBytes.clear();
    ps.m_oFirstServed = ContentType();
    ps.m_pResource.reset();
    ps.m_pMaskResource.reset();
    ps.m_pMedia.reset();
}

// A look reads what every signature needs (looksFirst).
static_assert(SourceOpening::kLookBytes >= kSignatureBytes);

namespace {

// The signature of the resource's first bytes, read from its start, which it is put back to.
// Only of content that can be read twice (a file, the cache's copy, a data URI): none for a
// stream, or bytes that cannot be read.
MediaSignature signatureOf(ResAc& resource, const ContentType& type, bool streaming, size_t& got)
{
    got = 0;
    const ResAc::ResAcType kind = resource.type();
    if (streaming || isStreamingType(type.mimeType()) ||
        (kind != ResAc::TYPE_FILE && kind != ResAc::TYPE_CACHED && kind != ResAc::TYPE_DATA))
        return {};
    uint8_t head[kSignatureBytes];
    try {
        // Only what is there: the read of a byte still on its way waits for the network, and a
        // link that trickles held the frame loop here for every byte. Nothing is read before the
        // whole signature (or the whole body) has come: a network body read back to its start
        // would be asked for again.
        if (resource.bytesHere(sizeof head) < sizeof head)
            return {};
        while (got < sizeof head && resource.checkAvailable(1)) {
            const size_t n = resource.read(head + got, sizeof head - got, false);
            if (n == 0)
                break;
            got += n;
        }
        if (resource.seek(0, Resource::FROM_START) != 0) {
            got = 0;
            return {};
        }
    } catch (const std::exception&) {
        got = 0;
        return {};
    }
    return sniffMediaSignature(head, got);
}

SaidOnce& retypedResources()
{
    // Never destroyed: an element torn down at exit may still open a medium.
    static SaidOnce* const said = new SaidOnce(MediaPlayer::kMaxRetypedResources);
    return *said;
}

} // namespace

bool MediaPlayer::typeHinted() const
{
    const ContentType type(typeHint);
    return !(typeHint.empty() || type.mimeType() == "text/calendar" || type.mimeType() == "application/octet-stream");
}

bool MediaPlayer::streamsByItsBytes(bool& whole)
{
    auto& ps = play();
    ps.m_bKindFromBytes = false;
    whole = false;
    if (typeHinted() || ps.m_pMaskResource || ps.m_pResource->type() != ResAc::TYPE_CACHED)
        return false;
    const ContentType served = ps.m_pResource->getContentType();
    // Only a type that says nothing of the content (the sniff's own domain): a document or a
    // picture of its own type is not looked at before it is whole.
    const SVGElement servedKind = MultiMedia::getElementForMimeTypeEx(served);
    if (!isGenericMimeType(served.mimeType()) && servedKind != SVG_NONE && servedKind != SVG_IFRAME)
        return false;
    // The first bytes as a clip's get serves them; the whole copy's get is asked again after, so
    // that the accessor waits for it (and reports it) as before.
    size_t got = 0;
    MediaSignature signature;
    if (ps.m_pResource->get(ResAc::GET_BACKGROUND))
        signature = signatureOf(*ps.m_pResource, served, streamingEngine != 0, got);
    if (got >= kSignatureEvidenceBytes) {
        bool retyped = false;
        const SVGElement kind = MultiMedia::getElementForMimeTypeEx(playedType(served, signature, retyped));
        if (kind == SVG_AUDIO || kind == SVG_VIDEO)
            return true;
    } else {
        ps.m_bKindFromBytes = true; // looked at again once more has come (hasChanged)
    }
    whole = ps.m_pResource->get(ResAc::GET_WHOLE);
    if (whole)
        ps.m_bKindFromBytes = false;
    return false;
}

bool MediaPlayer::lookedAtAClip() const
{
    const auto& ps = *m_pPlay;
    const size_t got = ps.m_vFirstBytes.size();
    if (got < kSignatureEvidenceBytes)
        return false;
    bool retyped = false;
    const ContentType played =
        playedType(ps.m_oFirstServed, sniffMediaSignature(ps.m_vFirstBytes.data(), got), retyped);
    const SVGElement kind = MultiMedia::getElementForMimeTypeEx(played);
    return kind == SVG_AUDIO || kind == SVG_VIDEO;
}

bool MediaPlayer::fetchedByOpen(ResAc& resource) const
{
    const ResAc::ResAcType from = resource.type();
    if ((from != ResAc::TYPE_NET && from != ResAc::TYPE_CACHED) || accessKind != 1 || streamingEngine != 0)
        return false;
    // The type the medium opens as (openMedia): nothing from the server is known before the fetch.
    const ContentType type = typeHinted() ? ContentType(typeHint) : resource.getContentType();
    const SVGElement kind = MultiMedia::getElementForMimeTypeEx(type);
    return (kind == SVG_AUDIO || kind == SVG_VIDEO) && SourceOpening::suits(resource, type.mimeType());
}

bool MediaPlayer::looksFirst(ResAc& resource) const
{
    const ResAc::ResAcType from = resource.type();
    if ((from != ResAc::TYPE_NET && from != ResAc::TYPE_CACHED) || streamingEngine != 0 || typeHinted())
        return false;
    // Before the fetch, the type its address names (a name the server has no type for).
    const ContentType type = resource.getContentType();
    if (isGenericMimeType(type.mimeType()))
        return true;
    // An element that shows any medium looks only where the name says nothing: a page, a
    // document or a picture of its own type opens as it always did.
    const SVGElement kind = MultiMedia::getElementForMimeTypeEx(type);
    return accessKind == 1 && (kind == SVG_NONE || kind == SVG_IFRAME);
}

static_assert(MediaPlayer::kMaxWholeBytes == static_cast<size_t>(Pixbuf::kMaxFileSize),
              "a picture read whole off the loop is bounded as its decoder bounds it");

// A body read whole off the frame loop, on the factory's check threads (BackgroundFetch.h says
// why those). The fetch is the copy's, left by the accessor's get (ResAc::leaveFetchToCopy): a
// plain get, as a new copy has nothing to revalidate.
static std::shared_ptr<resac::BackgroundFetch> wholeBodyFetch(const std::shared_ptr<ResAc>& resource)
{
    return resac::BackgroundFetch::whole(resource, ResAc::GET_DEFAULT, MediaPlayer::kMaxWholeBytes);
}

bool MediaPlayer::fetchedWhole(ResAc& resource) const
{
    const ResAc::ResAcType from = resource.type();
    if ((from != ResAc::TYPE_NET && from != ResAc::TYPE_CACHED) || streamingEngine != 0 || isAudioOrVideo())
        return false;
    const ContentType type = typeHinted() ? ContentType(typeHint) : resource.getContentType();
    const std::string& mime = type.mimeType();
    return MultiMedia::getElementForMimeTypeEx(type) == SVG_IMAGE || mime == "image/gif" || mime == "image/svg+xml";
}

bool MediaPlayer::startReplacementFetch()
{
    auto& ps = play();
    if (ps.m_pBodyFetch || ps.m_pMaskResource || !fetchedWhole(*ps.m_pResource))
        return false;
    if (auto fetch = wholeBodyFetch(ps.m_pResource)) {
        ps.m_pBodyFetch = std::move(fetch);
        ps.m_bBodyLeft = false;
        return true;
    }
    // The cache's stream, closed since it was read, makes its copy at its next get: that get
    // asks nothing where the stream is to fetch (a failure standing on the entry is thrown).
    if (!ps.m_pResource->leaveFetchToCopy())
        return false;
    ps.m_pResource->get(static_cast<ResAc::GetType>(accessKind));
    if (auto fetch = wholeBodyFetch(ps.m_pResource)) {
        ps.m_pBodyFetch = std::move(fetch);
        ps.m_bBodyLeft = true;
        return true;
    }
    return false;
}

MediaPlayer::FetchedBody MediaPlayer::takeFetchedBody(std::exception_ptr& failure)
{
    auto& ps = play();
    failure = nullptr;
    const std::shared_ptr<resac::BackgroundFetch> fetch = std::move(ps.m_pBodyFetch);
    if (!ps.m_bBodyLeft) {
        // The get the fetch stands for, asking nothing: the copy's answer becomes the accessor's.
        if (!ps.m_pResource->leaveFetchToCopy())
            return FetchedBody::NotAdopted;
        try {
            ps.m_pResource->get(static_cast<ResAc::GetType>(accessKind));
        } catch (const std::exception&) {
            failure = std::current_exception();
            return FetchedBody::Failed;
        }
    }
    ps.m_bBodyLeft = false;
    // A cut or a failed get is told by the accessor once it adopted the copy (its schedule).
    failure = fetch->adopt();
    if (!fetch->adopted())
        return FetchedBody::NotAdopted;
    if (failure)
        return FetchedBody::Failed;
    return fetch->tooLarge() ? FetchedBody::TooLarge : FetchedBody::Held;
}

bool MediaPlayer::bytesReady(ResAc& resource) const
{
    return (accessKind == 1 && resource.networkCopy()) || resource.checkAvailable(kChangeProbe);
}

void MediaPlayer::forgetRetypedResources()
{
    retypedResources().clear();
}

void MediaPlayer::openMedia(bool flag, Container* container)
{
    auto& ps = play();
    if (!ps.m_pResource)
        return;
    ContentType type(typeHint);
    // A `type` on the element overrides the server; what the server says is only a hint.
    const bool hinted = typeHinted();
    if (!hinted)
        type = ps.m_bFirstLooked ? ps.m_oFirstServed : ps.m_pResource->getContentType();
    const std::string served = type.mimeType();
    opened().m_strServed = served;
    const std::string uri = ps.m_pResource->getURIUserStr();
    if (!hinted) {
        size_t got = 0;
        // Nothing is here before the open's copy fetched it (fetchedByOpen): a look would read
        // the end of a body not asked for. A look on a worker read the first bytes (looksFirst).
        MediaSignature signature;
        if (ps.m_bFirstLooked) {
            got = ps.m_vFirstBytes.size();
            signature = sniffMediaSignature(ps.m_vFirstBytes.data(), got);
        } else if (!ps.m_bFetchedByOpen) {
            signature = signatureOf(*ps.m_pResource, type, streamingEngine != 0, got);
        }
        ps.m_bFirstLooked = false;
        ps.m_vFirstBytes.clear();
        bool retyped = false;
        type = playedType(type, signature, retyped);
        // Bytes not there yet (a copy still coming from the network while the storage fails)
        // speak against nothing: only a start that was read can refuse the type.
        const char* why = got >= kSignatureEvidenceBytes ? unlikeSignature(type, signature) : nullptr;
        if (why) {
            endUnplayableItem(container, served, why);
            return;
        }
        if (retyped) {
            const std::string fact = strfmt("was served as '%s'; played as %s (%s)", served.c_str(), signature.what,
                                            type.mimeType().c_str());
            if (retypedResources().firstTime(uri, fact))
                mediaAlert(container, "'" + uri + "' " + fact);
        }
    }
    std::string reasons;
    {
        // The alerts of a medium that does not open are the reasons of the one line that ends it.
        // What it throws is the resource's failure (a download cut off), handled by the caller.
        MediaAlertCapture capture(container);
        ps.m_pMedia.reset(mediaFactory(ps.m_pResource, type, flag));
        if (!ps.m_pMedia)
            reasons = capture.take();
    }
    if (!ps.m_pMedia) {
        endUnplayableItem(container, served,
                          reasons.empty() ? "it does not open as '" + type.mimeType() + "'" : reasons);
        return;
    }
    if (!ps.m_pMedia->openPending)
        opened().m_strUnplayableWarned.clear();
    opened().m_oContentType = type;
    opened().m_oOpenTime = wallClockOf(container);
    if ((accounting & kAccountingOpen) && ps.m_pResource->effectiveURI().getScheme() != "data")
        writeOpenLine();
    if (maxDemuxBuffer != 0)
        ps.m_pMedia->setMaxDemuxingBufferSize(maxDemuxBuffer);
    const TopLevel* root = rootOf(container);
    ps.m_bDisplayWasOff = root && !root->displayOn();
}

bool MediaPlayer::retriesOnError(const ResAc* resource)
{
    return resource && (resource->type() == ResAc::TYPE_CACHED || resource->type() == ResAc::TYPE_NET);
}

void MediaPlayer::fetchFailed(ResAc* thrower)
{
    auto& ps = play();
    // A failed fetch is kept while the item is shown: its accessor asks its server again on its
    // error schedule (the cache's entry, or a plain network accessor's own back-off with the
    // cache off), and hasChanged (step 4) reports the recovery. Closed, the failure would stand
    // until the item is hidden.
    if (thrower == ps.m_pResource.get() && retriesOnError(thrower) && !ps.m_pMaskResource)
        ps.m_pMedia.reset();
    else
        closeResAc();
    ps.m_bOpenFailed = true;
    ps.m_bUnplayable = false;
}

void MediaPlayer::endUnplayableItem(Container* container, const std::string& served, const std::string& reason)
{
    auto& ps = play();
    if (ps.m_pResource && ps.m_pResource->cutUnderReader()) {
        // Its body was cut under the open (a transfer that failed or trickled): a failed fetch the
        // cache asks again on its error schedule (the cut was said), not a medium that cannot be
        // played.
        fetchFailed(ps.m_pResource.get());
        return;
    }
    ps.m_pMedia.reset();
    ps.m_bOpenFailed = true;
    ps.m_bUnplayable = true;
    sayUnplayable(container, served, reason);
}

void MediaPlayer::sayUnplayable(Container* container, const std::string& served, const std::string& reason)
{
    auto& ps = play();
    const std::string uri = ps.m_pResource ? ps.m_pResource->getURIUserStr() : std::string();
    OpenRecord& o = opened();
    if (o.m_strUnplayableWarned == uri)
        return;
    o.m_strUnplayableWarned = uri;
    mediaAlert(container, strfmt("'%s' (served as '%s') cannot be played, so its item ends: %s", uri.c_str(),
                                 served.c_str(), reason.c_str()));
    // The cache asks for it again on its error schedule, not on the stored copy's freshness.
    if (ps.m_pResource)
        ps.m_pResource->contentUnusable();
}

void MediaPlayer::writeOpenLine()
{
    const UTCClockValue now = opened().m_oOpenTime;
    const std::string date = ical::TimeZone::system().strftime("%Y/%m/%d %H:%M:%S", now.count() / 1000000000);
    QOVLOG_INFO(accountingLogger(), "%s\tOpen\t%s\t%s\t\t%s", date.c_str(),
                accountingText(play().m_pResource->effectiveURI()).c_str(), opened().m_oContentType.mimeType().c_str(),
                accountingTag.c_str());
}

void MediaPlayer::writeCloseLine()
{
    auto& ps = play();
    Container* container = ps.m_pMedia ? ps.m_pMedia->container() : nullptr;
    const UTCClockValue now = wallClockOf(container);
    if (const TopLevel* root = rootOf(container); root && !root->displayOn())
        ps.m_bDisplayWasOff = true;
    const OpenRecord& o = opened();
    uint32_t seconds = 0, tenths = 0;
    if (o.m_oOpenTime.isSet() && o.m_oOpenTime < now) {
        const int64_t d = now.count() - o.m_oOpenTime.count();
        seconds = static_cast<uint32_t>(d / 1000000000);
        tenths = static_cast<uint32_t>((d % 1000000000) / 1000 / 100000);
    }
    const std::string date = ical::TimeZone::system().strftime("%Y/%m/%d %H:%M:%S", now.count() / 1000000000);
    const std::string uri = accountingText(ps.m_pResource->effectiveURI());
    if (accounting & kAccountingExtended)
        QOVLOG_INFO(accountingLogger(), "%s\tClose\t%s\t%s\t%u.%01u\t%s\t%s\t%s\t%s", date.c_str(), uri.c_str(),
                    o.m_oContentType.mimeType().c_str(), seconds, tenths, accountingTag.c_str(),
                    o.m_oOpenTime.get_as_iso8601_date_with_ms().c_str(), now.get_as_iso8601_date_with_ms().c_str(),
                    ps.m_bDisplayWasOff ? "off" : "on");
    else
        QOVLOG_INFO(accountingLogger(), "%s\tClose\t%s\t\t%u.%01u\t%s", date.c_str(), uri.c_str(), seconds, tenths,
                    accountingTag.c_str());
}

void MediaPlayer::closeMedia()
{
    releaseMedium();
}

std::unique_ptr<MediaPlayer::Media> MediaPlayer::releaseMedium()
{
    auto& ps = play();
    std::unique_ptr<Media> medium;
    if (ps.m_pMedia) {
        if ((accounting & kAccountingClose) && ps.m_pResource && ps.m_pResource->effectiveURI().getScheme() != "data")
            writeCloseLine();
        medium = std::move(ps.m_pMedia);
        ps.m_iMediaTime = ps.previousMediaTime = -1;
        ps.mediaOffset = 0;
        ps.m_iPrerollBegin = -1;
    }
    ps.m_iVideoShownSince = -1;
    if (m_pOpened) {
        m_pOpened->m_oOpenTime = UTCClockValue(int64_t(0));
        m_pOpened->m_oContentType = ContentType();
    }
    ps.m_bDisplayWasOff = false;
    return medium;
}

bool MediaPlayer::Media::fetchAgain(ResAc& resource, bool opensItself, bool& left)
{
    left = opensItself && resource.networkCopy() && resource.leaveFetchToCopy();
    if (left)
        return resource.get(ResAc::GET_BACKGROUND);
    return resource.get(ResAc::GET_WHOLE) || resource.get(ResAc::GET_BACKGROUND);
}

bool MediaPlayer::restartMedia()
{
    auto& ps = play();
    if (ps.m_pMedia) {
        const ClockValue& pass = run().m_iterationBegin;
        ps.m_pMedia->passBegin = pass.isResolved() && pass.kind != ClockValue::Media ? pass.ticks.count() : -1;
    }
    if (!ps.m_pMedia || !ps.m_pMedia->restart())
        return false;
    if (maxDemuxBuffer != 0)
        ps.m_pMedia->setMaxDemuxingBufferSize(maxDemuxBuffer);
    return true;
}

bool MediaPlayer::inPlay(const ClockValue& t) const
{
    auto mediaKind = [](const ClockValue& v) { return v.kind == ClockValue::Media; };
    if (t.isResolved() && !mediaKind(run().m_intervalBegin) && !mediaKind(run().m_activeEnd) &&
        run().m_intervalBegin.isResolved() && !(t.ticks < run().m_intervalBegin.ticks) &&
        (!run().m_activeEnd.isResolved() || t.ticks < run().m_activeEnd.ticks))
        return true;
    if (run().m_state == 5 && !run().m_removed)
        return true;
    if (run().m_state == 3 && !run().m_removed) {
        if (m_fill == 1)
            return true;
        if (t.kind == run().m_activeEnd.kind && (!t.isResolved() || t.ticks == run().m_activeEnd.ticks))
            return true;
    }
    return false;
}

int64_t MediaPlayer::upcomingBeginFor(const ClockValue& t) const
{
    // Only a sound, or a SMIL item (which is stepped before its begin only by the item before it
    // in its seq), waiting for a begin that is known, and only once it is near.
    const SVGElement kind = m_element ? m_element->kind() : SVG_NONE;
    if ((kind != SVG_AUDIO && kind != SMIL_REF) || !t.isResolved() || inPlay(t))
        return -1;
    const int64_t window = kind == SVG_AUDIO ? kAudioPreroll : std::max(kItemPreroll, playView().m_iAllowedLead);
    const int64_t most = window + playView().m_iLongestStepGap;
    const auto& rs = run();
    const bool waiting = rs.m_state == 2 || (rs.m_state == 5 && rs.m_intervalBegin.isResolved());
    if (!waiting || !rs.m_intervalBegin.isResolved() || rs.m_intervalBegin.kind == ClockValue::Media) {
        const int64_t expected = playView().m_iExpectedBegin;
        const int64_t lead = expected - t.ticks.count();
        return kind == SMIL_REF && expected >= 0 && lead > 0 && lead <= most ? expected : -1;
    }
    const int64_t begin = rs.m_intervalBegin.ticks.count();
    const int64_t lead = begin - t.ticks.count();
    return lead > 0 && lead <= most ? begin : -1;
}

int64_t MediaPlayer::prerollLead() const
{
    const PlayState& ps = playView();
    return ps.m_iPrerollBegin >= 0 && ps.m_pMedia ? ps.m_iPrerollLead : 0;
}

bool MediaPlayer::applyTimeInMedia(const ClockValue& time, bool shown, const std::string& href,
                                   const ClockValue& hrefTime, Container* container)
{
    play().m_bReopened = false;
    if (m_element && m_element->kind() == SVG_AUDIO)
        stepFrameGap(play().m_iLastStep, play().m_iLongestStepGap);
    if (Media* m = play().m_pMedia.get(); m && m->openPending)
        m->openStep(); // an item opened ahead whose neighbour paints nothing is fed too
    if (Media* m = play().m_pMedia.get(); m && !m->fetchFailure.empty() && m->fetchLeftAtRestart) {
        // A restart's fetch, left to its open's worker, failed: as a restart whose fetch fails
        // here, the item is opened anew from its reference.
        closeMedia();
        forgetReference();
    } else if (m && !m->fetchFailure.empty()) {
        // Its open on a worker failed because the download did: as a fetch failing here.
        fetchFailed(play().m_pResource.get());
        if (!play().m_pMedia)
            openFailedMedia(container);
        setImplicitDuration(time, container);
    } else if (m && !m->openFailure.empty()) {
        const std::string reason = m->openFailure;
        endUnplayableItem(container, opened().m_strServed, reason);
        setImplicitDuration(time, container);
    } else if (m && !m->openPending && !m->refusedStreams.empty()) {
        // Its file opened with no stream it plays: said as one that does not open, the medium
        // kept (Ref::endsAtItsBegin passes the item over as refused).
        sayUnplayable(container, opened().m_strServed, m->refusedStreams);
    } else if (m && !m->openPending && m_pOpened && !m_pOpened->m_strUnplayableWarned.empty()) {
        m_pOpened->m_strUnplayableWarned.clear(); // it plays
    }
    if (!shown) {
        closeMedia();
        closeResAc();
        forgetReference();
        return false;
    }
    return computeTimeInMedia(time, container, href, hrefTime);
}

bool MediaPlayer::computeTimeInMedia(const ClockValue& t, Container* container, const std::string& href,
                                     const ClockValue& hrefTime)
{
    auto& ps = play();
    if (ps.m_pMedia && t.isResolved())
        ps.m_pMedia->tellStep(t.ticks.count()); // dates the opens this step begins (VideoMedia::restart)
    // 1. Current time. An image that shows a video (an animated GIF) plays it from the image's
    // begin; other images show their one picture.
    // A sound opened ahead of its begin: its medium is open, its media time none until it begins.
    const int64_t preroll = upcomingBeginFor(t);
    if (ps.m_iPrerollBegin >= 0) {
        const ClockValue& begin = run().m_intervalBegin;
        const bool begun = preroll < 0 && inPlay(t) && begin.isResolved() && begin.ticks.count() == ps.m_iPrerollBegin;
        // The begin it was opened for moved or went away: its sound, stamped for that begin, goes.
        if (preroll != ps.m_iPrerollBegin && !begun)
            notifyInvisible(container);
    }
    if (isImage() || shownBeforeBegin) {
        ps.m_iMediaTime = isImage() && showsVideo() ? timeSinceBegin(t) : 0;
    } else if (preroll >= 0) {
        ps.m_iMediaTime = -1;
    } else if (!inPlay(t)) {
        ps.m_iMediaTime = -1;
        notifyInvisible(container);
        ps.m_bRestartPending = false;
        return false;
    } else {
        ps.m_iExpectedBegin = -1;
        ps.m_iAllowedLead = 0;
        bool ended = false;
        const int64_t simple = getSimpleTime(t, ended);
        ps.m_iMediaTime = simple > ps.mediaOffset ? simple - ps.mediaOffset : 0;
        if (ended && m_fill != 1 && m_fill != 2) {
            notifyInvisible(container);
            ps.m_bRestartPending = false;
            return false;
        }
    }
    // A failed download kept for the cache's retry, and a still medium that shows (a picture, a
    // page), are looked at (stamped, asked whether they changed) once every kFailedLookNs of
    // document time: the cache asks its server again no sooner than its next pass, and a
    // thousand items looked at every frame cost more than the rest of the player.
    const int32_t shownKind = ps.m_pMedia ? ps.m_pMedia->kind() : -1;
    const bool still = shownKind == MEDIA_PICTURE || shownKind == MEDIA_SVG_DOCUMENT || shownKind == MEDIA_PDF_PAGE;
    bool look = true;
    if ((ps.m_bOpenFailed || still) && ps.m_pResource && t.isResolved()) {
        const int64_t now = t.ticks.count();
        look = ps.m_iFailedLookAt < 0 || now < ps.m_iFailedLookAt || now - ps.m_iFailedLookAt >= kFailedLookNs;
        if (look)
            ps.m_iFailedLookAt = now;
    }
    // 2. Stamp the accessors.
    const UTCClockValue wall = wallClockOf(container);
    if (ps.m_pResource && look)
        ps.m_pResource->setResourceTime(wall);
    if (ps.m_pMaskResource)
        ps.m_pMaskResource->setResourceTime(wall);
    if (const TopLevel* root = rootOf(container); root && !root->displayOn())
        ps.m_bDisplayWasOff = true;

    // 3. Reference change.
    bool referenceChanged = false;
    bool reopenResource = true; // step 5; false: step 6 with the accessor kept
    bool toOpen = false;
    bool bytesCame = false; // step 4 found the first bytes of the accessor got before: no get again
    bool firstBytesCame = false; // step 4 found the look at them ended (m_pFirstBytes): no get again
    // A body read whole off the loop (fetchedWhole) that ended: its failure, or its size past the
    // bound, for step 6 to tell as a get's.
    std::exception_ptr bodyFailure;
    bool bodyTooLarge = false;
    // The fetch ended: the accessor adopts it. Never waited for, whatever the clock: a body
    // that is slow to come is looked at again in the next frames, as one that has not come
    // whole on the accessor's own fetch.
    auto bodyHere = [&]() {
        if (!ps.m_pBodyFetch->done())
            return false;
        const FetchedBody body = takeFetchedBody(bodyFailure);
        bytesCame = body == FetchedBody::Held || body == FetchedBody::TooLarge;
        bodyTooLarge = body == FetchedBody::TooLarge;
        if (body != FetchedBody::Failed)
            bodyFailure = nullptr;
        return true;
    };
    const URI base = m_element ? m_element->getBaseURI() : URI();
    OpenRecord& o = opened();
    if (href != o.m_strLastHref || !(base == o.m_oLastBase)) {
        o.m_strLastHref = href;
        o.m_oLastBase = base;
        URI resolved = URI::fromString(href);
        resolved.resolve(base);
        // Not URI equality, which leaves a data URI's payload out: a picture animated from one
        // data: address to another is a new picture.
        if (!sameResource(resolved, o.m_oLastResolved)) {
            o.m_oLastResolved = resolved;
            ps.m_bReopened = true;
            closeMedia();
            referenceChanged = true;
            toOpen = true;
        }
    }
    // The bytes of a document the resource holds (the resource then read from its start
    // again); empty for other content, or when they cannot be read.
    auto shownDigest = [&]() -> std::string {
        if (ps.m_pMaskResource || ps.m_pResource->getContentType().mimeType() != "image/svg+xml")
            return std::string();
        try {
            std::string digest = contentDigest(*ps.m_pResource);
            ps.m_pResource->get(static_cast<ResAc::GetType>(accessKind));
            return digest;
        } catch (const std::exception&) {
            return std::string();
        }
    };
    // A still medium that shows (a picture, a page of a document) stays on screen until its
    // changed resource is whole again: a failed or unfinished fetch keeps it (a web zone in a
    // document keeps its page while its server is down). Other media are reopened at once.
    auto replacementWhole = [&]() {
        if (!ps.m_pMedia || ps.m_pMaskResource || !still)
            return true;
        // A document's accessor looked at and kept is closed again, as its parse left it: an
        // open accessor reports no change, so the version a check brings after a failed one
        // (a document changed during an outage) would never be seen.
        const bool document = !ps.m_strShownDigest.empty();
        bool whole = false;
        try {
            // Its new body comes off the loop; the medium stays until it is all here (a failure
            // keeps it, as a failed get here does: step 4's look at the fetch).
            if (startReplacementFetch())
                return false;
            // A document (its pages and web zones) that would open with the same bytes, as after
            // a revalidation that failed and served the stored copy, is not opened again.
            whole = ps.m_pResource->get(static_cast<ResAc::GetType>(accessKind)) &&
                    ps.m_pResource->checkAvailable(kChangeProbe) &&
                    (!document || shownDigest() != ps.m_strShownDigest);
        } catch (const std::exception&) {
        }
        if (!whole && document)
            ps.m_pResource->close();
        return whole;
    };
    // A body read whole off the loop (fetchedWhole) is looked at every frame: once it is here the
    // medium opens on it (or the one shown is replaced); a failure is the fetch's, as a get's.
    if (!toOpen && ps.m_pBodyFetch && ps.m_pResource && bodyHere()) {
        // A failed replacement keeps the medium shown, as a failed get there does.
        const bool replacing = ps.m_pMedia != nullptr;
        if (!replacing || bytesCame) {
            if (replacing)
                closeMedia();
            ps.m_bReopened = true;
            toOpen = true;
            reopenResource = false;
        }
    }
    if (!toOpen) {
        // 4. Unchanged reference.
        if (typeHint != o.m_strTypeAtOpen) {
            ps.m_bReopened = true;
            closeMedia();
            toOpen = true;
        } else if (!ps.m_pMedia && ps.m_pFirstBytes && ps.m_pResource) {
            // The look at its first bytes, never waited for: the medium opens once it ended.
            if (!ps.m_pFirstBytes->pump()) {
                ps.m_iMediaTime = -1;
                ps.m_bRestartPending = false;
                return false;
            }
            ps.m_bReopened = true;
            toOpen = true;
            reopenResource = false;
            firstBytesCame = true;
        } else if (ps.m_pResource && look && !ps.m_pBodyFetch &&
                   !(ps.m_bFetchedByOpen && ps.m_pMedia && ps.m_pMedia->openPending) &&
                   !(ps.m_pMedia && ps.m_pMedia->heldForNextPass()) &&
                   (ps.m_bKindFromBytes ? ps.m_pResource->hasChanged(ResAc::GET_BACKGROUND, kSignatureBytes)
                                        : ps.m_pResource->hasChanged(static_cast<ResAc::GetType>(accessKind),
                                                                     kChangeProbe)) &&
                   o.m_oContentType.mimeType() != "video/x-ms-asx" && replacementWhole()) {
            ps.m_bReopened = true;
            closeMedia();
            toOpen = true;
            reopenResource = false;
        } else if (!ps.m_pMedia && ps.m_bBytesComing && ps.m_pResource && look && !ps.m_pBodyFetch &&
                   bytesReady(*ps.m_pResource)) {
            // Its first bytes have come since the accessor was got: the medium opens on them now
            // (a get again would ask the cache's stream for them anew).
            ps.m_bReopened = true;
            toOpen = true;
            reopenResource = false;
            bytesCame = true;
        } else if (!ps.m_pMedia) {
            ps.m_iMediaTime = -1;
            ps.m_bRestartPending = false;
            return false;
        }
    }
    bool opened = false;
    if (toOpen) {
        // 5. Reopen the resource.
        if (reopenResource) {
            closeResAc();
            openResAc(href, container);
        }
        // 6, 7. Get the resource and open the medium.
        if (m_element)
            m_element->setContentReady(false);
        o.m_oDisplayedRef = URI::fromString(href);
        o.m_oDisplayedRef.resolve(base);
        if (ps.m_pResource) {
            ps.m_pResource->setResourceTime(wall);
            if (ps.m_pMaskResource)
                ps.m_pMaskResource->setResourceTime(wall);
            prepareResource(ps.m_pResource);
            bool ready = false;
            ResAc* thrower = nullptr;
            try {
                thrower = ps.m_pResource.get();
                if (bodyFailure)
                    std::rethrow_exception(bodyFailure);
                const bool lookFirst =
                    !bytesCame && !firstBytesCame && !ps.m_pMaskResource && looksFirst(*ps.m_pResource);
                bool leftWhole = false;
                if (!bytesCame && !firstBytesCame) {
                    ps.m_bFetchedByOpen = !ps.m_pMaskResource &&
                                          (lookFirst || fetchedByOpen(*ps.m_pResource)) &&
                                          ps.m_pResource->leaveFetchToCopy();
                    leftWhole = !ps.m_bFetchedByOpen && !ps.m_pMaskResource && fetchedWhole(*ps.m_pResource) &&
                                ps.m_pResource->leaveFetchToCopy();
                }
                ps.m_bBytesComing = false;
                const bool came = bytesCame || firstBytesCame;
                // A look gets what a clip's get gets, its first bytes: it may be one.
                const ResAc::GetType getType = lookFirst && ps.m_bFetchedByOpen
                                                   ? ResAc::GET_BACKGROUND
                                                   : static_cast<ResAc::GetType>(accessKind);
                const bool got = came || ps.m_pResource->get(getType);
                // The get sent nothing: a background thread reads the body (none: the accessor is
                // not one to wait on the network after all, and the get was an ordinary one).
                if (leftWhole && got && (ps.m_pBodyFetch = wholeBodyFetch(ps.m_pResource)))
                    ps.m_bBodyLeft = true;
                if (got && lookFirst && ps.m_bFetchedByOpen && !ps.m_pResource->networkCopy()) {
                    // The get found the content elsewhere (held, stored): its first bytes are read
                    // here once they are (signatureOf), as for any accessor whose reads never wait.
                    ps.m_bFetchedByOpen = false;
                } else if (got && lookFirst && ps.m_bFetchedByOpen) {
                    SourceOpening::Request request;
                    request.lookOnly = true;
                    ps.m_pFirstBytes = std::make_shared<SourceOpening>(ps.m_pResource, std::move(request));
                    // A frame that waits for opens (SourceOpening::waitedFor) waits for the look too.
                    firstBytesCame = SourceOpening::waitedFor(*ps.m_pResource) && ps.m_pFirstBytes->await();
                }
                if (firstBytesCame) {
                    std::exception_ptr failure;
                    ps.m_pFirstBytes->looked(ps.m_vFirstBytes, ps.m_oFirstServed, failure);
                    if (failure) {
                        ps.m_pFirstBytes.reset();
                        std::rethrow_exception(failure); // the fetch's failure, as a get's
                    }
                    ps.m_bFirstLooked = true;
                    // An element that shows any medium (a SMIL reference, an `animation`, an SVG
                    // `image`): a clip or a sound streams from the look's copy, as one of its own
                    // type does; anything else is read whole off the loop from that copy, on from
                    // the bytes the look read, and opens once it is all here, its type told from
                    // the same first bytes.
                    if (accessKind == 2) {
                        if (lookedAtAClip()) {
                            accessKind = 1;
                        } else {
                            std::vector<uint8_t> read;
                            if (std::shared_ptr<ResAc> copy = ps.m_pFirstBytes->handOnCopy(read))
                                ps.m_pBodyFetch = resac::BackgroundFetch::wholeOn(
                                    ps.m_pResource, std::move(copy), std::move(read), kMaxWholeBytes);
                            ps.m_pFirstBytes.reset(); // a look not handed on: its copy abandoned
                            // (not expected: then a copy of its own, as a picture's)
                            if (!ps.m_pBodyFetch)
                                ps.m_pBodyFetch = wholeBodyFetch(ps.m_pResource);
                            if (ps.m_pBodyFetch)
                                ps.m_bBodyLeft = true;
                            firstBytesCame = false;
                        }
                    }
                }
                ready = got && !ps.m_pBodyFetch && !bodyTooLarge &&
                        (came || firstBytesCame || (!ps.m_pFirstBytes && bytesReady(*ps.m_pResource)));
                if (bodyTooLarge)
                    endUnplayableItem(container, ps.m_pResource->getContentType().mimeType(),
                                      strfmt("it is larger than %zu bytes", kMaxWholeBytes));
                if (ps.m_pMaskResource) {
                    thrower = ps.m_pMaskResource.get();
                    ready = ps.m_pMaskResource->get(static_cast<ResAc::GetType>(accessKind)) && ready &&
                            ps.m_pMaskResource->checkAvailable(kChangeProbe);
                }
                // A clip whose server's type names no media streams from its first bytes as one
                // of its own type does, rather than waiting to be whole as a picture does.
                // (A look at its first bytes tells that off the loop: m_pFirstBytes.)
                if (!ready && accessKind == 2 && !ps.m_pMaskResource && !ps.m_pBodyFetch && !ps.m_pFirstBytes &&
                    !bodyTooLarge) {
                    bool whole = false;
                    if (streamsByItsBytes(whole))
                        accessKind = 1;
                    ready = (accessKind == 1 || whole) && bytesReady(*ps.m_pResource);
                }
                ps.m_bBytesComing = got && !ready && !ps.m_pMaskResource && !ps.m_pFirstBytes && !bodyTooLarge;
                if (ready) {
                    ps.m_bOpenFailed = false; // a failure retried by the cache has healed
                    ps.m_bUnplayable = false;
                    ps.m_strShownDigest = shownDigest();
                    // The medium's open reads the look's copy, not one of its own.
                    SourceOpening::Continuing continuing(ps.m_pFirstBytes, ps.m_pResource.get());
                    openMedia(false, container);
                    if (ps.m_pMedia && t.isResolved())
                        ps.m_pMedia->tellStep(t.ticks.count());
                } else if (accessKind == 2) {
                    const SVGElement k = MultiMedia::getElementForMimeType(ps.m_pResource->getContentType());
                    if (k == SVG_AUDIO || k == SVG_VIDEO)
                        accessKind = 1;
                }
            } catch (const std::exception&) {
                if (!(thrower && thrower->type() == ResAc::TYPE_CALENDAR))
                    fetchFailed(thrower);
            }
        }
        // The stock picture stands for a fetch that failed; a medium that cannot be played (or a
        // document refused, as one that embeds itself) ends its item and shows nothing.
        if (!ps.m_pMedia && ps.m_bOpenFailed && !ps.m_bUnplayable)
            openFailedMedia(container);
        opened = ps.m_pMedia != nullptr;
        // 8.
        setImplicitDuration(t, container);
        // 9. Time after opening.
        if (isImage()) {
            if (!ps.m_pMedia) {
                ps.m_iMediaTime = -1;
                ps.m_bRestartPending = false;
                return false;
            }
            const int32_t k = ps.m_pMedia->kind();
            if (k == MEDIA_PICTURE || k == MEDIA_SVG_DOCUMENT || k == 5 || k == MEDIA_PDF_PAGE) {
                const int64_t snap = k == MEDIA_SVG_DOCUMENT ? ps.m_pMedia->snapshotTime() : -1;
                ps.m_iMediaTime = snap >= 0 ? snap : 0;
                ps.m_bRestartPending = false;
                return opened;
            }
            if (k == MEDIA_VIDEO)
                ps.m_iMediaTime = timeSinceBegin(t);
        } else if (shownBeforeBegin || preroll >= 0) {
            if (!ps.m_pMedia) {
                ps.m_iMediaTime = -1;
                ps.m_bRestartPending = false;
                return false;
            }
        } else if (inPlay(t)) {
            bool ended = false;
            const int64_t simple = getSimpleTime(t, ended);
            ps.mediaOffset = 0;
            if (referenceChanged && hrefTime.isResolved() && t.isResolved() && m_syncBehavior == 3 &&
                m_repeatCount == 0 && m_repeatDur.kind == ClockValue::Unresolved)
                ps.mediaOffset = simple + hrefTime.ticks.count() - t.ticks.count();
            ps.m_iMediaTime = simple - ps.mediaOffset > 0 ? simple - ps.mediaOffset : 0;
        } else {
            closeMedia();
            closeResAc();
        }
        if (!ps.m_pMedia) {
            ps.m_iMediaTime = -1;
            ps.m_bRestartPending = false;
            return false;
        }
    } else if (isImage() && ps.m_pMedia) {
        const int32_t k = ps.m_pMedia->kind();
        if (k == MEDIA_PICTURE || k == MEDIA_SVG_DOCUMENT || k == 5 || k == MEDIA_PDF_PAGE) {
            const int64_t snap = k == MEDIA_SVG_DOCUMENT ? ps.m_pMedia->snapshotTime() : -1;
            ps.m_iMediaTime = snap >= 0 ? snap : 0;
            ps.m_bRestartPending = false;
            return false;
        }
    }
    // 10. Restart.
    if (!ps.m_bReopened && ps.m_bRestartPending) {
        if (!restartMedia()) {
            ps.m_bRestartPending = false;
            forgetReference();
            return computeTimeInMedia(t, container, href, hrefTime);
        }
        if (setImplicitDuration(t, container)) {
            ps.m_bRestartPending = false;
            return computeTimeInMedia(t, container, href, hrefTime);
        }
    }
    // 11.
    ps.m_bRestartPending = false;
    ps.m_iPrerollBegin = preroll >= 0 && ps.m_pMedia ? preroll : -1;
    ps.m_iPrerollLead = ps.m_iPrerollBegin >= 0 ? preroll - t.ticks.count() : 0;
    return opened && ps.m_pMedia;
}

void MediaPlayer::prepareResource(const std::shared_ptr<ResAc>&) {}

void MediaPlayer::openFailedMedia(Container*) {}

bool MediaPlayer::computeTimeInMediaLight(const ClockValue& t)
{
    auto& ps = play();
    if (isImage() || shownBeforeBegin) {
        ps.m_iMediaTime = isImage() && showsVideo() ? timeSinceBegin(t) : 0;
    } else {
        if (!inPlay(t))
            return false;
        bool ended = false;
        const int64_t simple = getSimpleTime(t, ended);
        ps.m_iMediaTime = simple - ps.mediaOffset;
        if (ps.m_iMediaTime < 0 || (ended && m_fill != 1 && m_fill != 2))
            return false;
    }
    if (!ps.m_pMedia)
        return false;
    if (isImage() && !showsVideo()) {
        const int64_t snap = ps.m_pMedia->kind() == MEDIA_SVG_DOCUMENT ? ps.m_pMedia->snapshotTime() : -1;
        ps.m_iMediaTime = snap >= 0 ? snap : 0;
    }
    return true;
}

bool MediaPlayer::showsVideo() const
{
    auto& ps = play();
    return ps.m_pMedia && ps.m_pMedia->kind() == MEDIA_VIDEO;
}

int64_t MediaPlayer::timeSinceBegin(const ClockValue& t)
{
    auto& ps = play();
    // A picture's interval ends at once (its implicit duration is 0), so the video's clock runs
    // from the latest begin instance at or before t, or else from when the medium was first shown.
    if (!t.isResolved())
        return 0;
    int64_t begin = -1;
    for (const auto& instance : run().m_beginInstances) {
        if (!instance.first.isResolved() || instance.first.ticks > t.ticks)
            break;
        begin = instance.first.ticks.count();
    }
    if (ps.m_iVideoShownSince < 0)
        ps.m_iVideoShownSince = t.ticks.count();
    if (begin < 0)
        begin = ps.m_iVideoShownSince;
    return t.ticks.count() > begin ? t.ticks.count() - begin : 0;
}

bool MediaPlayer::waitsForRetry() const
{
    // Only a fetch its accessor retries (kept, retriesOnError) can heal: a medium that cannot be played
    // ends its item. An element that loops for a time of its own (repeatCount indefinite, a
    // repeatDur), or the one item of a playlist that does (a seq of one clip played again and
    // again), would otherwise end at its begin with a simple duration of 0, its loop with it, and
    // never look at its resource again; waiting as one on its way, it keeps its place, and step 4
    // reopens it once the cache has it, as it does a picture. An element whose end the clip's
    // length sets among others (played once or N times, one of a playlist's items) still ends at
    // once, and its next begin tries again.
    const PlayState& ps = playView();
    if (ps.m_bUnplayable || !retriesOnError(ps.m_pResource.get()))
        return false;
    auto loops = [](const SMILTiming& t) { return t.m_repeatCount < 0 || t.m_repeatDur.kind != ClockValue::Unresolved; };
    if (loops(*this))
        return true;
    // Up through containers whose pass is this element's alone (one child, no dur of their own).
    for (const SMILTiming* c = m_parent; c && c->m_children.size() == 1 && c->m_dur.kind == ClockValue::Unresolved;
         c = c->m_parent)
        if (loops(*c))
            return true;
    return false;
}

bool MediaPlayer::implicitDurationMatters() const
{
    if (run().m_simpleDur.kind == ClockValue::Media || m_dur.kind == ClockValue::Media)
        return true;
    if (m_dur.kind == ClockValue::Unresolved &&
        (m_repeatCount != 0 || m_repeatDur.kind != ClockValue::Unresolved || run().m_endList.empty()))
        return true;
    return m_min.kind == ClockValue::Media || m_max.kind == ClockValue::Media;
}

bool MediaPlayer::setImplicitDuration(const ClockValue& t, Container* container)
{
    auto& ps = play();
    if (isImage()) {
        if (ps.m_pMedia && m_element)
            m_element->setContentReady(true);
        return false;
    }
    // A still item (a reference to a picture type) opened ahead by the item before it keeps the
    // no time its kind gives it: opened at its begin, its interval has ended by then and a
    // duration found later cannot move its end. Its medium's (a GIF's frames, a page's
    // indefinite) made it play its frames in a seq, or hold the seq for ever.
    if (hasZeroImplicitDuration() && !shownBeforeBegin && upcomingBeginFor(t) >= 0)
        return false;
    const ClockValue old = run().m_implicitDur;
    run().m_implicitDur = kIndefiniteClock;
    if (ps.m_pMedia) {
        run().m_implicitDur = ps.m_pMedia->naturalDuration;
        if (m_element)
            m_element->setContentReady(true);
    } else if (ps.m_bOpenFailed && !waitsForRetry()) {
        run().m_implicitDur = ClockValue(ticks(0));
    }
    const bool unchanged =
        (!old.isResolved() && !run().m_implicitDur.isResolved()) ||
        (old.isResolved() && run().m_implicitDur.isResolved() && old.ticks == run().m_implicitDur.ticks);
    if (unchanged)
        return false;
    if (implicitDurationMatters()) {
        handleSimpleDurationChanged(t, container);
        return true;
    }
    return false;
}

void MediaPlayer::checkMediaFinishTime(const ClockValue& t, Container* container)
{
    auto& ps = play();
    if (!ps.m_pMedia || !(run().m_state == 3 || shownBeforeBegin))
        return;
    if (ps.m_pMedia->ended) {
        if (isImage())
            return;
        if (m_element && m_element->kind() == SVG_ANIMATION &&
            (run().m_simpleDur.kind == ClockValue::Unresolved || run().m_simpleDur.kind == ClockValue::Media ||
             m_dur.kind == ClockValue::Unresolved || m_dur.kind == ClockValue::Media) &&
            m_repeatDur.kind == ClockValue::Unresolved && ps.m_pMedia->naturalDuration.isResolved() &&
            ps.m_pMedia->naturalDuration.ticks.count() == 0)
            m_fill = 1;
        if (run().m_iterationBegin.isResolved() && ps.m_pMedia->naturalDuration.isResolved())
            handleImplicitDurationEnded(
                ClockValue(ticks(run().m_iterationBegin.ticks.count() + ps.m_pMedia->naturalDuration.ticks.count())),
                container);
        return;
    }
    if (ps.m_pMedia->durationKnown && !isImage() && !sameClock(ps.m_pMedia->naturalDuration, run().m_implicitDur) &&
        implicitDurationMatters()) {
        run().m_implicitDur = ps.m_pMedia->naturalDuration;
        handleSimpleDurationChanged(t, container);
    }
}

void MediaPlayer::Media::showTimestamp(int64_t mediaTime, PaintCtx* ctx, const Matrix& ctm, Container* container,
                                       float width, const vector<Region>& clip)
{
    TopLevel* root = rootOf(container);
    PixbufFactory* stock = root ? root->stockPictures() : nullptr;
    if (!SVG::ms_bShowTimestamp || !stock || !ctx)
        return;
    const int64_t ms = mediaTime / 1000000;
    const int hours = static_cast<int>((ms / 3600000) % 10), minutes = static_cast<int>((ms / 60000) % 60);
    const int seconds = static_cast<int>((ms / 1000) % 60), millis = static_cast<int>(ms % 1000);
    const float s = width != 0 ? width * 0.0011723329f : 1.0f;
    const int digit = PixbufFactory::Time0;
    const struct {
        int picture;
        float x, y;
    } glyphs[] = {
        {digit + hours, 2, 2},           {PixbufFactory::TimeColon, 22, 5}, {digit + minutes / 10, 30, 2},
        {digit + minutes % 10, 50, 2},   {PixbufFactory::TimeColon, 70, 5}, {digit + seconds / 10, 78, 2},
        {digit + seconds % 10, 98, 2},   {PixbufFactory::TimeDot, 118, 20}, {digit + millis / 100, 126, 2},
        {digit + millis / 10 % 10, 146, 2}, {digit + millis % 10, 166, 2},
    };
    for (const auto& g : glyphs) {
        Pixbuf* p = stock->getStockPixbuf(ctx, static_cast<PixbufFactory::StockPixbuf>(g.picture), true);
        if (!p || !p->getSurface())
            continue;
        Matrix m = ctm;
        m.scale(s, s);
        m.translate(g.x, g.y);
        p->paint(ctx, m, 1.0f, clip);
    }
}

std::string MediaPlayer::accountingText(const URI& uri)
{
    URI copy = uri;
    const std::string& user = copy.getUserInfo();
    if (size_t colon = user.find(':'); colon != std::string::npos)
        copy.setUserInfo(user.substr(0, colon + 1) + "***");
    std::string text = copy.toString(false);
    if (size_t q = text.find('?'); q != std::string::npos)
        URI::maskSecretQueryValues(text, q + 1, text.size());
    return text;
}

std::string MediaPlayer::contentDigest(ResAc& res)
{
    constexpr size_t kBlock = 65536;
    std::unique_ptr<GChecksum, void (*)(GChecksum*)> sum(g_checksum_new(G_CHECKSUM_SHA256), g_checksum_free);
    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock + 1]);
    while (const size_t n = res.read(block.get(), kBlock, true))
        g_checksum_update(sum.get(), block.get(), static_cast<gssize>(n));
    return g_checksum_get_string(sum.get());
}

bool MediaPlayer::checkFormat(const std::string& mimeType)
{
    for (const char* t : {"image/png", "image/jpeg", "image/svg+xml", "application/pdf"})
        if (mimeType == t)
            return true;
    if (ms_pfnDemuxerKnowsMimeType && ms_pfnDemuxerKnowsMimeType(mimeType))
        return true;
    static const char kWave[] = "audio/vnd.wave;codec=";
    if (mimeType.rfind(kWave, 0) == 0) {
        const char* digits = mimeType.c_str() + sizeof kWave - 1;
        char* end = nullptr;
        errno = 0;
        long codec = std::strtol(digits, &end, 10);
        if (end == digits || *end != '\0' || errno == ERANGE)
            return false;
        for (long ok : {0, 1, 2, 6, 7, 14, 50, 55, 64, 83})
            if (codec == ok)
                return true;
        return false;
    }
    static const char kAvi[] = "video/vnd.avi;codec=";
    if (mimeType.rfind(kAvi, 0) == 0) {
        const std::string tag = mimeType.substr(sizeof kAvi - 1);
        for (const char* ok : {"H261", "H262", "H263", "H264", "H265", "JPEG", "MJPG", "MP42", "MPEG", "RV20",
                               "RV30", "RV40", "WMV1", "WMV2", "WMV3", "WVC1", "X264", "XVID", "DIV3", "DIV4",
                               "DIV5", "DIVX", "divx", "DX50", "MP2V", "MP2T", "MP2A", "MPES", "MMES"})
            if (tag == ok)
                return true;
    }
    return false;
}

} // namespace svg
