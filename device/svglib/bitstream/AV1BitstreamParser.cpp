/*
 * Walks one AV1 temporal unit OBU by OBU and turns it into packet and stream properties. ingest
 * has to run first: it fills the list of frame headers and the per-unit metadata that
 * getPictureInfo and isRandomAccessPoint read afterwards. The sequence header and the reference
 * slots outlive a unit, and each frame header is parsed against what earlier ones left there, so
 * units must arrive in decoding order. getStreamInfo, profile and level describe the last sequence
 * header that parsed.
 */
#include "device/svglib/bitstream/AV1BitstreamParser.h"

#include "device/svglib/bitstream/HDRDynamicMetadata.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <cstdio>

namespace svg {

namespace {

bool debugOn()
{
    return qovlog::isEnabled(mediaLogger(), qovlog::Level::Debug);
}

} // namespace

// The flag decides the concrete type that ingest stores in m_frameHeaders, and the downcasts to
// av1::frame_header there rely on it, so it must not change while a unit is being parsed.
AV1BitstreamParser::AV1BitstreamParser(bool fullHeaders) : m_bFullHeaders(fullHeaders) {}

AV1BitstreamParser::~AV1BitstreamParser() = default;

// May return at any point without reading the whole payload, because ingest moves the reader to
// the end of the OBU afterwards.
void AV1BitstreamParser::parseMetadata(av1::BitBuffer& b)
{
    const uint64_t type = b.leb128();
    const bool log = m_bFullHeaders && debugOn();
    switch (type) {
    // Light level and mastering display stay set until a later OBU replaces them, whereas ingest
    // drops the T.35 results (type 4) at the start of each unit.
    case 1:
        av1::parse_hdr_cll(b, m_fMaxCLL, m_fMaxFALL);
        if (log)
            QOVLOG_DEBUG(mediaLogger(), "    --> Content Light Level Metadata");
        return;
    case 2:
        m_pMasteringDisplay = av1::parse_hdr_mdcv(b);
        if (log)
            QOVLOG_DEBUG(mediaLogger(), "    --> Mastering Display Metadata");
        return;
    case 4:
        break;
    default:
        return;
    }
    const uint32_t country = b.readBits(8);
    // A country code of 0xFF is followed by an extension byte. Such a message is not used.
    if (country == 0xFF) {
        b.readBits(8);
        return;
    }
    if (country != 0xB5)
        return;
    const uint32_t provider = b.readBits(16);
    if (provider == 0x003C) {
        const uint32_t oriented = b.readBits(16);
        const uint32_t application = b.readBits(8);
        if (oriented == 1 && application == 4) {
            // Parsed into a temporary first, so a payload that fails to parse leaves m_pDMCVT as
            // it was.
            auto d = std::make_unique<DMCVTData>();
            if (parse_dmcvt_data_in_itu_t35(b, *d))
                m_pDMCVT = std::move(d);
        }
    } else if (provider == 0x0031) {
        const uint32_t id = b.readBits(32);
        // The type byte is read only when the identifier matched, since the condition stops at its
        // first true half.
        if (id != 0x47413934u || b.readBits(8) != 3)
            return;
        const uint32_t flags = b.readBits(8);
        if (!(flags & 0x40))
            return;
        // The low five bits count three-byte groups: flags 0x42 pass the 0x40 test and announce
        // two groups, six bytes.
        const unsigned count = flags & 0x1F;
        b.readBits(8); // em_data
        std::vector<uint8_t> kept;
        for (unsigned i = 0; i < count; ++i) {
            // Initialisers in braces are evaluated left to right, so the three reads keep stream
            // order. Passing them as function arguments would not guarantee that.
            const uint8_t t[3] = {static_cast<uint8_t>(b.readBits(8)), static_cast<uint8_t>(b.readBits(8)),
                                  static_cast<uint8_t>(b.readBits(8))};
            // A group without bit 0x04 is dropped, but only after its three bytes were read, which
            // keeps the reader in step.
            if (t[0] & 0x04)
                kept.insert(kept.end(), t, t + 3);
        }
        if (!kept.empty()) {
            auto cc = std::make_shared<DTVCC>();
            cc->streamIndex = -1;
            cc->data = std::move(kept);
            m_pDTVCC = std::move(cc);
        }
    }
}

// Returns the bytes used, or 0 when a sequence header fails to parse. A frame header that fails is
// merely skipped. streamInfoChanged is only ever set to true here, so the caller has to clear it,
// while pictureFound is reset on entry.
unsigned AV1BitstreamParser::ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                                    bool& pictureFound)
{
    const bool log = m_bFullHeaders && debugOn();
    if (log)
        QOVLOG_DEBUG(mediaLogger(), "AV1 Payload of %u contains:", size);
    // References from before the gap no longer apply. The sequence header is kept, so frames can
    // still be parsed if the stream does not repeat it at once.
    if (discontinuity) {
        m_bAwaitingShownKeyFrame = false;
        m_temporalContext.reset();
    }
    m_bTemporalDelimiterSeen = false;
    m_bSequenceHeaderInUnit = false;
    m_frameHeaders.clear();
    pictureFound = false;
    m_pDMCVT.reset();
    m_pDTVCC.reset();

    // A null pointer becomes an empty buffer: the loop does not run and the result is 0.
    av1::BitBuffer b(data, data ? size : 0);
    bool firstObu = true, tilesPending = false;
    while (b.size > 0 && b.pos < b.size * 8) {
        av1::obu_header obu;
        if (!obu.parse(b))
            break;
        const int64_t payloadStart = b.pos;
        // The product must not wrap. A size above 2^60 is replaced by 2^63 bits, which is larger
        // than the buffer, and the sum below still fits an unsigned 64-bit value.
        const uint64_t payloadBits = obu.obu_size > (uint64_t(1) << 60) ? (uint64_t(1) << 63) : obu.obu_size * 8;
        // An OBU that passes the buffer ends the walk.
        if (static_cast<uint64_t>(payloadStart) + payloadBits > static_cast<uint64_t>(b.size) * 8)
            break;
        if (log)
            QOVLOG_DEBUG(mediaLogger(), "    OBU type %u size %u", unsigned(obu.obu_type), unsigned(obu.obu_size));
        // Whole payload bytes read so far, rounded down, so it is exact only after a byteAlign.
        auto consumed = [&]() { return static_cast<uint64_t>(b.pos - payloadStart) / 8; };
        switch (obu.obu_type) {
        case av1::OBU_SEQUENCE_HEADER: {
            // A fresh object gives fields that the bitstream omits their defaults instead of
            // values from the previous header, and a failed parse leaves m_sequenceHeader
            // untouched.
            av1::sequence_header seq;
            if (!seq.parse(b))
                return 0;
            m_sequenceHeader = seq;
            m_bHasStreamInfo = true;
            m_bSequenceHeaderInUnit = true;
            streamInfoChanged = true;
            if (log)
                QOVLOG_DEBUG(mediaLogger(), "    --> Sequence Header");
            break;
        }
        case av1::OBU_TEMPORAL_DELIMITER:
            if (m_bTemporalDelimiterSeen)
                QOVLOG_WARN(mediaLogger(), "AV1 temporal unit has more than one temporal delimiter");
            else if (!firstObu)
                QOVLOG_WARN(mediaLogger(), "AV1 temporal delimiter is not first OBU of temporal unit");
            // A delimiter starts the unit anew: headers collected before it are forgotten, and a
            // sequence header before it no longer counts for isRandomAccessPoint.
            m_frameHeaders.clear();
            m_bTemporalDelimiterSeen = true;
            m_bSequenceHeaderInUnit = false;
            tilesPending = false;
            if (log)
                QOVLOG_DEBUG(mediaLogger(), "    --> Temporal delimiter");
            break;
        case av1::OBU_FRAME_HEADER:
        case av1::OBU_FRAME: {
            if (m_bFullHeaders && tilesPending)
                QOVLOG_WARN(mediaLogger(), "New AV1 frame header but there are missing tiles for the previous one");
            std::unique_ptr<av1::frame_header_short> h;
            if (m_bFullHeaders)
                h = std::make_unique<av1::frame_header>();
            else
                h = std::make_unique<av1::frame_header_short>();
            // A failed header is not stored and does not refresh any slot. Clearing tilesPending
            // makes its later tile groups count as unconnected instead of being added to an older
            // frame.
            if (!h->uncompressed_header(b, m_temporalContext, m_sequenceHeader, obu)) {
                if (log)
                    QOVLOG_DEBUG(mediaLogger(), "    --> FAILED Frame Header");
                tilesPending = false;
                break;
            }
            if (log)
                QOVLOG_DEBUG(mediaLogger(), "    --> Frame Header (%s, %s)",
                             h->show_existing_frame ? "existing" : (h->show_frame ? "coded and shown" : "coded"),
                             av1::frameType(h->frame_type));
            // Has to precede the next header, which may refer to the slots this frame refreshes.
            // Tile data is not needed for that.
            h->update_reference_frames(m_sequenceHeader, m_temporalContext);
            tilesPending = !h->show_existing_frame;
            m_frameHeaders.push_back(std::move(h));
            if (obu.obu_type == av1::OBU_FRAME) {
                b.byteAlign();
                if (m_bFullHeaders) {
                    if (log)
                        QOVLOG_DEBUG(mediaLogger(), "    --> Tile group inside frame");
                    // The size test keeps the unsigned subtraction from wrapping when the header
                    // already used up the payload. In that case the tiles stay pending.
                    auto* full = static_cast<av1::frame_header*>(m_frameHeaders.back().get());
                    if (!full->show_existing_frame && consumed() < obu.obu_size &&
                        full->tile_group(b, obu.obu_size - consumed()))
                        tilesPending = false;
                }
            }
            break;
        }
        case av1::OBU_TILE_GROUP:
            if (!m_bFullHeaders)
                break;
            if (log)
                QOVLOG_DEBUG(mediaLogger(), "    --> Tile group");
            if (!tilesPending || m_frameHeaders.empty()) {
                QOVLOG_WARN(mediaLogger(), "AV1 tile group not connected to a frame header");
                break;
            }
            // Tile groups belong to the newest header. Their offsets are recorded relative to the
            // start of data, not of the OBU.
            if (!m_frameHeaders.back()->show_existing_frame &&
                static_cast<av1::frame_header*>(m_frameHeaders.back().get())->tile_group(b, obu.obu_size))
                tilesPending = false;
            break;
        case av1::OBU_METADATA:
            parseMetadata(b);
            break;
        default:
            break;
        }
        // Skip what the payload parse left; a payload that was over-read is not rewound.
        if (static_cast<uint64_t>(b.pos - payloadStart) < payloadBits)
            b.pos = payloadStart + static_cast<int64_t>(payloadBits);
        firstObu = false;
    }

    if (!m_frameHeaders.empty()) {
        const av1::frame_header_short& first = *m_frameHeaders.front();
        // After a gap the unit may begin with a key frame that is decoded but not yet shown. The
        // mark is set before the loop, so a re-show of that key frame in the same unit clears it
        // at once.
        if (discontinuity && m_bSequenceHeaderInUnit && first.frame_type == av1::KEY_FRAME &&
            !first.show_existing_frame && !first.show_frame)
            m_bAwaitingShownKeyFrame = true;
        for (const auto& h : m_frameHeaders) {
            if (!h->outputsFrame())
                continue;
            if (pictureFound)
                QOVLOG_WARN(mediaLogger(), "AV1 temporal unit with more than one frame out");
            pictureFound = true;
            if (m_bAwaitingShownKeyFrame && h->frame_type == av1::KEY_FRAME)
                m_bAwaitingShownKeyFrame = false;
        }
        if (!pictureFound)
            QOVLOG_WARN(mediaLogger(), "AV1 temporal unit with no frame out");
    }
    // A header that read past the buffer (reads there give zeros) used all of it.
    return static_cast<unsigned>(std::min<uint64_t>((static_cast<uint64_t>(b.pos) + 7) / 8, b.size));
}

// Describes the last frame the unit outputs. Frame type, key and poc stay untouched when nothing
// is output, and key is never cleared here, so the packet should arrive with its defaults.
void AV1BitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    const av1::frame_header_short* out = nullptr;
    bool refreshes = false;
    for (const auto& h : m_frameHeaders) {
        if (h->outputsFrame())
            out = h.get();
        if (h->refresh_frame_flags)
            refreshes = true;
    }
    if (out) {
        // One refreshing header anywhere in the unit is enough: a hidden reference frame plus a
        // shown frame that refreshes nothing is reported as P, not B.
        if (!refreshes)
            packet.frameType = FRAME_TYPE_B;
        else
            packet.frameType = out->FrameIsIntra ? FRAME_TYPE_I : FRAME_TYPE_P;
        if (out->frame_type == av1::KEY_FRAME) {
            packet.key = true;
            packet.poc = 0;
        } else {
            // Until the hidden key frame is shown, other pictures that come out are marked with
            // kPocSkip.
            packet.poc = m_bAwaitingShownKeyFrame ? kPocSkip : 0;
        }
    }
    packet.picStruct = PIC_STRUCT_FRAME;
    packet.secondField = false;
    if (m_pDMCVT)
        packet.lightLevel = m_pDMCVT->maxCLL();
    if (m_pDTVCC)
        packet.captions = m_pDTVCC;
}

std::shared_ptr<StreamInfo> AV1BitstreamParser::getStreamInfo(const std::string&, Container* container,
                                                              bool quiet) const
{
    const av1::sequence_header& s = m_sequenceHeader;
    auto info = std::make_shared<VideoStreamInfo>(QOV_CODEC_AV1);
    info->width = s.max_frame_width_minus_1 + 1;
    info->height = s.max_frame_height_minus_1 + 1;
    // Rounded up to a multiple of 8: 1918 becomes 1920, while 1080 already fits.
    info->codedWidth = (info->width + 7) & ~7u;
    info->codedHeight = (info->height + 7) & ~7u;
    info->sarNum = info->sarDen = 1;
    uint8_t encoding = VCE_444;
    // Monochrome has to be tested first, because the sequence header sets both subsampling flags
    // for it and it would pass as 4:2:0.
    if (s.NumPlanes == 1)
        encoding = VCE_MONO;
    else if (s.subsampling_x && s.subsampling_y)
        encoding = VCE_420;
    else if (s.subsampling_x)
        encoding = VCE_422;
    info->setColorSpace(encoding, s.BitDepth, s.color_primaries, s.transfer_characteristics, s.matrix_coefficients,
                        true);
    // The range mark is ORed into bitDepth, so that field is no longer a plain number of bits once
    // it is set.
    if (s.color_range)
        info->bitDepth |= VideoStreamInfo::kFullRange;
    info->flags |= VideoStreamInfo::kProgressive;
    info->reorderDepth = 0;
    info->refFrames = 8;
    // Only evenly spaced pictures give a fixed rate. With time_scale 60000, 1001 units per tick
    // and a stored tick count of 0 (one tick), the rate is 60000/1001.
    if (s.timing_info_present_flag && s.equal_picture_interval) {
        // 64-bit product: a tick count that does not fit 32 bits leaves the rate unset.
        const uint64_t den = uint64_t(s.num_units_in_display_tick) * (uint64_t(s.num_ticks_per_picture_minus_1) + 1);
        if (s.time_scale != 0 && den != 0 && den <= UINT32_MAX) {
            info->rateNum = s.time_scale;
            info->rateDen = static_cast<uint32_t>(den);
            info->frameDuration = frame_duration(info->rateNum, info->rateDen);
        }
    }
    if (!quiet) {
        const av1::operating_point& op = s.operating_points[0];
        const char* levelName = av1::getLevelName(op.seq_level_idx);
        char text[96];
        if (s.operating_points_cnt_minus_1 > 0 || op.operating_point_idc != 0)
            mediaAlert(container, "AV1 file has unsupported scalability");
        if (s.seq_profile != 0) {
            std::snprintf(text, sizeof text, "AV1 file has unsupported profile %s.", av1::getProfileName(s.seq_profile));
            mediaAlert(container, text);
        }
        // Index 17 is level 6.1, so 6.2 (index 18) is the first to be reported. The checks are
        // independent, and one stream can raise several alerts.
        if (op.seq_level_idx > 17) {
            std::snprintf(text, sizeof text, "AV1 file has too high level %s.", levelName);
            mediaAlert(container, text);
        }
        if (const av1::level_limit* l = av1::getLevelLimit(op.seq_level_idx)) {
            // The area can fail although both sides fit: at level 4.0, 2560x1440 is within
            // 6144x3456, but its 3686400 samples exceed 2359296.
            if (l->MaxHSize < info->width || l->MaxVSize < info->height ||
                l->MaxPicSize < uint64_t(info->codedWidth) * info->codedHeight) {
                std::snprintf(text, sizeof text, "AV1 file video size is too high for level %s.", levelName);
                mediaAlert(container, text);
            }
        } else {
            std::snprintf(text, sizeof text, "AV1 file has unsupported level %s.", levelName);
            mediaAlert(container, text);
        }
    }
    return info;
}

// Decoding can start here when the unit carries its own sequence header and its first frame is a
// newly coded key frame. A re-shown key frame does not count, while a hidden one does.
bool AV1BitstreamParser::isRandomAccessPoint() const
{
    return m_bSequenceHeaderInUnit && !m_frameHeaders.empty() &&
           m_frameHeaders.front()->frame_type == av1::KEY_FRAME && !m_frameHeaders.front()->show_existing_frame;
}

std::string AV1BitstreamParser::profile() const
{
    return av1::getProfileName(m_sequenceHeader.seq_profile);
}

std::string AV1BitstreamParser::level() const
{
    return av1::getLevelName(m_sequenceHeader.operating_points[0].seq_level_idx);
}

} // namespace svg
