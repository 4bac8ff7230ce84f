// The module "media-ffmpeg": FFmpeg's calls for the engine's demux source, stream mapping, log
// routing, audio layouts and sound decoders (internal/FFMPEGModule.h).
#include "device/svglib/media/internal/FFMPEGModule.h"
#include "utils/QOVModule.h"

namespace svg {

namespace {

#define QOV_FFMPEG_ADDRESS(name) &::name,
const FFMPEGModule s_table{QOV_FFMPEG_FUNCTIONS(QOV_FFMPEG_ADDRESS)};
#undef QOV_FFMPEG_ADDRESS

} // namespace

} // namespace svg

QOV_MODULE_DEFINE("media-ffmpeg", svg::FFMPEGModule, svg::s_table)
