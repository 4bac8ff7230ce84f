/*
 * Keeps the shared stream description for a subtitle decoder and supplies the one factory, whose
 * result is an FFmpeg decoder that still has to be opened.
 */
#include "device/svglib/media/SubtitleDecoder.h"

#include "device/svglib/media/FFMPEGSubtitleDecoder.h"

#include <utility>

namespace svg {

SubtitleDecoder::SubtitleDecoder(std::shared_ptr<SubtitleStreamInfo> info) : m_pInfo(std::move(info)) {}

SubtitleDecoder::~SubtitleDecoder() = default;

std::unique_ptr<SubtitleDecoder> SubtitleDecoder::createSubtitleDecoder(const std::shared_ptr<SubtitleStreamInfo>& info)
{
    return std::make_unique<FFMPEGSubtitleDecoder>(info);
}

} // namespace svg
