// The bounds every parser of this folder keeps on values read from a stream: ids, counts, sizes
// and shifts that index a table, size an allocation, bound a loop or shift a value. A header
// whose value passes one of them is refused (or cut off, as its parser says). Constants only.
#pragma once

#include <cstdint>

namespace svg::bitstream_limits {

// H.264 parameter-set ids (the standard's ranges); larger ids are refused so the maps stay
// bounded.
constexpr unsigned kMaxH264SpsId = 31;
constexpr unsigned kMaxH264PpsId = 255;
// num_slice_groups_minus1 (the standard's range): bounds the slice-group map walk.
constexpr unsigned kMaxH264SliceGroupsMinus1 = 7;
// log2_max_frame_num_minus4 and log2_max_pic_order_cnt_lsb_minus4: 2^(x + 4) must fit a 16-bit
// field read.
constexpr unsigned kMaxH264Log2Minus4 = 12;
// Offsets of an order-count type 1 cycle (the sums need every one of them).
constexpr unsigned kMaxH264PocCycle = 255;
// Schedules of one hypothetical reference decoder.
constexpr unsigned kMaxH264CpbCount = 32;
// Active reference indices, list modifications and kept marking operations of one slice.
constexpr unsigned kMaxH264RefIdx = 31;
constexpr unsigned kMaxH264ListModifications = 32;
constexpr unsigned kMaxH264Mmco = 16;
// Weight-table denominators and weights.
constexpr unsigned kMaxH264WeightDenom = 7;
// Slice records of one picture when every slice is collected.
constexpr unsigned kMaxH264Slices = 32;
// Decoded picture-buffer frames (reorder depth and reference slots).
constexpr unsigned kMaxDpbFrames = 16;
// Caption triplets of one picture: cc_count is 5 bits.
constexpr unsigned kMaxCaptionTriplets = 31;
// Unescaped SEI bytes gathered for one access unit; more ends the gathering as cut off.
constexpr uint32_t kMaxSeiBytes = 1u << 20;
// Scaling lists coded in a parameter set: six 4x4 and two 8x8 for 4:2:0.
constexpr unsigned kH264ScalingLists4x4 = 6;
constexpr unsigned kH264ScalingLists8x8 = 2;

// HEVC: schedules of one HRD, layer sets of a VPS, short-term sets of an SPS (the standard's
// ranges); the picture side the level table allows at most (8 × the largest picture size of
// level 6.2, square-rooted) and the coding-tree block sizes 16 to 64, so that CTB counts and
// shifts cannot overflow.
constexpr unsigned kMaxHevcCpbCount = 32;
constexpr unsigned kMaxHevcLayerSetsMinus1 = 1023;
constexpr unsigned kMaxHevcShortTermRefPicSets = 64;
constexpr unsigned kMaxHevcPictureSide = 16888;
constexpr unsigned kMinHevcCtbLog2 = 4;
constexpr unsigned kMaxHevcCtbLog2 = 6;
// Slice segment header extension bytes (the standard's range) and slice segments recorded per
// picture.
constexpr unsigned kMaxHevcSliceHeaderExtension = 256;
constexpr unsigned kMaxHevcSlices = 32;
// AV1 tile columns and rows (explicit sizes can ask for more: such headers are refused).
constexpr unsigned kMaxAv1TileCols = 64;
constexpr unsigned kMaxAv1TileRows = 64;

// MPEG-2 video: caption triplets kept per picture, and slice records (one per macroblock row;
// the 14-bit vertical size gives at most 1024 rows).
constexpr unsigned kMaxMpeg2CaptionTriplets = 30;
constexpr unsigned kMaxMpeg2SliceRows = 1024;

// MPEG-4 Part 2: sprite warping points of a layer (the standard's range; the trajectory has four
// slots) and the longest warping vector code (dmv_length codes of up to 12 bits give 14).
constexpr unsigned kMaxMpeg4WarpingPoints = 4;
constexpr unsigned kMaxMpeg4DmvLength = 14;

// Motion JPEG in slice mode: scans recorded per frame (each may own a set of tables); the frame's
// walk stops at the next scan.
constexpr unsigned kMaxJpegScans = 256;

// MPEG-TS: one transport packet, the PES header bytes gathered, a PSI section buffer, and how
// far a time stamp may lie from the clock (10 s at 90 kHz).
constexpr unsigned kTsPacketSize = 188;
constexpr unsigned kPesHeaderBytes = 264;
constexpr unsigned kPsiSectionCapacity = 1024;
constexpr int64_t kPesTimeWindow = 900000;
// Sections of one PID whose checksum fails in a row before they are taken anyway (muxers that
// write a wrong CRC_32).
constexpr unsigned kPsiCrcFailuresAccepted = 10;

} // namespace svg::bitstream_limits
