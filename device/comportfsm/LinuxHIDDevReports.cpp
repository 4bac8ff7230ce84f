// HID traffic: input records into input reports, report queries, plug and removal reports,
// output and feature sends.
#include "device/comportfsm/LinuxHIDDev.h"

#include "device/comportfsm/internal/HiddevIo.h"
#include "device/comportfsm/internal/HiddevNames.h"
#include "device/comportfsm/internal/ModuleLog.h"
#include "utils/StringUtils.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

#include <linux/hiddev.h>

namespace comport {

using internal::moduleLogger;

namespace {

constexpr uint32_t kMaxMulti = HID_MAX_MULTI_USAGES;
constexpr size_t kReadBytes = 1536; // 64 records

const char* typeName(unsigned type)
{
    return internal::hiddevTypeName(type);
}

unsigned hiddevType(svg::OrderedReport::Kind kind)
{
    switch (kind) {
    case svg::OrderedReport::HID_INPUT: return HID_REPORT_TYPE_INPUT;
    case svg::OrderedReport::HID_OUTPUT: return HID_REPORT_TYPE_OUTPUT;
    case svg::OrderedReport::HID_FEATURE:
    case svg::OrderedReport::HID_GET_FEATURE: return HID_REPORT_TYPE_FEATURE;
    default: return 0;
    }
}

bool goneError(int e)
{
    return e == EIO || e == ENODEV;
}

} // namespace

bool LinuxHIDDev::readInput(std::vector<svg::ReportPtr>& reports, uint64_t* counter)
{
    std::shared_ptr<svg::HIDReport> p;
    ReportInfo* pInfo = nullptr;
    auto deliver = [&] {
        if (p && !p->values.empty()) {
            QOVLOG_TRACE(moduleLogger(), "HIDDevice %i report type %i ID %i: done", p->device->number,
                         HID_REPORT_TYPE_INPUT, static_cast<int>(p->reportId));
            p->setSequence(static_cast<int64_t>(++*counter));
            reports.push_back(p);
        }
        p.reset();
        pInfo = nullptr;
    };
    alignas(hiddev_usage_ref) unsigned char buffer[kReadBytes];
    for (;;) {
        if (m_iFD < 0)
            return false;
        const ssize_t n = m_pIo->read(m_iFD, buffer, sizeof buffer);
        if (n > 0) {
            // Only whole records count; the kernel never splits one.
            const size_t records = static_cast<size_t>(n) / sizeof(hiddev_usage_ref);
            for (size_t r = 0; r < records; ++r) {
                hiddev_usage_ref ev;
                std::memcpy(&ev, buffer + r * sizeof ev, sizeof ev);
                if (ev.field_index == HID_FIELD_INDEX_NONE) {
                    QOVLOG_TRACE(moduleLogger(), "Linux HID device '%s' read: %s report #%u start", m_strPath.c_str(),
                                 typeName(ev.report_type), ev.report_id);
                    deliver();
                    continue;
                }
                if (p && p->reportId != ev.report_id)
                    deliver(); // events were lost: the new id starts a new report
                QOVLOG_TRACE(moduleLogger(),
                             "Linux HID device '%s' read: %s report #%u item #%u usage #%u usage 0x%02x:%02x => value %i",
                             m_strPath.c_str(), typeName(ev.report_type), ev.report_id, ev.field_index, ev.usage_index,
                             ev.usage_code >> 16, ev.usage_code & 0xffff, ev.value);
                if (ev.report_type != HID_REPORT_TYPE_INPUT) {
                    QOVLOG_WARN(moduleLogger(), "Linux HID device '%s': read input with non-input report",
                                m_strPath.c_str());
                    continue;
                }
                ReportInfo* info = findReport(HID_REPORT_TYPE_INPUT, ev.report_id);
                if (!info) {
                    QOVLOG_WARN(moduleLogger(), "Linux HID device '%s': read input for non-existent report #%u",
                                m_strPath.c_str(), ev.report_id);
                    continue;
                }
                if (ev.field_index >= info->items.size()) {
                    QOVLOG_WARN(moduleLogger(), "Linux HID device '%s': read non-existent item #%u for input report #%u",
                                m_strPath.c_str(), ev.field_index, ev.report_id);
                    continue;
                }
                if (!p) {
                    auto dev = info->device.lock();
                    if (!dev) {
                        QOVLOG_DEBUG(moduleLogger(),
                                     "Report from Linux HID '%s' under top-level collection #%u maps to unreferenced "
                                     "HIDDevice",
                                     m_strPath.c_str(), info->topLevel);
                        continue;
                    }
                    p = std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_INPUT, svg::UTCClockValue(0), dev,
                                                         ev.report_id, info->nextDefaults);
                    pInfo = info;
                }
                const ItemInfo& item = info->items[ev.field_index];
                if (ev.usage_index >= item.usageCount)
                    continue;
                const int32_t f = static_cast<int32_t>(item.firstField + ev.usage_index);
                p->values[f] = ev.value;
                if (!item.relative()) {
                    if (ev.value == 0 && item.button)
                        info->nextDefaults.erase(f);
                    else
                        info->nextDefaults[f] = ev.value;
                }
                if (info->nextDefaults.count(f))
                    QOVLOG_TRACE(moduleLogger(), "HIDDevice %i report type %i ID %i: set field %i to %i (saved %i as next default)",
                                 p->device->number, HID_REPORT_TYPE_INPUT, static_cast<int>(ev.report_id), f, ev.value,
                                 info->nextDefaults[f]);
                else
                    QOVLOG_TRACE(moduleLogger(), "HIDDevice %i report type %i ID %i: set field %i to %i",
                                 p->device->number, HID_REPORT_TYPE_INPUT, static_cast<int>(ev.report_id), f, ev.value);
            }
            continue;
        }
        if (n == 0) {
            QOVLOG_WARN(moduleLogger(), "got EOF on '%s', assuming device is gone", m_strPath.c_str());
            releaseFD();
            if (m_iError != EIO)
                m_iError = ENODEV;
            return false;
        }
        const int e = errno;
        if (e == EINTR)
            continue;
        if (e == EAGAIN) {
            if (p && !p->values.empty()) {
                QOVLOG_TRACE(moduleLogger(), "HIDDevice %i report type %i ID %i: done with %zu values",
                             p->device->number, HID_REPORT_TYPE_INPUT, static_cast<int>(p->reportId), p->values.size());
                for (const auto& [f, v] : p->values)
                    QOVLOG_TRACE(moduleLogger(), "field %i = %i", f, v);
                p->setSequence(static_cast<int64_t>(++*counter));
                reports.push_back(p);
            }
            (void)pInfo;
            return true;
        }
        m_iError = e;
        if (!goneError(e))
            QOVLOG_ERROR(moduleLogger(), "unknown error %i while reading from '%s'", e, m_strPath.c_str());
        return false;
    }
}

std::shared_ptr<svg::HIDReport> LinuxHIDDev::queryReport(svg::OrderedReport::Kind kind, int id, int number)
{
    const unsigned type = hiddevType(kind);
    if (type != HID_REPORT_TYPE_INPUT && type != HID_REPORT_TYPE_FEATURE) {
        QOVLOG_ERROR(moduleLogger(), "attempted to query report of invalid type %u to HIDDevice %i (of '%s')",
                     static_cast<unsigned>(kind), number, m_strPath.c_str());
        return nullptr;
    }
    ReportInfo* info = findReport(type, static_cast<uint32_t>(id));
    if (!info) {
        QOVLOG_ERROR(moduleLogger(), "attempted to query %s report with non-existing ID #%u on HIDDevice %i (of '%s')",
                     typeName(type), static_cast<unsigned>(id), number, m_strPath.c_str());
        return nullptr;
    }
    auto dev = info->device.lock();
    if (isGone() || !dev || m_iFD < 0) {
        QOVLOG_ERROR(moduleLogger(), "attempted to query report from dead HIDDevice %i (of '%s')", number,
                     m_strPath.c_str());
        return nullptr;
    }
    if (dev->number != number) {
        QOVLOG_ERROR(moduleLogger(),
                     "attempted to query %s report #%u from HIDDevice %i (of '%s') but that report is of HIDDevice %i",
                     typeName(type), static_cast<unsigned>(id), number, m_strPath.c_str(), dev->number);
        return nullptr;
    }
    QOVLOG_TRACE(moduleLogger(), "Linux HID device '%s': querying %s report #%u for HIDDevice %i", m_strPath.c_str(),
                 typeName(type), static_cast<unsigned>(id), number);
    hiddev_report_info ri{};
    ri.report_type = type;
    ri.report_id = static_cast<uint32_t>(id);
    if (m_pIo->ioctl(m_iFD, HIDIOCGREPORT, &ri) < 0) {
        m_iError = errno;
        if (!goneError(m_iError))
            QOVLOG_ERROR(moduleLogger(), "unknown error %i querying %s report %u on '%s' for HIDDevice %i", m_iError,
                         typeName(type), static_cast<unsigned>(id), m_strPath.c_str(), number);
        return nullptr;
    }
    auto result = std::make_shared<svg::HIDReport>(kind, svg::UTCClockValue(0), dev, static_cast<uint32_t>(id));
    info->nextDefaults.clear();
    auto multi = std::make_unique<hiddev_usage_ref_multi>();
    for (size_t i = 0; i < info->items.size(); ++i) {
        const ItemInfo& item = info->items[i];
        std::memset(multi.get(), 0, sizeof *multi);
        multi->uref.report_type = type;
        multi->uref.report_id = static_cast<uint32_t>(id);
        multi->uref.field_index = static_cast<uint32_t>(i);
        multi->num_values = std::min(item.valueCount, kMaxMulti);
        if (m_pIo->ioctl(m_iFD, HIDIOCGUSAGES, multi.get()) < 0) {
            m_iError = errno;
            if (!goneError(m_iError))
                QOVLOG_ERROR(moduleLogger(),
                             "unknown error %i getting values from %s report #%u item #%zu on '%s' for HIDDevice %i",
                             m_iError, typeName(type), static_cast<unsigned>(id), i, m_strPath.c_str(), number);
            return nullptr;
        }
        const uint32_t count = std::min(multi->num_values, kMaxMulti);
        QOVLOG_TRACE(moduleLogger(), "'%s' query: read %s report #%u item #%zu with %u values", m_strPath.c_str(),
                     typeName(type), static_cast<unsigned>(id), i, count);
        if (!item.variable()) {
            for (uint32_t k = 0; k < count; ++k) {
                const int32_t v = multi->values[k];
                const bool null = v < item.logicalMin || v > item.logicalMax;
                QOVLOG_TRACE(moduleLogger(), "'%s' query: %s report #%u item #%zu (array) value #%u => value %i%s",
                             m_strPath.c_str(), typeName(type), static_cast<unsigned>(id), i, k, v, null ? " null" : "");
                if (null)
                    continue;
                const uint32_t u = static_cast<uint32_t>(v) - static_cast<uint32_t>(item.logicalMin);
                if (u >= item.usageCount)
                    continue;
                const uint32_t f = item.firstField + u;
                if (f >= info->fields.size() || (info->fields[f].usageCode & 0xffff) == 0)
                    continue;
                result->values[static_cast<int32_t>(f)] = 1;
                info->nextDefaults[static_cast<int32_t>(f)] = 1;
                QOVLOG_TRACE(moduleLogger(), "HIDDevice %i report type %i ID %i: set field %i to %i (saved as next default)",
                             number, static_cast<int>(type), id, static_cast<int>(f), 1);
            }
        } else {
            const uint32_t m = std::min(count, item.usageCount);
            for (uint32_t j = 0; j < m; ++j) {
                const int32_t v = multi->values[j];
                const int32_t f = static_cast<int32_t>(item.firstField + j);
                QOVLOG_TRACE(moduleLogger(), "'%s' query: %s report #%u item #%zu (variable) usage #%u => value %i%s",
                             m_strPath.c_str(), typeName(type), static_cast<unsigned>(id), i, j, v,
                             v < item.logicalMin || v > item.logicalMax ? " null" : "");
                result->values[f] = v;
                if (!item.relative() && (v != 0 || !item.button))
                    info->nextDefaults[f] = v;
            }
        }
    }
    QOVLOG_TRACE(moduleLogger(), "HIDDevice %i report type %i ID %i: done", number, static_cast<int>(type), id);
    return result;
}

void LinuxHIDDev::addPlugReports(std::vector<svg::ReportPtr>& reports, uint64_t* counter, svg::OrderedReport::Kind kind)
{
    if (kind != svg::OrderedReport::HID_PLUGGED && kind != svg::OrderedReport::HID_REMOVED)
        return;
    for (const auto& weak : m_vDevices) {
        auto dev = weak.lock();
        if (!dev)
            continue;
        QOVLOG_DEBUG(moduleLogger(), "adding %s report (type %i) for HIDDevice %i",
                     kind == svg::OrderedReport::HID_PLUGGED ? "plug" : "remove", static_cast<int>(kind), dev->number);
        auto r = std::make_shared<svg::HIDReport>(kind, svg::UTCClockValue(0), dev, 0u);
        r->setSequence(static_cast<int64_t>(++*counter));
        reports.push_back(r);
    }
}

bool LinuxHIDDev::sendReport(const std::shared_ptr<svg::HIDReport>& report, int number)
{
    const unsigned type = hiddevType(report->kind());
    if (type != HID_REPORT_TYPE_OUTPUT && type != HID_REPORT_TYPE_FEATURE) {
        QOVLOG_ERROR(moduleLogger(), "attempted to send report of invalid type %u to HIDDevice %i (of '%s')",
                     static_cast<unsigned>(report->kind()), number, m_strPath.c_str());
        return false;
    }
    const uint32_t id = report->reportId;
    ReportInfo* info = findReport(type, id);
    if (!info) {
        QOVLOG_ERROR(moduleLogger(), "attempted to send %s report with non-existing ID #%u on HIDDevice %i (of '%s')",
                     typeName(type), id, number, m_strPath.c_str());
        return false;
    }
    if (isGone() || m_iFD < 0)
        return false;
    auto dev = info->device.lock();
    if (!dev) {
        QOVLOG_ERROR(moduleLogger(), "attempted to send report to dead HIDDevice %i (of '%s')", number,
                     m_strPath.c_str());
        return false;
    }
    if (dev->number != number) {
        QOVLOG_ERROR(moduleLogger(),
                     "attempted to send %s report #%u to HIDDevice %i (of '%s') but that report is of HIDDevice %i",
                     typeName(type), id, number, m_strPath.c_str(), dev->number);
        return false;
    }
    QOVLOG_TRACE(moduleLogger(), "Linux HID device '%s': sending %s report #%u for HIDDevice %i", m_strPath.c_str(),
                 typeName(type), id, number);
    std::vector<hiddev_usage_ref_multi> work(info->items.size());
    std::vector<uint32_t> fill(info->items.size(), 0);
    std::vector<bool> full(info->items.size(), false);
    for (size_t i = 0; i < info->items.size(); ++i) {
        const ItemInfo& item = info->items[i];
        hiddev_usage_ref_multi& w = work[i];
        std::memset(&w, 0, sizeof w);
        w.uref.report_type = type;
        w.uref.report_id = id;
        w.uref.field_index = static_cast<uint32_t>(i);
        w.num_values = std::min(item.valueCount, kMaxMulti);
        for (uint32_t k = 0; k < w.num_values; ++k)
            w.values[k] = item.nullValue;
    }
    const int32_t fieldCount = static_cast<int32_t>(info->fields.size());
    for (const auto& [f, v] : report->values) {
        if (f < 0 || f >= fieldCount) {
            QOVLOG_ERROR(moduleLogger(), "ignoring non-existing field %i on HIDDevice %i", f, number);
            continue;
        }
        QOVLOG_TRACE(moduleLogger(), "HIDDevice %i report type %i ID %i: field %i is set to %i", number,
                     static_cast<int>(type), static_cast<int>(id), f, v);
        const uint32_t itemIndex = info->fields[f].item;
        const ItemInfo& item = info->items[itemIndex];
        if (item.constant()) {
            QOVLOG_TRACE(moduleLogger(), "field is in constant item, ignoring");
            continue;
        }
        const uint32_t u = static_cast<uint32_t>(f) - item.firstField;
        hiddev_usage_ref_multi& w = work[itemIndex];
        if (!item.variable()) {
            if (v == 0)
                continue;
            if (full[itemIndex])
                continue;
            if (fill[itemIndex] >= w.num_values) {
                QOVLOG_ERROR(moduleLogger(),
                             "too many fields present in report for HID array item (HIDDevice %i, fields %i to %i, max "
                             "present is %u) ignoring excess fields",
                             number, static_cast<int>(item.firstField),
                             static_cast<int>(item.firstField + item.usageCount - 1), item.valueCount);
                full[itemIndex] = true;
                continue;
            }
            const uint32_t slot = fill[itemIndex]++;
            w.values[slot] = static_cast<int32_t>(u + static_cast<uint32_t>(item.logicalMin));
            QOVLOG_TRACE(moduleLogger(), "'%s' send: %s report #%u item #%u (array) value #%u <= value %i",
                         m_strPath.c_str(), typeName(type), id, itemIndex, slot, w.values[slot]);
        } else if (u < w.num_values) {
            w.values[u] = v;
            QOVLOG_TRACE(moduleLogger(), "'%s' send: %s report #%u item #%u (variable) usage #%u <= value %i",
                         m_strPath.c_str(), typeName(type), id, itemIndex, u, v);
        }
    }
    for (size_t i = 0; i < info->items.size(); ++i) {
        if (info->items[i].constant())
            continue;
        if (m_pIo->ioctl(m_iFD, HIDIOCSUSAGES, &work[i]) < 0) {
            m_iError = errno;
            if (!goneError(m_iError))
                QOVLOG_ERROR(moduleLogger(), "unknown error %i setting values for %s report #%u item #%zu on '%s' for HIDDevice %i",
                             m_iError, typeName(type), id, i, m_strPath.c_str(), number);
            return false;
        }
        QOVLOG_TRACE(moduleLogger(), "'%s' send: wrote %s report #%u item #%zu with %u values", m_strPath.c_str(),
                     typeName(type), id, i, work[i].num_values);
    }
    hiddev_report_info ri{};
    ri.report_type = type;
    ri.report_id = id;
    if (m_pIo->ioctl(m_iFD, HIDIOCSREPORT, &ri) < 0) {
        m_iError = errno;
        if (!goneError(m_iError))
            QOVLOG_ERROR(moduleLogger(), "unknown error %i sending %s report %u on '%s' for HIDDevice %i", m_iError,
                         typeName(type), id, m_strPath.c_str(), number);
        return false;
    }
    return true;
}

} // namespace comport
