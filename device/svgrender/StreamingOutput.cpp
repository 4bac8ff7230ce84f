/*
 * Starts and stops the streaming manager through the function table of a module opened on demand.
 * start() makes the manager from the copied configuration and hands it the display, stop() halts
 * it but keeps it, and the destructor gives it back to the module that made it.
 */
#include "device/svgrender/StreamingOutput.h"

#include "device/svgrender/SVGDisplay.h"
#include "utils/QOVModule.h"
#include "utils/qovlog.h"

StreamingOutput::StreamingOutput(const StreamingConfig& config) : m_oConfig(config) {}

StreamingOutput::~StreamingOutput()
{
    stop();
    if (m_pManager)
        m_pModule->destroy(m_pManager);
}

bool StreamingOutput::empty(const StreamingConfig& c)
{
    return c.iptv.empty() && c.rtmp.empty() && c.rtsp.empty() && c.webrtc.empty();
}

void StreamingOutput::start(SVGDisplay* display)
{
    // One manager per object: stop() leaves m_pManager set, so a later start() returns here as
    // well.
    if (empty(m_oConfig) || m_pManager)
        return;
    m_pModule = QOVModule::get<StreamingModule>("streaming-gst");
    if (!m_pModule) {
        static const qovlog::LoggerPtr s_log = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::WebRTC));
        QOVLOG_ERROR(s_log, "Failed to start streaming output: %s", "the module streaming-gst is not available");
        return;
    }
    m_pManager = m_pModule->make(m_oConfig);
    m_bStopped = false;
    if (m_pManager)
        m_pModule->start(m_pManager, display);
}

DBusAPI* StreamingOutput::makeWebRTCDBusAPI()
{
    const StreamingModule* module = QOVModule::get<StreamingModule>("streaming-gst");
    if (!module) {
        QOVLOG_ERROR(qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::WebRTC)),
                     "Failed to start streaming output: %s", "the module streaming-gst is not available");
        return nullptr;
    }
    return module->makeWebRTCDBusAPI();
}

void StreamingOutput::stop()
{
    // m_bStopped keeps the destructor from stopping the manager a second time after an explicit
    // stop().
    if (m_pManager && !m_bStopped) {
        m_pModule->stop(m_pManager);
        m_bStopped = true;
        QOVLOG_INFO(qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::WebRTC)), "Streaming outputs stopped");
    }
}
