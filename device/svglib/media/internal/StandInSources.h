// Stand-ins for the sources other folders build later (the RTSP live
// source): each factory makes a source that records how it was
// made and opened, then fails `open`. The record lets tests see the factory's choices.
// Folder-private; the record is locked and any thread may read it.
#pragma once

#include "device/svglib/smil/Ticks.h"
#include "utils/URI.h"

#include <cstdint>
#include <string>
#include <vector>

namespace svg {

class MMSource2;
class TopLevel;

struct StandInSourceCall {
    std::string kind; // "rtsp"
    TopLevel* topLevel = nullptr;
    std::string syncVar;
    bool opened = false;   // open was called
    bool uriForm = false;  // the URI form of open (live sources), else the accessor form
    URI uri;               // URI form: the target; accessor form: the accessor's URI
    std::string contentType;
    std::string deviceType;
    bool wantAudio = false;
    bool wantVideo = false;
    ticks audioDelay{0};
    ticks buffering{0};
    int32_t transport = 0;
    int32_t packetization = 0;
    uint32_t fpsNum = 0;
    uint32_t fpsDen = 0;
    int32_t program = -1;
    int32_t audioPID = -1;
    int32_t videoPID = -1;
    int32_t subtitlesPID = -1;
    std::string audio;
    std::string subtitles;
};

// A recording RTSP source, for MMSource2::ms_pfnRTSPSourceFactory (the real one is the
// streaming folder's).
MMSource2* standInRTSPSource2Factory(TopLevel* topLevel, const std::string& syncVar);

// Every call recorded since the last take, oldest first; empties the record.
std::vector<StandInSourceCall> takeStandInSourceCalls();

} // namespace svg
