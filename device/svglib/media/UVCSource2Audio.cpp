// The camera source's sound: the sound card beside the camera (sysfs bus paths), the PulseAudio
// card, source and port, the record stream and its fragments as packets.
#include "device/svglib/media/V4L2Device.h"
#include "device/svglib/media/internal/UVCSource2.h"

#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/PlaybackFlags.h"
#include "device/svglib/media/PulseAudioContext.h"
#include "device/svglib/media/internal/PulseModule.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/ClassCallback.h"
#include "utils/internal/UdevModule.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>

namespace svg {

namespace {

// libpulse's table; opened (and checked) by openAudio before any other call here.
const PulseModule& pulse()
{
    return *pulseModule();
}

// The formats recorded as they are. source_info_2 asks for 32-bit float in place of any other, and
// the server converts.
bool acceptedFormat(pa_sample_format_t f)
{
    return f == PA_SAMPLE_U8 || f == PA_SAMPLE_S16LE || f == PA_SAMPLE_FLOAT32LE || f == PA_SAMPLE_S32LE ||
           f == PA_SAMPLE_S24_32LE;
}

uint32_t bitsOf(pa_sample_format_t f)
{
    // Indexed by the pa_sample_format_t value and giving the bits a sample takes in memory, so
    // 24-in-32 counts as 32. PA_SAMPLE_INVALID is -1, which as unsigned is far beyond the table
    // and gives 0.
    static const uint32_t kBits[] = {8, 8, 8, 16, 16, 32, 32, 32, 32, 24, 24, 32, 32};
    return unsigned(f) < 13 ? kBits[f] : 0;
}

} // namespace

// Classifies a device directory by the start of its modalias file: 1 virtual, 2 PCI, 3 USB, 0 for
// anything else, including a missing or empty file. root is put in front of the file path but
// plays no part in the test for the virtual directory.
int getSysfsBusType(const std::string& dir, const std::string& root)
{
    if (dir == "/sys/devices/virtual")
        return 1;
    FILE* f = std::fopen((root + dir + "/modalias").c_str(), "r");
    if (!f)
        return 0;
    char line[1024] = {0};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!read)
        return 0;
    if (std::strncmp(line, "pci", 3) == 0)
        return 2;
    if (std::strncmp(line, "usb", 3) == 0)
        return 3;
    return 0;
}

std::string getSysfsBusPath(const std::string& dir, const std::string& root)
{
    return sysfsBusPathOf(dir, getSysfsBusType(dir, root));
}

// Reduces a device directory to a path that the functions of one piece of hardware share, so that
// a camera and its microphone compare equal. An empty result means there is nothing to compare;
// findRelatedAudioDevice does not match on it.
std::string sysfsBusPathOf(const std::string& dir, int busType)
{
    static const std::string kPrefix = "/sys/devices/";
    if (dir.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::string();
    std::string rest = dir.substr(kPrefix.size());
    switch (busType) {
    case 2: {
        // The PCI function number is cut off: "pci0000:00/0000:00:1b.0" becomes
        // "pci0000:00/0000:00:1b".
        const size_t dot = rest.rfind('.');
        return dot == std::string::npos ? std::string() : rest.substr(0, dot);
    }
    case 3: {
        // A colon in the last component marks a USB interface, which is dropped:
        // "usb1/1-2/1-2:1.0" and "usb1/1-2/1-2:1.2" both become "usb1/1-2". The directory of the
        // device itself has no colon there and is kept whole. The search starts at the last slash
        // because PCI parents contain colons too.
        const size_t slash = rest.rfind('/');
        if (slash == std::string::npos)
            return std::string();
        if (rest.find(':', slash) != std::string::npos)
            return rest.substr(0, slash);
        return rest;
    }
    case 1:
        return std::string();
    default:
        return rest;
    }
}

UVCSource2::PAStreamState::PAStreamState(SharedPLLVariable& variable, StreamInfoPtr info)
    : StreamState(variable, true, std::move(info), "audio")
{
}

UVCSource2::PAStreamState::~PAStreamState() = default;

// Call before queuing size more bytes. When they would pass the limit the whole list is dropped,
// not just the oldest entries, and the caller has to mark the gap. The sum is made in 64 bits so
// that it cannot wrap; reaching the limit exactly is still allowed.
void UVCSource2::PAStreamState::boundPktList(uint32_t size, bool& overflow)
{
    overflow = false;
    if (uint64_t(queued) + size <= StreamingSource2::ms_uMaxAudioPktQueueSize)
        return;
    packets.clear();
    count = 0;
    queued = 0;
    overflow = true;
    QOVLOG_WARN(uvcSourceLogger(), "Maximum queue size for audio exceeded (max=%u)",
                StreamingSource2::ms_uMaxAudioPktQueueSize);
}

// Finds the sound card on the same hardware as the open video device and stores its udev ID_ID in
// m_strCardId. The way goes from descriptor to device number, sysfs path and bus path, then to the
// first card with an equal bus path. Failures throw, which openAudio turns into a source without
// sound.
void UVCSource2::findRelatedAudioDevice()
{
    struct stat st {};
    if (V4L2Device::current().fstat(m_iFd, &st) < 0)
        throwPosixError("fstat");
    if (!S_ISCHR(st.st_mode))
        throw std::runtime_error("File descriptor is not a device");
    std::string busPath;
    if (udev_device* d = qov::udev().udev_device_new_from_devnum(m_pUdev, 'c', st.st_rdev)) {
        // Copied before the unref, because the returned text belongs to the udev device.
        std::string sys = qov::udev().udev_device_get_syspath(d) ? qov::udev().udev_device_get_syspath(d) : "";
        qov::udev().udev_device_unref(d);
        const size_t at = sys.find("video4linux");
        if (at != std::string::npos) {
            // Cuts at the slash before the class directory: ".../1-2/1-2:1.0/video4linux/video0"
            // becomes ".../1-2/1-2:1.0", the directory whose modalias is read.
            sys = sys.substr(0, at ? at - 1 : 0);
            if (sys.rfind("/sys/devices/", 0) == 0)
                busPath = getSysfsBusPath(sys);
        }
    }
    if (busPath.empty())
        throw std::runtime_error("Bus path not found for video device");
    DIR* dir = opendir("/sys/class/sound");
    if (!dir)
        throwPosixError("opendir audio class");
    std::string card;
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, "card", 4) != 0)
            continue;
        char resolved[PATH_MAX];
        // The class entries are symbolic links; the resolved path under /sys/devices is what can
        // be compared with the camera's.
        if (!realpath((std::string("/sys/class/sound/") + e->d_name).c_str(), resolved))
            continue;
        std::string r = resolved;
        const size_t at = r.find("sound");
        if (at == std::string::npos)
            continue;
        const std::string dev = r.substr(0, at ? at - 1 : 0);
        if (dev.rfind("/sys/devices/", 0) == 0) {
            const std::string bp = getSysfsBusPath(dev);
            if (!bp.empty() && bp == busPath) {
                card = r;
                break;
            }
        }
    }
    closedir(dir);
    if (card.empty())
        throw std::runtime_error("No associated audio device found");
    udev_device* d = qov::udev().udev_device_new_from_syspath(m_pUdev, card.c_str());
    if (!d)
        throw std::runtime_error("Associated audio device not found by udev");
    const char* id = qov::udev().udev_device_get_property_value(d, "ID_ID");
    if (!id) {
        qov::udev().udev_device_unref(d);
        throw std::runtime_error("Associated audio device has no id");
    }
    m_strCardId = id;
    qov::udev().udev_device_unref(d);
}

// Starts the connection; the rest happens in callbacks: context ready, card, source list, port,
// source again, record stream. A camera without a matching sound card loses its sound and keeps
// its picture.
void UVCSource2::openAudio()
{
    if (m_bWantVideo) {
        try {
            findRelatedAudioDevice();
        } catch (const std::exception& e) {
            QOVLOG_WARN(uvcSourceLogger(), "Related audio device not found for '%s': %s, audio will be disabled",
                        m_strIndex.c_str(), e.what());
            m_strCardId.clear();
            m_bWantAudio = false;
            return;
        }
    }
    // This test comes before the first use of pulse(), which dereferences the module without a
    // check.
    if (!pulseModule()) {
        QOVLOG_WARN(uvcSourceLogger(), "Sound is not available for '%s': audio will be disabled", m_strIndex.c_str());
        m_bWantAudio = false;
        return;
    }
    // Ties PulseAudio to this source's GLib context, so its events are dispatched by the main loop
    // in run.
    m_pPAMainLoop = pulse().pa_glib_mainloop_new(m_pContext);
    if (!m_pPAMainLoop)
        throw std::runtime_error("Failed to allocate pulse audio main loop");
    m_pPAContext = pulse().pa_context_new(pulse().pa_glib_mainloop_get_api(m_pPAMainLoop), "audioin");
    if (!m_pPAContext)
        throw std::runtime_error("Failed to allocate pulse audio context");
    // Set before connecting so that no state change is missed. PA_CONTEXT_NOAUTOSPAWN keeps the
    // library from starting a daemon where none is running.
    pulse().pa_context_set_state_callback(m_pPAContext, QOV_CALLBACK(UVCSource2, context_state_callback), this);
    if (pulse().pa_context_connect(m_pPAContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        QOVLOG_WARN(uvcSourceLogger(), "Failed to connect to pulse audio daemon: %s.",
                    pulse().pa_strerror(pulse().pa_context_errno(m_pPAContext)));
        pulse().pa_context_unref(m_pPAContext);
        m_pPAContext = nullptr;
        // No call-back will follow: give the sound up here so that the video still tunes.
        giveUpAudio();
    }
}

// Drops the wish for sound if there is no audio stream and the state is still 0, then checks
// whether the rest is enough to tune. It locks m_mutex, which is not recursive, so the caller must
// not hold it.
void UVCSource2::giveUpAudio()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_iAudioStream == -1 && state() == 0) {
        m_bWantAudio = false;
        checkTunedLocked();
    }
}

void UVCSource2::disconnectContext()
{
    // Disconnecting a live context moves it to the terminated state, which calls
    // context_state_callback and from there giveUpAudio; that is how a failing step in the chain
    // gives up the sound. closeAudio releases the context itself.
    if (m_pPAContext)
        pulse().pa_context_disconnect(m_pPAContext);
}

void UVCSource2::context_state_callback(pa_context* c)
{
    switch (pulse().pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
        QOVLOG_INFO(uvcSourceLogger(), "Connected to server '%s'", pulse().pa_context_get_server(c));
        pa_operation* op =
            !m_strCardId.empty()
                ? pulse().pa_context_get_card_info_by_name(c, ("alsa_card." + m_strCardId).c_str(),
                                                   QOV_CALLBACK(UVCSource2, card_info_callback), this)
                : pulse().pa_context_get_source_info_list(c, QOV_CALLBACK(UVCSource2, source_info_callback), this);
        if (!op) {
            QOVLOG_WARN(uvcSourceLogger(), "Cannot get info for card '%s': %s.", m_strCardId.c_str(),
                        pulse().pa_strerror(pulse().pa_context_errno(c)));
            disconnectContext();
        } else {
            // This gives back our reference and does not cancel the request; the callback still
            // comes.
            pulse().pa_operation_unref(op);
        }
        break;
    }
    case PA_CONTEXT_FAILED:
        QOVLOG_WARN(uvcSourceLogger(), "Disconnected by server: %s.", pulse().pa_strerror(pulse().pa_context_errno(c)));
        [[fallthrough]];
    case PA_CONTEXT_TERMINATED:
        giveUpAudio();
        break;
    default:
        break;
    }
}

// Called with eol 0 for the card, then with a non-zero eol at the end or on an error. If the index
// is still invalid by then, no card was reported, which tells not found from the normal end.
void UVCSource2::card_info_callback(pa_context* c, const pa_card_info* info, int eol)
{
    if (eol == 0 && info) {
        QOVLOG_DEBUG(uvcSourceLogger(), "Found card '%s' index=%u.", m_strCardId.c_str(), info->index);
        m_uCardIndex = info->index;
        pa_operation* op = pulse().pa_context_get_source_info_list(c, QOV_CALLBACK(UVCSource2, source_info_callback), this);
        if (!op) {
            QOVLOG_WARN(uvcSourceLogger(), "Cannot get list of sources: %s.", pulse().pa_strerror(pulse().pa_context_errno(c)));
            disconnectContext();
        } else {
            pulse().pa_operation_unref(op);
        }
        return;
    }
    if (eol != 0 && m_uCardIndex == PA_INVALID_INDEX) {
        QOVLOG_WARN(uvcSourceLogger(), "Requested audio card '%s' not found.", m_strCardId.c_str());
        disconnectContext();
    }
}

// Called for each source, then once with eol set. The calls keep the preferred port seen so far in
// the members, and the last one asks the server to switch to it. An empty m_strPortName stands for
// nothing chosen, so a source without ports is not taken.
void UVCSource2::source_info_callback(pa_context* c, const pa_source_info* info, int eol)
{
    if (eol == 0 && info) {
        QOVLOG_DEBUG(uvcSourceLogger(), "Checking source '%s' index=%u.", info->name, info->index);
        // A monitor source records what a sink plays, not an input.
        if (info->monitor_of_sink != PA_INVALID_INDEX)
            return;
        if (m_uCardIndex != PA_INVALID_INDEX && info->card != m_uCardIndex)
            return;
        bool pcm = false;
        for (uint8_t i = 0; i < info->n_formats; ++i)
            pcm |= info->formats[i]->encoding == PA_ENCODING_ANY || info->formats[i]->encoding == PA_ENCODING_PCM;
        if (!pcm)
            return;
        for (uint32_t i = 0; i < info->n_ports; ++i) {
            const pa_source_port_info* p = info->ports[i];
            if (p->available == PA_PORT_AVAILABLE_NO)
                continue;
            // Either a better availability or a higher priority is enough. If the stored port is
            // unknown with priority 100, an available port with priority 50 replaces it, and a
            // later one with priority 80 then wins by priority.
            const bool take =
                m_strPortName.empty() ||
                (m_iPortAvailable == PA_PORT_AVAILABLE_UNKNOWN && p->available == PA_PORT_AVAILABLE_YES) ||
                m_uPortPriority == 0 || m_uPortPriority < p->priority;
            if (take) {
                m_uSourceIndex = info->index;
                m_strSourceName = info->name;
                m_strPortName = p->name;
                m_iPortAvailable = p->available;
                m_uPortPriority = p->priority;
            }
        }
        return;
    }
    if (m_strPortName.empty()) {
        QOVLOG_WARN(uvcSourceLogger(), "Not suitable source found for card '%s'.", m_strCardId.c_str());
        disconnectContext();
        return;
    }
    pa_operation* op = pulse().pa_context_set_source_port_by_index(c, m_uSourceIndex, m_strPortName.c_str(),
                                                           QOV_CALLBACK(UVCSource2, set_port_callback), this);
    if (!op) {
        QOVLOG_WARN(uvcSourceLogger(), "Cannot set port '%s' for source %u: %s.", m_strPortName.c_str(), m_uSourceIndex,
                    pulse().pa_strerror(pulse().pa_context_errno(c)));
        disconnectContext();
    } else {
        pulse().pa_operation_unref(op);
    }
}

void UVCSource2::set_port_callback(pa_context* c, int success)
{
    if (!success) {
        QOVLOG_WARN(uvcSourceLogger(), "Requested port '%s' not found for card '%s' with source '%s'.",
                    m_strPortName.c_str(), m_strCardId.c_str(), m_strSourceName.c_str());
        disconnectContext();
        return;
    }
    // The source is queried again after the port change, and source_info_2 takes the sample format
    // from this answer.
    pa_operation* op =
        pulse().pa_context_get_source_info_by_index(c, m_uSourceIndex, QOV_CALLBACK(UVCSource2, source_info_2), this);
    if (!op) {
        QOVLOG_WARN(uvcSourceLogger(), "Cannot get info for source %u: %s.", m_uSourceIndex,
                    pulse().pa_strerror(pulse().pa_context_errno(c)));
        disconnectContext();
    } else {
        pulse().pa_operation_unref(op);
    }
}

void UVCSource2::source_info_2(pa_context*, const pa_source_info* info, int eol)
{
    if (eol != 0 || !info)
        return;
    // Copied, as the info is valid during the callback only.
    m_spec = info->sample_spec;
    m_map = info->channel_map;
    if (!acceptedFormat(m_spec.format))
        m_spec.format = PA_SAMPLE_FLOAT32LE;
    createAudioStream();
}

void UVCSource2::createAudioStream()
{
    m_pPAStream = pulse().pa_stream_new(m_pPAContext, (m_strCardId + ":audioin").c_str(), &m_spec, &m_map);
    if (!m_pPAStream) {
        QOVLOG_WARN(uvcSourceLogger(), "Cannot create record stream: %s", pulse().pa_strerror(pulse().pa_context_errno(m_pPAContext)));
        disconnectContext();
        return;
    }
    pulse().pa_stream_set_state_callback(m_pPAStream, QOV_CALLBACK(UVCSource2, stream_state_callback), this);
    pulse().pa_stream_set_latency_update_callback(m_pPAStream, QOV_CALLBACK(UVCSource2, latency_callback), this);
    pulse().pa_stream_set_read_callback(m_pPAStream, QOV_CALLBACK(UVCSource2, read_callback), this);
    pa_buffer_attr attr;
    // Asks for at most one second of buffer and for fragments of 40 ms. At 48000 Hz, 16-bit stereo
    // has 4-byte frames, giving 192000 and 7680 bytes. The three playback fields stay at -1, the
    // server's default.
    attr.maxlength = uint32_t(pulse().pa_usec_to_bytes(1000000, &m_spec));
    attr.fragsize = uint32_t(pulse().pa_usec_to_bytes(40000, &m_spec));
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    // The channels come as the source has them, the stream stays on the chosen source, and the
    // automatic timing updates are what drives latency_callback.
    const auto flags =
        pa_stream_flags_t(PA_STREAM_NOT_MONOTONIC | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NO_REMAP_CHANNELS |
                          PA_STREAM_NO_REMIX_CHANNELS | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pulse().pa_stream_connect_record(m_pPAStream, m_strSourceName.empty() ? nullptr : m_strSourceName.c_str(), &attr,
                                 flags) < 0) {
        QOVLOG_WARN(uvcSourceLogger(), "Cannot connect record stream: %s", pulse().pa_strerror(pulse().pa_context_errno(m_pPAContext)));
        pulse().pa_stream_unref(m_pPAStream);
        m_pPAStream = nullptr;
        // No stream call-back will follow: give the sound up so that the source can tune.
        giveUpAudio();
    }
}

// Needs m_spec, m_map, m_uFrameSize and m_attr.fragsize set beforehand. The extra data is an
// 18-byte little-endian WAVEFORMATEX block whose last two bytes stay zero, as no extension
// follows.
std::shared_ptr<AudioStreamInfo> UVCSource2::makeAudioStreamInfo(bool& ready)
{
    auto info = std::make_shared<AudioStreamInfo>(QOV_CODEC_PCM);
    info->sampleRate = m_spec.rate;
    info->channels = m_spec.channels;
    int positions[PA_CHANNELS_MAX];
    for (uint32_t i = 0; i < m_map.channels && i < PA_CHANNELS_MAX; ++i)
        positions[i] = m_map.map[i];
    info->channelMask = PulseAudioContext::channelsMapToMask(m_map.channels, positions);
    // A map whose positions do not yield one mask bit per channel is replaced by the default
    // layout for the channel count.
    if (AudioFormat::getNumChannels(info->channelMask) != info->channels)
        info->channelMask = AudioFormat::getDefaultChannelsMask(info->channels);
    // bitsOf gives 32 for these two formats, the size of the container; the header states the 24
    // bits that carry the sample.
    const uint32_t bits =
        (m_spec.format == PA_SAMPLE_S24_32LE || m_spec.format == PA_SAMPLE_S24_32BE) ? 24 : bitsOf(m_spec.format);
    std::vector<uint8_t> h(18, 0);
    auto put16 = [&](size_t at, uint32_t v) { h[at] = uint8_t(v), h[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    put16(0, m_spec.format == PA_SAMPLE_FLOAT32LE ? 3 : 1);
    put16(2, m_spec.channels);
    put32(4, m_spec.rate);
    put32(8, m_uFrameSize * m_spec.rate);
    put16(12, m_uFrameSize);
    put16(14, bits);
    info->extraData = std::move(h);
    info->rateNum = m_spec.rate;
    // Frames per fragment: 7680 bytes of 4-byte frames are 1920, which at 48000 Hz last 40,000,000
    // ns. A zero frame size or rate gives 0 and avoids the division.
    info->rateDen = m_uFrameSize ? m_attr.fragsize / m_uFrameSize : 0;
    info->frameDuration = m_spec.rate ? ticks(int64_t(info->rateDen) * 1000000000LL / m_spec.rate) : ticks(0);
    ready = true;
    return info;
}

// stream_state_callback calls this when the record stream is ready. Frame size and fragment size
// are set first because makeAudioStreamInfo reads them. The new stream's index is the list size
// before the push, and the tuned check follows under the same lock.
void UVCSource2::testAudioStreamReady(const pa_sample_spec& spec, const pa_channel_map& map, uint32_t fragmentBytes)
{
    m_spec = spec;
    if (!acceptedFormat(m_spec.format))
        m_spec.format = PA_SAMPLE_FLOAT32LE;
    m_map = map;
    m_attr.fragsize = fragmentBytes;
    // Rounded up to whole bytes: 16 bits by 2 channels give (32 + 7) / 8 = 4.
    m_uFrameSize = (bitsOf(m_spec.format) * m_spec.channels + 7) / 8;
    bool ready = false;
    auto info = makeAudioStreamInfo(ready);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iAudioStream = int32_t(streams.size());
    streams.push_back(std::make_unique<PAStreamState>(pllVariable, info));
    checkTunedLocked();
}

void UVCSource2::stream_state_callback(pa_stream* s)
{
    switch (pulse().pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
        QOVLOG_DEBUG(uvcSourceLogger(), "Stream connected for record.");
        const pa_sample_spec* spec = pulse().pa_stream_get_sample_spec(s);
        if (!spec || !acceptedFormat(spec->format)) {
            QOVLOG_WARN(uvcSourceLogger(), "Unsupported record sample format: %u", spec ? unsigned(spec->format) : 0u);
            pulse().pa_stream_disconnect(s);
            return;
        }
        const pa_buffer_attr* attr = pulse().pa_stream_get_buffer_attr(s);
        testAudioStreamReady(*spec, *pulse().pa_stream_get_channel_map(s), attr ? attr->fragsize : 0);
        if (attr)
            m_attr = *attr;
        break;
    }
    case PA_STREAM_FAILED:
        QOVLOG_WARN(uvcSourceLogger(), "Audio stream failed: %s.", pulse().pa_strerror(pulse().pa_context_errno(m_pPAContext)));
        // The stream goes first, so that its callbacks are detached before the context is
        // disconnected.
        streamDisconnected();
        disconnectContext();
        break;
    case PA_STREAM_TERMINATED:
        QOVLOG_DEBUG(uvcSourceLogger(), "Audio stream terminated.");
        streamDisconnected();
        break;
    default:
        break;
    }
}

void UVCSource2::streamDisconnected()
{
    if (m_pPAStream) {
        // PulseAudio can hold a reference of its own, so the callbacks are removed before ours is
        // given up; otherwise they could still be called with this object.
        pulse().pa_stream_set_state_callback(m_pPAStream, nullptr, nullptr);
        pulse().pa_stream_set_read_callback(m_pPAStream, nullptr, nullptr);
        pulse().pa_stream_set_latency_update_callback(m_pPAStream, nullptr, nullptr);
        pulse().pa_stream_unref(m_pPAStream);
        m_pPAStream = nullptr;
    }
    // A zero timestamp makes read_callback use the current time until new timing arrives.
    m_timing = pa_timing_info{};
}

void UVCSource2::latency_callback(pa_stream* s)
{
    if (const pa_timing_info* t = pulse().pa_stream_get_timing_info(s)) {
        m_timing = *t;
        // Bytes read are counted from this snapshot, as its read index does not follow later
        // reads.
        m_uBytesSinceTiming = 0;
    }
}

void UVCSource2::read_callback(pa_stream* s, size_t)
{
    const void* data = nullptr;
    size_t length = 0;
    // Length 0 means that nothing is buffered, and then nothing may be dropped. A null pointer
    // with a length is a hole, which goes on to be handled and dropped.
    if (pulse().pa_stream_peek(s, &data, &length) < 0 || length == 0)
        return;
    int64_t capture;
    if (m_timing.timestamp.tv_sec == 0) {
        capture = UTCClockValue::now().count();
    } else {
        const int64_t stamp =
            int64_t(m_timing.timestamp.tv_sec) * 1000000000LL + int64_t(m_timing.timestamp.tv_usec) * 1000;
        const int64_t write = m_timing.write_index < 0 ? 0 : m_timing.write_index;
        // Bytes recorded but not yet read at the snapshot, less those read since. With write index
        // 19200, read index 7680 and 3840 bytes read since, 7680 are pending; at 192000 bytes per
        // second that is 40 ms. With 10 ms of source and transport latency, the fragment was
        // captured 50 ms before the timestamp.
        const int64_t pending = write - m_timing.read_index - int64_t(m_uBytesSinceTiming);
        capture = stamp - num_ticks(pending, int64_t(m_spec.rate) * m_uFrameSize).count() -
                  int64_t(m_timing.source_usec + m_timing.transport_usec) * 1000;
    }
    // The data stays valid until the drop, so the fragment is handled first.
    testAudioFragment(data, length, capture);
    pulse().pa_stream_drop(s);
}

void UVCSource2::testAudioFragment(const void* data, size_t length, int64_t capture)
{
    if (m_uFrameSize == 0)
        return;
    const uint64_t frames = length / m_uFrameSize;
    // Times come from the running total of frames, not from adding up durations, so rounding
    // errors do not accumulate and each fragment starts where the last one ended.
    const ticks media = num_ticks(int64_t(m_uFramesTotal), m_spec.rate);
    const ticks duration = num_ticks(int64_t(m_uFramesTotal + frames), m_spec.rate) - media;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_iAudioStream >= 0 && size_t(m_iAudioStream) < streams.size()) {
            auto& st = static_cast<PAStreamState&>(*streams[size_t(m_iAudioStream)]);
            // The pair of media time and capture time is handed over before the packet's time is
            // taken from the PLL.
            updateSubsessionPTS(m_iAudioStream, media, ticks(capture + ms_tProcessingLatency));
            const ticks pts = st.pll.adjustTS(media);
            bool overflow = false;
            // Must precede the queuing below. After an overflow the next queued packet carries the
            // discontinuity, and the lambda then clears the flag.
            st.boundPktList(uint32_t(length), overflow);
            if (overflow)
                st.discontinuity = true;
            auto queue = [&](MMSource2::SharedPacket&& p) {
                st.packets.emplace_back(std::move(p), st.discontinuity);
                st.discontinuity = false;
                ++st.count;
                st.queued += uint32_t(length);
            };
            if (gs_bPaused.load()) {
                // While paused nothing is kept, and the first packet after the pause is marked as
                // discontinuous.
                st.packets.clear();
                st.count = 0;
                st.queued = 0;
                st.discontinuity = true;
            } else if (MediaPlayer::ms_bAudioMute) {
                // Muted: cut and timed, never queued.
            } else if (data) {
                queue(MMSource2::SharedPacket(m_iAudioStream, st.info, pts, duration, st.pll.ppmInt,
                                              static_cast<const unsigned char*>(data), uint32_t(length), true, 0, 0,
                                              false, kPocNone, nullptr, 0));
            } else if (frames > m_spec.rate) {
                // A hole of more than one second, above 48000 frames at 48000 Hz, is not filled
                // but marked on the next packet.
                st.discontinuity = true;
            } else {
                // A shorter hole becomes a zero-filled packet of the same length: 1920 missing
                // frames of 4 bytes give 7680 zero bytes.
                MMSource2::RefCountedBufferPtr silence(new MMSource2::RefCountedBuffer(uint32_t(length)));
                std::memset(silence->data(), 0, length);
                queue(MMSource2::SharedPacket(m_iAudioStream, st.info, pts, duration, st.pll.ppmInt, silence, 0,
                                              uint32_t(length), true, 0, 0, false, kPocNone, nullptr, 0));
            }
        }
    }
    // Counted whether or not the fragment was queued, so media time keeps following the recorded
    // frames through pause and mute. The byte count is for the next read_callback, which needs it
    // without the present fragment until now.
    m_uBytesSinceTiming += uint32_t(length);
    m_uFramesTotal += frames;
}

// Releases stream, context and main loop in this order, since the context works on the main loop's
// API. Members are set to null, so a second call does nothing, and with nothing opened pulse() is
// not touched.
void UVCSource2::closeAudio() noexcept
{
    streamDisconnected();
    if (m_pPAContext) {
        // Removed before the disconnect, which would otherwise call context_state_callback and
        // start giveUpAudio during the teardown.
        pulse().pa_context_set_state_callback(m_pPAContext, nullptr, nullptr);
        pulse().pa_context_disconnect(m_pPAContext);
        pulse().pa_context_unref(m_pPAContext);
        m_pPAContext = nullptr;
    }
    if (m_pPAMainLoop) {
        pulse().pa_glib_mainloop_free(m_pPAMainLoop);
        m_pPAMainLoop = nullptr;
    }
}

} // namespace svg
