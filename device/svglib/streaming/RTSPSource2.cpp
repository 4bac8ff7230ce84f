/*
 * Runs one streaming session on its own thread: obtain a description, parse it into subsessions,
 * open sockets or an RTSP session, then receive until the state changes or a stop is asked for.
 * deliver strips the RTP header, checks the sender and passes the payload to afterGetting, which
 * extends timestamps to 64 bits and feeds the subsession's pushFrameIn. A reader takes packets
 * with getNextPacket under m_mutex, while m_clientLock guards the RTSP client's creation and
 * interruption. Sockets, receive sizes and subsessions are parallel lists with one index.
 * m_bDetachRequested and m_bRunFinished settle which side ends the source.
 */
#include "device/svglib/streaming/RTSPSource2.h"

#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/PlaybackFlags.h"
#include "device/svglib/media/StreamInfo.h"
#include "device/svglib/streaming/RTSPClient.h"
#include "device/svglib/streaming/RTSPMPEG2TS.h"
#include "device/svglib/streaming/RTSPMedia.h"
#include "device/svglib/streaming/internal/PortPair.h"
#include "device/svglib/streaming/internal/RTSPLogger.h"
#include "utils/QOVSerial.h"
#include "utils/StringUtils.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace svg {

// The function-local static is created once, at the first call, whichever thread makes it.
const qovlog::LoggerPtr& rtspLogger()
{
    static const qovlog::LoggerPtr s = qovlog::getLogger(loggerName(MEDIA_RTSP));
    return s;
}

// Counts the sources that exist. The constructor and destructor keep it, and fini waits for it to
// reach 0.
std::atomic<uint32_t> RTSPSource2::ms_uRTSPCount{0};

namespace {

// Buffer sizes for a subsession that asks for none. The buffer takes one datagram or interleaved
// packet at a time, and a longer one is cut to it.
constexpr uint32_t kDefaultVideoBuffer = 1048576;
constexpr uint32_t kDefaultOtherBuffer = 65536;
constexpr int kPollSliceMs = 100;          // the receive loop looks at the stop flag this often
constexpr int64_t kFiniLimitMs = 15000;    // fini gives up after this
constexpr uint32_t kMaxSDPBytes = 65536;   // a description larger than this is refused

// Wall-clock time, because presentationUs returns it in place of times that otherwise come from
// the sender's reports. The waiting in fini uses the steady clock instead.
int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Encoding names are brought to upper case for the comparisons elsewhere. The cast keeps
// characters above 127 from reaching toupper as negative values.
std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Static RTP payload types (RFC 3551) the sessions may name without an rtpmap.
bool staticPayload(int pt, std::string& codec, uint32_t& rate, uint32_t& channels)
{
    // The rate is that of the RTP clock, so MPEG audio has 90000 here and not a sampling rate. For
    // a type that is not listed the outputs stay as they were, and the codec has to come from an
    // rtpmap.
    switch (pt) {
    case 0:
        codec = "PCMU", rate = 8000, channels = 1;
        return true;
    case 8:
        codec = "PCMA", rate = 8000, channels = 1;
        return true;
    case 14:
        codec = "MPA", rate = 90000, channels = 1;
        return true;
    case 26:
        codec = "JPEG", rate = 90000, channels = 1;
        return true;
    case 32:
        codec = "MPV", rate = 90000, channels = 1;
        return true;
    case 33:
        codec = "MP2T", rate = 90000, channels = 1;
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- SubsessionState ----

RTSPSource2::SubsessionState::SubsessionState(RTSPSource2* source, Type type, const Subsession& subsession,
                                              bool tuned, uint32_t bufferSize)
    : m_subsession(subsession), m_bTuned(tuned), m_pSource(source), m_type(type)
{
    // Gives names such as "RTP/H264:5004", used in the log and, for media subsessions, as the name
    // of the stream.
    m_strName = strfmt("%s/%s:%d", subsession.protocol.c_str(), subsession.codec.c_str(), int(subsession.port));
    m_uBufferSize = bufferSize ? bufferSize : subsession.medium == "video" ? kDefaultVideoBuffer : kDefaultOtherBuffer;
    m_pBuffer = static_cast<uint8_t*>(std::malloc(m_uBufferSize));
    if (!m_pBuffer)
        throw std::bad_alloc();
}

RTSPSource2::SubsessionState::~SubsessionState()
{
    std::free(m_pBuffer);
}

// m_bClosed is set first because notifySubsessionClosed asks the subsessions, this one included,
// whether they are closed.
void RTSPSource2::SubsessionState::onClose()
{
    m_bClosed = true;
    m_pSource->notifySubsessionClosed(this);
}

// Keeps what the payload handling needs from the header. The expected number is taken modulo
// 65536, so 0 after 65535 is no gap; a repeated or late packet counts as a gap just as a missing
// one does. The first packet cannot show a gap.
void RTSPSource2::SubsessionState::noteRTPHeader(uint16_t sequence, bool marker, uint32_t ssrc)
{
    m_bMarker = marker;
    m_bSequenceGap = m_bHaveSequence && sequence != uint16_t(m_uSequence + 1);
    m_bHaveSequence = true;
    m_uSequence = sequence;
    if (ssrc != m_uSSRC)
        m_bRTCPSynced = false; // another sender: its reports are still to come
    m_uSSRC = ssrc;
}

namespace {

// Takes the address in host order, the form in which parseIPv4 and the receive loop keep it.
std::string ipv4Text(uint32_t address)
{
    return strfmt("%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// A dotted IPv4 address in host order; false for anything else (names are not looked up).
bool parseIPv4(const std::string& text, uint32_t& address)
{
    in_addr a{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    // inet_pton writes network order; the addresses compared in acceptDatagram are in host order.
    address = ntohl(a.s_addr);
    return true;
}

} // namespace

// From now on acceptDatagram and acceptReport compare the address alone and ignore port and SSRC.
// startRTSPSession may replace an address that openSockets took from the description.
void RTSPSource2::SubsessionState::setKnownSender(uint32_t address)
{
    m_bKnownSender = true;
    m_uKnownSender = address;
    QOVLOG_DEBUG(rtspLogger(), "Subsession %s: taking datagrams from %s only", m_strName.c_str(),
                 ipv4Text(address).c_str());
}

bool RTSPSource2::SubsessionState::acceptDatagram(uint32_t address, uint16_t port, bool hasSSRC, uint32_t ssrc,
                                                  int64_t nowUs)
{
    // Without a known sender the first one to arrive is taken and held. Each accepted datagram
    // renews the time of the last one, so another sender gets in only after kSenderSilenceUs
    // without any.
    bool ours = false;
    if (m_bKnownSender) {
        ours = address == m_uKnownSender;
    } else {
        // Address and port must match, and for RTP the SSRC too; plain UDP has none, so it is left
        // out there. A sender that restarts with another SSRC is refused like a foreign one until
        // the silence has passed.
        ours = m_bSenderTaken && address == m_uSenderAddress && port == m_uSenderPort &&
               (!hasSSRC || !m_bSenderSSRC || ssrc == m_uSenderSSRC);
        if (!ours && (!m_bSenderTaken || nowUs - m_nSenderLastUs >= kSenderSilenceUs)) {
            // The first sender, or one after the last fell silent.
            if (m_bSenderTaken)
                QOVLOG_DEBUG(rtspLogger(), "Subsession %s: the sender %s:%d fell silent", m_strName.c_str(),
                             ipv4Text(m_uSenderAddress).c_str(), int(m_uSenderPort));
            m_bSenderTaken = true;
            m_uSenderAddress = address;
            m_uSenderPort = port;
            m_bSenderSSRC = hasSSRC;
            m_uSenderSSRC = ssrc;
            QOVLOG_DEBUG(rtspLogger(), "Subsession %s: taking the datagrams of %s:%d (SSRC %08X)", m_strName.c_str(),
                         ipv4Text(address).c_str(), int(port), ssrc);
            ours = true;
        }
    }
    if (ours) {
        m_nSenderLastUs = nowUs;
        return true;
    }
    // Foreign datagrams may come at the rate of a whole stream, so a line is logged only when
    // address, port or SSRC differ from those last logged; the rest are just counted.
    ++m_uForeign;
    if (address != m_uLoggedAddress || port != m_uLoggedPort || ssrc != m_uLoggedSSRC) {
        m_uLoggedAddress = address;
        m_uLoggedPort = port;
        m_uLoggedSSRC = ssrc;
        QOVLOG_DEBUG(rtspLogger(), "Subsession %s: dropping the datagrams of %s:%d (SSRC %08X), not the stream's sender",
                     m_strName.c_str(), ipv4Text(address).c_str(), int(port), ssrc);
    }
    return false;
}

// Reports come from another port than the packets, so the port is not compared. A report cannot
// make its sender the accepted one: with no known sender and no datagram taken yet, it is refused.
bool RTSPSource2::SubsessionState::acceptReport(uint32_t address)
{
    if (m_bKnownSender ? address == m_uKnownSender : m_bSenderTaken && address == m_uSenderAddress)
        return true;
    ++m_uForeign;
    return false;
}

bool RTSPSource2::parseRTPHeader(const uint8_t* b, uint32_t size, RTPHeader& h)
{
    // Version 2 and the fixed 12 bytes are required. The contributing sources (4 bytes each) and
    // the extension (4 bytes plus its length in words) are then stepped over: one source and an
    // extension of 2 words put the payload at 12 + 4 + 4 + 8 = 28.
    if (size < 12 || (b[0] >> 6) != 2)
        return false;
    uint64_t header = 12 + 4 * (b[0] & 0x0F);
    if ((b[0] & 0x10) && size >= header + 4)
        header += 4 + 4 * ((uint32_t(b[header + 2]) << 8) | b[header + 3]);
    // The last byte of the packet counts the padding, itself included. Header and padding are
    // checked together against the size, so payloadSize cannot wrap below zero, though it may be
    // exactly 0.
    const uint32_t padding = (b[0] & 0x20) ? b[size - 1] : 0;
    if (header + padding > size)
        return false;
    h.payloadOffset = uint32_t(header);
    h.payloadSize = size - uint32_t(header) - padding;
    h.timestamp = (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
    h.ssrc = (uint32_t(b[8]) << 24) | (uint32_t(b[9]) << 16) | (uint32_t(b[10]) << 8) | b[11];
    h.sequence = uint16_t((uint32_t(b[2]) << 8) | b[3]);
    h.marker = b[1] & 0x80;
    return true;
}

int64_t RTSPSource2::SenderReport::unixUs() const
{
    constexpr int64_t kNTPToUnix = 2208988800LL; // seconds from 1900 to 1970
    const int64_t seconds = int64_t(ntp >> 32) - kNTPToUnix;
    // The lower half of the NTP time is a binary fraction of a second: 0x80000000 * 1000000 >> 32
    // gives 500000 us. The product is formed in 64 bits and does not overflow.
    const int64_t fraction = int64_t(((ntp & 0xFFFFFFFFu) * 1000000u) >> 32);
    return seconds * 1000000 + fraction;
}

// Walks the packets of a compound RTCP datagram until it meets a sender report. The output is
// written only then, so a false return leaves report untouched.
bool RTSPSource2::parseSenderReport(const uint8_t* b, size_t size, SenderReport& report)
{
    for (size_t at = 0; at + 4 <= size;) {
        if ((b[at] >> 6) != 2)
            return false;
        // The field counts 32-bit words less one: 6 stands for 28 bytes, the shortest sender
        // report accepted below. The result is at least 4, so the walk advances even over an empty
        // packet.
        const size_t length = (size_t((uint32_t(b[at + 2]) << 8) | b[at + 3]) + 1) * 4;
        if (at + length > size)
            return false;
        if (b[at + 1] == 200 && length >= 28) {
            auto be32 = [&](size_t i) {
                return (uint32_t(b[i]) << 24) | (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) | b[i + 3];
            };
            report.ssrc = be32(at + 4);
            report.ntp = uint64_t(be32(at + 8)) << 32 | be32(at + 12);
            report.rtpTimestamp = be32(at + 16);
            return true;
        }
        at += length;
    }
    return false;
}

// Stores the pair of RTP timestamp and wall-clock time that presentationUs counts from. Before the
// first packet a report with whatever SSRC is taken; noteRTPHeader drops the synchronisation again
// if the packets turn out to carry another one.
bool RTSPSource2::SubsessionState::onRTCP(const uint8_t* data, size_t size)
{
    SenderReport sr;
    if (!parseSenderReport(data, size, sr) || m_subsession.rtpFrequency == 0)
        return false;
    // A report of another sender than the one whose packets arrive says nothing of them.
    if (m_bHaveSequence && sr.ssrc != m_uSSRC)
        return false;
    if (!m_bRTCPSynced)
        QOVLOG_DEBUG(rtspLogger(), "Subsession %s: synchronised by RTCP", m_strName.c_str());
    m_uSSRC = sr.ssrc;
    m_uSRTimestamp = sr.rtpTimestamp;
    m_nSRWallClockUs = sr.unixUs();
    m_bRTCPSynced = true;
    return true;
}

// Until a report has come, the time of arrival stands in. At 90000 Hz a timestamp 9000 units
// before the report gives the report's time minus 100000 us. The 32-bit difference stays right
// when the timestamp wraps between report and frame.
int64_t RTSPSource2::SubsessionState::presentationUs(uint32_t rtpTimestamp, int64_t receivedUs) const
{
    if (!m_bRTCPSynced || m_subsession.rtpFrequency == 0)
        return receivedUs;
    // Signed: frames just before the report are older than it.
    const int64_t delta = int32_t(rtpTimestamp - m_uSRTimestamp);
    return m_nSRWallClockUs + delta * 1000000 / int64_t(m_subsession.rtpFrequency);
}

// Finishes a received payload: drop it if its times mean nothing yet, extend its timestamp, pass
// it to the capture, then to pushFrameIn of the concrete subsession. The payload must already lie
// at the start of the buffer.
void RTSPSource2::SubsessionState::afterGetting(uint32_t size, uint32_t rtpTimestamp, int64_t ptsUs,
                                                uint32_t durationUs, int64_t nptNs)
{
    if (m_pSource->quitting())
        return;
    // An RTSP session's elementary stream waits for the sender's first report (or RTP-Info)
    // before its times mean anything; what arrives before is dropped, not captured.
    if (m_type == TYPE_MEDIA && !m_pSource->readingBack() && m_pSource->rtspSession() &&
        m_subsession.protocol == "RTP" && m_bRTCPAvailable && !m_bRTPInfoFresh && !m_bRTCPSynced)
        return;
    // Kept in a member because pushFrameIn gets no size argument and reads it from there.
    m_uFrameSize = std::min(size, m_uBufferSize);
    int64_t candidate = 0;
    if (m_subsession.rtpFrequency != 0) {
        // Puts the new low 32 bits under the last packet's high half and moves by one wrap when
        // that lands more than half the range away. After 0xFFFFFF00 the value 0x100 becomes
        // 0x100000100; after 0x100000010 the late value 0xFFFFFFF0 stays 0xFFFFFFF0. Before the
        // first wrap nothing is subtracted, so the result does not go negative.
        candidate = (m_nLastRTPTimestamp & ~int64_t(0xFFFFFFFF)) | int64_t(rtpTimestamp);
        if (m_nLastRTPTimestamp > candidate && m_nLastRTPTimestamp - candidate > int64_t(0x80000000))
            candidate += int64_t(1) << 32;
        else if (candidate > m_nLastRTPTimestamp && candidate - m_nLastRTPTimestamp > int64_t(0x80000000) &&
                 candidate >= int64_t(1) << 32)
            candidate -= int64_t(1) << 32; // a late packet from before the last wrap, not a wrap ahead
        // The play time from RTP-Info: the first frame places the play point in the extended
        // timeline (it may lie a little behind, for reordered frames).
        if (m_bRTPInfoTime && !m_pSource->readingBack()) {
            if (!m_bRTPInfoBase) {
                // The signed difference places the play point before or after this frame. With a
                // play time of 90000 and a first timestamp of 93000 the base is candidate - 3000,
                // and at 90000 Hz the frame plays 33.3 ms after m_nPlayStartNs.
                m_nRTPInfoBase = candidate - int64_t(int32_t(rtpTimestamp - m_uRTPInfoTime));
                m_bRTPInfoBase = true;
            }
            nptNs = m_nPlayStartNs + num_ticks(candidate - m_nRTPInfoBase, m_subsession.rtpFrequency).count();
        }
    }
    // Recorded before pushFrameIn takes the payload apart, with the 32-bit timestamp as it arrived
    // and not the extended one.
    m_pSource->writeCaptureRecord(*this, m_pBuffer, m_uFrameSize, rtpTimestamp, durationUs, nptNs, ptsUs);
    // Stays 0 for a subsession without an RTP clock, such as plain UDP.
    int64_t timestamp = 0;
    if (m_subsession.rtpFrequency != 0) {
        m_nLastRTPTimestamp = candidate;
        timestamp = num_ticks(candidate, m_subsession.rtpFrequency).count();
    }
    pushFrameIn(timestamp, nptNs, durationUs, ptsUs);
}

// Clearing m_bRTPInfoBase makes the next frame fix the play point anew. An entry may carry the
// number, the time or both: the number lets beforePlayPoint drop earlier packets, the time gives
// the frames their play time.
void RTSPSource2::SubsessionState::setRTPInfo(bool hasSeq, uint16_t seq, bool hasTime, uint32_t rtptime,
                                              int64_t startNs)
{
    m_bRTPInfoSeq = hasSeq;
    m_uRTPInfoSeq = seq;
    m_bRTPInfoTime = hasTime;
    m_uRTPInfoTime = rtptime;
    m_bRTPInfoBase = false;
    m_nPlayStartNs = startNs;
    m_bRTPInfoFresh = hasTime; // the play time maps RTP time: no need to wait for a report
}

bool RTSPSource2::SubsessionState::beforePlayPoint(uint16_t seq)
{
    if (!m_bRTPInfoSeq)
        return false;
    // The 16-bit difference read as signed tells before from after across the wrap: number 65534
    // against a play point of 2 gives -4 and is dropped. The first number at or past the play
    // point switches the test off.
    if (int16_t(uint16_t(seq - m_uRTPInfoSeq)) < 0)
        return true;
    m_bRTPInfoSeq = false; // later numbers wrap
    return false;
}

// Empties the whole list when the next packet would pass the limit, so the queue restarts at that
// packet, and overflow tells the caller to flag the discontinuity. pushFrame adds its packet
// afterwards, so a single packet larger than the limit still gets in. The sum is made in 64 bits
// so that it cannot wrap.
void RTSPSource2::SubsessionState::boundPktList(StreamType type, PacketList& list, uint32_t& queued, uint32_t adding,
                                                bool& overflow)
{
    const uint32_t limit = type == STREAM_TYPE_VIDEO      ? StreamingSource2::ms_uMaxVideoPktQueueSize
                           : type == STREAM_TYPE_SUBTITLE ? StreamingSource2::ms_uMaxSubtitlesPktQueueSize
                                                          : StreamingSource2::ms_uMaxAudioPktQueueSize;
    overflow = false;
    if (uint64_t(queued) + adding <= limit)
        return;
    list.clear();
    queued = 0;
    overflow = true;
    static const char* const kNames[] = {"video", "audio", "data", "subtitle"};
    const char* name = type >= 0 && type <= 3 ? kNames[type] : "unknown";
    QOVLOG_WARN(rtspLogger(), "Subsession %s: Maximum queue size for %s exceeded (max=%u)", m_strName.c_str(), name,
                limit);
}

// ---- the source ----

RTSPSource2::RTSPSource2(TopLevel* topLevel, const std::string& syncVar)
    : StreamingSource2(topLevel, syncVar), QOVThread("RTSP Async Connect")
{
    ++ms_uRTSPCount;
}

// The thread has to end before the things it uses are taken away, so sockets, subsessions and
// files follow after stop. giveUpClient comes first, so that stop does not have to sit out a
// connect or handshake.
RTSPSource2::~RTSPSource2()
{
    m_bQuit = true;
    State st;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        st = m_eState;
    }
    // Deleted by its own detached thread the state is Finished; deleted by an owner while the
    // thread runs, the thread is stopped first.
    if (st == Starting || st == Running || st == Stopping) {
        giveUpClient();
        // An exception must not leave a destructor, so a failure to stop is swallowed and the
        // clean-up goes on.
        try {
            stop();
        } catch (...) {
        }
    }
    closeSockets();
    m_subsessions.clear();
    if (m_pCaptureFile) {
        QOVLOG_INFO(rtspLogger(), "Streaming packets capture stoppped.");
        std::fclose(m_pCaptureFile);
    }
    if (m_pReadBackFile)
        std::fclose(m_pReadBackFile);
    // Counted down after the sockets and files are closed, since fini returns as soon as it sees
    // 0.
    --ms_uRTSPCount;
}

// Looks at the count every 10 ms for up to 15 s. On giving up it logs and returns, leaving the
// remaining sources as they are.
void RTSPSource2::fini()
{
    const auto start = std::chrono::steady_clock::now();
    while (ms_uRTSPCount.load() != 0) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kFiniLimitMs)) {
            QOVLOG_ERROR(rtspLogger(), "%u RTSP sources still exist after %lld s, giving up waiting",
                         ms_uRTSPCount.load(), static_cast<long long>(kFiniLimitMs / 1000));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void finiRTSPSource2()
{
    RTSPSource2::fini();
}

MMSource2* rtspSource2Factory(TopLevel* topLevel, const std::string& syncVar)
{
    return new RTSPSource2(topLevel, syncVar);
}

namespace {

// The engine's shutdown waits for the sources (a plain pointer, whatever the order of static
// initialisation; this file is linked through the factory above).
struct Registration {
    Registration() { EngineHooks::ms_pfnFiniRTSPSource2 = &finiRTSPSource2; }
} s_registration;

} // namespace

// The base class takes the parameters before start, since the thread reads them as soon as it
// runs. m_bQuit is cleared before it too, as clearing it later could wipe out a stop request. A
// thread that cannot be started gives state 3 and a false return.
bool RTSPSource2::open(const URI& uri, const std::string& type, const std::string& device, bool, bool, ticks delay,
                       ticks buffer, StreamingTransport t, StreamingPacketization p, uint32_t num, uint32_t den,
                       int32_t prog, int32_t aPID, int32_t vPID, int32_t sPID, const std::string& audioLangs,
                       const std::string& subtitleLangs, Container*)
{
    StreamingSource2::open(uri, type, device, delay, buffer, t, p, num, den, prog, aPID, vPID, sPID, audioLangs,
                           subtitleLangs);
    m_bQuit = false;
    try {
        start();
    } catch (...) {
        exchangeState(3);
        return false;
    }
    return true;
}

void RTSPSource2::giveUpClient()
{
    // A connect or handshake waiting on a server that does not answer gives up now, not at its
    // timeout: the engine's stop waits for every source. A session that plays still ends with
    // its TEARDOWN, waited for briefly.
    std::lock_guard<std::mutex> c(m_clientLock);
    // A session that already failed on its own stays a failure, whoever ends it.
    if (state() != 3)
        m_bGivenUp = true;
    // No client yet: the callers have set m_bQuit before, and describe looks at it under this same
    // lock when it makes the client, so the request is not lost.
    if (!m_pRTSP)
        return;
    if (m_bPlaying)
        m_pRTSP->windDown();
    else
        m_pRTSP->interrupt();
}

// While the thread still runs, the request is left for run to carry out at its end; otherwise the
// detach happens here. Both sides decide under m_mutex, so exactly one of them acts.
void RTSPSource2::detach()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if ((m_eState == Starting || m_eState == Running || m_eState == Stopping) && !m_bRunFinished) {
            m_bDetachRequested = true;
            m_bQuit = true;
            giveUpClient();
            return;
        }
    }
    m_bQuit = true;
    MMSource2::detach();
}

// Describes a bare rtp or udp URI as a session with one media line of payload type 33, which
// parseSDP maps to MP2T. The query adds attributes: "framerate=25&x" becomes "a=framerate:25" and
// "a=x". An empty result means failure, with the reason in error.
std::string RTSPSource2::makeSDP(const URI& uri, std::string& error)
{
    const bool rtp = uri.getScheme() == "rtp";
    if (uri.getPort() == 0) {
        error = rtp ? "Missing RTP port number" : "Missing UDP port number";
        return std::string();
    }
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 telvora.local\r\ns=Anonymous\r\n";
    sdp += "c=IN IP4 " + (uri.getHostName().empty() ? std::string("0.0.0.0") : uri.getHostName()) + "\r\n";
    sdp += strfmt("m=video %u %s 33\r\n", uri.getPort(), rtp ? "RTP/AVP" : "UDP");
    const std::string& query = uri.getQuery();
    if (!query.empty()) {
        size_t at = 0;
        for (;;) {
            const size_t amp = query.find('&', at);
            // Split first and unescaped afterwards, so that an escaped "&" or "=" stays part of
            // its item.
            const std::string item = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
            const size_t eq = item.find('=');
            if (eq == std::string::npos)
                sdp += "a=" + URI::unescapeURI(item) + "\r\n";
            else
                sdp += "a=" + URI::unescapeURI(item.substr(0, eq)) + ":" + URI::unescapeURI(item.substr(eq + 1)) +
                       "\r\n";
            if (amp == std::string::npos)
                break;
            at = amp + 1;
        }
    }
    return sdp;
}

// Reads the text line by line; CR and LF each end a line, and the empty one between them is
// skipped. Values given before the first "m=" line are defaults, copied into a subsession when its
// "m=" line is met; later lines change the last subsession alone. A media line that does not parse
// is passed over.
std::vector<RTSPSource2::Subsession> RTSPSource2::parseSDP(const std::string& sdp)
{
    std::vector<Subsession> out;
    std::string sessionAddress = "0.0.0.0";
    std::string sessionSource;
    double sessionRate = 0;
    size_t at = 0;
    while (at < sdp.size()) {
        size_t end = sdp.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = sdp.size();
        const std::string line = sdp.substr(at, end - at);
        at = end + 1;
        if (line.size() < 2 || line[1] != '=')
            continue;
        const char kind = line[0];
        const std::string value = line.substr(2);
        Subsession* m = out.empty() ? nullptr : &out.back();
        // The text of the media section is kept as well, including lines that nothing below
        // understands.
        if (m && kind != 'm')
            m->sdpLines += line + "\r\n";
        if (kind == 'm') {
            // m=<medium> <port>[/n] <proto> <fmt> ...
            char medium[32] = {}, proto[32] = {};
            unsigned port = 0;
            int pt = -1;
            // The first pattern needs something between the port and the next space, such as "/2";
            // for a plain port it stops after two fields and the second pattern takes over. Three
            // fields are enough: a format that is not a number leaves pt at -1.
            if (std::sscanf(value.c_str(), "%31s %u%*[^ ] %31s %d", medium, &port, proto, &pt) < 3 &&
                std::sscanf(value.c_str(), "%31s %u %31s %d", medium, &port, proto, &pt) < 3)
                continue;
            Subsession s;
            s.medium = medium;
            s.port = uint16_t(port);
            s.protocol = std::strncmp(proto, "RTP", 3) == 0 ? "RTP" : "UDP";
            s.payloadType = pt;
            s.address = sessionAddress;
            s.source = sessionSource;
            s.frameRate = sessionRate;
            std::string codec;
            uint32_t rate = 0, channels = 1;
            // A static type gives codec and clock at once, and an rtpmap for the same type may
            // still replace them. Plain UDP gets clock 0, with which afterGetting leaves the
            // timestamp at 0.
            if (staticPayload(pt, codec, rate, channels)) {
                s.codec = codec;
                s.rtpFrequency = s.protocol == "RTP" ? rate : 0;
                s.channels = channels;
            }
            s.sdpLines = line + "\r\n";
            out.push_back(std::move(s));
            continue;
        }
        if (kind == 'c') {
            char net[8] = {}, type[8] = {}, addr[64] = {};
            // The last field stops at "/", which cuts off a TTL or address count written after the
            // address.
            if (std::sscanf(value.c_str(), "%7s %7s %63[^/ ]", net, type, addr) == 3) {
                if (m)
                    m->address = addr;
                else
                    sessionAddress = addr;
            }
            continue;
        }
        if (kind != 'a')
            continue;
        const size_t colon = value.find(':');
        const std::string name = value.substr(0, colon);
        const std::string rest = colon == std::string::npos ? std::string() : value.substr(colon + 1);
        // Handled before the media check below, since a frame rate may stand in the session part.
        // It is not kept among the attributes.
        if (name == "framerate") {
            const double r = std::atof(rest.c_str());
            if (m)
                m->frameRate = r;
            else
                sessionRate = r;
            continue;
        }
        if (name == "source" || name == "source-filter") {
            // "source:<address>", or "source-filter: incl IN IP4 <destination> <source> ...".
            std::string source;
            // Of the filter form, only an inclusive IPv4 filter names a source, and the first one
            // listed is used; another filter leaves the source empty. In the session part the
            // result becomes the default for later media lines.
            char mode[8] = {}, net[8] = {}, type[8] = {}, destination[64] = {}, first[64] = {};
            if (name == "source")
                source = trim(rest);
            else if (std::sscanf(rest.c_str(), " %7s %7s %7s %63s %63s", mode, net, type, destination, first) == 5 &&
                     std::strcmp(mode, "incl") == 0 && std::strcmp(type, "IP4") == 0)
                source = first;
            (m ? m->source : sessionSource) = source;
        }
        if (!m)
            continue;
        // Kept by name for later use, such as "control" for SETUP and RTP-Info, beside the fmtp
        // parameters added below for the codec setup.
        m->attributes[name] = rest;
        if (name == "rtpmap") {
            int pt = -1;
            char enc[64] = {};
            unsigned rate = 0, channels = 1;
            // Takes effect only for the payload type of the media line. The channel count may be
            // missing and is then 1: "96 H264/90000" fills the three fields needed.
            if (std::sscanf(rest.c_str(), "%d %63[^/]/%u/%u", &pt, enc, &rate, &channels) >= 3 &&
                pt == m->payloadType) {
                m->codec = upper(enc);
                m->rtpFrequency = m->protocol == "RTP" ? rate : 0;
                m->channels = channels;
            }
        } else if (name == "fmtp") {
            // Steps over the payload type in front and cuts the items at the semicolons. Names go
            // to lower case, so "sizeLength" is found as "sizelength". Only the first "=" splits
            // an item, which leaves base64 padding in the value intact.
            const size_t space = rest.find(' ');
            std::string params = space == std::string::npos ? std::string() : rest.substr(space + 1);
            size_t p = 0;
            while (p < params.size()) {
                size_t semi = params.find(';', p);
                if (semi == std::string::npos)
                    semi = params.size();
                std::string item = params.substr(p, semi - p);
                p = semi + 1;
                while (!item.empty() && item[0] == ' ')
                    item.erase(0, 1);
                const size_t eq = item.find('=');
                if (eq == std::string::npos)
                    continue;
                std::string key = item.substr(0, eq);
                for (char& c : key)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                m->attributes[key] = item.substr(eq + 1);
                if (key == "config")
                    m->config = item.substr(eq + 1);
            }
        } else if (name == "x-dimensions") {
            unsigned w = 0, h = 0;
            if (std::sscanf(rest.c_str(), "%u,%u", &w, &h) == 2)
                m->width = w, m->height = h;
        }
    }
    return out;
}

// An http URI stands for an RTSP session tunnelled through HTTP. Its port, or 80 without one, goes
// out through tunnelPort, and the rtsp target is made without a port. tunnelPort is 0 for a
// session that is not tunnelled.
std::string RTSPSource2::rtspTarget(const URI& uri, uint16_t& tunnelPort)
{
    tunnelPort = 0;
    if (uri.getScheme() != "http")
        return uri.toString();
    // The same host and path under scheme rtsp, tunnelled to the URI's port.
    tunnelPort = uint16_t(uri.getPort() ? uri.getPort() : 80);
    URI target = uri;
    target.setOrigin(URI::Origin("rtsp", uri.getHostName(), 0));
    return target.toString();
}

// Gets the description in the way the content type or the URI scheme calls for and passes it, or
// the error, to continueAfterDescribe; a readback goes to prepareReadBack instead. It runs on the
// source's own thread, since connecting may block.
void RTSPSource2::describe()
{
    const URI& u = uri();
    const std::string& scheme = u.getScheme();
    if (contentType == "rtsp/captured") {
        prepareReadBack();
        return;
    }
    // The content type alone does not decide: at an rtsp URI the description still has to be
    // fetched by the client. Here it is carried in the data URI itself.
    if (contentType == "application/sdp" && scheme != "rtsp") {
        const URI::DataPtr& data = u.getData();
        if (!data) {
            continueAfterDescribe(-1, "Expecting data URI");
            return;
        }
        if (data->getPayload().size() > kMaxSDPBytes) {
            continueAfterDescribe(-1, "Session description larger than 64 KiB");
            return;
        }
        continueAfterDescribe(0, std::string(data->getPayload().begin(), data->getPayload().end()));
        return;
    }
    if (scheme == "rtsp" || scheme == "http") {
        uint16_t tunnelPort = 0;
        const std::string target = rtspTarget(u, tunnelPort);
        {
            // A source dropped before it made its client interrupts that client at once.
            std::lock_guard<std::mutex> g(m_clientLock);
            m_pRTSP = std::make_unique<RTSPClient>();
            if (m_bQuit)
                m_pRTSP->interrupt();
        }
        std::string error, sdp;
        // Stops at the first step that fails, so error holds the message of that step.
        if (!m_pRTSP->connect(target, error, tunnelPort) || !m_pRTSP->options(error) ||
            !m_pRTSP->describe(sdp, error)) {
            continueAfterDescribe(-1, error);
            return;
        }
        continueAfterDescribe(0, sdp);
        return;
    }
    if (scheme == "rtp" || scheme == "udp") {
        std::string error;
        const std::string sdp = makeSDP(u, error);
        continueAfterDescribe(sdp.empty() ? -1 : 0, sdp.empty() ? error : sdp);
        return;
    }
    continueAfterDescribe(-1, "Streaming URI protocol is not http, rtsp, rtp or udp");
}

// A code other than 0 ends the source: state 3 shows the failure and m_bQuit keeps run from
// opening sockets. On success the text is kept, because the transport-stream subsessions are built
// from it, and a capture starts before the first subsession exists.
void RTSPSource2::continueAfterDescribe(int code, const std::string& text)
{
    if (code != 0) {
        const std::string why = text.empty() ? strfmt("RTSP Describe failed: error %d", code) : text;
        // Given up by the player (its item ended, the player stops): no fault of the stream.
        if (m_bQuit)
            QOVLOG_INFO(rtspLogger(), "%s (given up)", why.c_str());
        else
            QOVLOG_ERROR(rtspLogger(), "%s", why.c_str());
        exchangeState(3);
        // Set after the test above, which must still see whether the player had asked for the end.
        m_bQuit = true;
        return;
    }
    m_strSDP = text;
    if (gs_bCaptureStreaming.load())
        startCapture();
    if (contentType == "application/sdp")
        QOVLOG_INFO(rtspLogger(), "Read SDP description: %s", RTSPClient::maskCredentials(text).c_str());
    else
        QOVLOG_INFO(rtspLogger(), "Got SDP description for %s: %s", uri().toUserString().c_str(),
                    RTSPClient::maskCredentials(text).c_str()); // a server may write URLs with a login
    setupSubsessions();
}

// The choice of program and PIDs goes along with the description. Streams found inside a transport
// stream are registered through notifySubsessionTuned and not here.
std::unique_ptr<RTSPSource2::SubsessionState> RTSPSource2::setupMPEG2TSSubsession(const Subsession& s,
                                                                                uint32_t& bufferSize)
{
    QOVLOG_INFO(rtspLogger(), "Found MPEG2 Transprort Stream for subsession %s/MP2T on port %d", s.medium.c_str(),
                int(s.port));
    bufferSize = 1000000;
    return std::make_unique<MPEG2TSSubsessionState>(this, s, m_strSDP, program, audioPID, videoPID, subtitlesPID,
                                                    audio, subtitles);
}

// Builds a subsession for each media line it supports and skips the others with a warning. The
// source fails when the description has no media line or none of them is usable.
void RTSPSource2::setupSubsessions()
{
    const std::vector<Subsession> list = parseSDP(m_strSDP);
    if (list.empty()) {
        QOVLOG_ERROR(rtspLogger(), "Could not create a media session for this sdp=%s: %s", m_strSDP.c_str(),
                     "no media line");
        exchangeState(3);
        m_bQuit = true;
        return;
    }
    for (const Subsession& s : list) {
        QOVLOG_DEBUG(rtspLogger(), "Advertised subsession: type=%s/%s, protocol=%s, payload=%d", s.medium.c_str(),
                     s.codec.c_str(), s.protocol.c_str(), s.payloadType);
        uint32_t size = 0;
        std::unique_ptr<SubsessionState> state;
        if (s.codec == "MP2T")
            state = setupMPEG2TSSubsession(s, size);
        else
            state = setupMediaSubsession(s, size);
        if (!state) {
            QOVLOG_WARN(rtspLogger(), "Setup failed for subsession %s/%s on port %d: %s", s.medium.c_str(),
                        s.codec.c_str(), int(s.port), "Codec/Stream type not supported");
            continue;
        }
        if (readingBack())
            QOVLOG_DEBUG(rtspLogger(), "Initiated subsession %s/%s on capture readback", s.medium.c_str(),
                         s.codec.c_str());
        else
            QOVLOG_DEBUG(rtspLogger(), "Initiated subsession %s/%s on port %d", s.medium.c_str(), s.codec.c_str(),
                         int(s.port));
        // The lists below grow together, so that one index finds a subsession, its two sockets and
        // its receive buffer size; a skipped media line takes no place in them. The capture number
        // is that same index, read before the push.
        state->setCapture(uint32_t(m_subsessions.size()));
        m_subsessions.push_back(std::move(state));
        m_sockets.push_back(-1);
        m_rtcpSockets.push_back(-1);
        m_receiveBufferSizes.push_back(size);
    }
    if (m_subsessions.empty()) {
        QOVLOG_ERROR(rtspLogger(), "Play failed: %s", "No usable media session");
        exchangeState(3);
        m_bQuit = true;
        return;
    }
    // When the description settled the streams there is nothing to wait for, and the source is
    // ready now. Otherwise notifySubsessionTuned takes these two steps once the last subsession is
    // tuned.
    bool allTuned = true;
    for (const auto& s : m_subsessions)
        allTuned &= s->tuned();
    if (allTuned) {
        afterTuned();
        exchangeState(1);
    }
}

// Registers the streams the subsession has found, then makes the source ready if no other
// subsession is missing. The caller must have set its own tuned flag before, or the check below
// would return early.
void RTSPSource2::notifySubsessionTuned(SubsessionState* state)
{
    // A transport stream counts its times in 33 bits at 90000 Hz, which wraps after about 26.5
    // hours. RTP timestamps have 32 bits at the subsession's own clock.
    const int64_t wrap = state->type() == SubsessionState::TYPE_MPEG2TS ? int64_t(1) << 33
                         : state->subsession().rtpFrequency ? int64_t(1) << 32
                                                            : 0;
    const int64_t rate = state->type() == SubsessionState::TYPE_MPEG2TS ? 90000 : state->subsession().rtpFrequency;
    for (int32_t i = 0; i < state->numStreamInfo(); ++i) {
        streams.push_back(std::make_unique<StreamState>(state->streamInfo(i), pllVariable, state->name(i), wrap, rate));
        // The stream has to be in the list first, as its index is the last position.
        state->setStreamIdx(i, int32_t(streams.size() - 1));
    }
    for (const auto& s : m_subsessions)
        if (!s->tuned())
            return;
    afterTuned();
    exchangeState(1);
}

// The session ends with its last open subsession; while another is open, a closed one is just
// passed over by getNextPacket.
void RTSPSource2::notifySubsessionClosed(SubsessionState*)
{
    for (const auto& s : m_subsessions)
        if (!s->closed())
            return;
    exchangeState(3);
    m_bQuit = true;
}

void RTSPSource2::notifyProgramChanged()
{
    exchangeState(4);
}

// Corrects a time first by the stream's own PLL and then by the PLL of the source; ppm is the sum
// of the two corrections. An index without a stream leaves the time unchanged and ppm at 0.
ticks RTSPSource2::mapTime(int32_t index, ticks pts, int32_t& ppm)
{
    ppm = 0;
    if (index < 0 || size_t(index) >= streams.size())
        return pts;
    StreamState& st = liveState(size_t(index));
    ppm = sourcePll.ppmInt + st.pll.ppmInt;
    return sourcePll.adjustTS(st.pll.adjustTS(pts));
}

// Returns 0 with a packet, 1 when none is ready and 4 when the source has ended. The first open
// subsession that has a packet for the index delivers it. packet points into that subsession and
// does not belong to the caller.
int RTSPSource2::getNextPacket(int32_t index, const Packet*& packet, bool& discontinuity)
{
    if (state() >= 2)
        return 4;
    std::lock_guard<std::mutex> g(m_mutex);
    bool anyOpen = false;
    for (const auto& s : m_subsessions) {
        if (s->closed())
            continue;
        anyOpen = true;
        const Packet* out = nullptr;
        if (!s->getFrameOut(index, *this, &out, discontinuity))
            continue;
        // The state's own current packet, valid until its next getFrameOut.
        auto* p = const_cast<Packet*>(out);
        if (index >= 0 && size_t(index) < streams.size()) {
            // A packet that brings a new description updates the stream's before the type is
            // looked at for the audio delay.
            if (p->info)
                streams[size_t(index)]->info = p->info;
            if (p->pts != ticks::min()) {
                // The delays are added in place to the subsession's current packet, not to the
                // queue. Audio gets its own delay on top, and a packet without a time is left
                // alone.
                p->pts += requestedDelay + maxPipeDelay + buffering;
                const StreamInfo* info = streams[size_t(index)]->info.get();
                if (info && info->type == STREAM_TYPE_AUDIO)
                    p->pts += audioDelay;
            }
        }
        packet = p;
        return 0;
    }
    // With the subsessions all closed nothing more can come, so the thread is told to stop as
    // well.
    if (!anyOpen) {
        m_bQuit = true;
        return 4;
    }
    return 1;
}

void RTSPSource2::afterBuffering()
{
    // The transport-stream states map their times as they queue them; the elementary-stream
    // states held theirs back while the source buffered.
    std::lock_guard<std::mutex> g(m_mutex);
    for (const auto& s : m_subsessions)
        if (s->type() == SubsessionState::TYPE_MEDIA)
            static_cast<MediaSubsessionState*>(s.get())->mapQueued();
    // Cleared after the mapping and under the same lock, so getFrameOut cannot hand out a packet
    // whose time is still raw.
    m_bReaderBuffering = false;
}

bool RTSPSource2::interleaved() const
{
    // A tunnel carries no UDP: its media can only go interleaved.
    return m_pRTSP && (transport == 3 || m_pRTSP->tunnelled());
}

// With transport 3 no keep-alive is sent. A tunnelled session under another transport setting is
// interleaved too, yet it does send them if the server knows the request.
bool RTSPSource2::keepsAlive() const
{
    return m_pRTSP && transport != 3 && m_pRTSP->serverHasGetParameter();
}

namespace {

// Joins `group` on the player's interface (a join on "any" follows the default route, which is
// usually another interface than the one the stream arrives on); with a source, only that
// source's datagrams of the group.
bool joinGroup(int fd, in_addr group, const uint32_t* source)
{
    const std::string& iface = QOVSerial::ms_strActiveNetIface;
    // Index 0 leaves the choice of interface to the system. It results when no active interface is
    // named and also when the name is unknown.
    const unsigned index = iface.empty() ? 0 : ::if_nametoindex(iface.c_str());
    if (!source) {
        ip_mreqn mreq{};
        mreq.imr_multiaddr = group;
        mreq.imr_ifindex = int(index);
        return ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0;
    }
    // The source-specific join takes full socket addresses, whose ports stay 0. source is in host
    // order and is turned here, while group already is in network order.
    group_source_req req{};
    req.gsr_interface = index;
    auto* g = reinterpret_cast<sockaddr_in*>(&req.gsr_group);
    g->sin_family = AF_INET;
    g->sin_addr = group;
    auto* from = reinterpret_cast<sockaddr_in*>(&req.gsr_source);
    from->sin_family = AF_INET;
    from->sin_addr.s_addr = htonl(*source);
    return ::setsockopt(fd, IPPROTO_IP, MCAST_JOIN_SOURCE_GROUP, &req, sizeof req) == 0;
}

// A UDP socket bound to `local`, -1 when it cannot be. Address reuse only where asked: it would
// let the bind succeed on a port another socket holds.
int bindUDP(const sockaddr_in& local, bool reuse)
{
    // Closed on exec, so that a child process does not keep the port taken.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    if (reuse)
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // close may change errno, which the callers print.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Asks the system for the port, since a bind to port 0 lets it choose one. 0 means that the port
// could not be found out.
uint16_t boundPort(int fd)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 ? ntohs(local.sin_port) : 0;
}

int openRTCPSocket(int rtpSocket, sockaddr_in local, const in_addr* group, const uint32_t* source)
{
    // The sender's reports come to the port after the RTP port (of the group, if any).
    const uint16_t port = boundPort(rtpSocket);
    // 65535 has no port after it: the addition below would wrap to 0, and the system would pick
    // some other port.
    if (port == 0 || port == 65535)
        return -1;
    local.sin_port = htons(uint16_t(port + 1));
    const int fd = bindUDP(local, true);
    if (fd >= 0 && (!group || joinGroup(fd, *group, source)))
        return fd;
    // Not fatal: the caller stores -1 and marks RTCP as unavailable, so afterGetting does not wait
    // for reports on this subsession.
    QOVLOG_WARN(rtspLogger(), "No RTCP on port %d: %s", int(port + 1), std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

// Lets the system pick the RTP port and tries the next one for RTCP. The RTP port has to be even:
// 40000 goes with 40001, while a pick of 40001 is given back and another try is made. The first
// socket is also released when the port after it is taken.
bool bindPortPair(int& rtp, int& rtcp, int attempts)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    for (int i = 0; i < attempts; ++i) {
        local.sin_port = 0;
        rtp = bindUDP(local, false);
        if (rtp < 0)
            return false;
        const uint16_t port = boundPort(rtp);
        if (port != 0 && port % 2 == 0 && port < 65534) {
            local.sin_port = htons(uint16_t(port + 1));
            rtcp = bindUDP(local, false);
            if (rtcp >= 0)
                return true;
        }
        ::close(rtp);
        rtp = rtcp = -1;
    }
    return false;
}

// An interleaved session needs no sockets. On failure the sockets already in the lists stay there,
// and closeSockets at the end of run closes them.
bool RTSPSource2::openSockets()
{
    if (interleaved()) {
        for (const auto& state : m_subsessions)
            state->setRTCPAvailable(true); // on the channel after the RTP channel
        return true;
    }
    for (size_t i = 0; i < m_subsessions.size(); ++i) {
        SubsessionState& state = *m_subsessions[i];
        const Subsession& s = state.subsession();
        uint32_t source = 0;
        const bool hasSource = parseIPv4(s.source, source);
        if (!s.source.empty() && !hasSource)
            QOVLOG_WARN(rtspLogger(), "Subsession %s/%s: source '%s' is not an IPv4 address, ignored", s.medium.c_str(),
                        s.codec.c_str(), s.source.c_str());
        if (hasSource)
            state.setKnownSender(source);
        if (m_pRTSP) {
            // An RTSP session takes a free port pair and names it in its SETUP.
            int rtp = -1, rtcp = -1;
            if (!bindPortPair(rtp, rtcp)) {
                QOVLOG_ERROR(rtspLogger(), "Cannot bind a port pair for subsession %s/%s: %s", s.medium.c_str(),
                             s.codec.c_str(), std::strerror(errno));
                return false;
            }
            m_sockets[i] = rtp;
            // A media line without RTP has no sender reports, so the second port of the pair is
            // given back.
            if (s.protocol == "RTP")
                m_rtcpSockets[i] = rtcp;
            else
                ::close(rtcp);
        } else {
            in_addr group{};
            // An address that is not a dotted IPv4 one counts as unicast here and is received on
            // the wildcard address.
            const bool multicast =
                ::inet_pton(AF_INET, s.address.c_str(), &group) == 1 && IN_MULTICAST(ntohl(group.s_addr));
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(s.port);
            // Bound to the group's own address, the socket does not get datagrams that reach the
            // same port for another group or for the host itself.
            local.sin_addr.s_addr = multicast ? group.s_addr : htonl(INADDR_ANY);
            const int fd = bindUDP(local, true);
            if (fd < 0) {
                QOVLOG_ERROR(rtspLogger(), "Cannot bind port %d for subsession %s/%s: %s", int(s.port),
                             s.medium.c_str(), s.codec.c_str(), std::strerror(errno));
                return false;
            }
            m_sockets[i] = fd;
            if (multicast && !joinGroup(fd, group, hasSource ? &source : nullptr)) {
                QOVLOG_ERROR(rtspLogger(), "Cannot join %s on interface '%s': %s", s.address.c_str(),
                             QOVSerial::ms_strActiveNetIface.c_str(), std::strerror(errno));
                return false;
            }
            if (s.protocol == "RTP")
                m_rtcpSockets[i] = openRTCPSocket(fd, local, multicast ? &group : nullptr, hasSource ? &source : nullptr);
        }
        const int fd = m_sockets[i];
        // Read back from the socket, because the system chose the port of an RTSP session.
        state.setLocalPort(boundPort(fd));
        const int size = int(m_receiveBufferSizes[i]);
        if (size > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0)
            QOVLOG_DEBUG(rtspLogger(), "Increased receive buffer size to %d for subsession %s/%s on port %d", size,
                         s.medium.c_str(), s.codec.c_str(), int(s.port));
        // afterGetting holds packets back for the first report only where one can arrive.
        state.setRTCPAvailable(m_rtcpSockets[i] >= 0);
    }
    return true;
}

// Sets up one transport per subsession, starts playing and then prepares the receive loop:
// RTP-Info is applied and a first keep-alive sent before receiving begins. Without a client there
// is nothing to negotiate, and it succeeds at once.
bool RTSPSource2::startRTSPSession()
{
    if (!m_pRTSP)
        return true;
    std::string error;
    const bool tcp = interleaved();
    for (size_t i = 0; i < m_subsessions.size(); ++i) {
        const Subsession& s = m_subsessions[i]->subsession();
        // Interleaved, this number is a channel: subsession 0 asks for channel 0 and subsession 1
        // for channel 2, which leaves the odd one after it for RTCP. Over UDP the socket's local
        // port replaces it.
        uint16_t port = uint16_t(2 * i);
        if (!tcp) {
            sockaddr_in local{};
            socklen_t len = sizeof local;
            if (::getsockname(m_sockets[i], reinterpret_cast<sockaddr*>(&local), &len) != 0)
                return false;
            port = ntohs(local.sin_port);
        }
        const auto control = s.attributes.find("control");
        RTSPClient::SetupResult setup;
        if (!m_pRTSP->setup(control == s.attributes.end() ? std::string() : control->second,
                            tcp ? RTSPClient::Transport::TCP : RTSPClient::Transport::UDP, port, setup, error)) {
            QOVLOG_ERROR(rtspLogger(), "Setup failed for subsession %s/%s: %s", s.medium.c_str(), s.codec.c_str(),
                         error.c_str());
            return false;
        }
        if (!tcp) {
            // The media come from the server, or from the source its answer names.
            uint32_t sender = 0;
            if (parseIPv4(setup.source, sender) || parseIPv4(m_pRTSP->serverAddress(), sender))
                m_subsessions[i]->setKnownSender(sender);
            else
                QOVLOG_WARN(rtspLogger(), "Subsession %s/%s: the server's address is not known, taking the first sender",
                            s.medium.c_str(), s.codec.c_str());
        }
        if (tcp) {
            // Indexed by the channel in the server's answer, not by the one asked for. Channels in
            // between are filled with -1, and their packets are ignored.
            if (m_channelStates.size() <= size_t(setup.rtpChannel))
                m_channelStates.resize(size_t(setup.rtpChannel) + 1, -1);
            m_channelStates[size_t(setup.rtpChannel)] = int(i);
        }
    }
    std::string rtpInfo;
    if (!m_pRTSP->play(rtpInfo, error)) {
        QOVLOG_ERROR(rtspLogger(), "Play failed: %s", error.c_str());
        return false;
    }
    QOVLOG_INFO(rtspLogger(), "Playing %s (RTP-Info: %s)", uri().toUserString().c_str(),
                RTSPClient::maskCredentials(rtpInfo).c_str());
    applyRTPInfo(rtpInfo, m_pRTSP->playStartS());
    if (keepsAlive() && !m_pRTSP->keepAlive(error)) {
        QOVLOG_ERROR(rtspLogger(), "RTSP keep alive failed: %s", error.c_str());
        return false;
    }
    if (tcp) {
        // Packets that arrive while a keep-alive waits for its answer.
        m_pRTSP->setDataHandler([this](uint8_t channel, const uint8_t* data, size_t size) {
            if (channel >= m_channelStates.size() || m_channelStates[channel] < 0)
                return;
            SubsessionState& state = *m_subsessions[size_t(m_channelStates[channel])];
            // deliver works in place on the subsession's buffer, so the data is copied there and
            // cut to what it holds.
            const uint32_t n = uint32_t(std::min<size_t>(size, state.bufferSize()));
            std::memcpy(state.buffer(), data, n);
            deliver(size_t(m_channelStates[channel]), n);
        });
    }
    return true;
}

// Matches the entries of the server's RTP-Info to the subsessions by URL. A subsession without an
// entry keeps its state, and its packets then wait for a sender report where RTCP is available.
void RTSPSource2::applyRTPInfo(const std::string& rtpInfo, double startS)
{
    const std::vector<RTSPClient::RTPInfo> entries = RTSPClient::parseRTPInfo(rtpInfo);
    const int64_t startNs = int64_t(startS * 1e9);
    std::lock_guard<std::mutex> g(m_mutex); // the player thread may look at the states
    for (size_t i = 0; i < m_subsessions.size(); ++i) {
        const Subsession& s = m_subsessions[i]->subsession();
        const auto a = s.attributes.find("control");
        const std::string control = a == s.attributes.end() ? std::string() : a->second;
        const std::string url = RTSPClient::resolveControl(m_pRTSP->base(), control);
        const RTSPClient::RTPInfo* found = nullptr;
        for (const RTSPClient::RTPInfo& e : entries) {
            // Absolute as we resolved it, or written relative to another base.
            const bool tail = !control.empty() && control != "*" && e.url.size() > control.size() &&
                              e.url.compare(e.url.size() - control.size(), control.size(), control) == 0 &&
                              e.url[e.url.size() - control.size() - 1] == '/';
            // The tail has to follow a "/": control "track1" matches a URL ending in "/track1" but
            // not one ending in "/mytrack1".
            if (e.url == url || e.url == control || tail) {
                found = &e;
                break;
            }
        }
        // One stream, one entry: whatever URL the server wrote.
        if (!found && entries.size() == 1 && m_subsessions.size() == 1)
            found = &entries[0];
        if (found)
            m_subsessions[i]->setRTPInfo(found->hasSeq, found->seq, found->hasTime, found->rtptime, startNs);
    }
}

// Can be called repeatedly, as run and the destructor do: a closed descriptor becomes -1 and is
// passed over the next time.
void RTSPSource2::closeSockets()
{
    for (auto* list : {&m_sockets, &m_rtcpSockets})
        for (int& fd : *list) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
}

// Works on the size bytes already in the subsession's buffer. Sender and play point are checked
// before noteRTPHeader, so a refused packet does not disturb the sequence number or SSRC.
// fromAddress is null for interleaved data, whose sender is the connection itself.
void RTSPSource2::deliver(size_t i, uint32_t size, const uint32_t* fromAddress, uint16_t fromPort)
{
    SubsessionState& state = *m_subsessions[i];
    if (state.subsession().protocol == "RTP") {
        RTPHeader h;
        if (!parseRTPHeader(state.buffer(), size, h))
            return;
        if (fromAddress && !state.acceptDatagram(*fromAddress, fromPort, true, h.ssrc, nowUs()))
            return;
        if (state.beforePlayPoint(h.sequence))
            return;
        state.noteRTPHeader(h.sequence, h.marker, h.ssrc);
        // The payload goes to the front, where pushFrameIn expects it. The two ranges may overlap,
        // hence memmove.
        std::memmove(state.buffer(), state.buffer() + h.payloadOffset, h.payloadSize);
        state.afterGetting(h.payloadSize, h.timestamp, state.presentationUs(h.timestamp, nowUs()), 0, 0);
        return;
    }
    if (fromAddress && !state.acceptDatagram(*fromAddress, fromPort, false, 0, nowUs()))
        return;
    // Plain UDP brings no timestamp, so the time of arrival is the only one.
    state.afterGetting(size, 0, nowUs(), 0, 0);
}

void RTSPSource2::receiveLoop()
{
    // The RTP sockets, then the RTCP sockets (-1 is ignored by poll).
    const size_t n = m_sockets.size();
    // Entry i is the RTP socket and entry n + i the RTCP socket of subsession i. In an interleaved
    // session they are -1, and the loop does not reach poll.
    std::vector<pollfd> fds(2 * n);
    for (size_t i = 0; i < n; ++i) {
        fds[i] = pollfd{m_sockets[i], POLLIN, 0};
        fds[n + i] = pollfd{i < m_rtcpSockets.size() ? m_rtcpSockets[i] : -1, POLLIN, 0};
    }
    std::vector<uint8_t> report(1500);
    std::vector<uint8_t> scratch(interleaved() ? 65536 : 0);
    // State and m_bQuit are looked at once a round. Waiting for data takes at most kPollSliceMs of
    // it, so a stop is noticed soon even on a silent stream.
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (m_eState != Running)
                return;
        }
        if (m_bQuit)
            return;
        if (keepsAlive()) {
            std::string error;
            if (!m_pRTSP->keepAliveIfDue(RTSPClient::monotonicUs(), error)) {
                QOVLOG_ERROR(rtspLogger(), "RTSP keep alive failed: %s", error.c_str());
                exchangeState(3);
                m_bQuit = true;
                return;
            }
        }
        if (interleaved()) {
            uint8_t channel = 0;
            const int64_t got = m_pRTSP->receiveData(int64_t(kPollSliceMs) * 1000, scratch.data(), scratch.size(), channel);
            // A negative result ends the loop, and run goes on to its clean-up; 0 is just a time
            // slice without data and is passed over below.
            if (got < 0) {
                QOVLOG_ERROR(rtspLogger(), "The RTSP connection to %s closed", uri().toUserString().c_str());
                return;
            }
            // The RTCP channel follows its RTP channel.
            if (got > 0 && (channel & 1) && channel - 1u < m_channelStates.size() && m_channelStates[channel - 1u] >= 0) {
                m_subsessions[size_t(m_channelStates[channel - 1u])]->onRTCP(
                    scratch.data(), size_t(std::min<int64_t>(got, int64_t(scratch.size()))));
                continue;
            }
            if (got == 0 || channel >= m_channelStates.size() || m_channelStates[channel] < 0)
                continue;
            const size_t i = size_t(m_channelStates[channel]);
            SubsessionState& state = *m_subsessions[i];
            // Cut to the smallest of what came, the scratch buffer and the subsession's buffer.
            const uint32_t n = uint32_t(std::min<int64_t>(std::min<int64_t>(got, int64_t(scratch.size())), state.bufferSize()));
            std::memcpy(state.buffer(), scratch.data(), n);
            deliver(i, n);
            continue;
        }
        // A timeout and a failed or interrupted wait alike go back to the checks at the top.
        if (::poll(fds.data(), fds.size(), kPollSliceMs) <= 0)
            continue;
        // Reports are read before packets, so a report that came in the same round already gives
        // those packets their time.
        for (size_t i = 0; i < n; ++i) {
            if (!(fds[n + i].revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // MSG_DONTWAIT keeps the thread from blocking when poll announced a datagram that is
            // gone by the time it is read.
            const ssize_t got = ::recvfrom(fds[n + i].fd, report.data(), report.size(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got > 0 && from.sin_family == AF_INET && m_subsessions[i]->acceptReport(ntohl(from.sin_addr.s_addr)))
                m_subsessions[i]->onRTCP(report.data(), size_t(got));
        }
        for (size_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            SubsessionState& state = *m_subsessions[i];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = ::recvfrom(fds[i].fd, state.buffer(), state.bufferSize(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got > 0 && from.sin_family == AF_INET) {
                const uint32_t address = ntohl(from.sin_addr.s_addr);
                deliver(i, uint32_t(got), &address, ntohs(from.sin_port));
            }
        }
    }
}

// The thread's whole life: describe, then play or read back, then clean up. describe also builds
// the subsessions; its failure shows in m_bQuit or the state, in which case no socket is opened,
// while teardown and the end of the method still run.
void RTSPSource2::run()
{
    describe();
    if (readingBack()) {
        // The work is in the condition: readBack is called with the current time in nanoseconds
        // until it returns false or a stop is requested.
        while (!stopRequested() && readBack(nowUs() * 1000)) {
        }
    } else if (!m_bQuit && state() < 2) {
        if (openSockets() && startRTSPSession()) {
            // From here on giveUpClient winds the session down and no longer interrupts it, so
            // that the TEARDOWN can still be sent.
            m_bPlaying = true;
            receiveLoop();
        }
        else {
            exchangeState(3);
            m_bQuit = true;
        }
    }
    std::string error;
    // Given up by the player, a server that does not answer its TEARDOWN is told no more.
    if (m_pRTSP && !m_pRTSP->teardown(error)) {
        if (m_bGivenUp)
            QOVLOG_WARN(rtspLogger(), "Teardown failed: %s (given up)", error.c_str());
        else
            QOVLOG_ERROR(rtspLogger(), "Teardown failed: %s", error.c_str());
    }
    closeSockets();
    bool detachNow = false;
    {
        // The request is read and m_bRunFinished set under one hold of the lock. A detach that
        // comes later sees the flag and does the work itself; one that came earlier is carried out
        // below.
        std::lock_guard<std::mutex> g(m_mutex);
        detachNow = m_bDetachRequested;
        if (!detachNow)
            m_bRunFinished = true;
    }
    if (detachNow)
        QOVThread::detach();
}

} // namespace svg
