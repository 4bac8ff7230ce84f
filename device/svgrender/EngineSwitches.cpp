/*
 * Gives the process-wide switches their storage and defaults; constant initialisation sets them
 * before any dynamic initialiser can run.
 */
#include "device/svgrender/EngineSwitches.h"

bool EngineSwitches::ms_bEnableCaching = true;
bool EngineSwitches::ms_bDebugCacheGroups = false;
bool EngineSwitches::ms_bShowTimestamp = false;
bool EngineSwitches::ms_bShowFPS = false;
int32_t EngineSwitches::ms_eParallelDecoding = 1;
bool EngineSwitches::ms_bEnableEchoCancellation = false;
bool EngineSwitches::ms_bAudioMute = false;
