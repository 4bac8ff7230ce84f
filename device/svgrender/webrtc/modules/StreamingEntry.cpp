// The entry of the module streaming-gst: the streaming manager behind StreamingModule.
#include "device/svglib/media/GstHelpers.h"
#include "device/svgrender/StreamingOutput.h"
#include "device/svgrender/webrtc/StreamingManager.h"
#include "device/svgrender/webrtc/WebRTCDBusAPI.h"
#include "utils/QOVModule.h"

namespace {

// Wraps webrtc::StreamingManager in plain functions: make returns an untyped pointer, which start,
// stop and destroy cast back, so they accept only a pointer that came from make.
void* make(const StreamingConfig& config)
{
    if (!qov_gst_init())
        return nullptr;
    return new webrtc::StreamingManager(config);
}

void start(void* m, SVGDisplay* display)
{
    static_cast<webrtc::StreamingManager*>(m)->start(display);
}

void stop(void* m)
{
    static_cast<webrtc::StreamingManager*>(m)->stop();
}

void destroy(void* m)
{
    delete static_cast<webrtc::StreamingManager*>(m);
}

::DBusAPI* makeWebRTCDBusAPI()
{
    // The caller takes ownership.
    return webrtc::DBusAPI::make().release();
}

// Filled by position: stop and destroy share one signature, so swapping them would still compile.
const StreamingModule s_table{&make, &start, &stop, &destroy, &makeWebRTCDBusAPI};

} // namespace

QOV_MODULE_DEFINE("streaming-gst", StreamingModule, s_table)
