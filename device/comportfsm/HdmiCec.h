// comport::HdmiCec: the HDMI-CEC control thread "HdmiCec". It keeps the displays' power in step
// with what the player asks for, follows the outputs' sinks and the one carrying the CEC
// adapter, talks to the TV through a transmit queue whose messages carry what to do with the
// answer (MsgAction), answers the bus as a playback device and writes the display-information
// file. It knows nothing of the operating system: a back-end (HdmiCecLinuxMedia) implements the
// abstract operations.
//
// Threads: everything runs on the CEC thread except init (before start), start, shutdown and
// setDisplayPowerState (the device-control thread; the QOVThread mutex guards the request).
// Lock order: the device-control thread's lock before this thread's mutex.
#pragma once

#include "device/comportfsm/internal/CecClock.h"
#include "utils/QOVThread.h"
#include "utils/qovlog.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class JSON;

namespace svg {
class OutputDevice;
}

namespace comport {

class HdmiCec : public QOVThread {
public:
    enum LogicalAddress : uint32_t {
        TV = 0,
        RecordingDevice1 = 1,
        RecordingDevice2 = 2,
        Tuner1 = 3,
        PlaybackDevice1 = 4,
        AudioSystem = 5,
        Tuner2 = 6,
        Tuner3 = 7,
        PlaybackDevice2 = 8,
        RecordingDevice3 = 9,
        Tuner4 = 10,
        PlaybackDevice3 = 11,
        Reserved1 = 12,
        Reserved2 = 13,
        SpecificUse = 14,
        Unregistered = 15, // as destination: broadcast
        Broadcast = 15,
    };

    enum CecOpcode : int32_t {
        PollingOpcode = -1,
        OpFeatureAbort = 0x00,
        OpImageViewOn = 0x04,
        OpTextViewOn = 0x0D,
        OpStandby = 0x36,
        OpUserControlPressed = 0x44,
        OpUserControlReleased = 0x45,
        OpRoutingChange = 0x80,
        OpRoutingInformation = 0x81,
        OpActiveSource = 0x82,
        OpGivePhysicalAddress = 0x83,
        OpReportPhysicalAddress = 0x84,
        OpRequestActiveSource = 0x85,
        OpSetStreamPath = 0x86,
        OpGiveDevicePowerStatus = 0x8F,
        OpReportPowerStatus = 0x90,
        OpInactiveSource = 0x9D,
        OpCecVersion = 0x9E,
        OpGetCecVersion = 0x9F,
        OpAbort = 0xFF,
    };

    using CecVersion = int32_t;       // -1 unknown, 0 "1.1" ... 5 "1.4", 6 "2.0"
    using PowerStatus = uint32_t;     // 0 on, 1 standby, 2 and 3 transitions, 255 unknown
    static constexpr PowerStatus PowerUnknown = 255;
    using AbortReason = uint32_t;     // 0 unrecognized opcode ... 5 unable to determine
    using UICommand = uint8_t;        // 0x6D power on function, 0x6C power off function

    struct PhysicalAddress {
        uint16_t m_uAddr = 0xffff; // a.b.c.d as nibbles, a on top; 0xffff: none

        bool valid() const { return m_uAddr != 0xffff; }
        std::string toString() const;
        // This address is b or a device behind b in the HDMI tree; false when either is none.
        bool isAtOrBelow(const PhysicalAddress& b) const;
        bool operator==(const PhysicalAddress& o) const { return m_uAddr == o.m_uAddr; }
    };

    struct CecMsg {
        enum Status : int32_t { Ok = 0, Nack = 1, Interrupted = 2, Pending = 3, Error = 4 };
        static constexpr size_t MaxParams = 14;

        LogicalAddress m_eSrc;
        LogicalAddress m_eDst;
        CecOpcode m_eOpcode;
        uint8_t m_uRetransmits = 1;
        std::array<uint8_t, MaxParams> m_aParams{};
        size_t m_uNumParams = 0;

        CecMsg(LogicalAddress src, LogicalAddress dst, CecOpcode opcode) : m_eSrc(src), m_eDst(dst), m_eOpcode(opcode)
        {
        }
        // Throws std::length_error on a polling message and past 14 operands.
        CecMsg& pushParam(uint8_t value);
        // Throws std::out_of_range above 5.
        void setNrRetransmits(uint8_t n);
        // The retransmit count is not compared.
        bool operator==(const CecMsg& o) const;

        static const char* opCodeString(CecOpcode opcode);
        static const char* addressString(LogicalAddress address);
        std::string toRXString() const;
        std::string toTXString() const;
        // Operand i and i+1 as one big-endian address; none when they are not there.
        PhysicalAddress addressAt(size_t i) const;
    };

    class MsgAction {
    public:
        enum ResultCode : int32_t { Reply = 0, Timeout = 1, Nack = 2, Error = 3 };
        struct Result {
            ResultCode code;
            const CecMsg* msg; // the answer (Reply), the sent message (Nack, Error), null (Timeout)
        };
        using Callback = std::function<void(Result)>;

        MsgAction() = default;
        MsgAction(Callback callback, LogicalAddress from, CecOpcode reply, CecOpcode abort, uint32_t timeoutMS);
        // A delay: nothing answers it, the callback runs with Timeout once the time is over.
        MsgAction(Callback callback, uint32_t timeoutMS);

        // Calls the callback with (Reply, msg) and answers true when msg answers this action.
        bool doIfMatch(const CecMsg& msg) const;

        Callback m_fnCallback;
        LogicalAddress m_eFrom = Unregistered;
        CecOpcode m_eReplyOpcode = PollingOpcode;
        CecOpcode m_eAbortOpcode = PollingOpcode;
        uint32_t m_uTimeoutMS = 0;
        internal::CecTimer m_oTimer;
    };

    struct TxCecMsg {
        CecMsg m_oMsg;
        MsgAction m_oAction;
    };

    enum DisplayPower : int32_t { PowerNone = 0, PowerOff = 1, PowerOn = 2 };

    class Output {
    public:
        explicit Output(std::string name);
        virtual ~Output();
        void connected(bool hdmi, bool dpmSupported);
        void disconnected();
        void resetState();

        std::string m_strName;
        bool m_bConnected = false;
        bool m_bHDMI = false;
        bool m_bDPMSupported = false;
        DisplayPower m_eDPMState = PowerNone;
        std::unique_ptr<JSON> m_pInfo;
    };

    struct DeviceStatus {
        enum State : int32_t { Unknown = 0, Probing = 1, Present = 2, Absent = 3 };
        enum PowerRequest : int32_t { RequestNone = 0, RequestOff = 1, RequestOn = 2 };

        State m_eState = Unknown;
        bool m_bReady = false;
        CecVersion m_eCecVersion = -1;
        uint32_t m_uVersionRetries = 0;
        uint32_t m_uPowerRetries = 0;
        PowerRequest m_ePowerRequest = RequestNone;
        bool m_bPowerQuery = false;
        bool m_bAlternate = false;
        PowerStatus m_ePowerStatus = PowerUnknown;
        bool m_bNoPowerStatus = false;
        internal::CecTimer m_oPollTimer;
        bool m_bNoImageViewOn = false;
        bool m_bNoTextViewOn = false;
        bool m_bNoStandby = false;
        bool m_bNoUserControl = false;

        void reset(State state = Unknown);
        // Neither a power-status query nor a power operation is under way.
        bool idle() const { return !m_bPowerQuery && m_ePowerRequest == RequestNone; }
    };

    static const std::string& loggerName();
    static const char* toString(CecVersion version);
    static const char* powerStatusString(PowerStatus status);

    // The operand parsers; they never read past the operands received.
    static PowerStatus powerStatus(const CecMsg& msg);
    static CecVersion cecVersion(const CecMsg& msg);
    static CecOpcode featureOpcode(const CecMsg& msg);
    static AbortReason abortReason(const CecMsg& msg);

    HdmiCec();
    ~HdmiCec() override;

    virtual bool init(const std::vector<svg::OutputDevice*>& devices) = 0;
    virtual bool start();
    virtual void shutdown();
    // From the device-control thread: the display wanted on or in power save.
    virtual void setDisplayPowerState(bool on);

    // The builders; the source is the own logical address, 1 retransmit.
    CecMsg PollingMessage(LogicalAddress address) const;
    CecMsg Abort(LogicalAddress address) const;
    CecMsg FeatureAbort(LogicalAddress address, CecOpcode opcode, AbortReason reason) const;
    CecMsg Standby(LogicalAddress address) const;
    CecMsg ImageViewOn(LogicalAddress address) const;
    CecMsg TextViewOn(LogicalAddress address) const;
    CecMsg ActiveSource() const;
    CecMsg RequestActiveSource() const;
    CecMsg ReportPowerStatus(LogicalAddress address, PowerStatus status) const;
    CecMsg ReportPhysicalAddress() const;
    CecMsg CecVersionMsg(LogicalAddress address) const;
    CecMsg GetCecVersion(LogicalAddress address) const;
    CecMsg UserControlPressed(LogicalAddress address, UICommand command) const;
    CecMsg UserControlReleased(LogicalAddress address) const;
    CecMsg GiveDevicePowerStatus(LogicalAddress address) const;

    // Settings, before start.
    void setDisplayInfoPath(const std::string& path); // "/var/run/telvora/display-info"
    const std::string& displayInfoPath() const { return m_strDisplayInfoPath; }
    void setClock(internal::CecClock clock);

    // One pass of the loop; true when a message was handed to the back-end (the wait is then
    // skipped). The thread runs it; tests drive it directly.
    bool runPass();

    // The display-information text and file.
    std::unique_ptr<JSON> jsonOutputInfo(size_t index) const;
    std::unique_ptr<JSON> jsonCecInfo() const;
    std::unique_ptr<JSON> jsonDevInfoArray() const;
    std::unique_ptr<JSON> jsonDevInfo(LogicalAddress address) const;
    std::string displayInfoText() const;
    bool writeDisplayInfoFile();

    // The state (CEC thread, or tests while the thread does not run).
    const DeviceStatus& tv() const { return m_oTV; }
    LogicalAddress logicalAddress() const { return m_eLogicalAddress; }
    PhysicalAddress physicalAddress() const { return m_oPhysicalAddress; }
    PhysicalAddress activeSource() const { return m_oActiveSource; }
    bool activatedState() const { return m_bActivated; }
    bool isRegistered() const { return m_bRegistered; }
    int adapterOutput() const { return m_iAdapterOutput; }
    DisplayPower appliedPower() const { return m_eAppliedPower; }
    const std::deque<TxCecMsg>& txQueue() const { return m_dqTx; }
    size_t pendingActions() const { return m_lstActions.size(); }
    const std::vector<std::unique_ptr<Output>>& outputs() const { return m_vOutputs; }

protected:
    void run() override;
    virtual void registerDevice() = 0;
    virtual void waitForEvent();
    // Work the next pass can start at once (the base wait then returns without waiting).
    bool hasDueWork();
    virtual CecMsg::Status sendMessage(const CecMsg& msg) = 0;
    virtual void readMessages() = 0;
    virtual void setDPMState(bool off) = 0;
    virtual bool isPortOn() const = 0;

    bool validateOutputDevices(const std::vector<svg::OutputDevice*>& devices);
    bool connected(size_t index, bool hdmi, bool dpmSupported);
    bool disconnected(size_t index);
    void infoChanged() { m_bInfoChanged = true; }
    bool isAnyConnected() const;
    void adapterAvailable(size_t index);
    void adapterUnavailable();
    void activated();
    void unavailable();
    void registered(LogicalAddress address, PhysicalAddress physical);
    void queueTxMsg(const CecMsg& msg);
    void queueTxMsg(const CecMsg& msg, const MsgAction& action);
    bool isTxMsgQueued(const CecMsg& msg) const;
    void queueTxMsgNoDup(const CecMsg& msg, const MsgAction& action);
    void addMsgAction(const MsgAction& action);
    void receivedTxStatus(CecMsg::Status status);
    void processTxMsgStatus(const TxCecMsg& entry, CecMsg::Status status);
    void processEvents();
    void processRxMsg(const CecMsg& msg);
    void resetCecState();
    int64_t nowMS() const { return m_fnClock(); }

    // TV power (see the .cpp files for the steps).
    void queueGetCecVersionTV(MsgAction::Result);
    void queueGivePowerStatusTV(MsgAction::Result);
    void queueTurnOnTV(MsgAction::Result);
    void queueTurnOffTV(MsgAction::Result);
    void gotTVCecVersion(MsgAction::Result result);
    void givePowerStatusTVCallback(MsgAction::Result result);
    void turnOnTVCallback(MsgAction::Result result);
    void turnOffTVCallback(MsgAction::Result result);
    void turnOnOffTVCallback(MsgAction::Result result, bool on);

    std::vector<std::unique_ptr<Output>> m_vOutputs;
    svg::OutputDevice* m_pOutputDevice = nullptr;
    bool m_bInfoChanged = false;
    std::deque<CecMsg> m_dqRx;
    std::deque<TxCecMsg> m_dqTx;
    bool m_bTxPending = false;
    std::list<MsgAction> m_lstActions;
    DisplayPower m_eRequestedPower = PowerNone; // under m_mutex
    DisplayPower m_eAppliedPower = PowerNone;
    bool m_bActivated = false;
    int m_iAdapterOutput = -1;
    DeviceStatus m_oTV;
    std::atomic<bool> m_bActiveSourceSent{false};
    PhysicalAddress m_oActiveSource;
    internal::CecTimer m_oRequestActiveSourceTimer;
    internal::CecTimer m_oActiveSourceTimer;
    bool m_bRegistered = false;
    LogicalAddress m_eLogicalAddress = Unregistered;
    PhysicalAddress m_oPhysicalAddress;
    bool m_bVSyncValid = false;
    int64_t m_tVSyncDiff = 0;
    double m_fVSyncPPM = 0.0;

private:
    void makeTVReady();
    void tvAcknowledged();
    void tvNotAcknowledged();
    void endPowerStep();
    void takeVSync();
    MsgAction delay(void (HdmiCec::*fn)(MsgAction::Result), uint32_t ms);
    MsgAction::Callback bind(void (HdmiCec::*fn)(MsgAction::Result));

    internal::CecClock m_fnClock;
    std::string m_strDisplayInfoPath = "/var/run/telvora/display-info";
    int64_t m_tLastVSyncTaken = 0;  // wall clock, nanoseconds
    int64_t m_tInfoRetryAfter = 0;  // monotonic ms before which a failed write is not retried
    bool m_bInfoFailing = false;    // the last write failed (its retries log at debug level)
};

} // namespace comport
