// The offline media-check mode: judges one media file against the limits of a target player
// model (checkMediaForPlayer) and prints the verdict as a JSON object on standard output. Main
// thread.
#pragma once

#include "device/svglib/bitstream/MediaCheck.h"

#include <string>

// The model identifiers that -t selects: the first model (the default) and the second.
inline constexpr const char* kModelIdentifier2 = "LP2";
inline constexpr const char* kModelIdentifier3 = "LP3";

// The verdict, printed as the four-key JSON object; every text is escaped, so the output is
// valid JSON whatever the texts hold.
std::string mediaCheckJSON(bool ok, const std::string& error, const std::string& description, double seconds);

// The arguments after the mode word; always 0.
int mediacheck_main(int argc, char** argv);
