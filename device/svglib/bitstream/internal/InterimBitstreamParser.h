// svg::InterimBitstreamParser: the stand-in parser of the video codecs whose own parsers have not
// joined yet, over libavcodec's parsers. It gives each picture its key flag, picture type,
// structure (field order and repeats), second-field mark and libavcodec's output picture number
// as order count; no captions and no description of its own. Ready (m_bHasStreamInfo) when
// libavcodec has a parser for the codec (WMV3, which has none, passes whole frames through).
// One thread.
#pragma once

#include "device/svglib/bitstream/BitstreamParser.h"

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;

namespace svg {

class InterimBitstreamParser : public BitstreamParser {
public:
    explicit InterimBitstreamParser(const StreamInfo& info);
    ~InterimBitstreamParser() override;

    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    bool isRandomAccessPoint() const override;

private:
    struct Picture {
        int key = -1;       // 1 key, 0 not, -1 unknown
        int frameType = 0;  // svg::FrameType
        int picStruct = 0;  // svg::PicStruct
        bool secondField = false;
        int32_t poc = 0;
    };

    QOVCodecType m_eCodec;
    AVCodecParserContext* m_pParser = nullptr;
    AVCodecContext* m_pContext = nullptr;
    std::vector<uint8_t> m_aScratch; // the access unit with decoder padding behind it
    int m_iPendingField = 0;         // parity (1 top, 2 bottom) of a first field without its pair
    Picture m_oPicture;
};

} // namespace svg
