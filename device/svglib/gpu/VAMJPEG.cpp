// Motion JPEG pictures into libva's baseline buffers: the frame's parameters (baseline, 8-bit,
// three-component YCbCr only), and per scan its tables, its parameters with the MCU count, and
// its entropy-coded data.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/bitstream/MJPEGBitstreamParser.h"
#include "device/svglib/gpu/VAPicture.h"
#include "device/svglib/gpu/internal/VAApi.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <cstring>

namespace svg {

namespace {

bool fillMatrices(VAPicture& picture, const jpeg_quantization_tables& tables)
{
    auto* m = picture.getBuffer<VAIQMatrixBufferJPEGBaseline>(VAIQMatrixBufferType);
    if (!m)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (!tables[size_t(i)].present)
            continue;
        // 16-bit tables are not decoded.
        if (tables[size_t(i)].precision != 0)
            return false;
        m->load_quantiser_table[i] = 1;
        for (int k = 0; k < 64; ++k)
            m->quantiser_table[i][k] = uint8_t(tables[size_t(i)].values[k]);
    }
    return true;
}

bool fillHuffmanTable(VAPicture& picture, const jpeg_huffman_tables& tables)
{
    auto* h = picture.getBuffer<VAHuffmanTableBufferJPEGBaseline>(VAHuffmanTableBufferType);
    if (!h)
        return false;
    for (int k = 0; k < 2; ++k) {
        const jpeg_huffman_table& dc = tables.dc[k];
        const jpeg_huffman_table& ac = tables.ac[k];
        if (!dc.present || !ac.present)
            continue;
        h->load_huffman_table[k] = 1;
        memcpy(h->huffman_table[k].num_dc_codes, dc.bits, 16);
        memcpy(h->huffman_table[k].dc_values, dc.huffval, 12);
        memcpy(h->huffman_table[k].num_ac_codes, ac.bits, 16);
        memcpy(h->huffman_table[k].ac_values, ac.huffval, 162);
    }
    return true;
}

bool fillSlice(VAPicture& picture, const Packet& packet, const jpeg_frame_header& frame,
               const MJPEGBitstreamParser::Slice& scan)
{
    if (!packet.data || uint64_t(scan.dataOffset) + scan.dataSize > packet.size)
        return false;
    const unsigned ns = scan.scan.componentCount;
    if (ns == 0 || ns > 4)
        return false;
    unsigned mcuWidth = 8u * frame.maxH, mcuHeight = 8u * frame.maxV;
    if (ns == 1) {
        const jpeg_frame_header::Component* c = frame.getComponentById(scan.scan.components[0].id);
        if (!c || !c->h || !c->v)
            return false;
        mcuWidth /= c->h;
        mcuHeight /= c->v;
    }
    if (!mcuWidth || !mcuHeight)
        return false;
    auto* s = picture.getBuffer<VASliceParameterBufferJPEGBaseline>(VASliceParameterBufferType);
    if (!s)
        return false;
    s->slice_data_size = scan.dataSize;
    s->slice_data_offset = 0;
    s->slice_data_flag = VA_SLICE_DATA_FLAG_ALL;
    for (unsigned j = 0; j < ns; ++j) {
        s->components[j].component_selector = scan.scan.components[j].id;
        s->components[j].dc_table_selector = scan.scan.components[j].td;
        s->components[j].ac_table_selector = scan.scan.components[j].ta;
    }
    s->num_components = uint8_t(ns);
    s->restart_interval = scan.restartInterval;
    s->num_mcus = ((frame.width + mcuWidth - 1) / mcuWidth) * ((frame.height + mcuHeight - 1) / mcuHeight);
    return picture.addSliceData(packet.data + scan.dataOffset, scan.dataSize);
}

} // namespace

bool VADecoder::fillMJPEGPictureParams(VAPicture& picture, const MJPEGBitstreamParser& parser)
{
    auto* p = picture.getBuffer<VAPictureParameterBufferJPEGBaseline>(VAPictureParameterBufferType);
    if (!p)
        return false;
    const jpeg_frame_header& f = parser.frameHeader;
    const uint8_t encoding = parser.getColorsEncoding();
    // Baseline Huffman-coded 8-bit YCbCr with subsampled chroma; equal sampling factors (RGB, or
    // 4:4:4 without an Adobe marker) are not decoded this way.
    if (!parser.soiSeen || !parser.sofSeen || !parser.eoiSeen || parser.slices.empty() || f.process != 0 ||
        f.arithmetic || f.precision != 8 || f.componentCount != 3 || encoding == VCE_RGB || encoding == VCE_444)
        return false;
    p->picture_width = f.width;
    p->picture_height = f.height;
    for (unsigned i = 0; i < f.componentCount; ++i) {
        p->components[i].component_id = f.components[i].id;
        p->components[i].h_sampling_factor = f.components[i].h;
        p->components[i].v_sampling_factor = f.components[i].v;
        p->components[i].quantiser_table_selector = f.components[i].tq;
    }
    p->num_components = f.componentCount;
    return true;
}

bool VADecoder::fillMJPEGSlices(VAPicture& picture, const Packet& packet, const MJPEGBitstreamParser& parser)
{
    for (const MJPEGBitstreamParser::Slice& scan : parser.slices) {
        if (scan.quantTables && !fillMatrices(picture, *scan.quantTables))
            return false;
        if (scan.huffmanTables && !fillHuffmanTable(picture, *scan.huffmanTables))
            return false;
        if (!fillSlice(picture, packet, parser.frameHeader, scan))
            return false;
    }
    return true;
}

bool VADecoder::videoDecodeMJPEG(const Packet& packet, const MJPEGBitstreamParser& parser, uint32_t target)
{
    return decodePicture(surfaceOf(target), "The MJPEG bitstream cannot be decoded correctly", [&](VAPicture& p) {
        return fillMJPEGPictureParams(p, parser) && fillMJPEGSlices(p, packet, parser);
    });
}

} // namespace svg
