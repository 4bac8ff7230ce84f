// The MIME-type-to-element table and the media factory requests of media elements.
#include "device/svglib/media/MultiMedia.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XLINK.h"
#include "device/svglib/graphics/A.h"
#include "device/svglib/graphics/Conditional.h"
#include "device/svglib/graphics/Image.h"
#include "device/svglib/graphics/PageElement.h"
#include "device/svglib/media/AudioMedia.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/VideoMedia.h"
#include "device/svglib/media/NestedDocumentMedia.h"
#include "device/svglib/paint/PaintCtx.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace svg {

// Picks the element kind for a MIME type, hands media settings to the audio and video makers, and
// runs a media element through each frame. A frame goes through applyTimeInMedia, which steps the
// player and picks up a changed link, then applyAnimationAfter, which updates the viewport and any
// nested document, then paintWithOpacity, which renders at the media time the earlier steps left.
// The applied time is kept in m_oMediaTimeApplied so that a frame whose media step was left out
// can be made up. Painting records the viewport and fill it used, and the next frame compares
// against that record to decide whether its geometry changed.
MediaPlayer::Media* (*Audio::ms_pfnAudioMediaFactory)(const AudioMediaRequest&) = nullptr;

MediaPlayer::Media* Video::videoMediaFactory(const VideoMediaRequest& request)
{
    // A hook that is set replaces the built-in maker entirely: its result is final even when it is
    // null, and VideoMedia::make is not tried after it.
    return ms_pfnVideoMediaFactory ? ms_pfnVideoMediaFactory(request) : VideoMedia::make(request);
}

MediaPlayer::Media* Audio::audioMediaFactory(const AudioMediaRequest& request)
{
    return ms_pfnAudioMediaFactory ? ms_pfnAudioMediaFactory(request) : AudioMedia::make(request);
}

Audio::Audio(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : MultiMedia(parent, attributes, SVG_AUDIO, XMLName(Quark("audio"), XMLNamespaces::SVG), document)
{
    // Runs after the MultiMedia constructor has set its defaults (zero width and height, empty
    // href). In the other order those defaults would wipe out what the attributes gave.
    parseAttributes();
}

// The values come from the other element through the base copy constructors, so the attributes are
// not parsed a second time.
Audio::Audio(const Audio& other, XMLElement* parent, XMLDocument* document) : MultiMedia(other, parent, document) {}

XMLElement* Audio::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Audio(*this, parent, document);
}

Element* Audio::getDefaultEventsTarget(Container*)
{
    return this;
}

MediaPlayer::Media* Audio::mediaFactory(const std::shared_ptr<ResAc>& resource, const ContentType& type, bool flag)
{
    // An element outside a document has no container, so the request may carry a null one.
    Container* container = XMLElement::document() ? XMLElement::document()->asContainer() : nullptr;
    MediaPlayer::Media* media = audioMediaFactory(mediaSettings().audioRequest(container, resource, type, flag));
    // The label needs the element path and the address as strings, so it is built only while
    // profiling. A null medium is passed on to the caller unlabelled.
    if (media && SVG::profiling())
        media->setLabel(strfmt("Audio media %s src=%s", getPath(nullptr).c_str(),
                               resource ? resource->getURIUserStr().c_str() : ""));
    return media;
}

// Copies the settings into a request that stands apart from the element, apart from the container
// pointer and the shared resource. Buffering and audio delay that were not given become 0, so the
// request itself cannot tell "not given" from an explicit zero.
VideoMediaRequest MultiMedia::MediaSettings::videoRequest(Container* container, const std::shared_ptr<ResAc>& resource,
                                                          const ContentType& type, bool flag) const
{
    VideoMediaRequest r;
    r.container = container;
    r.resource = resource;
    r.type = type;
    r.flag = flag;
    r.buffering = bufferingGiven ? buffering : 0;
    r.audioDelay = audioDelayGiven ? audioDelay : 0;
    r.streamingEngine = streamingEngine;
    r.transport = transport;
    r.packetization = packetization;
    r.option = option;
    r.unsignedSettings[0] = unsignedSettings[0];
    r.unsignedSettings[1] = unsignedSettings[1];
    for (int i = 0; i < 4; ++i)
        r.intSettings[i] = intSettings[i];
    r.audioTrack = audioTrack;
    r.subtitleTrack = subtitleTrack;
    r.subtitleFormat = subtitleFormat;
    r.syncVariable = syncVariable;
    return r;
}

// The audio counterpart of videoRequest. It leaves out what only a picture needs, such as the
// frame rate overrides and the subtitle choices, and packs the rest into fewer slots, so the
// indices of the two requests do not match.
AudioMediaRequest MultiMedia::MediaSettings::audioRequest(Container* container, const std::shared_ptr<ResAc>& resource,
                                                          const ContentType& type, bool flag) const
{
    AudioMediaRequest r;
    r.container = container;
    r.resource = resource;
    r.type = type;
    r.flag = flag;
    r.buffering = bufferingGiven ? buffering : 0;
    r.streamingEngine = streamingEngine;
    r.transport = transport;
    r.packetization = packetization;
    // Program and audio PID; the audio selector and the synchronisation variable.
    r.intSettings[0] = intSettings[0];
    // The audio PID sits at index 2 of the settings, where mediaSettingsOf puts it, but in the
    // second slot of this request. Copying index 1 would pass the video PID instead.
    r.intSettings[1] = intSettings[2];
    r.stringSettings[0] = audioTrack;
    r.stringSettings[1] = syncVariable;
    return r;
}

SVGElement MultiMedia::getElementForMimeType(const ContentType& type)
{
    const SVGElement k = getElementForMimeTypeEx(type);
    // A type the table does not know is treated as a nested document: "application/octet-stream"
    // gives SVG_NONE from the Ex form and SVG_ANIMATION here. Callers that must notice an unknown
    // type use the Ex form.
    return k == SVG_NONE ? SVG_ANIMATION : k;
}

// The tests run from the special to the general and their order decides the result.
// "application/xhtml+xml" and "application/dash+xml" must be caught before the "+xml" rule makes
// them animations, and "image/gif" and "image/svg+xml" before the rule for "image". Names are
// compared exactly, so the type has to be in lower case.
SVGElement MultiMedia::getElementForMimeTypeEx(const ContentType& type)
{
    const std::string& mime = type.mimeType();
    const size_t slash = mime.find('/');
    // A type without a slash counts as its own major part, so a bare "video" still gives
    // SVG_VIDEO.
    const std::string major = slash == std::string::npos ? mime : mime.substr(0, slash);
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (mime == n)
                return true;
        return false;
    };
    if (is({"text/html", "application/xhtml+xml"}))
        return SVG_IFRAME;
    if (major == "video" ||
        is({"image/gif", "application/vnd.ms-asf", "application/vnd.rn-realmedia", "application/mxf",
            "application/sdp", "application/vnd.ms-sstr+xml", "application/dash+xml", "application/vnd.apple.mpegurl",
            "application/x-mpegurl", "application/x-hls"}))
        return SVG_VIDEO;
    if (major == "audio" || mime == "application/x-icy")
        return SVG_AUDIO;
    // The length test keeps size minus 4 from wrapping around and asks for at least one character
    // before the suffix. "image/svg+xml" has 13 characters, so the four from position 9 are
    // compared and match.
    if (is({"text/xml", "application/xml", "text/calendar", "application/smil", "application/smil+xml"}) ||
        (mime.size() >= 5 && mime.compare(mime.size() - 4, 4, "+xml") == 0))
        return SVG_ANIMATION;
    if (major == "image" || mime == "application/pdf")
        return SVG_IMAGE;
    return SVG_NONE;
}

ContentType MultiMedia::retypeFromUri(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                      bool textHtmlToo)
{
    ContentType copy = type;
    // Files and missing resources keep their type. Only a type that came with some other kind of
    // resource is open to doubt, and only when it is plain text, or HTML if the caller asks for
    // that too.
    if (!resource || resource->type() == ResAc::TYPE_FILE)
        return copy;
    if (copy.mimeType() == "text/plain" || (textHtmlToo && copy.mimeType() == "text/html"))
        copy.updateFromUri(resource->effectiveURI(), std::string());
    return copy;
}

} // namespace svg

// --- the media element -------------------------------------------------------------------

namespace svg {

namespace {

// Content that can change without the document changing: anything but a file or inline data.
bool fromServer(const std::shared_ptr<ResAc>& resource)
{
    // The resource is used without a null test, so callers check it first, as changesByItself and
    // waitsForMedia do.
    return resource->type() != ResAc::TYPE_FILE && resource->type() != ResAc::TYPE_DATA;
}

// The seams the media elements fill: the media timing rule of the graphic base, groups telling
// media they are no longer shown, the nested container of an embedding element, nested
// documents, links beginning elements and loading into media elements, and the formats this
// build plays for conditional processing.
bool mediaTimingOf(Locatable* element, Locatable::MediaTiming& out)
{
    // For an element that is no media element the result is false and the output is left
    // untouched, so the caller must not read it then.
    auto* m = dynamic_cast<MultiMedia*>(element);
    if (!m)
        return false;
    out.begin = m->runView().m_intervalBegin;
    out.activeEnd = m->runView().m_activeEnd;
    out.state = m->runView().m_state;
    out.freeze = m->m_fill == 1;
    out.removed = m->runView().m_removed;
    out.shownBeforeBegin = m->shownBeforeBegin;
    return true;
}

void notifyMediaInvisible(Element* element, Document* document)
{
    if (auto* m = dynamic_cast<MultiMedia*>(element))
        m->notifyInvisible(document);
    else if (auto* page = dynamic_cast<PageElement*>(element))
        page->notifyInvisible();
}

// Finds the document nested in an embedding element and the time to show it at. The media time is
// written only when a container is returned, so the result has to be tested before that time is
// used.
Container* embeddedContainer(Element* element, const ClockValue& time, ClockValue& mediaTime)
{
    auto* player = element ? dynamic_cast<MediaPlayer*>(element->timing()) : nullptr;
    if (!player || !player->computeTimeInMediaLight(time) || !player->media())
        return nullptr;
    Container* nested = player->media()->nestedContainer();
    if (nested)
        mediaTime = ClockValue(ticks(player->mediaTime()));
    return nested;
}

void beginElementAt(SMILTiming* timing, const ClockValue& time, int64_t offset, Container* container)
{
    timing->beginElementAt(time, ClockValue(ticks(offset)), container);
}

void setMediaHref(Element* media, const std::string& link)
{
    // The XLink name is used because setHRef refuses a plain href on an element that also has an
    // xlink:href attribute. With this name the link is accepted in either case.
    if (auto* m = dynamic_cast<MultiMedia*>(media))
        m->setHRef(XMLName(XLINK::HREF, XMLNamespaces::XLINK), link.c_str(),
                   ClockValue(ClockValue::Indefinite, ticks(0)));
}

// The constant exists for the side effects of its initialiser: the comma expression fills the
// hooks while static objects are initialised, before main runs. Code running earlier, in another
// file's static initialiser, may still find them unset.
[[maybe_unused]] const bool gs_bMediaHooked =
    (Locatable::ms_pfnMediaTiming = &mediaTimingOf, Locatable::ms_pfnNotifyInvisible = &notifyMediaInvisible,
     Container::ms_pfnEmbeddedContainer = &embeddedContainer, Image::ms_pfnOpenNestedDocument = &NestedDocumentMedia::open,
     A::ms_pfnBeginElementAt = &beginElementAt, A::ms_pfnSetMediaHref = &setMediaHref,
     Conditional::ms_pfnCheckFormat = &MediaPlayer::checkFormat, true);

constexpr int kDisplayNone = 16;
const ClockValue kIndefinite(ClockValue::Indefinite, ticks(0));

// A number in user units from a length (percentages and auto count as 0 here).
float userUnits(const LengthSpec& l)
{
    // A length of 10 mm gives 37.7953 user units. Units that fall to the default give 0, which
    // paintWithOpacity takes as nothing to draw, so such a length does not produce a wrong size.
    switch (l.unit) {
    case LengthSpec::UnitUser:
        return l.value;
    case LengthSpec::UnitMillimetres:
        return l.value * 3.77953f;
    default:
        return 0;
    }
}

void setZeroLength(Length& l)
{
    // The specified and the animated value are set together, so the length reads as zero before
    // any animation or bringUpToDate has run.
    l.m_oSpecified = l.m_oAnimated = LengthSpec{0, LengthSpec::UnitUser};
    l.m_bSpecifiedInherit = l.m_bAnimatedInherit = false;
}

// The overlap of the widened box with the document's visible device region, in pixels.
bool overlapsByThree(float x0, float y0, float x1, float y1, const Region& visible)
{
    // The box is widened to whole pixels before it is cut to the region. A box from 10.6 to 12.2
    // becomes 10 to 13 and just passes with 3 pixels; with a region starting at 11 only 2 remain
    // and it fails. Boxes that lie apart give a negative extent and fail too.
    const double l = std::max<double>(std::floor(x0), visible.x0), r = std::min<double>(std::ceil(x1), visible.x1);
    const double t = std::max<double>(std::floor(y0), visible.y0), b = std::min<double>(std::ceil(y1), visible.y1);
    return r - l >= 3 && b - t >= 3;
}

} // namespace

bool MultiMedia::ms_bOpenFFMPEGWhenParsed = false;

MultiMedia::MultiMedia(XMLElement* parent, const XMLAttributeMap& attributes, SVGElement kind, const XMLName& name,
                       XMLDocument* document)
    : Locatable(parent, name, attributes, kind, document), MediaPlayer(this), ViewPort()
{
    // The result is dropped on purpose, so the element is built whether or not the module could be
    // opened.
    if (ms_bOpenFFMPEGWhenParsed && (kind == SVG_AUDIO || kind == SVG_VIDEO))
        (void)openFFMPEGModule(); // opened once per process; a missing module is logged by the loader
    // The player is a base of this same object, and the cast picks out that part of it. Code that
    // knows only the element reaches the player through timing(), as embeddedContainer does.
    m_pTiming = static_cast<MediaPlayer*>(this);
    // A media element without width or height shows nothing.
    setZeroLength(m_width);
    setZeroLength(m_height);
    href.setDefault(std::string());
}

MultiMedia::MultiMedia(const MultiMedia& other, XMLElement* parent, XMLDocument* document)
    : Locatable(other, parent, document), MediaPlayer(this, other), ViewPort(other),
      initialVisibilityAlways(other.initialVisibilityAlways)
{
    // Set anew for the copy, which must be timed by its own player and not by that of the element
    // it was made from.
    m_pTiming = static_cast<MediaPlayer*>(this);
    href.setDefault(std::string());
    // Both values start from the specified link, so an animation running on the other element's
    // href does not leak into the copy. Marking it stale makes the next bringUpToDate work the
    // value out again.
    href.m_oSpecified = href.m_oAnimated = other.href.m_oSpecified;
    href.markStale();
}

MultiMedia::~MultiMedia()
{
    // The medium goes first because it may still be reading from the resource that the next call
    // closes.
    closeMedia();
    closeResAc();
}

// Returns true only when the link was taken; on false parseAttribute offers the attribute to the
// other parsers. An href in the SVG namespace gives way to an xlink:href on the same element
// whatever their order, because the attribute map is asked and not the value set so far. A null
// value becomes an empty link.
bool MultiMedia::setHRef(const XMLName& name, const char* value, const ClockValue& time)
{
    if (name.name != SVG::HREF && name.name != XLINK::HREF)
        return false;
    if (name.ns == XMLNamespaces::SVG) {
        if (attributes().get(XMLName(XLINK::HREF, XMLNamespaces::XLINK)))
            return false;
    } else if (name.ns != XMLNamespaces::XLINK) {
        return false;
    }
    href.m_oSpecified = href.m_oAnimated = value ? value : "";
    href.m_bSpecifiedInherit = href.m_bAnimatedInherit = false;
    href.markStale();
    // The time goes to the player along with the link at the next applyTimeInMedia. Attribute
    // parsing passes an indefinite time, setStringTrait the container's current time when there is
    // a container.
    hrefTime = time;
    return true;
}

bool MultiMedia::parseAttribute(const XMLName& name, const char* value)
{
    if (setHRef(name, value, kIndefinite))
        return true;
    if (name.ns == XMLNamespaces::SVG && name.name == SVG::INITIALVISIBILITY) {
        // Any value other than "always", a missing one included, means the default here, whereas
        // setStringTrait refuses unknown words.
        initialVisibilityAlways = value && std::strcmp(value, "always") == 0;
        return true;
    }
    // The first base that accepts the attribute ends the search, so the order decides which one
    // gets a name that several of them know.
    return MediaPlayer::parseAttribute(name, value, document()) || ViewPort::parseAttribute(name, value, document()) ||
           Locatable::parseAttribute(name, value);
}

AnimationTarget* MultiMedia::findTarget(const char* attributeName)
{
    const char* n = attributeName ? attributeName : "";
    // The plain, the prefixed and the namespace-qualified spelling all lead to the one href
    // target, so animations written in different ways act on the same value. A null name matches
    // none of them and goes on to the bases.
    if (std::strcmp(n, "href") == 0 || std::strcmp(n, "xlink:href") == 0 ||
        std::strcmp(n, "http://www.w3.org/1999/xlink|href") == 0)
        return &href;
    if (AnimationTarget* t = ViewPort::findTarget(attributeName))
        return t;
    return Locatable::findTarget(attributeName);
}

void MultiMedia::clear()
{
    closeMedia();
    Locatable::clear();
}

void MultiMedia::trace(JSTracer* tracer)
{
    // The element and its timing are separate bases with separate trace methods. Both must run, or
    // the garbage collector could miss script objects reachable through only one of them.
    Locatable::trace(tracer);
    SMILTiming::trace(tracer);
}

void MultiMedia::enterRenderingTree(Container* container, const ClockValue& time)
{
    Locatable::enterRenderingTree(container, time);
    MediaPlayer::enterRenderingTree(container, time);
}

void MultiMedia::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Locatable::leaveRenderingTree(container, time);
    MediaPlayer::leaveRenderingTree(container, time);
    // Forgets the applied time, so that an element returning at the very time it left is stepped
    // again by applyAnimationAfter and not taken as already up to date.
    m_oMediaTimeApplied = ClockValue(ClockValue::Unresolved, ticks(0));
}

void MultiMedia::notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited)
{
    // Sound and video are told they are no longer shown before the timing is removed. Other kinds
    // of media go straight to the timing's own removal.
    if (playView().m_pMedia &&
        (playView().m_pMedia->kind() == MEDIA_AUDIO || playView().m_pMedia->kind() == MEDIA_VIDEO))
        notifyInvisible(container);
    SMILTiming::notifyRemove(time, container, visited);
}

bool MultiMedia::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    if (TraitTables::ms_mapMultiMediaTraits.lookup(this, name, info))
        return true;
    return SMILTiming::lookupTrait(name, info) || Locatable::lookupTrait(name, info) ||
           ViewPort::lookupTrait(name, info);
}

int32_t MultiMedia::getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value)
{
    switch (id) {
    case TraitHref:
        // With an unresolved time the animated value is returned as the last update left it.
        if (animated && time.isResolved())
            href.bringUpToDate(time);
        value = animated ? href.m_oAnimated : href.m_oSpecified;
        return TRAIT_OK;
    case TraitCacheMaxAge:
        value = cacheMaxAge.unparse("s");
        return TRAIT_OK;
    case TraitBuffering:
        value = buffering.unparse("s");
        return TRAIT_OK;
    case TraitAudioDelay:
        // A negative delay is written as its magnitude with a minus sign in front, which is the
        // form setStringTrait reads back.
        if (audioDelay.isResolved() && audioDelay.ticks.count() < 0) {
            ClockValue positive(ticks(-audioDelay.ticks.count()));
            value = "-" + positive.unparse("s");
        } else {
            value = audioDelay.unparse("s");
        }
        return TRAIT_OK;
    case TraitAccounting:
        value.clear();
        if (accounting & kAccountingOpen)
            value = "open";
        // With both flags set the text becomes "open,close"; with only the second one the comma is
        // left out.
        if (accounting & kAccountingClose)
            value += value.empty() ? "close" : ",close";
        return TRAIT_OK;
    case TraitType:
        value = typeHint;
        return TRAIT_OK;
    case TraitSyncBehavior: {
        static const char* const names[] = {"default", "canSlip", "locked", "independent", "inherit"};
        // A value outside the table reads as "default", which keeps the index within the five
        // names.
        const int32_t b = m_syncBehaviorAttr >= 0 && m_syncBehaviorAttr <= 4 ? m_syncBehaviorAttr : 0;
        value = names[b];
        return TRAIT_OK;
    }
    case TraitSyncTolerance:
        value = m_syncToleranceAttr.unparse("s");
        return TRAIT_OK;
    case TraitSyncMaster:
        value = m_syncMaster ? "true" : "false";
        return TRAIT_OK;
    case TraitInitialVisibility:
        value = initialVisibilityAlways ? "always" : "whenStarted";
        return TRAIT_OK;
    default:
        return NOT_SUPPORTED_ERR;
    }
}

int32_t MultiMedia::setStringTrait(int32_t id, const char* text, XMLDocument*)
{
    const char* v = text ? text : "";
    // Times are parsed into this local and stored only once their checks have passed, so a refused
    // text leaves the old value in place.
    ClockValue t;
    switch (id) {
    case TraitHref: {
        Container* c = XMLElement::document() ? XMLElement::document()->asContainer() : nullptr;
        setHRef(XMLName(XLINK::HREF, XMLNamespaces::XLINK), v, c ? c->currentTime() : kIndefinite);
        return TRAIT_OK;
    }
    case TraitCacheMaxAge:
        // "disable" is stored as an indefinite time, so it needs no flag of its own.
        if (std::strcmp(v, "disable") == 0) {
            cacheMaxAge = kIndefinite;
            return TRAIT_OK;
        }
        if (!t.parse(v, true, false) || t.kind == ClockValue::Media)
            return INVALID_ACCESS_ERR;
        cacheMaxAge = t;
        return TRAIT_OK;
    case TraitBuffering:
        if (!t.parse(v, true, false))
            return INVALID_ACCESS_ERR;
        buffering = t;
        return TRAIT_OK;
    case TraitAudioDelay: {
        const bool negative = *v == '-';
        // The sign is cut off before parsing and put back afterwards: "-2s" is parsed as "2s" and
        // its ticks are then negated. A sign is accepted only before a resolved time, so
        // "-indefinite" is refused while "indefinite" is allowed.
        if (!t.parse(negative ? v + 1 : v, true, false) || (negative && !t.isResolved()) ||
            !(t.isResolved() || t.kind == ClockValue::Indefinite))
            return INVALID_ACCESS_ERR;
        if (negative)
            t.ticks = -t.ticks;
        audioDelay = t;
        return TRAIT_OK;
    }
    case TraitAccounting:
        MediaPlayer::parseAttribute(XMLName(QOV::ACCOUNTING, XMLNamespaces::MORVANEL), v, XMLElement::document());
        return TRAIT_OK;
    case TraitType:
        typeHint = v;
        return TRAIT_OK;
    case TraitSyncBehavior: {
        // The index is the stored value, so the order must match the table in getStringTrait.
        // "inherit" can be read there but is not accepted here.
        static const char* const names[] = {"default", "canSlip", "locked", "independent"};
        for (int32_t i = 0; i < 4; ++i)
            if (std::strcmp(v, names[i]) == 0) {
                m_syncBehaviorAttr = i;
                return TRAIT_OK;
            }
        return INVALID_ACCESS_ERR;
    }
    case TraitSyncTolerance:
        if (std::strcmp(v, "default") == 0) {
            m_syncToleranceAttr = kIndefinite;
            return TRAIT_OK;
        }
        if (!t.parse(v, true, false))
            return INVALID_ACCESS_ERR;
        m_syncToleranceAttr = t;
        return TRAIT_OK;
    case TraitSyncMaster:
        if (std::strcmp(v, "true") != 0 && std::strcmp(v, "false") != 0)
            return INVALID_ACCESS_ERR;
        m_syncMaster = std::strcmp(v, "true") == 0;
        return TRAIT_OK;
    case TraitInitialVisibility:
        if (std::strcmp(v, "always") != 0 && std::strcmp(v, "whenStarted") != 0)
            return INVALID_ACCESS_ERR;
        initialVisibilityAlways = std::strcmp(v, "always") == 0;
        return TRAIT_OK;
    default:
        return NOT_SUPPORTED_ERR;
    }
}

MultiMedia::MediaSettings MultiMedia::mediaSettings() const
{
    return mediaSettingsOf(*this);
}

// Takes the settings from any player, not just a MultiMedia. Times that are not resolved, an
// indefinite one among them, are marked as not given and stored as 0, which is what the request
// builders rely on.
MultiMedia::MediaSettings MultiMedia::mediaSettingsOf(const MediaPlayer& m)
{
    MediaSettings s;
    s.bufferingGiven = m.buffering.isResolved();
    s.buffering = s.bufferingGiven ? m.buffering.ticks.count() : 0;
    s.audioDelayGiven = m.audioDelay.isResolved();
    s.audioDelay = s.audioDelayGiven ? m.audioDelay.ticks.count() : 0;
    s.streamingEngine = m.streamingEngine;
    s.transport = m.transport;
    s.packetization = m.packetization;
    s.option = m.silent;
    s.unsignedSettings[0] = m.overrideFPS[0];
    s.unsignedSettings[1] = m.overrideFPS[1];
    // The order of these four is fixed: audioRequest picks the program and the audio PID by index,
    // and videoRequest passes all four on in the same positions.
    s.intSettings[0] = m.program;
    s.intSettings[1] = m.videoPID;
    s.intSettings[2] = m.audioPID;
    s.intSettings[3] = m.subtitlesPID;
    s.audioTrack = m.audioTrack;
    s.subtitleTrack = m.subtitleTrack;
    s.subtitleFormat = m.subtitleFormat;
    s.syncVariable = m.syncVariable;
    return s;
}

// The level is the product of the audio levels from this element up to the root: 0.5 on the
// element and 0.5 on a group around it give 0.25. Ancestors without properties leave it unchanged.
// A paused medium, or one shown ahead of its begin, is silent whatever the properties say.
float MultiMedia::audioLevel(const ClockValue& time, bool paused) const
{
    if (shownBeforeBegin || paused)
        return 0;
    float level = 1;
    for (const XMLNode* n = this; n; n = n->parent()) {
        auto* e = dynamic_cast<const Element*>(n);
        if (e && e->properties())
            level *= Properties::getNumber(e->properties(), PROP_AUDIO_LEVEL, time);
    }
    return level;
}

ClockValue MultiMedia::getNativeFrameDur()
{
    float x, y, w, h;
    std::string aspect;
    // The viewport is taken at the time last applied, since this method is given none. A medium
    // that is not visible or has no area asks for no frame rate, which is expressed as an
    // indefinite duration; so does a negative answer from the medium.
    viewportAt(m_oMediaTimeApplied, x, y, w, h, aspect);
    if (!playView().m_pMedia || !frame().visible || w == 0 || h == 0)
        return kIndefinite;
    const int64_t d = playView().m_pMedia->getNativeFrameDur();
    return d < 0 ? kIndefinite : ClockValue(ticks(d));
}

void MultiMedia::viewportAt(const ClockValue& time, float& x, float& y, float& width, float& height,
                            std::string& aspect)
{
    // An unresolved time skips the update and returns the animated values as they stand.
    if (time.isResolved()) {
        m_x.bringUpToDate(time);
        m_y.bringUpToDate(time);
        m_width.bringUpToDate(time);
        m_height.bringUpToDate(time);
        m_preserveAspectRatio.bringUpToDate(time);
    }
    x = m_x.m_oAnimated;
    y = m_y.m_oAnimated;
    width = userUnits(m_width.m_oAnimated);
    height = userUnits(m_height.m_oAnimated);
    aspect = m_preserveAspectRatio.m_oAnimated;
}

bool MultiMedia::widthOrHeightAuto() const
{
    return m_width.m_oAnimated.unit == LengthSpec::UnitAuto || m_height.m_oAnimated.unit == LengthSpec::UnitAuto;
}

bool MultiMedia::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                                Document*, const ClockValue& time)
{
    // Sound has no box; the four outputs are left unset, so the result must be tested before they
    // are read.
    if (isAudio())
        return false;
    float x, y, w, h;
    std::string aspect;
    viewportAt(time, x, y, w, h, aspect);
    boundingBoxOfRegion(m, time, withStroke, x, y, x + w, y + h, &x0, &y0, &x1, &y1);
    return true;
}

// Answers true in every case of doubt: for sound, without a computable box, or without a device
// region. Only a known box that misses the visible region gives false.
bool MultiMedia::isInViewport(const ClockValue& time, Document* document, PaintCtx* ctx)
{
    if (isAudio())
        return true;
    int x0, y0, x1, y1;
    bool exact = false;
    if (!getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, document, time, ctx, nullptr))
        return true;
    if (!document || document->deviceRegion().isEmpty())
        return true;
    return overlapsByThree(x0, y0, x1, y1, document->deviceRegion());
}

bool MultiMedia::isPointIn(PaintCtx* ctx, InTest test, float px, float py, Document*, const ClockValue& time)
{
    if (test == InTestStroke || isAudio())
        return false;
    float x, y, w, h;
    std::string aspect;
    viewportAt(time, x, y, w, h, aspect);
    // Written as a negated comparison so that a NaN size is refused as well as zero and negative
    // ones.
    if (!(w > 0) || !(h > 0) || widthOrHeightAuto())
        return false;
    const Matrix m = ctm(time);
    // The point is tested in two spaces: in whole device pixels against the context and the clip
    // regions, and in its own user coordinates against the viewport. That way a rotated element
    // needs no inverse matrix.
    const double dx = std::round(m.a * px + m.c * py + m.e);
    const double dy = std::round(m.b * px + m.d * py + m.f);
    if (ctx) {
        if (dx < ctx->getX() || dy < ctx->getY() || dx >= ctx->getX() + ctx->getWidth() ||
            dy >= ctx->getY() + ctx->getHeight())
            return false;
    }
    // The point must lie inside each clip region, so together they act as an intersection; with no
    // regions nothing is cut off. The right and bottom edges are outside.
    for (const Region& r : frame().clipRegions)
        if (dx < r.x0 || dy < r.y0 || dx >= r.x1 || dy >= r.y1)
            return false;
    return px >= x && px <= x + w && py >= y && py <= y + h;
}

void MultiMedia::resolveViewportFill(const ClockValue& time)
{
    viewportFill = Properties::getPaint(this, PROP_VIEWPORT_FILL, time);
    viewportFillOpacity = Properties::getNumber(this, PROP_VIEWPORT_FILL_OPACITY, time);
}

void MultiMedia::setMediaViewport(const ClockValue& time)
{
    // The fill has to be resolved first, because the call below passes the members it sets.
    resolveViewportFill(time);
    float x, y, w, h;
    std::string aspect;
    viewportAt(time, x, y, w, h, aspect);
    if (playView().m_pMedia && playView().m_pMedia->kind() != MEDIA_AUDIO)
        playView().m_pMedia->setViewportAndFill(x, y, w, h, aspect, viewportFill, viewportFillOpacity, AlignNone, 0, 0,
                                                FitNone);
}

void MultiMedia::applyTimeInMedia(const ClockValue& t, Document* document)
{
    // Recorded before anything else, as applyAnimationAfter compares against it to tell whether
    // this frame has been stepped already.
    m_oMediaTimeApplied = t;
    Container* container = XMLElement::document() ? XMLElement::document()->asContainer() : nullptr;
    if (!container)
        container = document;
    // 1. A link followed inside a nested document replaces what the element shows.
    if (playView().m_pMedia &&
        (playView().m_pMedia->kind() == MEDIA_SVG_DOCUMENT || playView().m_pMedia->kind() == MEDIA_SMIL_DOCUMENT)) {
        if (Container* nested = playView().m_pMedia->nestedContainer()) {
            std::string target;
            int64_t when = 0;
            if (nested->getHyperlinkRequest(target, when)) {
                URI link = URI::fromString(target);
                // A relative link is resolved against the address the nested document was really
                // loaded from, not against the outer document.
                if (playView().m_pResource)
                    link.resolve(playView().m_pResource->effectiveURI());
                href.m_oSpecified = href.m_oAnimated = link.toString();
                href.markStale();
                href.resolve(kIndefinite);
                // The link followed was not set at a known document time, so the time of an
                // earlier href must not stay attached to it.
                hrefTime = kIndefinite;
            }
        }
    }
    // 2. Shown before begin.
    shownBeforeBegin = false;
    // With a begin at tick 5000, a time of 3000 counts as shown before begin and 5000 does not. A
    // begin that is not resolved yet counts as still to come. The flag also silences the medium
    // through audioLevel.
    if (kind() != SVG_IMAGE && initialVisibilityAlways && runView().m_state != 0) {
        const ClockValue& b = runView().m_intervalBegin;
        if (t.isResolved())
            shownBeforeBegin = !b.isResolved() || t.ticks < b.ticks;
        else
            shownBeforeBegin = b.kind == ClockValue::Unresolved;
    }
    // 3. Shown.
    bool shown = ok(document) && Properties::getChoice(this, PROP_DISPLAY, t) != kDisplayNone &&
                 Properties::getNumber(this, PROP_OPACITY, t) > 0.0f &&
                 Properties::getChoice(this, PROP_VISIBILITY, t) != 1;
    // Sound has no box and is judged by its properties alone. For the rest the region test can
    // only turn shown into not shown, and without a region or a box the earlier answer stands.
    if (shown && !isAudio()) {
        float x0, y0, x1, y1;
        if (document && !document->deviceRegion().isEmpty() && getDeviceBoundingBox(x0, y0, x1, y1, document, t))
            shown = overlapsByThree(x0, y0, x1, y1, document->deviceRegion());
    }
    // 4, 5.
    if (t.isResolved())
        href.bringUpToDate(t);
    // The player gets visibility, link and link time in one call. When it answers true the medium
    // receives its viewport and fill at once, without waiting for applyAnimationAfter.
    if (MediaPlayer::applyTimeInMedia(t, shown, href.m_oAnimated, hrefTime, container))
        setMediaViewport(t);
}

// Advances the nested document to the current media time. A negative media time means there is
// nothing to advance to, and images are left out altogether.
void MultiMedia::driveNestedDocument(const ClockValue&, Document* document)
{
    if (kind() == SVG_IMAGE || !playView().m_pMedia || playView().m_iMediaTime < 0)
        return;
    Container* nested = playView().m_pMedia->nestedContainer();
    if (!nested)
        return;
    // The null context makes this a step of the animation only; drawing happens later, through
    // renderAt.
    PaintCtx* ctx = nullptr;
    nested->animateAt(ClockValue(ticks(playView().m_iMediaTime)), ctx, frame().ctmCache, frame().staticCtmCache, document,
                      audioLevel(m_oMediaTimeApplied, false), document ? document->soundAlign() : SoundAlignNone);
}

bool MultiMedia::changesByItself() const
{
    const Media* media = playView().m_pMedia.get();
    // Having no medium is no change in itself; a medium still on its way is reported by
    // waitsForMedia instead.
    if (!media)
        return false;
    if (kind() == SVG_ANIMATION && media->kind() != MEDIA_VIDEO) {
        // A nested document that moves; and a medium from the network, whose begin and removal
        // do not thaw the frame, is looked at every frame.
        if (media->kind() == MEDIA_SVG_DOCUMENT || media->kind() == MEDIA_SMIL_DOCUMENT)
            return media->isAnimated();
        const std::shared_ptr<ResAc>& resource = playView().m_pResource;
        // A medium without a resource is counted as changing, the cautious answer, and it also
        // keeps fromServer from being given a null pointer.
        return !resource || fromServer(resource);
    }
    return media->kind() == MEDIA_VIDEO;
}

bool MultiMedia::waitsForMedia() const
{
    const PlayState& ps = playView();
    // An `animation` that is not playing yet (or any more) shows its medium at its next begin.
    if (kind() == SVG_ANIMATION && runView().m_state != 3)
        return true;
    // A medium on its way, or a failed download kept while the cache retries it: its recovery
    // must reach a frame that otherwise stands still. So must a new version of what shows, when
    // it comes from a server (a picture changed there).
    return ps.m_pResource && (!ps.m_pMedia || ps.m_bOpenFailed || fromServer(ps.m_pResource));
}

bool MultiMedia::reopenedMedia() const
{
    return playView().m_bReopened;
}

void MultiMedia::applyAnimationAfter(const ClockValue& t, Document* document)
{
    // The document's walk steps the media time first; a frame without it is made up here.
    if (!(m_oMediaTimeApplied.kind == t.kind && (!t.isResolved() || m_oMediaTimeApplied.ticks == t.ticks)))
        applyTimeInMedia(t, document);
    // Must come before the nested document is driven, which is handed the matrix caches of this
    // frame, and before visibility is tested.
    Locatable::applyAnimationAfter(t, document);
    if (!frame().visible)
        return;
    float x, y, w, h;
    std::string aspect;
    viewportAt(t, x, y, w, h, aspect);
    if (!isAudio()) {
        resolveViewportFill(t);
        if (playView().m_pMedia && playView().m_pMedia->kind() != MEDIA_AUDIO)
            playView().m_pMedia->setViewportAndFill(x, y, w, h, aspect, viewportFill, viewportFillOpacity, AlignNone, 0,
                                                    0, FitNone);
    }
    // A playing video brings new pictures without any attribute changing, so its area is marked
    // for repainting on every frame.
    if (playView().m_pMedia && playView().m_pMedia->kind() == MEDIA_VIDEO)
        frame().geometryChanged = true;
    if (playView().m_pMedia &&
        (playView().m_pMedia->kind() == MEDIA_SVG_DOCUMENT || playView().m_pMedia->kind() == MEDIA_SMIL_DOCUMENT))
        driveNestedDocument(t, document);
    checkMediaFinishTime(t, XMLElement::document() ? XMLElement::document()->asContainer() : document);
    // Sound covers no area, so the comparisons below do not apply; only the media time is kept for
    // the next frame.
    if (isAudio()) {
        play().previousMediaTime = playView().m_iMediaTime;
        return;
    }
    // Without a medium the viewport fill is all there is to see; with none, or a fully transparent
    // one, the element counts as not visible.
    if (!playView().m_pMedia && (viewportFill.kind == PaintSpec::KindNone || viewportFillOpacity <= 0))
        frame().visible = false;
    static const PaintedViewport& kNeverPainted = *new PaintedViewport; // outlives every element at exit
    const PaintedViewport& last = m_pPainted ? *m_pPainted : kNeverPainted;
    // Compares with what the last paint recorded, for an element that was visible before. A
    // reopened medium counts as a change even when viewport and fill are the same.
    if (frame().wasVisible &&
        (last.fillOpacity != viewportFillOpacity || !(last.fill == viewportFill) || last.x != x || last.y != y ||
         last.width != w || last.height != h || last.aspect != aspect || playView().m_bReopened))
        frame().geometryChanged = true;
    // Catches a medium that arrived or went away since the last paint: null then and open now
    // compares true with false, although the viewport has not moved.
    if ((playView().m_pMedia != nullptr) != playView().mediaAtLastPaint)
        frame().geometryChanged = true;
    play().previousMediaTime = playView().m_iMediaTime;
}

void MultiMedia::applyAnimationAfterLight(const ClockValue& t, Document* document)
{
    // The short form for a frame that needs no repaint decision: it neither makes up a missing
    // media step nor compares viewports, but still moves nested documents and checks for the end
    // of the medium.
    Locatable::applyAnimationAfterLight(t, document);
    // Images are not bound to an interval. Other kinds stay visible only while in play or while
    // shown ahead of their begin.
    if (kind() != SVG_IMAGE)
        frame().visible = frame().visible && (inPlay(t) || shownBeforeBegin);
    if (frame().visible && playView().m_pMedia) {
        if (playView().m_pMedia->kind() == MEDIA_SVG_DOCUMENT || playView().m_pMedia->kind() == MEDIA_SMIL_DOCUMENT)
            driveNestedDocument(t, document);
        checkMediaFinishTime(t, XMLElement::document() ? XMLElement::document()->asContainer() : document);
    }
    if (frame().visible && !isAudio()) {
        resolveViewportFill(t);
        if (!playView().m_pMedia && (viewportFill.kind == PaintSpec::KindNone || viewportFillOpacity <= 0))
            frame().visible = false;
    }
    if (frame().visible)
        play().previousMediaTime = playView().m_iMediaTime;
}

void MultiMedia::reapplyAnimationForStatic(const ClockValue& t, Document* document)
{
    if (frame().visible && playView().m_pMedia &&
        (playView().m_pMedia->kind() == MEDIA_SVG_DOCUMENT || playView().m_pMedia->kind() == MEDIA_SMIL_DOCUMENT))
        driveNestedDocument(t, document);
}

void MultiMedia::paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& t, float opacityArg)
{
    cacheTransform(t);
    // Allocated at the first paint, so elements that are never painted do not carry the record.
    if (!m_pPainted)
        m_pPainted = std::make_unique<PaintedViewport>();
    PaintedViewport& last = *m_pPainted;
    last.fill = viewportFill;
    last.fillOpacity = viewportFillOpacity;
    viewportAt(t, last.x, last.y, last.width, last.height, last.aspect);
    // Stored before the early returns below, so the next frame compares with this paint even when
    // nothing was drawn.
    play().mediaAtLastPaint = playView().m_pMedia != nullptr;
    // Handled before the visibility test, since a sound ahead of its begin is not visible yet. A
    // lead of 200 ticks renders at media time -200, so that time 0 falls on the begin. A positive
    // lead has to imply an open medium, which is used here directly.
    if (const int64_t lead = isAudio() ? prerollLead() : 0; lead > 0) {
        // Before its begin: fed at the media time that makes its start land on the begin.
        const bool paused = runView().m_pauseTime.isResolved();
        playView().m_pMedia->renderAt(ClockValue(ticks(-lead)), ctx, frame().ctmCache, frame().staticCtmCache,
                                      opacityArg, frame().clipRegions, document, audioLevel(t, paused),
                                      document ? document->soundAlign() : SoundAlignNone);
        return;
    }
    if (!frame().visible)
        return;
    // A viewport without area draws nothing. Sound is exempt, because its width and height are
    // normally zero and it must still be rendered to be heard.
    if (!isAudio() && (last.width == 0 || last.height == 0 || widthOrHeightAuto()))
        return;
    // A negative media time means the medium has no position to render. While paused the medium is
    // still rendered, but at audio level 0.
    if (playView().m_pMedia && playView().m_iMediaTime >= 0) {
        const bool paused = runView().m_pauseTime.isResolved();
        playView().m_pMedia->renderAt(ClockValue(ticks(playView().m_iMediaTime)), ctx, frame().ctmCache, frame().staticCtmCache,
                                      opacityArg, frame().clipRegions, document, audioLevel(t, paused),
                                      document ? document->soundAlign() : SoundAlignNone);
    }
}

} // namespace svg
