// The camera source's device: udev discovery and hot-plug, V4L2 capabilities, input, format,
// size, rate and capture buffers.
#include "device/svglib/media/V4L2Device.h"
#include "device/svglib/media/internal/UVCSource2.h"

#include "device/svglib/media/VideoStreamInfo.h"
#include "utils/ClassCallback.h"
#include "utils/QOVError.h"
#include "utils/StringUtils.h"
#include "utils/internal/UdevModule.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>

namespace svg {

namespace {

constexpr uint32_t kDefaultArea = 1920 * 1080;

uint32_t fcc(const char* s)
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parseHexId(const char* text, uint32_t& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 16);
    if (errno != 0 || *end != '\0' || v < 0 || v > 0xFFFF)
        return false;
    value = uint32_t(v);
    return true;
}

const char* inputType(uint32_t type)
{
    switch (type) {
    case 1:
        return "tuner";
    case 2:
        return "camera/videoin";
    case 3:
        return "touch";
    default:
        return "unknown";
    }
}

} // namespace

std::string unescapeUdevValue(const char* text)
{
    std::string out;
    if (!text)
        return out;
    for (size_t i = 0; text[i]; ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (text[i + 1] == 'x' && text[i + 2] && text[i + 3] && hexDigit(text[i + 2]) >= 0 &&
                   hexDigit(text[i + 3]) >= 0) {
            out += char(hexDigit(text[i + 2]) << 4 | hexDigit(text[i + 3]));
            i += 3;
        } else {
            out += '\\';
        }
    }
    return out;
}

int UVCSource2::getPreferenceScore(uint32_t f, uint32_t requested)
{
    static const struct {
        const char* codes;
        int score;
    } kScores[] = {
        {"MJPG", 100},
        {"RGB3BGR3", 70},
        {"XB24AB24BA24RA24BX24AR24XR24RX24", 60},
        {"YUYVYVYUUYVYVYUY", 50},
        {"NV16NV61", 49},
        {"422P", 48},
        {"NV12NV21", 40},
        {"YU12YV12", 39},
    };
    for (const auto& e : kScores)
        for (const char* c = e.codes; *c; c += 4)
            if (fcc(c) == f)
                return f == requested ? 2147483647 : e.score;
    return 0;
}

void UVCSource2::getDeviceId(udev_device* device)
{
    if (!device)
        return;
    uint32_t v = 0;
    if (parseHexId(qov::udev().udev_device_get_property_value(device, "ID_VENDOR_ID"), v))
        m_uVendorId = v;
    if (parseHexId(qov::udev().udev_device_get_property_value(device, "ID_MODEL_ID"), v))
        m_uModelId = v;
    if (const char* e = qov::udev().udev_device_get_property_value(device, "ID_VENDOR_ENC"))
        m_strVendor = unescapeUdevValue(e);
    else if (const char* p = qov::udev().udev_device_get_property_value(device, "ID_VENDOR"))
        m_strVendor = p;
    if (const char* e = qov::udev().udev_device_get_property_value(device, "ID_MODEL_ENC"))
        m_strModel = unescapeUdevValue(e);
    else if (const char* p = qov::udev().udev_device_get_property_value(device, "ID_MODEL"))
        m_strModel = p;
}

void UVCSource2::openV4L2()
{
    V4L2Device& dev = V4L2Device::current();
    if (!m_pUdev && !(m_pUdev = qov::udev().udev_new()))
        throw std::runtime_error("cannot create udev");
    if (!m_pMonitor) {
        m_pMonitor = qov::udev().udev_monitor_new_from_netlink(m_pUdev, "udev");
        if (!m_pMonitor)
            throw std::runtime_error("cannot create udev monitor");
        if (qov::udev().udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "video4linux", nullptr) < 0)
            throw std::runtime_error("cannot monitor V4L2 devices");
        if (qov::udev().udev_monitor_enable_receiving(m_pMonitor) < 0)
            throw std::runtime_error("cannot receive on V4L2 device monitor");
        m_iMonitorFd = qov::udev().udev_monitor_get_fd(m_pMonitor);
        if (m_iMonitorFd < 0)
            throw std::runtime_error("cannot get V4L2 monitor fd");
    }
    m_iFd = -1;
    m_uWorkArounds = 0;
    m_uVendorId = m_uModelId = 0;
    m_strVendor.clear();
    m_strModel.clear();

    auto identify = [&] {
        struct stat st {};
        if (dev.fstat(m_iFd, &st) == 0 && S_ISCHR(st.st_mode)) {
            udev_device* d = qov::udev().udev_device_new_from_devnum(m_pUdev, 'c', st.st_rdev);
            getDeviceId(d);
            if (d)
                qov::udev().udev_device_unref(d);
        }
    };
    if (!m_strDevicePath.empty()) {
        const std::string resolved = dev.realPath(m_strDevicePath);
        if (!resolved.empty()) {
            m_iFd = dev.open(resolved.c_str(), O_RDWR | O_NONBLOCK);
            if (m_iFd >= 0) {
                m_strDevicePath = resolved;
                identify();
            }
        }
    } else {
        udev_enumerate* e = qov::udev().udev_enumerate_new(m_pUdev);
        if (!e)
            throw std::runtime_error("cannot create udev enumerator for V4L2 devices");
        if (qov::udev().udev_enumerate_add_match_subsystem(e, "video4linux") < 0) {
            qov::udev().udev_enumerate_unref(e);
            throw std::runtime_error("cannot filter enumeration of V4L2 devices");
        }
        if (qov::udev().udev_enumerate_scan_devices(e) < 0) {
            qov::udev().udev_enumerate_unref(e);
            throw std::runtime_error("cannot scan V4L2 devices");
        }
        for (udev_list_entry* l = qov::udev().udev_enumerate_get_list_entry(e); l && m_iFd < 0;
             l = qov::udev().udev_list_entry_get_next(l)) {
            udev_device* d = qov::udev().udev_device_new_from_syspath(m_pUdev, qov::udev().udev_list_entry_get_name(l));
            const char* node = d ? qov::udev().udev_device_get_devnode(d) : nullptr;
            if (node) {
                const int fd = dev.open(node, O_RDWR | O_NONBLOCK);
                v4l2_capability caps{};
                if (fd >= 0) {
                    if (dev.ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 && (caps.capabilities & V4L2_CAP_DEVICE_CAPS) &&
                        (caps.device_caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) {
                        m_iFd = fd;
                        m_strDevicePath = node;
                        getDeviceId(d);
                    } else {
                        dev.close(fd);
                    }
                }
            }
            if (d)
                qov::udev().udev_device_unref(d);
        }
        qov::udev().udev_enumerate_unref(e);
    }
    if (m_iFd < 0) {
        QOVLOG_INFO(uvcSourceLogger(),
                    "No video capture device matching requested index '%s' found, waiting for hotplug",
                    m_strIndex.c_str());
        m_bHotplugWait = true;
        return;
    }
    if (m_uVendorId == 0x534D) {
        m_uWorkArounds |= 1;
        QOVLOG_INFO(uvcSourceLogger(), "Activate work around SKIP FIRST FRAMES for MacroSilion");
    }
    checkCaps();
    v4l2_priority priority = V4L2_PRIORITY_RECORD;
    if (dev.ioctl(m_iFd, VIDIOC_S_PRIORITY, &priority) < 0)
        throwPosixError("VIDIOC_S_PRIORITY");
    selectInput();
    selectFormat();
    selectResolution();
    selectFrameRate();
    setCaptureParams();
    allocBuffers();
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (dev.ioctl(m_iFd, VIDIOC_STREAMON, &type) < 0)
        throwPosixError("VIDIOC_STREAMON");
    const std::string model = !m_strVendor.empty() && !m_strModel.empty()
                                  ? m_strVendor + " " + m_strModel
                                  : std::string(reinterpret_cast<const char*>(m_caps.card));
    QOVLOG_INFO(uvcSourceLogger(),
                "Opened capture device '%s' of model '%s' format=%c%c%c%c width=%u height=%u fps=%u.%02u",
                m_strIndex.c_str(), model.c_str(), char(m_uPixelFormat & 0xFF), char((m_uPixelFormat >> 8) & 0xFF),
                char((m_uPixelFormat >> 16) & 0xFF), char(m_uPixelFormat >> 24), m_uWidth, m_uHeight,
                m_uRateNum / m_uRateDen, unsigned(uint64_t(m_uRateNum) * 100 / m_uRateDen % 100));
}

void UVCSource2::checkCaps()
{
    if (V4L2Device::current().ioctl(m_iFd, VIDIOC_QUERYCAP, &m_caps) < 0)
        throwPosixError("VIDIOC_QUERYCAP");
    if (!(m_caps.capabilities & V4L2_CAP_DEVICE_CAPS) ||
        !(m_caps.device_caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)))
        throw std::runtime_error("Not a capture device");
    if (!(m_caps.device_caps & V4L2_CAP_STREAMING))
        throw std::runtime_error("Streaming capture mode not supported");
}

void UVCSource2::selectInput()
{
    V4L2Device& dev = V4L2Device::current();
    int input = m_iInput;
    if (dev.ioctl(m_iFd, VIDIOC_S_INPUT, &input) == 0)
        return;
    if (errno != EINVAL)
        throwPosixError("VIDIOC_S_INPUT");
    QOVLOG_INFO(uvcSourceLogger(), "Available inputs for '%s':", m_strIndex.c_str());
    for (uint32_t i = 0;; ++i) {
        v4l2_input in{};
        in.index = i;
        if (dev.ioctl(m_iFd, VIDIOC_ENUMINPUT, &in) < 0)
            break;
        QOVLOG_INFO(uvcSourceLogger(), "  #%u '%s' of type '%s' caps=0x%04X status=0x%08X", i,
                    reinterpret_cast<const char*>(in.name), inputType(in.type), in.capabilities, in.status);
    }
    throw std::runtime_error("Input number not supported");
}

void UVCSource2::selectFormat()
{
    V4L2Device& dev = V4L2Device::current();
    m_uPixelFormat = 0;
    int best = 0;
    if (m_caps.device_caps & V4L2_CAP_VIDEO_CAPTURE) {
        for (uint32_t i = 0;; ++i) {
            v4l2_fmtdesc d{};
            d.index = i;
            d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (dev.ioctl(m_iFd, VIDIOC_ENUM_FMT, &d) < 0) {
                if (errno == EINVAL)
                    break;
                throwPosixError("VIDIOC_ENUM_FMT");
            }
            if (d.flags & V4L2_FMT_FLAG_EMULATED)
                continue;
            const int score = getPreferenceScore(d.pixelformat, m_uReqFormat);
            QOVLOG_DEBUG(uvcSourceLogger(), "  #%u '%s' %s%s -> %d", i, reinterpret_cast<const char*>(d.description),
                         fourccText(d.pixelformat).c_str(), (d.flags & V4L2_FMT_FLAG_COMPRESSED) ? " (compressed)" : "",
                         score);
            if (score > best) {
                best = score;
                m_uPixelFormat = d.pixelformat;
            }
        }
    }
    if (m_uPixelFormat == 0) {
        QOVLOG_INFO(uvcSourceLogger(), "Available formats for '%s':", m_strIndex.c_str());
        for (uint32_t i = 0;; ++i) {
            v4l2_fmtdesc d{};
            d.index = i;
            d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (dev.ioctl(m_iFd, VIDIOC_ENUM_FMT, &d) < 0)
                break;
            if (d.flags & V4L2_FMT_FLAG_EMULATED)
                continue;
            QOVLOG_INFO(uvcSourceLogger(), "  #%u '%s' %s%s -> %d", i, reinterpret_cast<const char*>(d.description),
                        fourccText(d.pixelformat).c_str(), (d.flags & V4L2_FMT_FLAG_COMPRESSED) ? " (compressed)" : "",
                        getPreferenceScore(d.pixelformat, m_uReqFormat));
        }
        throw std::runtime_error("No supported pixel format found");
    }
    m_bCompressed = m_uPixelFormat == V4L2_PIX_FMT_MJPEG;
}

void UVCSource2::selectResolution()
{
    V4L2Device& dev = V4L2Device::current();
    m_uWidth = m_uHeight = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (uint32_t i = 0;; ++i) {
        v4l2_frmsizeenum s{};
        s.index = i;
        s.pixel_format = m_uPixelFormat;
        if (dev.ioctl(m_iFd, VIDIOC_ENUM_FRAMESIZES, &s) < 0) {
            if (errno == EINVAL)
                break;
            throwPosixError("VIDIOC_ENUM_FRAMESIZES");
        }
        if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            const uint64_t w = s.discrete.width, h = s.discrete.height;
            if (w * h > kMaxPixels)
                continue;
            auto diff = [](uint64_t a, uint64_t b) { return a > b ? a - b : b - a; };
            uint64_t d;
            if (m_uReqWidth && m_uReqHeight)
                d = diff(uint64_t(m_uReqWidth) * m_uReqHeight, w * h);
            else if (m_uReqWidth)
                d = diff(m_uReqWidth, w);
            else if (m_uReqHeight)
                d = diff(m_uReqHeight, h);
            else
                d = diff(w * h, kDefaultArea);
            if (d < bestDistance) {
                bestDistance = d;
                m_uWidth = uint32_t(w);
                m_uHeight = uint32_t(h);
            }
            continue;
        }
        // A range: the first entry decides.
        if (i != 0)
            break;
        const v4l2_frmsize_stepwise& r = s.stepwise;
        if (r.max_width == 0 || r.max_height == 0)
            break;
        double tw, th;
        if (m_uReqWidth && m_uReqHeight) {
            tw = m_uReqWidth, th = m_uReqHeight;
        } else if (m_uReqWidth) {
            tw = m_uReqWidth, th = double(m_uReqWidth) * r.max_height / r.max_width;
        } else if (m_uReqHeight) {
            th = m_uReqHeight, tw = double(m_uReqHeight) * r.max_width / r.max_height;
        } else {
            tw = r.max_width, th = r.max_height;
            const double area = double(r.max_width) * r.max_height;
            if (area > kDefaultArea) {
                const double k = std::sqrt(kDefaultArea / area);
                tw *= k, th *= k;
            }
        }
        // Too wide or too tall: scale both down so that the larger excess fits, keeping the shape.
        const double over = std::max(tw / r.max_width, th / r.max_height);
        if (over > 1)
            tw /= over, th /= over;
        auto fit = [](double v, uint32_t lo, uint32_t hi, uint32_t step) {
            uint64_t x = uint64_t(std::floor(float(v + 0.5)));
            if (step > 1)
                x = (x + step / 2) / step * step;
            x = std::max<uint64_t>(x, lo);
            x = std::min<uint64_t>(x, hi);
            return uint32_t(x);
        };
        m_uWidth = fit(tw, r.min_width, r.max_width, r.step_width);
        m_uHeight = fit(th, r.min_height, r.max_height, r.step_height);
        if (uint64_t(m_uWidth) * m_uHeight > kMaxPixels)
            m_uWidth = r.min_width, m_uHeight = r.min_height;
        break;
    }
    if (m_uWidth != 0 && m_uHeight != 0 && uint64_t(m_uWidth) * m_uHeight <= kMaxPixels)
        return;
    m_uWidth = m_uHeight = 0;
    QOVLOG_INFO(uvcSourceLogger(), "Available resolutions for '%s' with format %s:", m_strIndex.c_str(),
                fourccText(m_uPixelFormat).c_str());
    for (uint32_t i = 0;; ++i) {
        v4l2_frmsizeenum s{};
        s.index = i;
        s.pixel_format = m_uPixelFormat;
        if (dev.ioctl(m_iFd, VIDIOC_ENUM_FRAMESIZES, &s) < 0)
            break;
        if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            QOVLOG_INFO(uvcSourceLogger(), "  #%u %ux%u", i, s.discrete.width, s.discrete.height);
        } else {
            QOVLOG_INFO(uvcSourceLogger(), "  from %ux%u to %ux%u step %ux%u", s.stepwise.min_width,
                        s.stepwise.min_height, s.stepwise.max_width, s.stepwise.max_height, s.stepwise.step_width,
                        s.stepwise.step_height);
            break;
        }
    }
    throw std::runtime_error("No supported frame size found");
}

void UVCSource2::selectFrameRate()
{
    V4L2Device& dev = V4L2Device::current();
    m_uRateNum = m_uRateDen = 0;
    const float target = m_uReqFps ? float(m_uReqFps) : 30.0f;
    float best = 0;
    bool have = false;
    for (uint32_t i = 0;; ++i) {
        v4l2_frmivalenum f{};
        f.index = i;
        f.pixel_format = m_uPixelFormat;
        f.width = m_uWidth;
        f.height = m_uHeight;
        if (dev.ioctl(m_iFd, VIDIOC_ENUM_FRAMEINTERVALS, &f) < 0) {
            if (errno == EINVAL)
                break;
            throwPosixError("VIDIOC_ENUM_FRAMEINTERVALS");
        }
        if (f.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const uint32_t n = f.discrete.numerator, d = f.discrete.denominator;
            if (n == 0 || d == 0)
                break;
            const float rate = float(d) / float(n);
            QOVLOG_DEBUG(uvcSourceLogger(), "  #%u %.2f fps", i, double(rate));
            if (d / n > kMaxFps)
                continue;
            const float diff = std::fabs(rate - target);
            if (!have || diff < best) {
                have = true;
                best = diff;
                m_uRateNum = d;
                m_uRateDen = n;
            }
            continue;
        }
        if (i != 0)
            break;
        // A range (intervals in seconds): the target when it lies inside, else the nearest end;
        // rates above the limit are brought down to it.
        const v4l2_frmival_stepwise& r = f.stepwise;
        if (!r.min.numerator || !r.min.denominator || !r.max.numerator || !r.max.denominator || !r.step.numerator ||
            !r.step.denominator)
            break;
        const double fastest = double(r.min.denominator) / r.min.numerator;
        const double slowest = double(r.max.denominator) / r.max.numerator;
        double rate = std::min(std::max(double(target), slowest), fastest);
        rate = std::min(rate, double(kMaxFps));
        if (rate < slowest)
            break;
        // Rates as a thousandth of a frame a second keep 29.97 and the like exact enough.
        m_uRateNum = uint32_t(std::lround(rate * 1000));
        m_uRateDen = 1000;
        break;
    }
    if (m_uRateNum && m_uRateDen && m_uRateNum / m_uRateDen <= kMaxFps)
        return;
    m_uRateNum = m_uRateDen = 0;
    QOVLOG_INFO(uvcSourceLogger(), "Available frame rates for '%s' with format %s at %ux%u:", m_strIndex.c_str(),
                fourccText(m_uPixelFormat).c_str(), m_uWidth, m_uHeight);
    for (uint32_t i = 0;; ++i) {
        v4l2_frmivalenum f{};
        f.index = i;
        f.pixel_format = m_uPixelFormat;
        f.width = m_uWidth;
        f.height = m_uHeight;
        if (dev.ioctl(m_iFd, VIDIOC_ENUM_FRAMEINTERVALS, &f) < 0)
            break;
        if (f.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (f.discrete.numerator && f.discrete.denominator)
                QOVLOG_INFO(uvcSourceLogger(), "  #%u %.2f fps", i,
                            double(f.discrete.denominator) / f.discrete.numerator);
        } else {
            auto fps = [](const v4l2_fract& x) { return x.numerator ? double(x.denominator) / x.numerator : 0.0; };
            QOVLOG_INFO(uvcSourceLogger(), "  from %.2f fps to %.2f fps step %.2f fps", fps(f.stepwise.min),
                        fps(f.stepwise.max), fps(f.stepwise.step));
            break;
        }
    }
    throw std::runtime_error("No supported frame rate found");
}

void UVCSource2::setCaptureParams()
{
    V4L2Device& dev = V4L2Device::current();
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = m_uWidth;
    f.fmt.pix.height = m_uHeight;
    f.fmt.pix.pixelformat = m_uPixelFormat;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (m_bCompressed)
        f.fmt.pix.sizeimage = m_uWidth * m_uHeight;
    if (dev.ioctl(m_iFd, VIDIOC_S_FMT, &f) < 0)
        throwPosixError("VIDIOC_S_FMT");
    m_uPixelFormat = f.fmt.pix.pixelformat;
    m_bCompressed = m_uPixelFormat == V4L2_PIX_FMT_MJPEG;
    m_uBytesPerLine = f.fmt.pix.bytesperline;
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    p.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    p.parm.capture.capturemode = 0;
    p.parm.capture.timeperframe.numerator = m_uRateDen;
    p.parm.capture.timeperframe.denominator = m_uRateNum;
    if (dev.ioctl(m_iFd, VIDIOC_S_PARM, &p) < 0)
        throwPosixError("VIDIOC_S_PARM");
}

void UVCSource2::allocBuffers()
{
    V4L2Device& dev = V4L2Device::current();
    const uint32_t requested = (m_uRateNum + m_uRateDen - 1) / m_uRateDen;
    v4l2_requestbuffers req{};
    req.count = requested;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (dev.ioctl(m_iFd, VIDIOC_REQBUFS, &req) < 0) {
        req.count = 0;
        throwPosixError("VIDIOC_REQBUFS");
    }
    if (req.count != requested)
        QOVLOG_INFO(uvcSourceLogger(), "VIDIOC_REQBUFS returned only %u buffers vs %u requested", req.count, requested);
    // A buffer that cannot hold a frame of the chosen layout would let a reader run past its end.
    const uint64_t need = m_bCompressed ? 0 : requiredFrameBytes();
    m_vBuffers.assign(req.count, Buffer{});
    for (uint32_t i = 0; i < req.count; ++i) {
        Buffer& b = m_vBuffers[i];
        b.buf.index = i;
        b.buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.buf.memory = V4L2_MEMORY_MMAP;
        if (dev.ioctl(m_iFd, VIDIOC_QUERYBUF, &b.buf) < 0)
            throwPosixError("VIDIOC_QUERYBUF");
        if (m_bCompressed) {
            void* p = dev.mmap(b.buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_iFd, b.buf.m.offset);
            if (p == MAP_FAILED)
                throwPosixError("mmap");
            b.mapped = p;
        } else {
            if (b.buf.length < need)
                throw std::runtime_error(strfmt("Capture buffer of %u bytes too small for the frame layout (%llu)",
                                                b.buf.length, static_cast<unsigned long long>(need)));
            v4l2_exportbuffer e{};
            e.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            e.index = i;
            e.plane = 0;
            e.flags = O_CLOEXEC | O_RDWR;
            if (dev.ioctl(m_iFd, VIDIOC_EXPBUF, &e) < 0)
                throwPosixError("VIDIOC_EXPBUF");
            b.dmabuf = e.fd;
        }
        if (dev.ioctl(m_iFd, VIDIOC_QBUF, &b.buf) < 0)
            throwPosixError("VIDIOC_QBUF");
    }
}

void UVCSource2::closeV4L2() noexcept
{
    V4L2Device& dev = V4L2Device::current();
    if (m_iFd >= 0) {
        for (Buffer& b : m_vBuffers) {
            if (b.mapped && dev.munmap(b.mapped, b.buf.length) < 0)
                QOVLOG_WARN(uvcSourceLogger(), "Unmap error on device '%s': %s", m_strIndex.c_str(), strerror(errno));
            if (b.dmabuf != 0 && ::close(b.dmabuf) < 0)
                QOVLOG_WARN(uvcSourceLogger(), "Close dmabuf error on device '%s': %s", m_strIndex.c_str(),
                            strerror(errno));
        }
        m_vBuffers.clear();
        dev.close(m_iFd);
        m_iFd = -1;
    }
    if (m_pMonitor) {
        qov::udev().udev_monitor_unref(m_pMonitor);
        m_pMonitor = nullptr;
        m_iMonitorFd = -1;
    }
}

gboolean UVCSource2::on_v4l2_monitor(GIOChannel*, GIOCondition condition)
{
    if (condition != G_IO_IN) {
        QOVLOG_WARN(uvcSourceLogger(), "V4L2 monitor reported a polling error, cdn=0x%08X", unsigned(condition));
        return TRUE;
    }
    udev_device* d = qov::udev().udev_monitor_receive_device(m_pMonitor);
    if (!d)
        return TRUE;
    const char* action = qov::udev().udev_device_get_action(d);
    const char* path = qov::udev().udev_device_get_syspath(d);
    const char* node = qov::udev().udev_device_get_devnode(d);
    if (action && path)
        QOVLOG_INFO(uvcSourceLogger(), "V4L2 Monitor: [%s] on %s", action, path);
    gboolean keep = TRUE;
    if (action && std::strcmp(action, "add") == 0 && m_bHotplugWait) {
        m_bHotplugWait = false;
        GSource* s = g_timeout_source_new(500);
        g_source_set_callback(
            s,
            reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(
                &class_callback<UVCSource2, decltype(&UVCSource2::tryV4L2), &UVCSource2::tryV4L2>::first)),
            this, nullptr);
        g_source_attach(s, m_pContext);
        g_source_unref(s);
    } else if (action && std::strcmp(action, "remove") == 0 && node && !m_strDevicePath.empty() &&
               m_strDevicePath == node) {
        QOVLOG_INFO(uvcSourceLogger(), "Device '%s' gone, stopping capture", m_strIndex.c_str());
        m_strDevicePath.clear();
        m_iFinalState = 3;
        shutdown();
        keep = FALSE;
        if (m_pMonitorWatch) {
            g_source_unref(m_pMonitorWatch);
            m_pMonitorWatch = nullptr;
        }
    }
    qov::udev().udev_device_unref(d);
    return keep;
}

gboolean UVCSource2::tryV4L2()
{
    try {
        openV4L2();
        if (!m_bHotplugWait) {
            openVideo();
            std::lock_guard<std::mutex> lock(m_mutex);
            checkTunedLocked();
        }
    } catch (const std::exception& e) {
        QOVLOG_WARN(uvcSourceLogger(), "Failed to start video capture for '%s': %s", m_strUserURI.c_str(), e.what());
    }
    return G_SOURCE_REMOVE;
}

} // namespace svg
