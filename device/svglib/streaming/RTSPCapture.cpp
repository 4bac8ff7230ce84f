// The capture of a session into "capture/CAP_<time>_<n>/" (session.sdp, packets.dmp) and its
// replay at the recorded pace; both on the source thread.
#include "device/svglib/streaming/RTSPSource2.h"

#include "device/svglib/streaming/internal/RTSPLogger.h"
#include "utils/AppPaths.h"
#include "utils/StringUtils.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace svg {

namespace {

constexpr int64_t kSleepSliceNs = 100000000; // a replay sleeps at most this long between stop checks
constexpr long kMaxCapturedSDP = 65536;

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void put64(uint8_t* p, int64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(uint64_t(v) >> (8 * i));
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int64_t get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return int64_t(v);
}

int64_t utcNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool RTSPSource2::startCapture()
{
    const std::string root = qovInitialDir() + "capture";
    if (::mkdir(root.c_str(), 0777) != 0 && errno != EEXIST) {
        QOVLOG_ERROR(rtspLogger(), "Failed creating root capture directory. (%s)", std::strerror(errno));
        return false;
    }
    const uint32_t now = uint32_t(std::time(nullptr));
    std::string dir;
    for (unsigned attempt = 0; attempt < 10 && dir.empty(); ++attempt) {
        const std::string candidate = root + strfmt("/CAP_%08X_%u", now, attempt);
        if (::mkdir(candidate.c_str(), 0777) == 0)
            dir = candidate;
    }
    if (dir.empty()) {
        QOVLOG_ERROR(rtspLogger(), "Failed creating new capture directory. (%s)", std::strerror(errno));
        return false;
    }
    if (std::FILE* f = std::fopen((dir + "/session.sdp").c_str(), "wb")) {
        if (std::fwrite(m_strSDP.data(), 1, m_strSDP.size(), f) != m_strSDP.size())
            QOVLOG_ERROR(rtspLogger(), "Failed writing sdp description file for capture.");
        std::fclose(f);
    } else {
        QOVLOG_ERROR(rtspLogger(), "Failed create sdp description file for capture. (%s)", std::strerror(errno));
    }
    m_pCaptureFile = std::fopen((dir + "/packets.dmp").c_str(), "wb");
    if (!m_pCaptureFile) {
        QOVLOG_ERROR(rtspLogger(), "Failed to create capture file. (%s)", std::strerror(errno));
        return false;
    }
    m_strCaptureDir = dir;
    QOVLOG_INFO(rtspLogger(), "Streaming packets capture started in directory %s.", dir.c_str());
    return true;
}

void RTSPSource2::writeCaptureRecord(const SubsessionState& state, const uint8_t* frame, uint32_t size,
                                     uint32_t rtpTimestamp, uint32_t durationUs, int64_t nptNs, int64_t ptsUs)
{
    if (!m_pCaptureFile)
        return;
    if (state.capture() >= kMaxCapturedStreams) {
        // The record's stream field has 4 bits: a 17th stream would write corrupt records.
        if (!m_bCaptureLimitLogged)
            QOVLOG_WARN(rtspLogger(), "Capture: subsession %u and later are not captured (at most %u streams)",
                        state.capture(), kMaxCapturedStreams);
        m_bCaptureLimitLogged = true;
        return;
    }
    uint8_t header[32];
    put32(header, kCaptureMagic | state.capture());
    put32(header + 4, size);
    put32(header + 8, rtpTimestamp);
    put32(header + 12, durationUs);
    put64(header + 16, nptNs / 1000);
    put64(header + 24, ptsUs);
    // Write failures are not reported: the session goes on without a complete capture.
    if (std::fwrite(header, 1, sizeof header, m_pCaptureFile) == sizeof header && size)
        (void)std::fwrite(frame, 1, size, m_pCaptureFile);
}

bool RTSPSource2::prepareReadBack()
{
    std::string dir = uri().getPath().toFileName();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    std::FILE* sdp = std::fopen((dir + "session.sdp").c_str(), "rb");
    if (!sdp) {
        continueAfterDescribe(-1, "Failed opening captured sdp description file.");
        return false;
    }
    std::string text;
    char chunk[4096];
    size_t n = 0;
    bool failed = false;
    while ((n = std::fread(chunk, 1, sizeof chunk, sdp)) > 0) {
        text.append(chunk, n);
        if (long(text.size()) > kMaxCapturedSDP) {
            failed = true;
            break;
        }
    }
    failed |= std::ferror(sdp) != 0;
    std::fclose(sdp);
    if (failed) {
        continueAfterDescribe(-1, "Failed reading captured sdp description file.");
        return false;
    }
    m_pReadBackFile = std::fopen((dir + "packets.dmp").c_str(), "rb");
    if (!m_pReadBackFile) {
        continueAfterDescribe(-1, "Failed to open capture readback file");
        return false;
    }
    m_nReadBackOffset = INT64_MIN;
    m_bFirstRecord = true;
    m_bRecordPending = false;
    continueAfterDescribe(0, text);
    return true;
}

bool RTSPSource2::stopRequested()
{
    if (m_bQuit)
        return true;
    std::lock_guard<std::mutex> g(m_mutex);
    return m_eState == Stopping;
}

void RTSPSource2::endReadBack()
{
    if (m_pReadBackFile)
        std::fclose(m_pReadBackFile);
    m_pReadBackFile = nullptr;
    for (const auto& s : m_subsessions)
        s->onClose();
    if (m_subsessions.empty()) {
        exchangeState(3);
        m_bQuit = true;
    }
}

bool RTSPSource2::readBack(int64_t nowNs)
{
    if (!m_pReadBackFile)
        return false;
    const int64_t now = nowNs / 1000;
    for (;;) {
        if (m_bRecordPending && m_readBackRecord.ptsUs > now)
            break;
        if (m_bRecordPending) {
            const CaptureRecord& r = m_readBackRecord;
            SubsessionState& s = *m_subsessions[r.magicAndStream];
            if (r.size > s.bufferSize()) {
                QOVLOG_ERROR(rtspLogger(), "Captured streaming file contains packet too big for stream #%u (%u/%u)",
                             r.magicAndStream, r.size, s.bufferSize());
                endReadBack();
                return false;
            }
            if (r.size && std::fread(s.buffer(), 1, r.size, m_pReadBackFile) != r.size) {
                QOVLOG_ERROR(rtspLogger(), "Captured streaming file read error");
                endReadBack();
                return false;
            }
            m_bRecordPending = false;
            s.afterGetting(r.size, r.rtpTimestamp, r.ptsUs, r.durationUs, r.nptUs * 1000);
        }
        uint8_t header[32];
        if (std::fread(header, 1, sizeof header, m_pReadBackFile) != sizeof header) {
            QOVLOG_INFO(rtspLogger(), "Captured streaming file EOF reached");
            endReadBack();
            return false;
        }
        const uint32_t word = get32(header);
        if ((word & ~0xFu) != kCaptureMagic) {
            if (m_bFirstRecord)
                QOVLOG_ERROR(rtspLogger(), "Captured streaming file version invalid (0x%08X)", word);
            else
                QOVLOG_ERROR(rtspLogger(), "Captured streaming file corrupted (0x%08X)", word);
            endReadBack();
            return false;
        }
        CaptureRecord& r = m_readBackRecord;
        r.magicAndStream = word & 0xF;
        r.size = get32(header + 4);
        r.rtpTimestamp = get32(header + 8);
        r.durationUs = get32(header + 12);
        r.nptUs = get64(header + 16);
        r.ptsUs = get64(header + 24);
        if (m_bFirstRecord)
            m_nReadBackOffset = now - r.ptsUs; // the first record is due at once
        m_bFirstRecord = false;
        r.ptsUs += m_nReadBackOffset;
        r.nptUs += m_nReadBackOffset;
        if (r.magicAndStream >= m_subsessions.size()) {
            QOVLOG_ERROR(rtspLogger(), "Captured streaming file contains invalid stream index (%u/%u)",
                         r.magicAndStream, unsigned(m_subsessions.size()));
            endReadBack();
            return false;
        }
        m_bRecordPending = true;
    }
    // Sleep until the pending record is due, in slices, so that a stop is seen within one.
    const int64_t due = m_readBackRecord.ptsUs * 1000;
    for (int64_t t = utcNowNs(); t < due && !stopRequested(); t = utcNowNs())
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(due - t, kSleepSliceNs)));
    return true;
}

} // namespace svg
