// `starts N`: one case played several times in a row, as a player started after each boot.
// Header-only; the runner's thread only.
#pragma once

#include <filesystem>
#include <string>

namespace acceptance {

// A case plays at most this many starts: each is a whole play run of the case's `dur`.
constexpr double kMaxStarts = 10;

// Moves the frames and the log of start K aside (tmp-start-K, log-start-K below the scratch
// folder), so that the next start writes and is judged on its own; kept for a person to look at.
inline void keepStartAside(const std::string& scratch, int k)
{
    std::error_code ec;
    const std::string tag = "-start-" + std::to_string(k);
    std::filesystem::rename(scratch + "/tmp", scratch + "/tmp" + tag, ec);
    std::filesystem::rename(scratch + "/log", scratch + "/log" + tag, ec);
}

} // namespace acceptance
