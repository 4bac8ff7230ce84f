// svg::AV1BitstreamParser: the parser of AV1 temporal units (low-overhead OBUs, with or without
// size fields) and of the codec configuration OBUs. Keeps the sequence header and the reference
// state, parses every frame header of the unit (short or full depth; full headers also record
// each frame's tiles for the hardware decoder), collects HDR10+ and caption metadata, and
// describes pictures and the stream with media alerts for what the decoders cannot play. Its
// parsed state is public for the hardware path. One thread; nothing is thrown.
#pragma once

#include "device/svglib/bitstream/AV1Headers.h"
#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/media/DMCVTData.h"

#include <memory>
#include <vector>

namespace svg {

class AV1BitstreamParser : public BitstreamParser {
public:
    explicit AV1BitstreamParser(bool fullHeaders);
    ~AV1BitstreamParser() override;

    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;
    bool isRandomAccessPoint() const override;
    std::string profile() const override;
    std::string level() const override;

    av1::sequence_header m_sequenceHeader;
    bool m_bTemporalDelimiterSeen = false;
    bool m_bSequenceHeaderInUnit = false;
    bool m_bAwaitingShownKeyFrame = false;
    std::vector<std::unique_ptr<av1::frame_header_short>> m_frameHeaders;
    bool m_bFullHeaders;
    av1::TemporalContext m_temporalContext;
    std::unique_ptr<av1::hdr_mdcv> m_pMasteringDisplay;
    float m_fMaxCLL = 0, m_fMaxFALL = 0;
    std::unique_ptr<DMCVTData> m_pDMCVT;
    std::shared_ptr<DTVCC> m_pDTVCC;

private:
    void parseMetadata(av1::BitBuffer& buf);
};

} // namespace svg
