// The FFmpeg demux source's process-wide side: counted set-up and tear-down (FFmpeg's log routed
// into the media loggers through a limiter), and the MIME types its demuxers read. The source
// itself is made by svg::FFMPEGSource2Factory (MMSource2.h); its class and FFmpeg's headers stay
// inside this folder. init/fini run on the thread that starts and stops the engine, before any
// source exists and after all are gone; the MIME test may run on any thread.
#pragma once

#include <string>

namespace svg {

// The first call installs the log callback and fills the demuxer tables; later ones count.
void initFFMPEGSource2();
// The call that matches the first one restores FFmpeg's own log output.
void finiFFMPEGSource2();
// Whether a demuxer is listed for the MIME type (any case).
bool ffmpegDemuxerKnowsMimeType(const std::string& mimeType);

} // namespace svg
