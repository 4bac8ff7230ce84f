// Display names of the player's codec numbers (QOVCodecType) and stream kinds (StreamType), used
// in stream descriptions, log lines and media-check messages, and the codec of a container's
// format tag. Stateless; any thread; the texts have static storage.
#pragma once

#include "device/svglib/media/QOVCodecType.h"

// "video", "audio", "data", "subtitle", "unknown" (-1); "<illegal>" for any other value.
const char* getStreamTypeStr(StreamType type);
// "H.264", "VC-1" (9 and 11), "DVD", ...; "<illegal>" for a number the player does not use.
const char* getCodecTypeStr(QOVCodecType codec);
// The codec of a WAVE format tag (audio; also the FourCCs "mp4a" and "Opus") or a FourCC read as
// a little-endian number ("H264" is 0x34363248) of a video stream; exact, case-sensitive; 0 when
// the tag is unknown or the stream is neither video nor audio.
QOVCodecType getCodecTypeFromFormatTag(StreamType type, unsigned tag);
