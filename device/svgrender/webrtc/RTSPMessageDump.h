// The text the RTSP server logs at DEBUG for one RTSP or tunnelled HTTP message: the request or
// status line, the headers in order (custom names as sent) and the body. Needs only GStreamer's
// RTSP library; any thread.
#pragma once

#include <string>

typedef struct _GstRTSPMessage GstRTSPMessage;

namespace webrtc {

// Empty for no message and for a data message.
std::string formatRTSPMessage(const GstRTSPMessage* message);

} // namespace webrtc
