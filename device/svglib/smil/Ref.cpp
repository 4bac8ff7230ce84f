// The SMIL media reference: src, the playing object, its placement and its paint.
#include "device/svglib/smil/Ref.h"

#include "device/resac/MimeConvert.h"
#include "device/resac/ResAc.h"
#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/graphics/Image.h"
#include "device/svglib/graphics/PageElement.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/NestedDocumentMedia.h"
#include "device/svglib/media/VideoMedia.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/smil/HeldPicture.h"
#include "device/svglib/smil/SMIL.h"
#include "device/svglib/smil/SMILRegion.h"
#include "device/svglib/smil/SMILTiming.h"
#include "device/svglib/smil/SnapshotMedia.h"
#include "device/svglib/smil/internal/SmilLimits.h"
#include "device/svglib/web/WebKit.h"
#include "utils/URI.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <strings.h>

namespace svg {

const std::string Ref::ms_strRegPointCenter = "center";

namespace {

ClockValue indefinite()
{
    return ClockValue(ClockValue::Indefinite, ticks(0));
}

bool isNestedDocument(const MediaPlayer::Media* m)
{
    return m && (m->kind() == MediaPlayer::MEDIA_SVG_DOCUMENT || m->kind() == MediaPlayer::MEDIA_SMIL_DOCUMENT);
}

const char* typeAttribute(const Element& e)
{
    const char* type = e.attributes().get(XMLName(SMIL::TYPE, XMLNamespaces::SMIL));
    return type ? type : e.attributes().get(XMLName(SMIL::TYPE));
}

// The pages (iframe, foreignObject) of a nested SVG document: how many there are, and how many
// hold a view that showed its first picture.
struct PageCount {
    int total = 0, ready = 0;
};

// A clip or a sound by its element's name, else by its type (the `type` attribute, else its
// address's extension): what FFmpeg's module plays.
bool namesClipOrSound(const Element& e, const std::string& src)
{
    const Quark& n = e.name().name;
    if (n == Quark("video") || n == Quark("audio"))
        return true;
    if (n == SMIL::IMG)
        return false;
    const char* t = typeAttribute(e);
    const std::string type = t ? std::string(t) : MimeConvert::ms_oConverter.getMimeType(src);
    return type.compare(0, 6, "video/") == 0 || type.compare(0, 6, "audio/") == 0;
}

PageCount countPages(const MediaPlayer::Media* m)
{
    PageCount count;
    if (!m || m->kind() != MediaPlayer::MEDIA_SVG_DOCUMENT)
        return count;
    auto* nested = dynamic_cast<Document*>(const_cast<MediaPlayer::Media*>(m)->nestedContainer());
    if (!nested || !nested->root())
        return count;
    DOMIteratorShadow walk(*nested->root());
    do {
        auto* e = dynamic_cast<XMLElement*>(walk.current());
        if (!e || (e->kind() != SVG_IFRAME && e->kind() != SVG_FOREIGN_OBJECT))
            continue;
        auto* page = dynamic_cast<PageElement*>(e);
        if (!page)
            continue;
        ++count.total;
        count.ready += page->webView() && page->contentReady() ? 1 : 0;
    } while (walk.next(true));
    return count;
}

// Clips to the box (user space, under `ctm`), widened to whole device pixels; popped by the caller.
void pushBoxClip(PaintCtx* ctx, const Matrix& ctm, float x0, float y0, float x1, float y1)
{
    float a, b, c, d;
    ctm.boundingBoxOfRect(x0, y0, x1, y1, &a, &b, &c, &d);
    ctx->pushAndClipToViewbox(svg::Region{deviceCoordinate(std::floor(a)), deviceCoordinate(std::floor(b)),
                                          deviceCoordinate(std::ceil(c)), deviceCoordinate(std::ceil(d))},
                              ClipList());
}

} // namespace

// --- the element -------------------------------------------------------------------------

Ref::Ref(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document)
    : MediaObject(parent, name, attributes, document, SMIL_REF)
{
    src.setDefault(std::string());
    parseAttributes();
    // As an SVG media element does (MultiMedia::ms_bOpenFFMPEGWhenParsed): FFmpeg's libraries are
    // mapped while the document is parsed, before its clock starts. Left to the clip's open, the
    // mapping held the frame after the first ones for 0.3 to 1.5 s on a busy machine.
    if (MultiMedia::ms_bOpenFFMPEGWhenParsed && namesClipOrSound(*this, src.m_oSpecified))
        (void)openFFMPEGModule(); // once per process; a missing module is logged by the loader
}

Ref::Ref(const Ref& other, XMLElement* parent, XMLDocument* document) : MediaObject(other, parent, document)
{
    src.adoptBaseValueFrom(other.src);
}

Ref::~Ref()
{
    m_vHeldPictures.clear();
    // A nested document's media refers to this element: it goes while the element is whole.
    closeMedia();
    closeResAc();
}

void Ref::clear()
{
    m_vHeldPictures.clear();
    closeMedia();
    Element::clear();
}

XMLElement* Ref::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Ref(*this, parent, document);
}

bool Ref::parseAttribute(const XMLName& name, const char* value)
{
    if (setSrc(name, value, indefinite()))
        return true;
    // The SMIL type is the media timing's type hint (the opened medium's type when not empty).
    if (name.ns == XMLNamespaces::SMIL && name.name == SMIL::TYPE)
        typeHint = value ? value : "";
    return MediaObject::parseAttribute(name, value);
}

AnimationTarget* Ref::findTarget(const char* attributeName)
{
    if (std::strcmp(attributeName, "src") == 0)
        return &src;
    return MediaObject::findTarget(attributeName);
}

bool Ref::setSrc(const XMLName& name, const char* text, const ClockValue& time)
{
    if (name.ns != XMLNamespaces::SMIL || name.name != SMIL::SRC)
        return false;
    src.m_oSpecified = text ? text : "";
    src.m_bSpecifiedInherit = src.m_bAnimatedInherit = false;
    src.markStale();
    src.m_oAnimated = src.m_oSpecified;
    src.resolve(indefinite());
    setStatic(src.m_oSpecified);
    srcChangeTime = time;
    return true;
}

void Ref::setStatic(const std::string& text)
{
    staticMedia = false;
    std::string type;
    if (const char* t = typeAttribute(*this))
        type = t;
    else
        type = MimeConvert::ms_oConverter.getMimeType(text);
    if (!type.empty()) {
        size_t slash = type.find('/');
        if (slash != std::string::npos)
            staticMedia = type.compare(0, slash, "image") == 0;
        return;
    }
    staticMedia = name().name == SMIL::IMG;
}

// --- the playing object ------------------------------------------------------------------

MediaPlayer::Media* Ref::mediaFactory(const std::shared_ptr<ResAc>& resource, const ContentType& type, bool flag)
{
    Container* container = document() ? document()->asContainer() : nullptr;
    const MultiMedia::MediaSettings settings = MultiMedia::mediaSettingsOf(*this);
    MediaPlayer::Media* media = nullptr;
    SVGElement kind = MultiMedia::getElementForMimeType(type);
    // An `audio` item plays the sound of what it names: a program or transport stream that holds
    // only sound is typed video, and played as a video it had no picture to show and ended at once.
    if (kind == SVG_VIDEO && name().name == Quark("audio"))
        kind = SVG_AUDIO;
    switch (kind) {
    case SVG_AUDIO:
        media = Audio::audioMediaFactory(settings.audioRequest(container, resource, type, flag));
        break;
    case SVG_VIDEO: {
        VideoMediaRequest request = settings.videoRequest(container, resource, type, flag);
        request.maskResource.reset();
        media = Video::videoMediaFactory(request);
        // A clip of sound alone plays its sound for its length, as a sound file in its place does
        // (found here, or once its open on a worker ended: soundAloneInVideo).
        if (auto* video = dynamic_cast<VideoMedia*>(media))
            video->setSoundAlonePlayedElsewhere(true);
        if (auto* video = dynamic_cast<VideoMedia*>(media); video && video->soundOnly()) {
            delete media;
            if (resource) {
                try {
                    resource->seek(0, Resource::FROM_START);
                } catch (const std::exception&) {
                }
            }
            media = Audio::audioMediaFactory(settings.audioRequest(container, resource, type, flag));
        }
        break;
    }
    case SVG_IMAGE:
        media = Image::imageMediaFactory(container, resource, type, flag);
        break;
    case SVG_IFRAME:
        // HTML is not played inside SMIL; the author learns it once for the item, with the way
        // that does play a page.
        if (!htmlWarned && container) {
            htmlWarned = true;
            container->log(6, ClockValue(),
                           "HTML page '" + (resource ? resource->getURIUserStr() : std::string()) + "' of <" +
                               name().name.str() + "> " + (id().empty() ? getPath(nullptr) : "'" + id() + "'") +
                               " is not played in a SMIL region: play an SVG document holding an <iframe> of it");
        }
        return nullptr;
    default: {
        const std::string& mime = type.mimeType();
        std::unique_ptr<Container> nested;
        if (mime == "application/smil" || mime == "application/smil+xml")
            nested = std::make_unique<SMILPlayer>(nullptr, container, this);
        else
            nested = std::make_unique<Document>(nullptr, container, this);
        bool opened = false;
        try {
            opened = nested->open(resource, type);
        } catch (const std::exception&) {
            opened = false;
        }
        if (!opened)
            return nullptr;
        {
            Container* embedder = nested->parentContainer();
            media = new NestedDocumentMedia(embedder, nested.release());
        }
        break;
    }
    }
    if (media && SVG::profiling())
        media->setLabel("Ref(" + id() + ") with src=\"" + (resource ? resource->getURIUserStr() : std::string()) +
                        "\" on " + label());
    return media;
}

void Ref::clearMediaCache(PaintCtx* ctx)
{
    if (playView().m_pMedia)
        playView().m_pMedia->clearAllCache(ctx);
    for (const auto& held : m_vHeldPictures)
        held->media->clearAllCache(ctx);
}

std::vector<Ref*> Ref::itemsAhead(const ClockValue& time, std::vector<int64_t>* begins) const
{
    std::vector<Ref*> items;
    if (!time.isResolved() || !parent())
        return items;
    if (parent()->kind() == SMIL_EXCL) {
        // Any item of the excl whose begin is known and near; one of another kind (a time
        // container) is not looked into.
        for (XMLNode* n = parent()->firstChild(); n; n = n->rawNextSibling()) {
            auto* item = dynamic_cast<Ref*>(n);
            if (item && item != this && !item->src.m_oSpecified.empty() && item->upcomingBeginFor(time) >= 0) {
                items.push_back(item);
                if (begins)
                    begins->push_back(-1);
            }
        }
        return items;
    }
    const ClockValue& end = runView().m_activeEnd;
    if (!end.isResolved() || end.kind == ClockValue::Media || parent()->kind() != SMIL_SEQ)
        return items;
    const int64_t left = end.ticks.count() - time.ticks.count();
    if (left <= 0)
        return items;
    int64_t wrapBegin = -1;
    Ref* next = seqSuccessor(end, &wrapBegin);
    if (!next || next->src.m_oSpecified.empty())
        return items;
    // Not in this item's first frame: the item that ended at its begin (the next one at the wrap
    // of a seq of two) lets its medium go in that frame, and opened ahead there it kept it.
    const ClockValue& begun = runView().m_intervalBegin;
    if (!begun.isResolved() || begun.kind == ClockValue::Media || !(begun.ticks < time.ticks))
        return items;
    // A document that may hold pages opens earlier: its browser views take seconds to make under
    // load.
    if (left > (next->mayHoldPages() ? smil_limits::kPagePreroll : kItemPreroll))
        return items;
    items.push_back(next);
    if (begins)
        begins->push_back(wrapBegin);
    // An item refused ahead ends where it begins: the one after it is the next to show, there.
    for (int refused = 0; refused < smil_limits::kMaxRefusedAhead && next->endsAtItsBegin(); ++refused) {
        next = next->seqSuccessor(end, &wrapBegin);
        if (!next || next == this || next->src.m_oSpecified.empty() ||
            std::find(items.begin(), items.end(), next) != items.end())
            break;
        items.push_back(next);
        if (begins)
            begins->push_back(end.ticks.count());
    }
    return items;
}

bool Ref::endsAtItsBegin() const
{
    const PlayState& ps = playView();
    // A medium whose file opened with no stream it plays is refused as one that did not open.
    const bool refused = ps.m_pMedia ? !ps.m_pMedia->openPending && !ps.m_pMedia->refusedStreams.empty()
                                     : ps.m_bOpenFailed && ps.m_bUnplayable;
    if (!refused || waitsForRetry())
        return false;
    // Only where nothing but its medium times it: a `dur`, `end`, `min` or repeat of its own
    // keeps it on screen, empty, for that long.
    const bool ownDuration = m_dur.kind != ClockValue::Unresolved && m_dur.kind != ClockValue::Media;
    const bool ownMin = m_min.kind == ClockValue::Media || m_min.ticks.count() != 0;
    return !ownDuration && !ownMin && m_endText.empty() && m_repeatCount == 0 &&
           m_repeatDur.kind == ClockValue::Unresolved;
}

Ref* Ref::seqSuccessor(const ClockValue& end, int64_t* wrapBegin, bool* alone) const
{
    Ref* next = nullptr;
    // The next element child of the seq; one of another kind (a time container) is not looked into.
    bool last = true;
    for (XMLNode* n = nextSibling(); n; n = n->rawNextSibling())
        if (auto* e = dynamic_cast<XMLElement*>(n)) {
            next = dynamic_cast<Ref*>(e);
            last = false;
            break;
        }
    if (last) {
        // The last item of a seq that begins its next pass where this item ends (its pass as
        // long as its items, or timed to end there): the first item comes next, at that end.
        const auto* seq = dynamic_cast<const SMILTiming*>(parent());
        const auto passEndsHere = [&] {
            const ClockValue& passEnd = seq->runView().m_simpleEnd;
            if (passEnd.isResolved() && passEnd.kind != ClockValue::Media)
                return passEnd.ticks == end.ticks;
            return seq->m_dur.kind == ClockValue::Unresolved || seq->m_dur.kind == ClockValue::Media;
        };
        const auto passesLeft = [&] {
            const ClockValue& seqEnd = seq->runView().m_activeEnd;
            if (seqEnd.isResolved() && seqEnd.kind != ClockValue::Media && !(end.ticks < seqEnd.ticks))
                return false;
            return seq->m_repeatCount < 0 || seq->m_repeatDur.kind == ClockValue::Indefinite ||
                   seq->m_repeatDur.isResolved() || float(seq->runView().m_iteration + 1) < seq->m_repeatCount;
        };
        const bool again = seq && passEndsHere() && passesLeft();
        for (XMLNode* n = again ? parent()->firstChild() : nullptr; n; n = n->rawNextSibling())
            if (auto* e = dynamic_cast<XMLElement*>(n)) {
                next = dynamic_cast<Ref*>(e);
                if (next == this) {
                    next = nullptr; // one item: its own loop (MediaPlayer::restartMedia)
                    if (alone)
                        *alone = true;
                }
                if (next && wrapBegin)
                    *wrapBegin = end.ticks.count();
                break;
            }
    }
    return next;
}

void Ref::notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited)
{
    // Alone in a seq whose next pass begins where it ends, its medium open or opening and nothing
    // of it shown (opened for a pass already over): the medium stays for that pass, which plays
    // it from its start (notifyParentRestart). Closed, it was asked for again at each pass it
    // came too late for, several requests at once.
    bool alone = false;
    if (unshownMediumOpen() && time.isResolved() && time.kind != ClockValue::Media)
        (void)seqSuccessor(time, nullptr, &alone);
    m_bKeepMedium = alone;
    handOverPicture(time, SMILPlayer::of(container));
    MediaObject::notifyRemove(time, container, visited);
    m_bKeepMedium = false;
}

void Ref::notifyInvisible(SMILPlayer* player)
{
    m_vHeldPictures.clear();
    MediaObject::notifyInvisible(player);
}

void Ref::handOverPicture(const ClockValue& time, SMILPlayer* player)
{
    if (!player || !time.isResolved() || time.kind == ClockValue::Media)
        return;
    std::unique_ptr<HeldPicture> held;
    PlayState& ps = play();
    const MediaPlayer::Media* m = ps.m_pMedia.get();
    if (m && ps.mediaAtLastPaint && ps.previousMediaTime >= 0 && m->kind() != MediaPlayer::MEDIA_AUDIO &&
        !isNestedDocument(m) && m->showsPicture()) {
        held = std::make_unique<HeldPicture>();
        held->mediaTime = ps.previousMediaTime;
        held->clip = needsClip();
        held->clipX0 = clipX0;
        held->clipY0 = clipY0;
        held->clipX1 = clipX1;
        held->clipY1 = clipY1;
        held->opacity = mediaOpacity.m_oAnimated;
        held->media = releaseMedium();
    } else if (m && ps.mediaAtLastPaint && ps.previousMediaTime >= 0 && isNestedDocument(m) && m->showsPicture()) {
        // A document's elements go with it and may point at this one: it leaves pixels of its
        // own instead, its last picture painted once more (none where it never painted, or the
        // player's budget has no room: the region's background shows).
        if (m_bPaintCtmKnown)
            held = snapshotOfDocument(*ps.m_pMedia, ps.previousMediaTime, player);
    } else {
        // It never showed a picture of its own: the ones it was holding go on, as they were.
        HeldPictures holding = std::move(m_vHeldPictures);
        m_vHeldPictures.clear();
        for (auto& h : holding) {
            h->until = time.ticks.count();
            player->leavePicture(parentRegion, std::move(h));
        }
        return;
    }
    if (!held)
        return;
    held->until = time.ticks.count();
    held->paintOrder = m_uPaintOrder;
    const BoundingBox& region = parentBox(player);
    held->regionX0 = region.x0;
    held->regionY0 = region.y0;
    held->regionX1 = region.x1;
    held->regionY1 = region.y1;
    player->leavePicture(parentRegion, std::move(held));
}

std::unique_ptr<HeldPicture> Ref::snapshotOfDocument(MediaPlayer::Media& document, int64_t mediaTime,
                                                     SMILPlayer* player)
{
    if (!player->frameStepRunning)
        return nullptr;
    float a, b, c, d;
    m_oPaintCtm.boundingBoxOfRect(clipX0, clipY0, clipX1, clipY1, &a, &b, &c, &d);
    const svg::Region box{deviceCoordinate(std::floor(a)), deviceCoordinate(std::floor(b)),
                          deviceCoordinate(std::ceil(c)), deviceCoordinate(std::ceil(d))};
    std::unique_ptr<SnapshotMedia> snapshot = SnapshotMedia::take(document, mediaTime, player->frameContext,
                                                                  m_oPaintCtm, box, player, player->heldSnapshotBytes);
    if (!snapshot)
        return nullptr;
    auto held = std::make_unique<HeldPicture>();
    held->opacity = mediaOpacity.m_oAnimated;
    held->media = std::move(snapshot);
    return held;
}

ClockValue Ref::shownBegin() const
{
    const RunState& rs = runView();
    if (rs.m_intervalBegin.isResolved())
        return rs.m_intervalBegin;
    // Frozen: a picture without a duration ends as it begins and shows from there.
    if (rs.m_state == 5 && !rs.m_removed)
        return rs.m_lastBegin;
    return indefinite();
}

void Ref::takeLeftPicture(const ClockValue& time, SMILPlayer* player)
{
    // Only an item that begins in the region at the moment the other left it: a gap between
    // them shows what the document says there. A sound shows no picture.
    const ClockValue begin = shownBegin();
    if (!player || !m_vHeldPictures.empty() || !begin.isResolved() || begin.kind == ClockValue::Media ||
        !inPlay(time) || name().name == Quark("audio") || (media() && media()->kind() == MediaPlayer::MEDIA_AUDIO))
        return;
    m_vHeldPictures = player->takeLeftPicture(parentRegion, begin.ticks.count());
}

Matrix Ref::heldPictureTransform(const HeldPicture& held, const Matrix& ctm, SMILPlayer* player) const
{
    // The region's box then onto its box now (the same box: the same transform).
    const BoundingBox& now = parentBox(player);
    const float w = held.regionX1 - held.regionX0, h = held.regionY1 - held.regionY0;
    if (!(w > 0) || !(h > 0) ||
        (now.x0 == held.regionX0 && now.y0 == held.regionY0 && now.x1 == held.regionX1 && now.y1 == held.regionY1))
        return ctm;
    Matrix fit;
    fit.translate(now.x0, now.y0);
    fit.scale((now.x1 - now.x0) / w, (now.y1 - now.y0) / h);
    fit.translate(-held.regionX0, -held.regionY0);
    return ctm * fit;
}

void Ref::paintHeldPicture(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer* player)
{
    if (m_vHeldPictures.empty())
        return;
    // Held while this item, begun where the others ended, waits for its medium: its fetch or
    // open still going, or its clip's first picture not yet decoded. A failed open, a sound or
    // a picture of its own ends it.
    const ClockValue begin = shownBegin();
    const PlayState& ps = playView();
    const MediaPlayer::Media* own = ps.m_pMedia.get();
    const bool waiting =
        inPlay(time) && begin.isResolved() && begin.ticks.count() == m_vHeldPictures.front()->until &&
        !ps.m_bOpenFailed &&
        (own ? own->kind() != MediaPlayer::MEDIA_AUDIO && !own->showsPicture() : ps.m_pResource != nullptr);
    if (!waiting) {
        m_vHeldPictures.clear();
        return;
    }
    if (!ctx)
        return;
    // In the order they were painted: the region as it was.
    for (const auto& held : m_vHeldPictures) {
        const Matrix drawn = heldPictureTransform(*held, ctm, player);
        if (held->clip)
            pushBoxClip(ctx, drawn, held->clipX0, held->clipY0, held->clipX1, held->clipY1);
        // Silent, and at the time it had: a still of its last picture.
        held->media->renderAt(ClockValue(ticks(held->mediaTime)), ctx, drawn, drawn, held->opacity,
                              vector<svg::Region>(), player, 0.0f, static_cast<SoundAlign>(effectiveSoundAlign));
        if (held->clip)
            ctx->pop();
    }
}

void Ref::soundAloneInVideo(const ClockValue& time, Container* container)
{
    auto* video = dynamic_cast<VideoMedia*>(playView().m_pMedia.get());
    if (!video || !video->soundOnly() || !playView().m_pResource)
        return;
    const std::shared_ptr<ResAc> resource = playView().m_pResource;
    const ContentType type = m_pOpened ? m_pOpened->m_oContentType : resource->getContentType();
    try {
        resource->seek(0, Resource::FROM_START);
    } catch (const std::exception&) {
    }
    const MultiMedia::MediaSettings settings = MultiMedia::mediaSettingsOf(*this);
    play().m_pMedia.reset(Audio::audioMediaFactory(settings.audioRequest(container, resource, type, false)));
    if (playView().m_pMedia && maxDemuxBuffer != 0)
        playView().m_pMedia->setMaxDemuxingBufferSize(maxDemuxBuffer);
    setImplicitDuration(time, container);
}

void Ref::openNextItem(const ClockValue& time, SMILPlayer* player)
{
    if (!player)
        return;
    // Opened now (its begin known, MediaPlayer::upcomingBeginFor), shown from its begin.
    std::vector<int64_t> begins;
    const std::vector<Ref*> items = itemsAhead(time, &begins);
    for (size_t i = 0; i < items.size(); ++i) {
        Ref* next = items[i];
        if (i < begins.size() && begins[i] >= 0)
            next->expectBegin(begins[i]);
        if (parent() && parent()->kind() == SMIL_SEQ && next->mayHoldPages())
            next->allowLead(smil_limits::kPagePreroll);
        next->src.bringUpToDate(time);
        next->soundAloneInVideo(time, player);
        const ClockValue returned = next->src.returnedTime();
        next->applyTimeInMedia(time, true, next->src.m_oAnimated,
                               returned.isResolved() ? returned : next->srcChangeTime, player);
    }
}

void Ref::prepareNextItems(PaintCtx* ctx, const ClockValue& time, SMILPlayer* player)
{
    // An item opened ahead of its begin (openNextItem) gets ready on the device this one paints
    // on: its first picture is then there at its begin.
    for (Ref* next : itemsAhead(time))
        if (next->playView().m_pMedia && next->playView().m_iMediaTime < 0 && next->prerollLead() > 0)
            next->playView().m_pMedia->prepare(ctx, player);
}

void Ref::preparePagesAhead(const ClockValue& time, SMILPlayer* player)
{
    if (!player || !parent())
        return;
    // Of the items opened ahead of their begin (openNextItem), the nearest: one item's pages at
    // a time are made before they show.
    Ref* nearest = nullptr;
    for (XMLNode* n = parent()->firstChild(); n; n = n->rawNextSibling()) {
        auto* item = dynamic_cast<Ref*>(n);
        if (!item || item == this || !item->playView().m_pMedia || item->playView().m_iMediaTime >= 0 ||
            item->prerollLead() <= 0)
            continue;
        if (!nearest || item->prerollLead() < nearest->prerollLead())
            nearest = item;
    }
    if (nearest)
        nearest->preparePages(time, player);
}

bool Ref::mayHoldPages() const
{
    if (m_bHeldPages)
        return true;
    const char* t = typeAttribute(*this);
    const std::string type =
        t ? std::string(t)
          : MimeConvert::ms_oConverter.getMimeType(src.m_oAnimated.empty() ? src.m_oSpecified : src.m_oAnimated);
    return strncasecmp(type.c_str(), "image/svg+xml", 13) == 0 && (type.size() == 13 || type[13] == ';');
}

void Ref::preparePages(const ClockValue& time, SMILPlayer* player)
{
    MediaPlayer::Media* m = playView().m_pMedia.get();
    if (!m || m->kind() != MediaPlayer::MEDIA_SVG_DOCUMENT || playView().m_iMediaTime >= 0 || inPlay(time))
        return;
    if (!m_bPagesAhead && countPages(m).total == 0)
        return;
    m_bPagesAhead = m_bHeldPages = true;
    // Placed in the box of its region as at its begin (the same viewport reaches its pages, so
    // none is laid out again then), without joining the region's stacking set.
    region.bringUpToDate(time);
    parentRegion = player->findRegion(region.m_oAnimated);
    calc(time, player);
    placeMedium(time, player);
    // Its first moment, silent: its pages are made, loaded and painted off screen.
    m->nestedContainer()->animateAt(ClockValue(ticks(0)), player->frameContext, player->layoutTransform,
                                    player->layoutTransform, player, 0.0f,
                                    static_cast<SoundAlign>(effectiveSoundAlign));
}

void Ref::applyAnimationAfter(const ClockValue& time, SMILPlayer* player)
{
    MediaObject::applyAnimationAfter(time, player);
    const bool resolved = time.isResolved();

    // A nested document asked to follow a link: the reference navigates to its target.
    if (isNestedDocument(playView().m_pMedia.get())) {
        Container* nested = playView().m_pMedia->nestedContainer();
        std::string target;
        int64_t when = 0;
        if (nested->getHyperlinkRequest(target, when)) {
            URI uri = URI::fromString(target);
            if (playView().m_pResource)
                uri.resolve(playView().m_pResource->baseURI());
            src.m_oSpecified = uri.toString();
            src.m_bSpecifiedInherit = src.m_bAnimatedInherit = false;
            src.markStale();
            src.m_oAnimated = src.m_oSpecified;
            src.resolve(indefinite());
        }
    }
    shownBeforeBegin = false;
    if (resolved)
        src.bringUpToDate(time);
    const ClockValue returned = src.returnedTime();
    const ClockValue changed = returned.isResolved() ? returned : srcChangeTime;
    soundAloneInVideo(time, player);
    applyTimeInMedia(time, true, src.m_oAnimated, changed, player);
    if (resolved)
        takeLeftPicture(time, player);
    openNextItem(time, player);
    preparePagesAhead(time, player);
    if (!playView().m_pMedia) {
        play().mediaAtLastPaint = false;
        play().previousMediaTime = playView().m_iMediaTime;
        return;
    }
    placeMedium(time, player);
    if (playView().m_iMediaTime >= 0 && isNestedDocument(playView().m_pMedia.get()) && player) {
        Container* nested = playView().m_pMedia->nestedContainer();
        nested->animateAt(ClockValue(ticks(playView().m_iMediaTime)), player->frameContext, player->layoutTransform,
                          player->layoutTransform, player, effectiveSoundLevel,
                          static_cast<SoundAlign>(effectiveSoundAlign));
    }
    if (playView().m_iMediaTime >= 0 && m_bPagesAhead) {
        // The first frame of an item whose pages were prepared ahead: one still loading shows
        // its holder, as any page does before its first picture.
        m_bPagesAhead = false;
        const PageCount pages = countPages(playView().m_pMedia.get());
        if (pages.ready < pages.total)
            QOVLOG_DEBUG(gs_pWebKitLogger, "%d of %d pages of %s not ready at its begin: the holder shows",
                         pages.total - pages.ready, pages.total, src.m_oAnimated.c_str());
    }
    checkMediaFinishTime(time, player);
    play().mediaAtLastPaint = playView().m_pMedia != nullptr;
    play().previousMediaTime = playView().m_iMediaTime;
}

void Ref::placeMedium(const ClockValue& time, SMILPlayer* player)
{
    const bool resolved = time.isResolved();
    // Registration point and alignment.
    auto brought = [&](auto& value) -> auto&
    {
        if (resolved)
            value.bringUpToDate(time);
        return value.m_oAnimated;
    };
    float rx = 0, ry = 0;
    int32_t align = AlignNone;
    const int32_t ownMediaAlign = brought(mediaAlign);
    const std::string ownRegPoint = brought(regPoint);
    const int32_t ownRegAlign = brought(regAlign);
    if (SMILRegion* r = parentRegion) {
        const int32_t regionMediaAlign = brought(r->mediaAlign);
        const std::string regionRegPoint = brought(r->regPoint);
        const int32_t regionRegAlign = brought(r->regAlign);
        calcRegPoint(player, time, regionMediaAlign, regionRegPoint, regionRegAlign, ownMediaAlign, ownRegPoint,
                     ownRegAlign, rx, ry, align);
    } else {
        calcRegPoint(player, time, AlignCenter, ms_strRegPointCenter, AlignNone, ownMediaAlign, ownRegPoint,
                     ownRegAlign, rx, ry, align);
    }

    // Fit: the reference's own, else its region's, else hidden; meet outside any region.
    int32_t f = brought(fit);
    if (f == FitNone) {
        if (SMILRegion* r = parentRegion) {
            f = brought(r->fit);
            if (f == FitNone)
                f = FitHidden;
        } else {
            f = FitMeet;
        }
    }
    effectiveFit = f;

    // Background.
    const TransparentColorSpec& background = brought(backgroundColor);
    const float backgroundAlpha = brought(backgroundOpacity);
    PaintSpec fill;
    if (background.state == TransparentColorSpec::Color) {
        fill.kind = PaintSpec::KindColor;
        fill.color = background.color;
    }
    if (playView().m_pMedia->kind() != MediaPlayer::MEDIA_AUDIO)
        playView().m_pMedia->setViewportAndFill(x0, y0, x1 - x0, y1 - y0, std::string(), fill, backgroundAlpha,
                                                static_cast<AlignPoint>(align), rx, ry, static_cast<Fit>(effectiveFit));
}

bool Ref::needsClip() const
{
    return effectiveFit == FitHidden || effectiveFit == FitScroll || effectiveFit == FitSlice || x0 != clipX0 ||
           y0 != clipY0 || x1 != clipX1 || y1 != clipY1;
}

void Ref::paint(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer* player)
{
    if (ctx)
        prepareNextItems(ctx, time, player);
    paintOwnMedium(ctx, time, ctm, player);
    paintHeldPicture(ctx, time, ctm, player);
}

void Ref::paintOwnMedium(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer* player)
{
    if (!playView().m_pMedia || playView().m_iMediaTime < 0 || !ctx)
        return;
    m_oPaintCtm = ctm;
    m_bPaintCtmKnown = true;
    if (player)
        m_uPaintOrder = ++player->paintCount;
    const bool clip = needsClip();
    if (clip)
        pushBoxClip(ctx, ctm, clipX0, clipY0, clipX1, clipY1);
    if (time.isResolved())
        mediaOpacity.bringUpToDate(time);
    playView().m_pMedia->renderAt(ClockValue(ticks(playView().m_iMediaTime)), ctx, ctm, ctm, mediaOpacity.m_oAnimated,
                                  vector<svg::Region>(), player, effectiveSoundLevel,
                                  static_cast<SoundAlign>(effectiveSoundAlign));
    if (clip)
        ctx->pop();
}

} // namespace svg
