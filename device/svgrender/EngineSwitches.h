// EngineSwitches: the process-wide switches of the document engine and media layer that the
// player section sets while it is read (caching, debug overlays, parallel decoding, echo
// cancellation, mute). The engine reads them; set at configuration time on the loading thread.
#pragma once

#include <cstdint>

struct EngineSwitches {
    static bool ms_bEnableCaching;          // default true
    static bool ms_bDebugCacheGroups;       // default false
    static bool ms_bShowTimestamp;          // default false
    static bool ms_bShowFPS;                // default false
    static int32_t ms_eParallelDecoding;    // 0 none, 1 auto, 2 forced; default 1
    static bool ms_bEnableEchoCancellation; // default false
    static bool ms_bAudioMute;              // default false
};
