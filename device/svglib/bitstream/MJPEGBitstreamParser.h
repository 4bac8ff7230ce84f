// Motion JPEG: the marker walk, the segment readers (frame and scan headers, quantisation,
// Huffman and arithmetic-coding tables, restart interval, line count, JFIF, Adobe and Exif
// application segments), the default tables, and svg::MJPEGBitstreamParser. In normal mode the
// parser reads a frame up to its frame header to describe the stream; in slice mode (the
// hardware path) it walks the whole frame and records each scan as a slice pointing into the
// ingested buffer, with the tables defined before it. Readers are stateless; a parser belongs
// to one thread. Nothing throws or logs.
#pragma once

#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/smil/ClockValue.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace svg {

struct JpegSegment {
    uint8_t marker = 0;  // the code byte after 0xFF
    uint32_t offset = 0; // of the 0xFF
    uint32_t length = 0; // with the two marker bytes
};

struct jpeg_frame_header {
    struct Component {
        uint8_t id = 0, h = 0, v = 0, tq = 0;
    };
    uint32_t process = 0;    // 0 baseline ... 6 differential lossless
    uint32_t arithmetic = 0; // 0 Huffman, 1 arithmetic coding
    uint8_t precision = 0;
    uint16_t width = 0, height = 0;
    uint8_t componentCount = 0;
    Component components[4];
    uint8_t maxH = 1, maxV = 1;

    const Component* getComponentById(uint8_t id) const;
    Component* getComponentById(uint8_t id);
};

struct jpeg_scan_header {
    struct Component {
        uint8_t id = 0, td = 0, ta = 0;
    };
    uint8_t componentCount = 0;
    Component components[4];
    uint8_t ss = 0, se = 63, ah = 0, al = 0;
};

struct jpeg_quantization_table {
    uint8_t present = 0;
    uint8_t precision = 0;  // Pq
    uint16_t values[64] = {}; // zigzag order
};
using jpeg_quantization_tables = std::array<jpeg_quantization_table, 4>;

struct jpeg_huffman_table {
    uint8_t present = 0;
    uint8_t bits[16] = {};
    uint8_t huffval[256] = {};
};

struct jpeg_huffman_tables {
    jpeg_huffman_table dc[4];
    jpeg_huffman_table ac[4];
};

struct jpeg_arithmetic_tables {
    uint8_t dcConditioning[4] = {0x10, 0x10, 0x10, 0x10}; // (U << 4) | L
    uint8_t acConditioning[4] = {5, 5, 5, 5};             // Kx
};

// The 0xFF of the first marker after `position` (from position + 1 on), or size.
uint32_t jpeg_scan_for_marker(const uint8_t* data, uint32_t size, uint32_t position);
// The first marker at or after `position` and its segment's length; false when there is none
// or its length cannot be known within the data.
bool jpeg_next_segment(const uint8_t* data, uint32_t size, uint32_t position, JpegSegment& segment);

// Segment readers: `data` begins at the marker; the segment's bytes, 0 when it is malformed.
unsigned parse_jpeg_sof(const uint8_t* data, uint32_t size, jpeg_frame_header& header);
unsigned parse_jpeg_sos(const uint8_t* data, uint32_t size, jpeg_scan_header& header);
unsigned parse_jpeg_dqt(const uint8_t* data, uint32_t size, jpeg_quantization_tables& tables);
unsigned parse_jpeg_dht(const uint8_t* data, uint32_t size, jpeg_huffman_tables& tables);
unsigned parse_jpeg_dac(const uint8_t* data, uint32_t size, jpeg_arithmetic_tables& tables);
// 6, or 0.
unsigned parse_jpeg_dri(const uint8_t* data, uint32_t size, uint16_t& interval);
unsigned parse_jpeg_dnl(const uint8_t* data, uint32_t size, uint16_t& lines);
// Application segments: the segment's bytes, or 0.
unsigned parse_jpeg_jfif(const uint8_t* data, uint32_t size, uint16_t& first, uint16_t& second);
unsigned parse_jpeg_adobe(const uint8_t* data, uint32_t size, uint8_t& transform);
unsigned parse_jpeg_exif(const uint8_t* data, uint32_t size, uint16_t& orientation, uint16_t& aspectNum,
                         uint16_t& aspectDen);

// Tables 0 to 2 from the example quantisation tables (luminance, then chrominance twice).
void init_with_K1_tables(jpeg_quantization_tables& tables);
// The typical Huffman tables into DC and AC tables 0 (luminance) and 1 (chrominance).
void init_with_K3_tables(jpeg_huffman_table* dc, jpeg_huffman_table* ac);

class MJPEGBitstreamParser : public BitstreamParser {
public:
    struct Slice {
        jpeg_scan_header scan;
        uint16_t restartInterval = 0;
        std::unique_ptr<jpeg_quantization_tables> quantTables; // null: those of an earlier scan
        std::unique_ptr<jpeg_huffman_tables> huffmanTables;
        jpeg_arithmetic_tables conditioning;
        uint32_t dataOffset = 0; // entropy-coded data in the ingested buffer
        uint32_t dataSize = 0;   // restart markers included
    };

    MJPEGBitstreamParser(unsigned frameRateNum, unsigned frameRateDen, ticks frameDuration, const ClockValue& clock,
                         bool sliceMode);

    // One frame: returns after the frame header in normal mode, after the frame (or where it
    // could not go on) in slice mode.
    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;
    bool isRandomAccessPoint() const override;
    std::string profile() const override;
    std::string level() const override;
    // The encoding of the frame's components (11 when no encoding fits).
    uint8_t getColorsEncoding() const;

    jpeg_frame_header frameHeader;
    uint16_t sarNum = 1, sarDen = 1;
    uint16_t orientation = 0; // Exif
    uint8_t adobeTransform = 1;
    std::vector<Slice> slices;
    uint32_t frameRateNum, frameRateDen;
    ticks frameDuration;
    ClockValue clock;
    bool sliceMode;
    std::unique_ptr<jpeg_quantization_tables> quantTables;
    std::unique_ptr<jpeg_huffman_tables> huffmanTables;
    jpeg_arithmetic_tables conditioning;
    uint16_t restartInterval = 0;
    bool soiSeen = false, sofSeen = false, eoiSeen = false;

private:
    // Slice mode: the scan at `segment` and its data; false (with `stop`) when the call ends.
    bool addSlice(const uint8_t* data, uint32_t size, const JpegSegment& segment, uint32_t& next, uint32_t& stop);
};

} // namespace svg
