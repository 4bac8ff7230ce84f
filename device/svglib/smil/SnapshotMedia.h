// svg::SnapshotMedia: the pixels one paint of a medium left in a box of the device, kept as a
// medium of their own that paints only them, at that place, whatever the time. It stands for a
// nested document in its region after the document has closed (Ref::handOverPicture): it owns
// what it shows and refers to no element. Player thread.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/media/MediaPlayer.h"

#include <cstddef>
#include <memory>

namespace svg {

class PaintCtx;

class SnapshotMedia : public MediaPlayer::Media {
public:
    // Bytes of snapshots one SMIL player keeps at once (SnapshotBudget): eight full-HD pictures
    // (1920 x 1080 x 4 bytes, 8.3 MB each). A layout's regions side by side cover the output
    // once, so a playlist in every region of a full-HD layout takes one such picture; the rest is
    // room for regions that overlap. Past it an outgoing document leaves no picture.
    static constexpr size_t kMaxBytes = size_t(64) << 20;

    // What the snapshots of one player hold at once (bytes); shared by the player and each
    // snapshot, which gives its share back as it goes.
    using Budget = std::shared_ptr<size_t>;

    // `medium`, at `time`, under `ctm` (the transform it painted with last), painted once into a
    // context similar to `frame` that covers `box` (device pixels, cut to `frame`'s own). Null
    // when the box is empty, the budget has no room for it or no context could be made.
    static std::unique_ptr<SnapshotMedia> take(MediaPlayer::Media& medium, int64_t time, PaintCtx* frame,
                                               const Matrix& ctm, const Region& box, Container* container,
                                               const Budget& budget);
    ~SnapshotMedia() override;

    // The kept pixels at their box when `ctm` is the transform they were painted under; under
    // another (a layout resized or turned since), where their picture falls under it: the
    // pixels carried by `ctm` after the inverse of theirs. Clipped as the caller pushed.
    void renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix& staticCtm, float opacity,
                  const vector<Region>& regions, Container* container, float soundLevel,
                  SoundAlign soundAlign) override;
    // The device goes: so do the pixels made on it.
    void clearAllCache(PaintCtx* ctx) override;
    bool showsPicture() const override { return m_pPixels != nullptr; }

    const Region& box() const { return m_oBox; }
    size_t bytes() const { return m_uBytes; }

private:
    SnapshotMedia(Container* container, std::shared_ptr<PaintCtx> pixels, const Region& box, const Matrix& ctm,
                  const Budget& budget);
    void release();

    std::shared_ptr<PaintCtx> m_pPixels; // the painted box; null once let go
    Region m_oBox;
    Matrix m_oCtm;
    Budget m_pBudget;
    size_t m_uBytes;
};

} // namespace svg
