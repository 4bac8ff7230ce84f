// The WebP codec over libwebp: features, ICC and EXIF chunks through the demuxer, scaled
// decoding; an animation shows its first frame.
#include "device/svglib/paint/internal/ImageCodecModule.h"
#include "utils/QOVModule.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace svg::image {

namespace {

// readHeader() must succeed before decode() runs, because decode() relies on the size and the
// animation flag it records; makeWebpCodec() keeps that order.
class WebpCodec : public ImageCodec {
public:
    WebpCodec(const ImageCodecHost& host, const uint8_t* data, size_t size) : ImageCodec(data, size), m_oHost(host) {}

    bool readHeader(std::string& error)
    {
        WebPBitstreamFeatures features;
        const VP8StatusCode status = WebPGetFeatures(m_pData, m_nSize, &features);
        if (status != VP8_STATUS_OK) {
            // A header cut short is reported as incomplete, any other failure as invalid. decode()
            // makes the same split but reports its other libwebp failures as errors in the input.
            error = status == VP8_STATUS_NOT_ENOUGH_DATA ? kIncompleteInput : kInvalidInput;
            return false;
        }
        m_oInfo.format = Format::WEBP;
        m_oInfo.width = features.width;
        m_oInfo.height = features.height;
        m_oInfo.hasAlpha = features.has_alpha != 0;
        m_bAnimated = features.has_animation != 0;
        WebPData whole = {m_pData, m_nSize};
        WebPDemuxer* demux = WebPDemux(&whole);
        // The demuxer only adds the colour profile and the orientation. If it refuses the data,
        // the header still counts as read and those two fields stay as they were.
        if (demux) {
            WebPChunkIterator chunk;
            // The profile is copied out before the iterator is released. An iterator is released
            // only after a successful lookup, and the same variable then serves the EXIF lookup.
            if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
                m_oInfo.icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
                WebPDemuxReleaseChunkIterator(&chunk);
            }
            if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
                m_oInfo.origin = m_oHost.exifOrientation(chunk.chunk.bytes, chunk.chunk.size);
                WebPDemuxReleaseChunkIterator(&chunk);
            }
            WebPDemuxDelete(demux);
        }
        return true;
    }

    void scaledSize(float scale, int& width, int& height) const override
    {
        // Halves round away from zero: width 5 at scale 0.5 gives 2.5, so 3. A tiny scale still
        // leaves one pixel, and the caps below hold a scale above 1 at the full size.
        width = std::max(1, static_cast<int>(std::lround(m_oInfo.width * double(scale))));
        height = std::max(1, static_cast<int>(std::lround(m_oInfo.height * double(scale))));
        width = std::min(width, m_oInfo.width);
        height = std::min(height, m_oInfo.height);
    }

    bool decode(int width, int height, void* pixels, size_t stride, std::string& error) override
    {
        const uint8_t* bytes = m_pData;
        size_t length = m_nSize;
        WebPData whole = {m_pData, m_nSize};
        WebPDemuxer* demux = nullptr;
        WebPIterator frame;
        bool haveFrame = false;
        if (m_bAnimated) {
            demux = WebPDemux(&whole);
            // Frames count from 1; 0 would ask for the last one. WebPDecode() does not take a
            // whole animated file, so the first frame's own bitstream is handed to it instead.
            if (!demux || !WebPDemuxGetFrame(demux, 1, &frame)) {
                if (demux)
                    WebPDemuxDelete(demux);
                error = kErrorInInput;
                return false;
            }
            haveFrame = true;
            // These bytes are reached through the iterator and the demuxer, so both stay open
            // until decoding is over.
            bytes = frame.fragment.bytes;
            length = frame.fragment.size;
        }
        WebPDecoderConfig config;
        // Fills in the defaults, so it has to come before the fields set below.
        WebPInitDecoderConfig(&config);
        config.output.colorspace = MODE_RGBA;
        // libwebp writes straight into the caller's rows, within the size given here, and
        // WebPFreeDecBuffer() leaves external memory alone.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = static_cast<uint8_t*>(pixels);
        config.output.u.RGBA.stride = static_cast<int>(stride);
        config.output.u.RGBA.size = stride * size_t(height);
        const bool scaled = width != m_oInfo.width || height != m_oInfo.height;
        if (scaled) {
            config.options.use_scaling = 1;
            config.options.scaled_width = width;
            config.options.scaled_height = height;
        }
        bool ok = true;
        if (m_bAnimated && (frame.width != m_oInfo.width || frame.height != m_oInfo.height || scaled)) {
            // A first frame smaller than the canvas would need compositing; not supported.
            error = kUnimplemented;
            ok = false;
        } else {
            const VP8StatusCode status = WebPDecode(bytes, length, &config);
            if (status != VP8_STATUS_OK) {
                error = status == VP8_STATUS_NOT_ENOUGH_DATA ? kIncompleteInput : kErrorInInput;
                ok = false;
            }
        }
        WebPFreeDecBuffer(&config.output);
        if (haveFrame)
            WebPDemuxReleaseIterator(&frame);
        if (demux)
            WebPDemuxDelete(demux);
        return ok;
    }

private:
    // Held by reference, so the host has to outlive the codec.
    const ImageCodecHost& m_oHost;
    bool m_bAnimated = false;
};

} // namespace

namespace {

std::unique_ptr<ImageCodec> makeWebpCodec(const ImageCodecHost& host, const uint8_t* data, size_t size,
                                          std::string& error)
{
    auto codec = std::make_unique<WebpCodec>(host, data, size);
    if (!codec->readHeader(error))
        return nullptr;
    return codec;
}

const ImageCodecModule s_table{makeWebpCodec};

} // namespace

} // namespace svg::image

QOV_MODULE_DEFINE("image-webp", svg::image::ImageCodecModule, svg::image::s_table)
