// svg::BitmapMedia, svg::ImageMedia and svg::PDFMedia: the media objects of still pictures and
// PDF pages that image, animation and ref elements show: fitted into the element's viewport by
// its preserveAspectRatio or the SMIL region's alignment, oriented by EXIF, over a viewport fill,
// with the stock "image_not_found.png" in place of a picture that does not decode. Owned by the
// element that made them; player thread (PDF pages do their own locking).
#pragma once

#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/style/PaintSpec.h"

#include <cstdint>
#include <memory>
#include <string>

class ResAc;

namespace svg {

class PDFPage;
class PDFReader;
class ScaledPDFPage;

class BitmapMedia : public MediaPlayer::Media {
public:
    BitmapMedia(int32_t kind, Container* container) : Media(kind, container) {}

    void setViewportAndFill(float x, float y, float width, float height, const std::string& aspect,
                            const PaintSpec& fill, float fillOpacity, AlignPoint align, float regX, float regY,
                            Fit fit) override;
    // True with the device box of what the media paints under `ctm` (opaque when nothing shows
    // through); false when the caller must take the whole viewport instead.
    virtual bool getMediaBoundingBox(const Matrix& ctm, float& x0, float& y0, float& x1, float& y1, bool& opaque,
                                     PaintCtx* ctx, Container* container) = 0;

    // Maps (0, 0)-(w, h) into the viewport under `base`: by the SMIL alignment when an alignment
    // point is set, else by the aspect text (which sets the clip field for a slice that overflows).
    Matrix viewportTransform(float w, float h, const Matrix& base);
    // The viewport's device rectangle under ctm: floor of the smaller, ceiling of the larger corner.
    Region viewportDeviceBox(const Matrix& ctm) const;

    PaintSpec m_oFill;            // viewport fill; kind none paints nothing
    float m_fFillOpacity = 1;
    float m_fX = 0, m_fY = 0, m_fWidth = 0, m_fHeight = 0;
    std::string m_strAspect;
    bool m_bClip = false;         // the content overflows the viewport and is clipped to it
    AlignPoint m_eAlign = AlignNone;
    float m_fRegX = 0, m_fRegY = 0;
    Fit m_eFit = FitNone;

protected:
    // Fills the viewport with the fill paint resolved in the container at the time.
    void fillViewport(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const vector<Region>& regions,
                      Container* container);
    // The viewport box intersected into a content box, when the clip field is set.
    void clipToViewport(const Matrix& ctm, float& x0, float& y0, float& x1, float& y1) const;
};

class ImageMedia : public BitmapMedia, public Pixbuf {
public:
    ImageMedia(Container* container, const std::shared_ptr<ResAc>& resource, const std::string& mimeType);

    void renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix& staticCtm, float opacity,
                  const vector<Region>& regions, Container* container, float soundLevel,
                  SoundAlign soundAlign) override;
    // Drops the decoded surface; a picture that failed stays failed (on the stock picture).
    void clearAllCache(PaintCtx* ctx) override;
    bool getMediaBoundingBox(const Matrix& ctm, float& x0, float& y0, float& x1, float& y1, bool& opaque,
                             PaintCtx* ctx, Container* container) override;

    // The transform of the picture painted: for this picture the viewport transform of the
    // oriented size followed by the EXIF steps; for another (the stock picture) its plain fit.
    Matrix pictureTransform(const Matrix& base, const Pixbuf* picture);
    // Width and height as laid out: swapped for EXIF orientations 5 to 8; 300 × 225 for a picture
    // that failed to load; 0 before loading.
    void orientedSize(float& w, float& h) const;

    // The size in device pixels the picture is drawn at under ctm, along its stored sides.
    void drawnSize(const Matrix& ctm, int32_t width, int32_t height, uint16_t orientation, double& drawnWidth,
                   double& drawnHeight);

    std::shared_ptr<ResAc> m_pResource;
    std::string m_strMimeType;
    bool m_bLoadFailed = false;
    bool m_bGrowRefused = false; // a larger decode could not be made: the picture keeps its size

private:
    // Decodes the picture for the context's device, no larger than drawn under ctm, when it is
    // not there yet; when no surface results the load is failed for good.
    void prepare(PaintCtx* ctx, const Matrix& ctm);
    // Decodes a reduced picture again when ctm draws it larger than it was decoded.
    void growFor(PaintCtx* ctx, const Matrix& ctm);
    // The picture transform of a stored size and orientation.
    Matrix placement(const Matrix& base, float storedWidth, float storedHeight, uint16_t orientation);
};

class PDFMedia : public BitmapMedia {
public:
    PDFMedia(Container* container, const std::shared_ptr<ResAc>& resource, int32_t pageIndex);
    ~PDFMedia() override;

    void renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix& staticCtm, float opacity,
                  const vector<Region>& regions, Container* container, float soundLevel,
                  SoundAlign soundAlign) override;
    // Lets the scaled page drop its rendering; reader, page and scaled page stay.
    void clearAllCache(PaintCtx* ctx) override;
    bool getMediaBoundingBox(const Matrix& ctm, float& x0, float& y0, float& x1, float& y1, bool& opaque,
                             PaintCtx* ctx, Container* container) override;

    std::shared_ptr<ResAc> m_pResource;
    int32_t m_nPageIndex = 0;
    std::shared_ptr<PDFReader> m_pReader;
    std::shared_ptr<PDFPage> m_pPage;
    std::shared_ptr<ScaledPDFPage> m_pScaledPage;

private:
    // Makes the reader for the context's device and, when it loaded, the page.
    void open(PaintCtx* ctx);
};

} // namespace svg
