// ResourceFactory: the render-log queue.
#include "device/resac/ResourceFactory.h"

namespace {

const qovlog::LoggerPtr s_contentLog = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "content"));

} // namespace

void ResourceFactory::addLog(svg::RenderLogEntry&& entry)
{
    try {
        if (qovlog::isEnabled(s_contentLog, qovlog::Level::Warn))
            QOVLOG_WARN(s_contentLog, "%d\t%s\t%s", static_cast<int>(entry.type), entry.uri.toUserString(false).c_str(),
                        entry.text.c_str());
    } catch (...) {
        // The line is a copy for the log file; the entry is queued regardless.
    }
    std::lock_guard<std::mutex> lock(m_renderLogLock);
    if (!m_bRenderLogOn)
        return;
    if (m_qRenderLog.size() >= kRenderLogLimit) {
        // Counted here, reported once by the next drain.
        m_qRenderLog.pop_front();
        ++m_uRenderLogDropped;
    }
    m_qRenderLog.push_back(std::move(entry));
}

void ResourceFactory::readRenderLog(std::vector<svg::RenderLogEntry>& out)
{
    size_t dropped;
    {
        std::lock_guard<std::mutex> lock(m_renderLogLock);
        out.reserve(out.size() + m_qRenderLog.size());
        for (svg::RenderLogEntry& e : m_qRenderLog)
            out.push_back(std::move(e));
        m_qRenderLog.clear();
        dropped = m_uRenderLogDropped;
        m_uRenderLogDropped = 0;
    }
    if (dropped > 0)
        QOVLOG_WARN(ms_pResourceLogger, "Render log full: %zu oldest entries dropped since the last read", dropped);
}

void ResourceFactory::setRenderLogCollection(bool on)
{
    std::lock_guard<std::mutex> lock(m_renderLogLock);
    m_bRenderLogOn = on;
    if (!on) {
        m_qRenderLog.clear();
        m_uRenderLogDropped = 0;
    }
}
