// VC-1 (simple, main and advanced profile) headers: the sequence layer (STRUCT_C of the WMV3
// configuration bytes, or an advanced sequence header with its entry point), the entry point,
// the bitplanes of a picture header, and the picture, field and slice layers up to the first
// macroblock. The records are read by the parser of VC1BitstreamParser.h and, field by field,
// by the hardware decoding path. Readers are stateless, never throw and never log.
#pragma once

#include <cstdint>
#include <vector>

namespace svg {

class H264BitBuffer;
class MPEGBitBuffer;
struct VideoParams;

struct vc1_sequence_layer {
    uint32_t PROFILE = 0; // 0 simple, 1 main, 3 advanced
    uint32_t LEVEL = 0;
    uint32_t POSTPROCFLAG = 0;
    uint32_t max_coded_width = 0;
    uint32_t max_coded_height = 0;
    uint32_t PULLDOWN = 0;
    uint32_t INTERLACE = 0;
    uint32_t TFCNTRFLAG = 0;
    uint32_t FINTERPFLAG = 0;
    uint32_t PSF = 0;
    uint32_t display_width = 0;
    uint32_t display_height = 0;
    uint32_t aspect_num = 0;
    uint32_t aspect_den = 0;
    uint32_t frame_rate_num = 0;
    uint32_t frame_rate_den = 0;
    uint32_t COLOR_PRIM = 0;
    uint32_t TRANSFER_CHAR = 0;
    uint32_t MATRIX_COEF = 0;
    uint32_t HRD_PARAM_FLAG = 0;
    uint32_t HRD_NUM_LEAKY_BUCKETS = 0;
    uint32_t BROKEN_LINK = 0;
    uint32_t CLOSED_ENTRY = 0;
    uint32_t PANSCAN_FLAG = 0;
    uint32_t REFDIST_FLAG = 0;
    uint32_t LOOPFILTER = 0;
    uint32_t MULTIRES = 0;
    uint32_t FASTUVMC = 0;
    uint32_t EXTENDED_MV = 0;
    uint32_t DQUANT = 0;
    uint32_t VSTRANSFORM = 0;
    uint32_t OVERLAP = 0;
    uint32_t SYNCMARKER = 0;
    uint32_t RANGERED = 0;
    uint32_t MAXBFRAMES = 0;
    uint32_t QUANTIZER = 0; // 0 implicit, 1 explicit, 2 non-uniform, 3 uniform
    uint32_t coded_width = 0;
    uint32_t coded_height = 0;
    uint32_t EXTENDED_DMV = 0;
    uint32_t RANGE_MAPY_FLAG = 0;
    uint32_t RANGE_MAPY = 0;
    uint32_t RANGE_MAPUV_FLAG = 0;
    uint32_t RANGE_MAPUV = 0;
};

// STRUCT_C, or an advanced sequence header with (start code form) the entry point after it.
// Defaults from the video parameters and the caller's rate first. Bytes covered, 0 when
// rejected (the record may then hold partial values).
unsigned parse_vc1_sequence_layer(const uint8_t* data, unsigned size, vc1_sequence_layer& seq,
                                  const VideoParams& params, unsigned frameRateNum, unsigned frameRateDen);
// `data` starts after the entry-point start code; the fields are written in place whatever the
// result; bytes covered, 0 when the header runs past the data.
unsigned parse_vc1_entry_point(const uint8_t* data, unsigned size, vc1_sequence_layer& seq);

struct vc1_picture_layer {
    // One byte (0 or 1) per macroblock, row by row; empty when absent or raw-coded.
    struct Bitplane {
        bool raw = false;
        std::vector<uint8_t> bits;
        void reset()
        {
            raw = false;
            bits.clear();
        }
    };

    // Picture types: 0 none, 1 I, 2 P, 3 B, 4 BI, 5 skipped, field pairs 6 (I/I) to 13 (BI/BI).
    enum : uint32_t { kNone = 0, kI = 1, kP = 2, kB = 3, kBI = 4, kSkipped = 5, kFieldPairs = 6 };

    vc1_picture_layer() { reset(); }
    vc1_picture_layer(const vc1_picture_layer&) = delete;
    vc1_picture_layer& operator=(const vc1_picture_layer&) = delete;
    // Scalars copied, bitplanes moved (the source's become empty).
    vc1_picture_layer& operator=(vc1_picture_layer&& other) noexcept;

    // Everything to 0 (LUMSCALE and LUMSCALE2 32), planes emptied; RNDCTRL kept.
    void reset();
    // What a field header sets, before the second field is read.
    void resetField();

    uint32_t width_mb = 0, height_mb = 0;
    uint32_t FCM = 0; // 0 progressive, 2 frame interlace, 3 field interlace
    uint32_t picture_type = 0;
    uint32_t TFF = 0, RFF = 0, RPTFRM = 0;
    uint32_t RNDCTRL = 0;
    uint32_t UVSAMP = 0, INTERPFRM = 0, RANGEREDFRM = 0, REFDIST = 0;
    uint32_t BFRACTION = 0;
    uint32_t PQINDEX = 0, PQUANT = 0, HALFQP = 0, PQUANTIZER = 0;
    uint32_t MVRANGE = 0, RESPIC = 0, POSTPROC = 0, NUMREF = 0, REFFIELD = 0, DMVRANGE = 0;
    bool INTCOMP = false;
    uint32_t MVMODE = 0; // 0 none, 1 1-MV, 2 half-pel, 3 half-pel bilinear, 4 mixed-MV
    uint32_t FOURMVSWITCH = 0;
    uint32_t LUMSCALE = 32, LUMSHIFT = 0;
    Bitplane FIELDTX, ACPRED;
    uint32_t CONDOVER = 0;
    Bitplane OVERFLAGS, MVTYPEMB, DIRECTMB, SKIPMB, FORWARDMB;
    uint32_t MBMODETAB = 0, MVTAB = 0, CBPTAB = 0, TWOMVBPTAB = 0, FOURMVBPTAB = 0;
    uint32_t DQUANTFRM = 0, DQPROFILE = 0, DQSBEDGE = 0, DQDBEDGE = 0, DQBILEVEL = 0, ALTPQUANT = 0;
    uint32_t TTMBF = 0, TTFRM = 0, TRANSACFRM = 0, TRANSACFRM2 = 0, TRANSDCTAB = 0;
    uint32_t INTCOMPFIELD = 0;
    uint32_t LUMSCALE2 = 32, LUMSHIFT2 = 0;
    uint32_t header_bits = 0; // to the first macroblock
};

struct vc1_slice_layer {
    uint32_t offset = 0; // in the access unit (the parser's slice table)
    uint32_t size = 0;
    uint32_t SLICE_ADDR = 0;
    uint32_t header_bits = 0;
};

// The bitplane at the reader's position over a width × height macroblock picture; false for an
// undefined tile code. Both readers behave alike.
bool decode_vc1_bitplane(H264BitBuffer& reader, unsigned width, unsigned height, vc1_picture_layer::Bitplane& plane);
bool decode_vc1_bitplane(MPEGBitBuffer& reader, unsigned width, unsigned height, vc1_picture_layer::Bitplane& plane);

// The picture type of one field of field pair `pair` (kFieldPairs and up): I, P, B or BI; a
// frame's type is its own.
uint32_t vc1_field_type(uint32_t pair, bool second);

// Advanced profile; `data` may begin with the frame start code 00 00 01 0D.
unsigned parse_vc1_picture_layer(const uint8_t* data, unsigned size, const vc1_sequence_layer& seq,
                                 vc1_picture_layer& pic);
// `data` begins with 00 00 01 0C; the second field into `pic`, frame-level fields kept.
unsigned parse_vc1_field2_layer(const uint8_t* data, unsigned size, const vc1_sequence_layer& seq,
                                vc1_picture_layer& pic);
// `data` begins with 00 00 01 0B; a repeated picture header is checked, then dropped.
unsigned parse_vc1_slice_layer(const uint8_t* data, unsigned size, const vc1_sequence_layer& seq,
                               vc1_slice_layer& slice);
// Simple and main profile: one whole frame.
unsigned parse_wmv_picture_layer(const uint8_t* data, unsigned size, const vc1_sequence_layer& seq,
                                 vc1_picture_layer& pic);

} // namespace svg
