// The offline media-check mode: judges one media file against the limits of a target player
// model and prints the verdict as a JSON object on standard output. Main thread.
#pragma once

#include "device/svglib/smil/ClockValue.h"

#include <memory>
#include <string>

class ContentType;
class ResAc;

// Target player models; -t selects them by their model identifiers.
enum ProjectTarget : int32_t { TargetModel2 = 2, TargetModel3 = 3 };
inline constexpr const char* kModelIdentifier2 = "LP2";
inline constexpr const char* kModelIdentifier3 = "LP3";

// What the check finds out about one file.
struct MediaCheckResult {
    bool videoAccepted = false;
    bool hasVideo = false;
    std::string videoError;
    bool audioAccepted = false;
    bool hasAudio = false;
    std::string audioError;
    std::string description;
    svg::ClockValue duration{svg::ClockValue::Unresolved, svg::ticks(0)};
};

// The media compatibility check: demuxes the resource and judges its first video and first
// audio stream against the target's limits. True when the resource holds media at all. Throws
// std::exception when the resource cannot be read.
bool checkMediaForPlayer(ProjectTarget target, const std::shared_ptr<ResAc>& resource, const ContentType& type,
                         MediaCheckResult& result);

// The verdict, printed as the four-key JSON object; every text is escaped, so the output is
// valid JSON whatever the texts hold.
std::string mediaCheckJSON(bool ok, const std::string& error, const std::string& description, double seconds);

// The arguments after the mode word; always 0.
int mediacheck_main(int argc, char** argv);
