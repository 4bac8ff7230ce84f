// How one container stream of libavformat becomes a stream description: duration and rate
// rules, codec tables, colour description and pixel formats, rotation, HDR side data, audio
// layout and WAVE headers, languages. Folder-private; called by the FFmpeg source while it opens.
#pragma once

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVStream;

namespace svg {

class Container;
class StreamInfo;

// Fills `info` (made by the caller for the stream's media type, codec 0) from the stream.
// `demuxer` is the chosen demuxer name, `deviceType` the platform name; alerts go to
// `container`. `nalLengthSize` becomes the NAL length prefix size of H.264/HEVC packets (0: none).
void fillStreamInfo(StreamInfo& info, const AVStream* stream, const AVFormatContext* format,
                    const std::string& demuxer, const std::string& deviceType, Container* container,
                    int& nalLengthSize);
// The frame-rate override (`qov:overrideFPS`, both non-zero) of a video stream, and the aspect and
// rate reductions; for a description whose codec is set.
void finishStreamInfo(StreamInfo& info, uint32_t fpsNum, uint32_t fpsDen);

// Colour encoding (svg::VideoColorsEncoding) and bits per component (with the full-range mark
// 0x40 for the JPEG-range formats) of an AVPixelFormat; RGB with 8 bits for formats it does not
// list.
uint8_t colorsCoding(int pixelFormat);
uint8_t numBitsPerComp(int pixelFormat);

} // namespace svg
