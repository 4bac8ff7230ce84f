// svg::VC1BitstreamParser: the parser of VC-1 streams, simple and main profile (WMV3, sequence
// layer only in the configuration bytes) and advanced profile (sequence and entry-point headers
// in the configuration bytes and in band). It keeps the sequence and the current picture
// records, gives each picture its type, structure and field, describes the stream and, with
// slice tracking on (the hardware path), lists the slices of the last picture or field. Its
// parsed state is public for that path. One thread; nothing throws or logs.
#pragma once

#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/bitstream/VC1Headers.h"
#include "device/svglib/media/VideoParams.h"

#include <cstdint>
#include <memory>

namespace svg {

class VC1BitstreamParser : public BitstreamParser {
public:
    VC1BitstreamParser(const VideoParams& params, unsigned frameRateNum, unsigned frameRateDen,
                       const uint8_t* privateData, unsigned privateSize, bool sliceTracking);

    // One access unit: a whole frame (simple/main), or start-code units (advanced).
    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    // No alerts: the arguments are not used.
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;
    bool isRandomAccessPoint() const override;
    std::string profile() const override;
    std::string level() const override;
    // PQUANT of the current picture.
    unsigned pquant() const;

    VideoParams m_oParams;
    uint32_t m_uFrameRateNum, m_uFrameRateDen;
    vc1_sequence_layer m_oSequence;
    vc1_picture_layer m_oPicture;       // the last accepted picture or field
    bool m_bEntryPoint = false;         // an entry point or sequence header in the last ingest
    bool m_bSecondField = false;        // the last ingest read a second-field header
    bool m_bFrameHeader = false;        // the last ingest read a picture header (a first field's)
    uint32_t m_uSliceCount = 0;         // entries of the table for the last picture or field
    std::unique_ptr<vc1_slice_layer[]> m_pSlices;
    bool m_bSliceTracking;
    uint32_t m_uSliceCapacity = 0;      // one entry per macroblock row
    vc1_picture_layer m_oScratch;       // headers are parsed here, then adopted

private:
    void adopt(bool& pictureFound);
    void startSlices(uint32_t offset, uint32_t row);
    void allocateSlices();
};

} // namespace svg
