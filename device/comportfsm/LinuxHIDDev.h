// comport::LinuxHIDDev: one opened hiddev node (a USB HID interface) and comport::SmallHIDDev,
// the svg::HIDDevice documents get for each of its accepted top-level collections. The device
// reads the kernel's view of the report descriptors once, turns input records into input
// reports (carrying the absolute state forward), answers report queries and sends output and
// feature reports. Always held by shared pointer: its HIDDevices hold it, it holds them weakly.
//
// Threads: every operation runs on the device-control thread; HIDDevices are read by the
// player thread once handed over and never change afterwards.
#pragma once

#include "device/comportfsm/Automaton.h"
#include "device/svglib/dom/OrderedReport.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

struct hiddev_field_info;

namespace comport {

namespace internal {
class HiddevIo;
}

class SmallHIDDev;

class LinuxHIDDev : public std::enable_shared_from_this<LinuxHIDDev> {
public:
    using SPtr = std::shared_ptr<LinuxHIDDev>;
    using SmallHIDDevVector = std::vector<std::shared_ptr<SmallHIDDev>>;

    struct DevInfo {
        uint32_t bustype = 0;
        uint32_t busnum = 0;
        uint32_t devnum = 0;
        uint32_t ifnum = 0;
        uint16_t vendor = 0;
        uint16_t product = 0;
        uint16_t version = 0;
        uint32_t numApplications = 0;
    };

    struct Collection {
        uint32_t type = 0;
        uint32_t usage = 0; // page in the high 16 bits
        uint32_t level = 0;
        bool ignored = true;
    };

    struct ItemInfo {
        explicit ItemInfo(const hiddev_field_info& info);
        // The null value and button rule without a kernel record (tests, fuzzing).
        ItemInfo(uint32_t flags, uint32_t valueCount, int32_t logicalMin, int32_t logicalMax);
        static int32_t nullValueFor(int32_t logicalMin, int32_t logicalMax);

        uint32_t firstField = 0;
        uint32_t usageCount = 0;
        uint32_t flags = 0;
        uint32_t valueCount = 0;
        int32_t logicalMin = 0;
        int32_t logicalMax = 0;
        int32_t nullValue = 0;
        bool button = false;

        bool constant() const { return flags & 0x001; }
        bool variable() const { return flags & 0x002; }
        bool relative() const { return flags & 0x004; }
    };

    struct SVGFieldInfo {
        uint32_t item = 0;
        uint32_t usageCode = 0;
    };

    struct ReportInfo {
        std::weak_ptr<SmallHIDDev> device;
        uint32_t topLevel = 0;
        std::vector<SVGFieldInfo> fields;
        std::vector<ItemInfo> items;
        std::map<int32_t, int32_t> nextDefaults;
    };
    using ReportTable = std::map<uint32_t, ReportInfo>;

    // The system's hiddev nodes unless another layer is given (tests).
    explicit LinuxHIDDev(std::shared_ptr<internal::HiddevIo> io = nullptr);
    ~LinuxHIDDev();
    LinuxHIDDev(const LinuxHIDDev&) = delete;
    LinuxHIDDev& operator=(const LinuxHIDDev&) = delete;

    // 1 open with at least one HIDDevice appended, 0 no node for documents, negative failed.
    int open(const char* path, Automaton::HIDDeviceVector& devices);
    bool getDevTypeInfo();
    void getDevStrings();
    bool isGone() const { return m_iError == 5 || m_iError == 19; } // EIO, ENODEV
    void makeGone();
    void releaseFD();
    void _close();
    int findTopLevelCollection(int index) const;

    int getDescriptors(Automaton::HIDDeviceVector& devices);
    bool getReportDescriptors(int type, SmallHIDDevVector& devices);
    bool getReportDescriptorsForID(unsigned type, unsigned id, unsigned count, SmallHIDDevVector& devices);

    bool readInput(std::vector<svg::ReportPtr>& reports, uint64_t* counter);
    std::shared_ptr<svg::HIDReport> queryReport(svg::OrderedReport::Kind type, int id, int number);
    void addPlugReports(std::vector<svg::ReportPtr>& reports, uint64_t* counter, svg::OrderedReport::Kind type);
    bool sendReport(const std::shared_ptr<svg::HIDReport>& report, int number);

    // One of this device's HIDDevices.
    bool owns(const svg::HIDDevice* device) const;

    const std::string& path() const { return m_strPath; }
    const std::string& name() const { return m_strName; }
    const std::string& physicalPath() const { return m_strPhys; }
    const std::string& manufacturer() const { return m_strManufacturer; }
    const std::string& product() const { return m_strProduct; }
    const std::string& serialNumber() const { return m_strSerial; }
    int fd() const { return m_iFD; }
    dev_t deviceNumber() const { return m_uDevNum; }
    int errorState() const { return m_iError; }
    void setErrorState(int e) { m_iError = e; }
    const DevInfo& devInfo() const { return m_oDevInfo; }
    void setDevInfo(const DevInfo& info) { m_oDevInfo = info; }
    const std::vector<Collection>& collections() const { return m_vCollections; }
    void setCollections(std::vector<Collection> c) { m_vCollections = std::move(c); }
    // By hiddev report type (1 input, 2 output, 3 feature); null when there is none.
    const ReportInfo* report(unsigned type, uint32_t id) const;

private:
    ReportInfo* findReport(unsigned type, uint32_t id);

    std::string m_strPath;
    std::string m_strName;
    std::string m_strPhys;
    std::string m_strManufacturer;
    std::string m_strProduct;
    std::string m_strSerial;
    int m_iFD = -1;
    dev_t m_uDevNum = 0;
    int m_iError = 0;
    DevInfo m_oDevInfo;
    std::vector<Collection> m_vCollections;
    std::vector<ReportTable> m_vReports;
    std::vector<std::weak_ptr<SmallHIDDev>> m_vDevices;
    std::shared_ptr<internal::HiddevIo> m_pIo;
};

class SmallHIDDev : public svg::HIDDevice {
public:
    SmallHIDDev(LinuxHIDDev::SPtr device, unsigned collection);
    ~SmallHIDDev();
    SmallHIDDev(const SmallHIDDev&) = delete;
    SmallHIDDev& operator=(const SmallHIDDev&) = delete;
    bool isGone() const { return m_pDevice->isGone(); }

    static std::atomic<uint32_t> ms_uNextDevNum;
    LinuxHIDDev::SPtr m_pDevice;
};

} // namespace comport
