// Modelines and the video-mode database: parse and print modelines, scan and aspect words, the exact
// refresh of a DRM mode record, loading a database file and searching it. Re-entrant; the
// process-wide database is loaded once (thread-safe) and read-only afterwards.
#pragma once

#include "modeset/Logger.h"
#include "modeset/OutputModeRequest.h"

#include <xf86drmMode.h>

#include <cstdint>
#include <string>
#include <vector>

namespace modeset {

inline constexpr const char* VIDMODE_DB_PATH = "/usr/share/vidmode/vid.modes";

// Fills mode from "name = w h refresh hbp hfp vbp vfp hsync vsync ++ p [ar]"; throws
// std::invalid_argument with the reason.
void parse_modeline(drmModeModeInfo& mode, const std::string& line);
std::string vidmode_modeline_str(const drmModeModeInfo& mode);
// Clear and set the scan bits (0x30) / aspect field (15 << 19); unknown words throw
// std::invalid_argument.
void parse_mode_scan(uint32_t& flags, const std::string& scan);
void parse_mode_ar(uint32_t& flags, const std::string& ar);
// clock * 1000 / (htotal * vtotal), doubled for interlaced, halved for double scan; 0 for zero totals.
double get_mode_vrefresh(const drmModeModeInfo& mode);

// Appends the file's modes; bad lines are logged and skipped. Throws std::system_error when the file
// cannot be opened or read (records already appended stay).
void load_vidmode_db(const std::string& path, std::vector<drmModeModeInfo>& db, flog::Logger& logger);
// The same over text in memory.
void load_vidmode_db_text(const std::string& text, std::vector<drmModeModeInfo>& db, flog::Logger& logger);

// The first entry matching size, refresh, scan and (when given) aspect; throws std::invalid_argument
// for a bad scan or aspect word.
bool get_from_modedb(drmModeModeInfo& mode, const std::vector<drmModeModeInfo>& db, const ScanParams& params,
                     flog::Logger& logger);
// Against the process-wide database, loaded on first use from the path below; a failed load throws
// and the next call tries again.
bool get_from_modedb(drmModeModeInfo& mode, const ScanParams& params, flog::Logger& logger);
// Where the process-wide database is read from (VIDMODE_DB_PATH unless set); takes effect only
// before the first successful load.
void set_vidmode_db_path(const std::string& path);

} // namespace modeset
