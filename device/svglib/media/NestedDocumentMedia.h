// svg::NestedDocumentMedia: a nested document (an svg::Document or an svg::SMILPlayer) as the
// playable media of the element that embeds it (`animation`, a SMIL `ref`): it owns the
// container, hands it the element's viewport and paints it at the media time. Player thread.
#pragma once

#include "device/svglib/media/MediaPlayer.h"

#include <memory>

namespace svg {

class TopLevel;

class NestedDocumentMedia : public MediaPlayer::Media {
public:
    // Takes the opened container; `embedder` is the container of the embedding element.
    NestedDocumentMedia(Container* embedder, Container* nested);
    ~NestedDocumentMedia() override;

    void getSuggestedViewPortSize(float& width, float& height, float defaultWidth, float defaultHeight) override;
    void setViewportAndFill(float x, float y, float width, float height, const std::string& aspect,
                            const PaintSpec& fill, float fillOpacity, AlignPoint align, float regX, float regY,
                            Fit fit) override;
    void renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix& staticCtm, float opacity,
                  const vector<Region>& regions, Container* container, float soundLevel,
                  SoundAlign soundAlign) override;
    void clearAllCache(PaintCtx* ctx) override;
    int64_t snapshotTime() const override;
    bool isAnimated() const override;
    // Once every medium of its document that is on its way (a picture, a clip, a document
    // inside it, its fetch or its open not done) is open: until then a picture held in its
    // place stays.
    bool showsPicture() const override;
    Container* nestedContainer() override { return m_pNested; }

    // Makes and opens a nested document for `owner` in `parent`: a SMIL player for `smil` (through
    // ms_pfnMakeSMILPlayer), else an SVG document; with `shareRoot` it runs in the parent's runtime
    // root. The media, owned by the caller, or null when it cannot be made or does not open.
    static MediaPlayer::Media* open(Container* parent, Element* owner, bool smil, bool shareRoot,
                                    const std::shared_ptr<ResAc>& resource, const ContentType& type);
    // A SMIL player as child of `parent` (filled at the runtime's start-up; null: none).
    static Container* (*ms_pfnMakeSMILPlayer)(TopLevel* root, Container* parent, Element* owner);

private:
    Container* m_pNested; // owned
};

} // namespace svg
