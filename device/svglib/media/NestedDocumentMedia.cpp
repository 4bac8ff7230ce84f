// A nested document as the media of its embedding element.
#include "device/svglib/media/NestedDocumentMedia.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/DOMIterator.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/smil/SMILPlayer.h"

#include <exception>

namespace svg {

Container* (*NestedDocumentMedia::ms_pfnMakeSMILPlayer)(TopLevel*, Container*, Element*) = nullptr;

NestedDocumentMedia::NestedDocumentMedia(Container* embedder, Container* nested)
    : Media(nested && nested->type() == Container::TYPE_SMIL ? MediaPlayer::MEDIA_SMIL_DOCUMENT
                                                             : MediaPlayer::MEDIA_SVG_DOCUMENT,
            embedder),
      m_pNested(nested)
{
}

NestedDocumentMedia::~NestedDocumentMedia()
{
    delete m_pNested;
}

MediaPlayer::Media* NestedDocumentMedia::open(Container* parent, Element* owner, bool smil, bool shareRoot,
                                              const std::shared_ptr<ResAc>& resource, const ContentType& type)
{
    if (!parent || !resource)
        return nullptr;
    // A nested container always runs in its parent's runtime root; `shareRoot` only says that
    // the embedder asked for it.
    (void)shareRoot;
    Container* nested = nullptr;
    if (smil)
        nested = ms_pfnMakeSMILPlayer ? ms_pfnMakeSMILPlayer(parent->topLevel(), parent, owner) : nullptr;
    else
        nested = new Document(parent->topLevel(), parent, owner);
    if (!nested)
        return nullptr;
    bool opened = false;
    try {
        opened = nested->open(resource, type);
    } catch (const std::exception&) {
        opened = false; // the document reported its failure
    }
    if (!opened) {
        delete nested;
        return nullptr;
    }
    return new NestedDocumentMedia(parent, nested);
}

void NestedDocumentMedia::getSuggestedViewPortSize(float& width, float& height, float defaultWidth,
                                                   float defaultHeight)
{
    m_pNested->getSuggestedViewPortSize(width, height, defaultWidth, defaultHeight, false);
}

void NestedDocumentMedia::setViewportAndFill(float x, float y, float width, float height, const std::string& aspect,
                                             const PaintSpec& fill, float fillOpacity, AlignPoint align, float regX,
                                             float regY, Fit fit)
{
    if (m_pNested->type() == Container::TYPE_DOCUMENT)
        static_cast<Document*>(m_pNested)->setViewportAndFill(x, y, width, height, aspect, fill, fillOpacity, align,
                                                              regX, regY, fit);
    else if (SMILPlayer* player = SMILPlayer::of(m_pNested))
        player->setViewportAndFill(x, y, width, height, aspect, fill, fillOpacity, align, regX, regY, fit);
    else
        m_pNested->setViewport(width, height, aspect, std::string());
}

void NestedDocumentMedia::renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix& staticCtm,
                                   float opacity, const vector<Region>& regions, Container* container,
                                   float soundLevel, SoundAlign soundAlign)
{
    m_pNested->renderAt(time, ctx, ctm, staticCtm, opacity, regions, container, soundLevel, soundAlign);
}

void NestedDocumentMedia::clearAllCache(PaintCtx* ctx)
{
    m_pNested->clearAllCache(ctx);
}

bool NestedDocumentMedia::isAnimated() const
{
    // A SMIL presentation is a timeline of media by nature: it is never taken for still.
    if (m_pNested->type() != Container::TYPE_DOCUMENT)
        return true;
    return static_cast<const Document*>(m_pNested)->changesByItself();
}

bool NestedDocumentMedia::showsPicture() const
{
    Element* root = m_pNested->getRootElement();
    if (openPending || !root)
        return !openPending;
    DOMIteratorShadow walk(*root);
    do {
        const auto* player = dynamic_cast<const MediaPlayer*>(walk.current());
        if (!player || !player->hasPlayState() || !player->resource() || player->openFailed())
            continue;
        // On its way: its fetch or its open not done. One open is not asked for its first
        // picture, which one hidden (a clip heard, not seen) never paints.
        const Media* m = player->media();
        if (!m || m->openPending)
            return false;
    } while (walk.next(true));
    return true;
}

int64_t NestedDocumentMedia::snapshotTime() const
{
    const ClockValue t = m_pNested->getSnapshotTime();
    return t.isResolved() ? t.ticks.count() : -1;
}

} // namespace svg
