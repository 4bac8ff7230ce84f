// The FFmpeg demux source's process-wide side: counted set-up and tear-down (FFmpeg's log routed
// into the media loggers through a limiter), and the MIME types its demuxers read. The source
// itself is made by svg::FFMPEGSource2Factory (MMSource2.h); its class and FFmpeg's headers stay
// inside this folder, and FFmpeg's libraries are the module "media-ffmpeg", opened by the first
// medium (internal/FFMPEGModule.h). init/fini run on the thread that starts and stops the engine, before any
// source exists and after all are gone; the MIME test may run on any thread.
#pragma once

#include <string>

namespace svg {

class MMSource2;

// The first call fills the demuxer tables and routes FFmpeg's log into the media loggers (at
// once if FFmpeg's module is open, else when the first medium opens it); later ones count.
void initFFMPEGSource2();
// The call that matches the first one restores FFmpeg's own log output.
void finiFFMPEGSource2();
// Cancels every medium's open still under way on a worker and waits for those workers to end:
// they read through accessors of the resource factory, so this comes before the factory goes.
// finiFFMPEGSource2 does it too; later opens may begin again.
void stopMediaOpens();
// Opens FFmpeg's module now (for a program that is about to call FFmpeg, through a module of its
// own or in tests); false when it is missing.
bool openFFMPEGModule();
// Whether a demuxer is listed for the MIME type (any case).
bool ffmpegDemuxerKnowsMimeType(const std::string& mimeType);
// The first video stream (cover pictures aside) FFmpeg found in `source`, an FFmpeg demux source
// that opened, whether or not the source describes it: the codec's long name (its short name when
// it has none) and the size of the stream's parameters. False when `source` is not an open FFmpeg
// source or holds no video stream. The media check names with it a codec the player cannot play.
bool getFFMPEGFirstVideoStream(MMSource2* source, std::string& codecName, int& width, int& height);

} // namespace svg
