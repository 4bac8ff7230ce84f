// svg::ImageDecoder: the software video surface of still pictures (JPEG, PNG, WebP, DNG, HEIF,
// AVIF, JPEG XL), which decodes one whole encoded picture per packet into its raster, with
// colour management for the wide-gamut and HDR rendering modes; and svg::checkImageType, the
// probe that identifies a picture from its header without decoding it. Decode errors are
// warnings on the media logger. The probe is a pure function; any thread.
#pragma once

#include "device/svglib/paint/SoftVideoSurface.h"
#include "device/svglib/style/RenderingMode.h"

#include <cstddef>
#include <memory>
#include <string>

namespace svg {

class DisplayInfo;

class ImageDecoder : public SoftVideoSurface {
public:
    ImageDecoder(QOVCodecType codec, std::string name);
    ~ImageDecoder() override;

    bool init(PaintDevice* device, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
              const unsigned char* extradata, unsigned extradataLength, unsigned buffers, bool alphaOnly) override;
    // The packet's bytes are one whole picture of the surface's size: the stored size, or one
    // the codec reduces it to while decoding (reducedImageSize).
    bool decode(const Packet* packet, int flags, unsigned char* pixels, int stride) override;

private:
    RenderingMode m_eRenderingMode = sRGB;
    std::shared_ptr<DisplayInfo> m_pDisplayInfo; // held only for linear surfaces
};

// A new, uninitialised still-picture decoder owned by the caller.
ImageDecoder* newImageDecoder(QOVCodecType codec, std::string name);

// Identifies encoded picture data from its header. Returns the codec (JPEG 8, PNG 64, WebP 65,
// DNG 66, HEIF 67, AVIF 69, JPEG-XL 70) with the stored size, whether alpha is not opaque, the
// encoded bits per component and the EXIF orientation (1-8); 0 with error "Unsupported image
// format" for other recognised formats (GIF, BMP, ...) or the decoder's reason for unreadable
// or oversized data. With `wide`, whether the picture needs a wide or deep surface.
QOVCodecType checkImageType(const unsigned char* data, size_t size, int& width, int& height, bool& hasAlpha,
                            int& depth, bool* wide, unsigned short& orientation, std::string& error);

// The size a still picture is decoded at when at least minWidth × minHeight of it is needed: the
// smallest its codec can reduce it to while decoding that still covers the minimum (JPEG in
// eighths, WebP at any scale), or the stored size where the codec cannot reduce or the minimum
// reaches it on a side. A decoder surface of that size decodes the picture. False for data the
// probe cannot read.
bool reducedImageSize(const unsigned char* data, size_t size, int minWidth, int minHeight, int& width, int& height);

} // namespace svg
