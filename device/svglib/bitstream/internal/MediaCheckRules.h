// The per-codec rules of the media check (MediaCheck.h) on one stream's codec configuration, for
// the check itself, its tests and its fuzz target. Folder-private. Stateless; any thread.
#pragma once

#include "device/svglib/bitstream/MediaCheck.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace svg::mediacheck {

// Accepted, or refused with the operator's reason.
struct Verdict {
    bool accepted = false;
    std::string message;
};

// The container's metadata text of a key, empty when absent.
using MetaData = std::function<std::string(const std::string&)>;

// H.264 on the description's Annex B configuration, or on the container's avcC record when that
// has no SPS; `warning` is set for a Baseline stream that is not Constrained Baseline.
Verdict checkH264(ProjectTarget target, const uint8_t* annexB, size_t annexBSize, const uint8_t* extraData,
                  size_t extraDataSize, const MetaData& metaData, bool& warning);
Verdict checkHEVC(ProjectTarget target, const uint8_t* data, size_t size);
Verdict checkAV1(const uint8_t* data, size_t size);
// `mime` is the file's content type: Matroska and MPEG-TS files are refused whatever they hold.
Verdict checkMPEG4(const std::string& mime, const uint8_t* data, size_t size);
Verdict checkMPEG2(const uint8_t* data, size_t size);
Verdict checkVC1Advanced(ProjectTarget target, const uint8_t* data, size_t size);
// The atoms of a Motion JPEG configuration; a size below the 8-byte header, or past the end,
// ends the walk.
Verdict checkMJPEG(const uint8_t* data, size_t size);

} // namespace svg::mediacheck
