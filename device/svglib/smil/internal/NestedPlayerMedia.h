// svg::NestedPlayerMedia: a document nested in a SMIL media reference (an SVG document or a
// SMIL presentation) as the reference's playing object. Owns the nested container. Player thread.
#pragma once

#include "device/svglib/dom/Container.h"
#include "device/svglib/media/MediaPlayer.h"

#include <memory>

namespace svg {

class NestedPlayerMedia : public MediaPlayer::Media {
public:
    // Kind 4 for a SMIL player, 3 for an SVG document.
    explicit NestedPlayerMedia(std::unique_ptr<Container> nested);
    ~NestedPlayerMedia() override;

    void getSuggestedViewPortSize(float& width, float& height, float defaultWidth, float defaultHeight) override;
    void setViewportAndFill(float x, float y, float width, float height, const std::string& aspect,
                            const PaintSpec& fill, float fillOpacity, AlignPoint align, float regX, float regY,
                            Fit fit) override;
    void renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix& staticCtm, float opacity,
                  const vector<Region>& regions, Container* container, float soundLevel,
                  SoundAlign soundAlign) override;
    void clearAllCache(PaintCtx* ctx) override;

    Container* nested() const { return m_pNested.get(); }

private:
    std::unique_ptr<Container> m_pNested;
};

} // namespace svg
