// A hiddev node: opening, device information and strings, the gone state, and the report
// descriptors as the kernel parsed them.
#include "device/comportfsm/LinuxHIDDev.h"

#include "device/comportfsm/internal/HiddevIo.h"
#include "device/comportfsm/internal/HiddevNames.h"
#include "device/comportfsm/internal/ModuleLog.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "utils/StringUtils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <linux/hiddev.h>
#include <linux/input.h>

namespace comport {

using internal::moduleLogger;

std::atomic<uint32_t> SmallHIDDev::ms_uNextDevNum{0};

namespace {

constexpr int kMaxMulti = HID_MAX_MULTI_USAGES;

const char* typeName(unsigned type)
{
    return internal::hiddevTypeName(type);
}

int highestBit(uint32_t x)
{
    return x ? 31 - __builtin_clz(x) : -1;
}

} // namespace

int32_t LinuxHIDDev::ItemInfo::nullValueFor(int32_t m, int32_t M)
{
    if (m >= 0)
        return m == 0 ? static_cast<int32_t>(static_cast<uint32_t>(M) + 1u) : 0;
    if (M < 0)
        return 0;
    if (m == INT32_MIN)
        return M == INT32_MAX ? 0 : M + 1;
    if (M == INT32_MAX)
        return m - 1;
    return highestBit(static_cast<uint32_t>(M) + 1u) < highestBit(static_cast<uint32_t>(-m)) ? M + 1 : m - 1;
}

LinuxHIDDev::ItemInfo::ItemInfo(uint32_t f, uint32_t values, int32_t min, int32_t max)
    : flags(f), valueCount(values), logicalMin(min), logicalMax(max)
{
    if (flags & HID_FIELD_NULL_STATE)
        nullValue = nullValueFor(min, max);
    button = !variable() ||
             (min == 0 && max == 1 && !(flags & HID_FIELD_RELATIVE) && !(flags & HID_FIELD_NULL_STATE));
}

LinuxHIDDev::ItemInfo::ItemInfo(const hiddev_field_info& info)
    : ItemInfo(info.flags, info.field_index + 1, info.logical_minimum, info.logical_maximum)
{
}

LinuxHIDDev::LinuxHIDDev(std::shared_ptr<internal::HiddevIo> io)
    : m_pIo(io ? std::move(io) : internal::HiddevIo::system())
{
}

LinuxHIDDev::~LinuxHIDDev()
{
    if (!m_strPath.empty())
        QOVLOG_INFO(moduleLogger(), "closing HID device '%s'", m_strPath.c_str());
    _close();
}

void LinuxHIDDev::releaseFD()
{
    if (m_iFD == -1)
        return;
    if (m_pIo->close(m_iFD) != 0 && errno != ENODEV && errno != ENXIO)
        QOVLOG_ERROR(moduleLogger(), "failed closing HID device '%s' (%s)", m_strPath.c_str(),
                     stringerror(errno).c_str());
    m_iFD = -1;
}

void LinuxHIDDev::makeGone()
{
    releaseFD();
    if (m_iError != EIO)
        m_iError = ENODEV;
}

void LinuxHIDDev::_close()
{
    releaseFD();
    m_strPath.clear();
    m_uDevNum = 0;
    m_vCollections.clear();
    m_vReports.clear();
    m_vDevices.clear();
}

bool LinuxHIDDev::owns(const svg::HIDDevice* device) const
{
    for (const auto& weak : m_vDevices)
        if (auto d = weak.lock(); d && d.get() == device)
            return true;
    return false;
}

int LinuxHIDDev::findTopLevelCollection(int index) const
{
    const int n = static_cast<int>(m_vCollections.size());
    if (index >= n)
        index = n - 1;
    if (index <= 0)
        return 0;
    while (index > 0 && m_vCollections[index].level != 0)
        --index;
    return index;
}

int LinuxHIDDev::open(const char* path, Automaton::HIDDeviceVector& devices)
{
    if (m_iFD != -1 || !m_strPath.empty())
        return -1;
    QOVLOG_DEBUG(moduleLogger(), "trying HID device '%s'", path);
    // Only hiddev nodes are opened, and never through a link.
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    if (std::strncmp(base, "hiddev", 6) != 0) {
        QOVLOG_ERROR(moduleLogger(), "'%s' is not a hiddev node name, ignoring", path);
        return 0;
    }
    const int fd = m_pIo->open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        m_iError = errno;
        if (m_iError == ENOENT) {
            QOVLOG_DEBUG(moduleLogger(), "device node '%s' not found, ignoring", path);
            return 0;
        }
        if (m_iError == ENXIO || m_iError == ENODEV) {
            QOVLOG_DEBUG(moduleLogger(), "no actual device for device '%s', ignoring", path);
            return 0;
        }
        QOVLOG_ERROR(moduleLogger(), "failed opening HID device '%s' (%s)", path, stringerror(m_iError).c_str());
        return -1;
    }
    m_iFD = fd;
    m_strPath = path;
    m_iError = 0;
    const int flags = m_pIo->fcntl(fd, F_GETFD, 0);
    if (flags < 0 || m_pIo->fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        m_iError = errno;
        QOVLOG_ERROR(moduleLogger(), "failed setting close-on-exec on fd for '%s' (%s)", path,
                     stringerror(m_iError).c_str());
        _close();
        return -1;
    }
    struct stat st {};
    if (m_pIo->fstat(fd, &st) != 0) {
        m_iError = errno;
        QOVLOG_ERROR(moduleLogger(), "failed fstat for '%s' (%s)", path, stringerror(m_iError).c_str());
        _close();
        return -1;
    }
    if (!S_ISCHR(st.st_mode)) {
        QOVLOG_ERROR(moduleLogger(), "'%s' is not a character device", path);
        _close();
        return 0;
    }
    m_uDevNum = st.st_rdev;
    int version = 0;
    if (m_pIo->ioctl(fd, HIDIOCGVERSION, &version) < 0) {
        m_iError = errno;
        _close();
        if (m_iError == ENOTTY) {
            QOVLOG_ERROR(moduleLogger(), "HIDDEV API ioctl not supported for '%s', dropping non-event device", path);
            return 0;
        }
        QOVLOG_ERROR(moduleLogger(), "failed retrieving HIDDEV API version for '%s' (%s)", path,
                     stringerror(m_iError).c_str());
        return -1;
    }
    if (version != HID_VERSION) {
        QOVLOG_ERROR(moduleLogger(), "unrecognized HIDDEV API version for '%s' (0x%x instead of 0x%x)", path,
                     static_cast<unsigned>(version), static_cast<unsigned>(HID_VERSION));
        _close();
        return -1;
    }
    if (m_pIo->ioctl(fd, HIDIOCINITREPORT, nullptr) < 0) {
        QOVLOG_ERROR(moduleLogger(), "failed initializing HID reports on device '%s'", path);
        _close();
        return -1;
    }
    int mode = HIDDEV_FLAG_UREF | HIDDEV_FLAG_REPORT;
    if (m_pIo->ioctl(fd, HIDIOCSFLAG, &mode) < 0) {
        m_iError = errno;
        QOVLOG_ERROR(moduleLogger(), "failed setting read type on '%s' (%s)", path, stringerror(m_iError).c_str());
        _close();
        return -1;
    }
    if (!getDevTypeInfo()) {
        _close();
        return 0;
    }
    const std::string kept = m_strPath;
    const int r = getDescriptors(devices);
    if (r > 0)
        return 1;
    if (r < 0)
        QOVLOG_ERROR(moduleLogger(), "failed reading HID descriptors of '%s'", kept.c_str());
    _close();
    return r < 0 ? r : 0;
}

bool LinuxHIDDev::getDevTypeInfo()
{
    hiddev_devinfo info{};
    if (m_pIo->ioctl(m_iFD, HIDIOCGDEVINFO, &info) < 0) {
        QOVLOG_WARN(moduleLogger(), "failed getting device info on '%s'", m_strPath.c_str());
        m_oDevInfo = DevInfo{};
    } else {
        m_oDevInfo = DevInfo{info.bustype,
                             info.busnum,
                             info.devnum,
                             info.ifnum,
                             static_cast<uint16_t>(info.vendor),
                             static_cast<uint16_t>(info.product),
                             static_cast<uint16_t>(info.version),
                             info.num_applications};
    }
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    if (m_pIo->ioctl(m_iFD, HIDIOCGNAME(sizeof buffer), buffer) < 0) {
        QOVLOG_WARN(moduleLogger(), "failed getting device name on '%s'", m_strPath.c_str());
        m_strName.clear();
    } else {
        m_strName.assign(buffer, strnlen(buffer, sizeof buffer));
    }
    std::memset(buffer, 0, sizeof buffer);
    if (m_pIo->ioctl(m_iFD, HIDIOCGPHYS(sizeof buffer), buffer) < 0) {
        QOVLOG_WARN(moduleLogger(), "failed getting physical path on '%s'", m_strPath.c_str());
        m_strPhys.clear();
    } else {
        m_strPhys.assign(buffer, strnlen(buffer, sizeof buffer));
    }
    getDevStrings();
    const DevInfo& d = m_oDevInfo;
    QOVLOG_INFO(moduleLogger(),
                "HID device '%s': '%s', vendor 0x%04hx ('%s'), product 0x%04hx ('%s'), version 0x%04hx, on bus %u "
                "type %u, dev %u, iface %u with %u apps serial# '%s' @ '%s'",
                m_strPath.c_str(), m_strName.c_str(), d.vendor, m_strManufacturer.c_str(), d.product,
                m_strProduct.c_str(), d.version, d.busnum, d.bustype, d.devnum, d.ifnum, d.numApplications,
                m_strSerial.c_str(), m_strPhys.c_str());
    if (d.bustype == BUS_USB)
        return true;
    QOVLOG_DEBUG(moduleLogger(), "device '%s' not on an allowed bus, ignoring", m_strPath.c_str());
    return false;
}

void LinuxHIDDev::getDevStrings()
{
    if (m_oDevInfo.bustype != BUS_USB)
        return;
    FILE* f = nullptr;
    int lastError = 0;
    for (const std::string& name : m_pIo->usbDevicesFiles()) {
        f = std::fopen(name.c_str(), "re");
        if (f)
            break;
        lastError = errno;
    }
    if (!f) {
        QOVLOG_ERROR(moduleLogger(),
                     "failed to open USB devices file (%s), cannot get device strings, is usbfs / debugfs mounted?",
                     stringerror(lastError).c_str());
        return;
    }
    char line[256];
    bool matched = false;
    for (;;) {
        if (!std::fgets(line, sizeof line, f)) {
            if (std::ferror(f))
                QOVLOG_ERROR(moduleLogger(), "failed reading from USB devices file");
            break;
        }
        size_t len = std::strlen(line);
        if (len == 0 || line[len - 1] != '\n') {
            QOVLOG_ERROR(moduleLogger(), "failed reading complete line from USB devices file");
            break;
        }
        line[--len] = '\0';
        if (len < 2 || line[1] != ':')
            continue;
        if (line[0] == 'T') {
            if (matched)
                break;
            unsigned bus = 0, dev = 0;
            if (std::sscanf(line, "T: Bus=%u Lev=%*u Prnt=%*u Port=%*u Cnt=%*u Dev#=%u", &bus, &dev) == 2)
                matched = bus == m_oDevInfo.busnum && dev == m_oDevInfo.devnum;
            else
                QOVLOG_ERROR(moduleLogger(), "failed to parse topology line from USB devices file");
            continue;
        }
        if (!matched)
            continue;
        if (line[0] == 'P') {
            unsigned vendor = 0, product = 0, major = 0, minor = 0;
            if (std::sscanf(line, "P: Vendor=%x ProdID=%x Rev=%x.%x", &vendor, &product, &major, &minor) == 4) {
                if (vendor != m_oDevInfo.vendor || product != m_oDevInfo.product ||
                    (major << 8 | minor) != m_oDevInfo.version) {
                    QOVLOG_ERROR(moduleLogger(), "mismatch in product ID line from USB devices file");
                    matched = false;
                }
            } else {
                QOVLOG_ERROR(moduleLogger(), "failed to parse product ID line from USB devices file");
                matched = false;
            }
        } else if (line[0] == 'S') {
            const char* p = line + 2;
            while (*p == ' ' || *p == '\t')
                ++p;
            const char* eq = std::strchr(p, '=');
            if (!eq || eq == p) {
                QOVLOG_ERROR(moduleLogger(), "failed parsing string line from USB devices file");
                continue;
            }
            const std::string key(p, eq);
            if (key == "Manufacturer")
                m_strManufacturer = eq + 1;
            else if (key == "Product")
                m_strProduct = eq + 1;
            else if (key == "SerialNumber")
                m_strSerial = eq + 1;
        }
    }
    std::fclose(f);
}

const LinuxHIDDev::ReportInfo* LinuxHIDDev::report(unsigned type, uint32_t id) const
{
    if (type >= m_vReports.size())
        return nullptr;
    auto it = m_vReports[type].find(id);
    return it == m_vReports[type].end() ? nullptr : &it->second;
}

LinuxHIDDev::ReportInfo* LinuxHIDDev::findReport(unsigned type, uint32_t id)
{
    return const_cast<ReportInfo*>(static_cast<const LinuxHIDDev*>(this)->report(type, id));
}

int LinuxHIDDev::getDescriptors(Automaton::HIDDeviceVector& devices)
{
    m_vReports.assign(4, ReportTable{});
    m_vCollections.reserve(m_oDevInfo.numApplications);
    unsigned accepted = 0;
    int failure = 0;
    for (unsigned i = 0;; ++i) {
        hiddev_collection_info ci{};
        ci.index = i;
        if (m_pIo->ioctl(m_iFD, HIDIOCGCOLLECTIONINFO, &ci) < 0) {
            failure = errno;
            break;
        }
        QOVLOG_DEBUG(moduleLogger(), "collection #%u type %u usage 0x%02x:%02x level %u", i, ci.type,
                     ci.usage >> 16, ci.usage & 0xffff, ci.level);
        Collection c{ci.type, ci.usage, ci.level, true};
        if (ci.level == 0) {
            if (svg::filterByUsage(static_cast<int>(ci.usage >> 16), static_cast<int>(ci.usage & 0xffff))) {
                c.ignored = false;
                ++accepted;
            } else {
                QOVLOG_DEBUG(moduleLogger(), "ignoring filtered-out collection");
            }
        }
        m_vCollections.push_back(c);
    }
    if (failure != EINVAL) {
        QOVLOG_ERROR(moduleLogger(), "cannot get collection info: %s", stringerror(failure).c_str());
        return -1;
    }
    QOVLOG_DEBUG(moduleLogger(), "found %u top-level collections", accepted);
    if (accepted == 0)
        return 0;
    SmallHIDDevVector made(m_vCollections.size());
    for (int type : {HID_REPORT_TYPE_INPUT, HID_REPORT_TYPE_OUTPUT, HID_REPORT_TYPE_FEATURE})
        if (!getReportDescriptors(type, made))
            return -1;
    bool any = false;
    for (auto& d : made) {
        if (!d)
            continue;
        devices.push_back(d);
        m_vDevices.push_back(d);
        any = true;
    }
    if (!any)
        return 0;
    for (auto& [id, info] : m_vReports[HID_REPORT_TYPE_INPUT]) {
        bool absolute = false;
        for (const ItemInfo& item : info.items)
            absolute = absolute || !item.relative();
        if (!absolute)
            continue;
        QOVLOG_TRACE(moduleLogger(), "input report #%u has absolute items, initializing next default values with a query",
                     id);
        if (auto d = info.device.lock())
            (void)queryReport(svg::OrderedReport::HID_INPUT, static_cast<int>(id), d->number);
    }
    return 1;
}

bool LinuxHIDDev::getReportDescriptors(int type, SmallHIDDevVector& devices)
{
    hiddev_report_info ri{};
    ri.report_type = static_cast<uint32_t>(type);
    ri.report_id = HID_REPORT_ID_FIRST;
    // The kernel ends the walk with EINVAL; a bound keeps a misbehaving node from looping.
    for (int guard = 0; guard < 4096; ++guard) {
        if (m_pIo->ioctl(m_iFD, HIDIOCGREPORTINFO, &ri) < 0) {
            if (errno == EINVAL)
                return true;
            QOVLOG_ERROR(moduleLogger(), "cannot get report info: %s", stringerror(errno).c_str());
            return false;
        }
        if (!getReportDescriptorsForID(static_cast<unsigned>(type), ri.report_id, ri.num_fields, devices))
            return false;
        ri.report_id |= HID_REPORT_ID_NEXT;
    }
    return true;
}

bool LinuxHIDDev::getReportDescriptorsForID(unsigned type, unsigned id, unsigned count, SmallHIDDevVector& devices)
{
    QOVLOG_DEBUG(moduleLogger(), "analyzing %s report #%u", typeName(type), id);
    if (count == 0)
        return true;
    std::vector<ItemInfo> items;
    std::vector<uint32_t> usages; // clipped usage count of each item
    for (unsigned i = 0; i < count; ++i) {
        hiddev_field_info fi{};
        fi.report_type = type;
        fi.report_id = id;
        fi.field_index = i;
        if (m_pIo->ioctl(m_iFD, HIDIOCGFIELDINFO, &fi) < 0) {
            QOVLOG_ERROR(moduleLogger(), "cannot get item info: %s", stringerror(errno).c_str());
            return false;
        }
        ItemInfo item(fi);
        QOVLOG_DEBUG(moduleLogger(),
                     "item #%u (%s%s) usage app 0x%02x:%02x logic 0x%02x:%02x phys 0x%02x:%02x flags 0x%x logic "
                     "min-max [%i,%i] %u usages %u values",
                     i, item.constant() ? "const " : "", item.variable() ? "variable" : "array", fi.application >> 16,
                     fi.application & 0xffff, fi.logical >> 16, fi.logical & 0xffff, fi.physical >> 16,
                     fi.physical & 0xffff, fi.flags, fi.logical_minimum, fi.logical_maximum, fi.maxusage,
                     item.valueCount);
        uint32_t n = fi.maxusage;
        const uint32_t limit = item.variable() ? item.valueCount
                                               : static_cast<uint32_t>(fi.logical_maximum) -
                                                     static_cast<uint32_t>(fi.logical_minimum) + 1u;
        if (limit < n)
            n = limit;
        if (fi.flags & HID_FIELD_NULL_STATE)
            QOVLOG_DEBUG(moduleLogger(), "item #%u has null state: using %i as null value", i, item.nullValue);
        QOVLOG_DEBUG(moduleLogger(), "item #%u behaves as %sbutton", i, item.button ? "" : "non-");
        items.push_back(item);
        usages.push_back(n);
    }

    std::vector<SVGFieldInfo> fields;
    svg::HIDFieldVector svgFields;
    int top = -1;
    for (unsigned i = 0; i < count; ++i) {
        ItemInfo& item = items[i];
        QOVLOG_DEBUG(moduleLogger(), "analyzing item #%u with %u usages", i, usages[i]);
        bool filler = item.constant();
        int collection = 0;
        std::vector<uint32_t> codes;
        codes.reserve(usages[i]);
        for (uint32_t j = 0; j < usages[i]; ++j) {
            hiddev_usage_ref ur{};
            ur.report_type = type;
            ur.report_id = id;
            ur.field_index = i;
            ur.usage_index = j;
            if (j == 0) {
                collection = m_pIo->ioctl(m_iFD, HIDIOCGCOLLECTIONINDEX, &ur);
                if (collection < 0) {
                    QOVLOG_ERROR(moduleLogger(), "cannot get collection index of usage #%u: %s", j,
                                 stringerror(errno).c_str());
                    return false;
                }
                if (static_cast<size_t>(collection) >= m_vCollections.size()) {
                    QOVLOG_ERROR(moduleLogger(), "got an out-of-bounds collection index %i for usage #%u", collection, j);
                    return false;
                }
                if (top < 0) {
                    top = findTopLevelCollection(collection);
                    if (m_vCollections[top].ignored) {
                        QOVLOG_DEBUG(moduleLogger(), "top-level collection ignored, skipping to next report");
                        return true;
                    }
                }
            }
            if (m_pIo->ioctl(m_iFD, HIDIOCGUCODE, &ur) < 0) {
                QOVLOG_ERROR(moduleLogger(), "cannot get usage info for usage #%u: %s", j, stringerror(errno).c_str());
                return false;
            }
            if (ur.usage_code != 0)
                filler = false;
            codes.push_back(ur.usage_code);
        }
        if (filler || codes.empty()) {
            QOVLOG_DEBUG(moduleLogger(), "skipping item #%u as it is pure padding", i);
            continue;
        }
        item.firstField = static_cast<uint32_t>(fields.size());
        item.usageCount = static_cast<uint32_t>(codes.size());
        const uint32_t cu = m_vCollections[collection].usage;
        for (uint32_t j = 0; j < codes.size(); ++j) {
            const uint32_t f = item.firstField + j;
            QOVLOG_DEBUG(moduleLogger(), "adding usage #%u with usage 0x%02x:%02x as field #%u", j, codes[j] >> 16,
                         codes[j] & 0xffff, f);
            fields.push_back(SVGFieldInfo{i, codes[j]});
            svgFields.push_back(svg::HIDField{f, codes[j] >> 16, codes[j] & 0xffff, cu >> 16, cu & 0xffff, 0});
        }
    }
    if (fields.empty() || top < 0)
        return true;
    if (!devices[top])
        devices[top] = std::make_shared<SmallHIDDev>(shared_from_this(), static_cast<unsigned>(top));
    SmallHIDDev& dev = *devices[top];
    std::map<int32_t, svg::HIDFieldVector>* map = nullptr;
    switch (type) {
    case HID_REPORT_TYPE_INPUT: map = &dev.inputReports; break;
    case HID_REPORT_TYPE_OUTPUT: map = &dev.outputReports; break;
    case HID_REPORT_TYPE_FEATURE: map = &dev.featureReports; break;
    default:
        QOVLOG_ERROR(moduleLogger(), "invalid report type %u", type);
        return false;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const ItemInfo& item = items[i];
        if (item.usageCount == 0)
            continue;
        const uint32_t last = item.firstField + item.usageCount - 1;
        if (item.variable() && item.usageCount > kMaxMulti)
            QOVLOG_WARN(moduleLogger(),
                        "the number of usages %u for HID item #%ti (not array) in %s report #%u of '%s' (HIDDevice "
                        "%i, fields %u - %u) exceeds the maximum supported (%i), the last %u fields will be "
                        "unavailable for output and query",
                        item.usageCount, static_cast<ptrdiff_t>(i), typeName(type), id, m_strPath.c_str(), dev.number,
                        item.firstField, last, kMaxMulti, item.usageCount - kMaxMulti);
        else if (!item.variable() && item.valueCount > kMaxMulti)
            QOVLOG_WARN(moduleLogger(),
                        "the number of entries %u for HID item #%ti (array) in %s report #%u of '%s' (HIDDevice %i, "
                        "fields %u - %u) exceeds the maximum supported (%i), any entries past the maximum will be "
                        "ignored for output and query",
                        item.valueCount, static_cast<ptrdiff_t>(i), typeName(type), id, m_strPath.c_str(), dev.number,
                        item.firstField, last, kMaxMulti);
    }
    ReportInfo& info = m_vReports[type][id];
    info.device = devices[top];
    info.topLevel = static_cast<uint32_t>(top);
    info.fields = std::move(fields);
    info.items = std::move(items);
    (*map)[static_cast<int32_t>(id)] = std::move(svgFields);
    QOVLOG_DEBUG(moduleLogger(), "added %s report #%u to HIDDevice %i", typeName(type), id, dev.number);
    return true;
}

SmallHIDDev::SmallHIDDev(LinuxHIDDev::SPtr device, unsigned collection) : m_pDevice(std::move(device))
{
    number = static_cast<int32_t>(ms_uNextDevNum.fetch_add(1));
    const LinuxHIDDev::DevInfo& info = m_pDevice->devInfo();
    vendorID = info.vendor;
    productID = info.product;
    revisionID = info.version;
    vendorName = m_pDevice->manufacturer();
    productName = m_pDevice->product();
    serialNumber = m_pDevice->serialNumber();
    const uint32_t u = m_pDevice->collections().at(collection).usage;
    usagePage = u >> 16;
    usage = u & 0xffff;
    QOVLOG_DEBUG(moduleLogger(), "created HIDDevice %i for top-collection 0x%02x:%02x on device 0x%04x:%04x", number,
                 usagePage, usage, vendorID, productID);
}

SmallHIDDev::~SmallHIDDev()
{
    QOVLOG_DEBUG(moduleLogger(), "destroying HIDDevice %i", number);
}

} // namespace comport
