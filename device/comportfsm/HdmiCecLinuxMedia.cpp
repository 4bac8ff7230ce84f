// The Linux CEC back-end: udev discovery, adapter set-up, the non-blocking transmit protocol,
// received messages and kernel events.
#include "device/comportfsm/HdmiCecLinuxMedia.h"

#include "device/comportfsm/internal/CecIo.h"
#include "device/comportfsm/internal/CecLog.h"
#include "device/svglib/paint/PaintDevice.h"
#include "utils/JSON.h"
#include "utils/StringUtils.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <linux/cec.h>

namespace comport {

namespace {

// Drives one kernel CEC adapter on behalf of the base class's loop. Discovery picks the first
// adapter that matches an output and can be set up, and udev events later add or remove one.
// Claiming an address completes asynchronously: kernel state changes are turned into activated,
// registered and unavailable calls. Transmitting is asynchronous too, as sendMessage records a
// sequence number and readMessages later finds the result carrying it. The adapter descriptor, the
// pending sequence number and the last physical address tie these steps together and are used
// without a lock, so they belong to the CEC thread once it runs.
const qovlog::LoggerPtr& log()
{
    return internal::cecLogger();
}

// Made before main runs, beside the regex.
static const qovlog::LoggerPtr& s_early = log();

constexpr unsigned kMaxRxErrors = 10;
constexpr uint32_t kRequiredCaps = CEC_CAP_LOG_ADDRS | CEC_CAP_TRANSMIT | CEC_CAP_PASSTHROUGH;
constexpr uint16_t kWantedMask = 0x8910;   // playback devices 1 to 3 and unregistered
// The exact complement of kWantedMask (0x8910 + 0x76ef = 0xffff), so each address bit falls in one
// of the two masks. Change them together.
constexpr uint16_t kUnwantedMask = 0x76ef;
constexpr uint32_t kNoAddressClaimed = 16; // outside 0 to 15

// The kernel's name fields are fixed arrays, so the length is bounded by the array in case no
// terminator is found in it.
std::string fixed(const char* s, size_t n)
{
    return std::string(s, strnlen(s, n));
}

} // namespace

// Strips the card prefix from a DRM connector name: "card0-HDMI-A-1" yields "HDMI-A-1", the form
// compared with the adapter's name.
const std::regex HdmiCecLinuxMedia::ms_oDrmRE("card[0-9]+-(.*)", std::regex::ECMAScript);

// The output keeps its own copy of info, so the caller's object may go afterwards. With a null
// info, m_pInfo stays empty and the display information has no "mode".
HdmiCecLinuxMedia::DrmOutput::DrmOutput(const std::string& name, bool connected, bool hdmi, uint16_t physicalAddress,
                                        const JSON* info)
    : Output(name), m_bInitiallyConnected(connected), m_bInitiallyHDMI(hdmi), m_uPhysicalAddress(physicalAddress)
{
    if (info)
        m_pInfo = info->dup();
}

HdmiCecLinuxMedia::HdmiCecLinuxMedia() : HdmiCecLinuxMedia(internal::CecIo::system(), internal::UdevSource::system())
{
}

HdmiCecLinuxMedia::HdmiCecLinuxMedia(std::shared_ptr<internal::CecIo> io, std::unique_ptr<internal::UdevSource> udev)
    : m_pIo(std::move(io)), m_pUdev(std::move(udev))
{
}

HdmiCecLinuxMedia::~HdmiCecLinuxMedia()
{
    // The loop uses the members below: it ends before they go.
    try {
        // An exception leaving the destructor would end the process, so it is swallowed here and
        // discovery is still shut down.
        shutdown();
    } catch (...) {
    }
    shutdownDiscovery();
}

// Refuses to run again once an output device, an adapter or a monitor is held. Outputs are taken
// from the first device alone, and m_pOutputDevice is set last, after all of them have been added.
bool HdmiCecLinuxMedia::init(const std::vector<svg::OutputDevice*>& devices)
{
    if (m_pOutputDevice || m_iAdapterFD >= 0 || m_iMonitorFD >= 0)
        return false;
    if (!validateOutputDevices(devices))
        return false;
    svg::OutputDevice* first = devices.front();
    if (first)
        for (const svg::OutputInfo& info : first->getOutputInfos())
            m_vOutputs.push_back(std::make_unique<DrmOutput>(info.name, info.connectorKnown, info.hdmi,
                                                             info.cecPhysicalAddress, info.details.get()));
    m_pOutputDevice = first;
    return true;
}

// A failed discovery does not stop the loop, because the monitor may still bring an adapter later.
// The adapter and the monitor are released here, on the thread that used them, after the loop has
// ended.
void HdmiCecLinuxMedia::run()
{
    if (!initDiscovery())
        QOVLOG_ERROR(log(), "failed setting up CEC adapter discovery");
    HdmiCec::run();
    shutdownCecAdapter();
    shutdownDiscovery();
}

bool HdmiCecLinuxMedia::initDiscovery()
{
    // The monitor starts before the enumeration, so an adapter plugged in between the two is not
    // missed. If one is seen both ways, the later "add" event is ignored because an adapter is
    // already open.
    m_iMonitorFD = m_pUdev->startMonitor();
    if (m_iMonitorFD < 0) {
        m_iMonitorFD = -1;
        QOVLOG_ERROR(log(), "failed to create monitor for CEC adapters, hotplugging will not work");
    }
    std::vector<internal::UdevDevice> found;
    if (!m_pUdev->enumerate(found))
        return false;
    bool done = false;
    for (const internal::UdevDevice& entry : found) {
        if (done) {
            QOVLOG_INFO(log(), "ignoring extra CEC adapter %s", entry.syspath.c_str());
            continue;
        }
        QOVLOG_INFO(log(), "found CEC adapter device %s", entry.syspath.c_str());
        internal::UdevDevice dev;
        if (!m_pUdev->fromSyspath(entry.syspath, dev))
            return false;
        // An adapter that cannot be set up leaves done false, and the next one found is tried.
        done = initCecAdapter(dev);
    }
    if (!done)
        QOVLOG_INFO(log(), "no CEC adapter found");
    // Comes after the search, so adapterAvailable has already been called for a matching output
    // when its connection is reported.
    updateDrmState();
    return true;
}

// Runs at the end of run and again from the destructor. The descriptor came from m_pUdev, so it is
// forgotten here and not closed directly.
void HdmiCecLinuxMedia::shutdownDiscovery()
{
    m_iMonitorFD = -1;
    if (m_pUdev)
        m_pUdev->stopMonitor();
}

// Reports to the base class the connection state each output had when init read it. The cast
// relies on init filling m_vOutputs with DrmOutput objects.
void HdmiCecLinuxMedia::updateDrmState()
{
    for (size_t i = 0; i < m_vOutputs.size(); ++i) {
        const auto& o = static_cast<const DrmOutput&>(*m_vOutputs[i]);
        if (o.m_bInitiallyConnected)
            connected(i, o.m_bInitiallyHDMI, true);
        else
            disconnected(i);
    }
}

bool HdmiCecLinuxMedia::initCecAdapter(const internal::UdevDevice& device)
{
    if (device.devnode.empty()) {
        QOVLOG_ERROR(log(), "CEC adapter %s has no device node",
                     device.devpath.empty() ? "<unknown>" : device.devpath.c_str());
        return false;
    }
    // O_NONBLOCK carries the whole scheme: CEC_TRANSMIT returns before the message is sent, and
    // CEC_RECEIVE returns EAGAIN instead of waiting.
    const int fd = m_pIo->open(device.devnode.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        QOVLOG_ERROR(log(), "failed to open %s: %s", device.devnode.c_str(), stringerror(errno).c_str());
        return false;
    }
    // Stored before the set-up because the set-up's ioctls use the member. On failure it goes back
    // to -1, which lets another adapter be tried.
    m_iAdapterFD = fd;
    if (setupCecAdapter()) {
        QOVLOG_INFO(log(), "using device node %s as CEC adapter", device.devnode.c_str());
        return true;
    }
    m_pIo->close(m_iAdapterFD);
    m_iAdapterFD = -1;
    return false;
}

bool HdmiCecLinuxMedia::setupCecAdapter()
{
    // Forgets what a former adapter left behind. With the address invalid and the mask 0, the
    // first valid state reported counts as a change and triggers activated.
    m_uPendingSeq = 0;
    m_uRxErrors = 0;
    m_uPhysAddr = CEC_PHYS_ADDR_INVALID;
    m_uLogAddrMask = 0;

    cec_caps caps{};
    if (m_pIo->ioctl(m_iAdapterFD, CEC_ADAP_G_CAPS, &caps) < 0) {
        QOVLOG_ERROR(log(), "failed to query CEC capabilities: %s", stringerror(errno).c_str());
        return false;
    }
    const std::string driver = fixed(caps.driver, sizeof caps.driver);
    const std::string name = fixed(caps.name, sizeof caps.name);
    QOVLOG_DEBUG(log(), "CEC device %s %s caps 0x%x version 0x%x", driver.c_str(), name.c_str(), caps.capabilities,
                 caps.version);
    // The first output whose name equals the adapter's, with or without the card prefix, wins.
    // With no match the adapter is given up before any of its settings are changed.
    int match = -1;
    for (size_t i = 0; i < m_vOutputs.size() && match < 0; ++i) {
        const std::string& out = m_vOutputs[i]->m_strName;
        std::smatch m;
        if (out == name || (std::regex_match(out, m, ms_oDrmRE) && m[1].str() == name))
            match = static_cast<int>(i);
    }
    if (match < 0) {
        QOVLOG_INFO(log(), "CEC device (driver '%s', name '%s') does not match any output, ignoring", driver.c_str(),
                    name.c_str());
        return false;
    }
    if ((caps.capabilities & kRequiredCaps) != kRequiredCaps) {
        QOVLOG_ERROR(log(), "CEC device lacks some of the required capabilities 0x%x", kRequiredCaps);
        return false;
    }
    // With this capability user space has to supply the physical address. This code never sets one
    // and waits for the kernel to report it.
    if (caps.capabilities & CEC_CAP_PHYS_ADDR) {
        QOVLOG_ERROR(log(), "CEC device has incompatible capabilities 0x%x", static_cast<unsigned>(CEC_CAP_PHYS_ADDR));
        return false;
    }
    // Exclusive initiator keeps other handles from transmitting. Follower with passthrough makes
    // the kernel hand over core messages that it would otherwise process itself, so the answers
    // have to come from this program.
    uint32_t mode = CEC_MODE_EXCL_INITIATOR | CEC_MODE_EXCL_FOLLOWER_PASSTHRU;
    if (m_pIo->ioctl(m_iAdapterFD, CEC_S_MODE, &mode) < 0) {
        QOVLOG_ERROR(log(), "cannot set exclusive initiator and follower with passthru: %s",
                     stringerror(errno).c_str());
        return false;
    }
    // A zeroed structure asks for no addresses, which releases any claimed earlier. The kernel
    // refuses a new set with EBUSY while the adapter is still configured.
    cec_log_addrs addrs{};
    if (m_pIo->ioctl(m_iAdapterFD, CEC_ADAP_S_LOG_ADDRS, &addrs) < 0) {
        QOVLOG_ERROR(log(), "failed clearing logical addresses: %s", stringerror(errno).c_str());
        return false;
    }
    // The ioctl writes back into the structure, so the request starts from zero again.
    addrs = cec_log_addrs{};
    addrs.cec_version = CEC_OP_CEC_VERSION_1_4;
    addrs.num_log_addrs = 1;
    addrs.vendor_id = CEC_VENDOR_ID_NONE;
    // If all playback addresses are taken, the kernel falls back to Unregistered (15) instead of
    // failing, which is why bit 15 is in kWantedMask.
    addrs.flags = CEC_LOG_ADDRS_FL_ALLOW_UNREG_FALLBACK;
    addrs.primary_device_type[0] = CEC_OP_PRIM_DEVTYPE_PLAYBACK;
    addrs.log_addr_type[0] = CEC_LOG_ADDR_TYPE_PLAYBACK;
    if (m_pIo->ioctl(m_iAdapterFD, CEC_ADAP_S_LOG_ADDRS, &addrs) < 0) {
        QOVLOG_ERROR(log(), "failed to program logical address: %s", stringerror(errno).c_str());
        return false;
    }
    QOVLOG_DEBUG(log(), "CEC adapter initialized");
    // The address need not be claimed yet at this point. The outcome arrives as a state-change
    // event and is handled in stateChange.
    adapterAvailable(static_cast<size_t>(match));
    return true;
}

// Does nothing without an open adapter, so it may be called again. ENODEV is expected when the
// device has been unplugged and is not logged.
void HdmiCecLinuxMedia::shutdownCecAdapter()
{
    if (m_iAdapterFD < 0)
        return;
    cec_log_addrs addrs{};
    if (m_pIo->ioctl(m_iAdapterFD, CEC_ADAP_S_LOG_ADDRS, &addrs) < 0 && errno != ENODEV)
        QOVLOG_ERROR(log(), "failed to unregister logical addresses on close: %s", stringerror(errno).c_str());
    m_pIo->close(m_iAdapterFD);
    m_iAdapterFD = -1;
    adapterUnavailable();
}

// Looks at both descriptors without waiting and returns true when either had something ready,
// which tells waitForEvent not to wait.
bool HdmiCecLinuxMedia::serviceEvents()
{
    if (m_iAdapterFD < 0 && m_iMonitorFD < 0)
        return false;
    // poll skips a negative descriptor and leaves its revents 0, so a lone adapter or a lone
    // monitor needs no special case. POLLPRI announces kernel events. POLLIN on the adapter just
    // ends the wait, and the message itself is left for readMessages.
    pollfd fds[2] = {{m_iAdapterFD, POLLIN | POLLPRI, 0}, {m_iMonitorFD, POLLIN, 0}};
    const int n = m_pIo->poll(fds, 2, 0);
    if (n > 0) {
        if (fds[0].revents & POLLPRI)
            dequeEvents();
        if (fds[1].revents & POLLIN)
            handleUdevMonCecEvent();
        return true;
    }
    if (n < 0 && errno != EINTR)
        QOVLOG_ERROR(log(), "waiting for events failed: %s", stringerror(errno).c_str());
    return false;
}

void HdmiCecLinuxMedia::waitForEvent()
{
    if (serviceEvents())
        return;
    HdmiCec::waitForEvent();
}

// Drains the kernel's event queue until EAGAIN. After EINTR it returns too, and events still
// queued make a later poll report POLLPRI again.
void HdmiCecLinuxMedia::dequeEvents()
{
    for (;;) {
        cec_event ev{};
        if (m_pIo->ioctl(m_iAdapterFD, CEC_DQEVENT, &ev) < 0) {
            if (errno != EAGAIN && errno != EINTR)
                QOVLOG_ERROR(log(), "failed dequeing pending events: %s", stringerror(errno).c_str());
            return;
        }
        if (ev.event == CEC_EVENT_STATE_CHANGE)
            stateChange(ev.flags, ev.state_change);
        else if (ev.event == CEC_EVENT_LOST_MSGS)
            QOVLOG_ERROR(log(), "%u CEC messages were lost", ev.lost_msgs.lost_msgs);
        else
            QOVLOG_WARN(log(), "dequed unknown event %u", ev.event);
        // Handling an event may have released the adapter, and then there is no descriptor left to
        // ask.
        if (m_iAdapterFD < 0)
            return;
    }
}

// Compares the reported state with the last one recorded and passes on the difference: first the
// physical address, then the logical one. A change from one valid physical address to another
// calls activated again.
void HdmiCecLinuxMedia::stateChange(uint32_t flags, const cec_event_state_change& change)
{
    const bool initial = (flags & CEC_EVENT_FL_INITIAL_STATE) != 0;
    QOVLOG_DEBUG(log(), "state change: flags 0x%x phys addr %u log addr mask 0x%x", flags,
                 static_cast<unsigned>(change.phys_addr), static_cast<unsigned>(change.log_addr_mask));
    if (flags & CEC_EVENT_FL_DROPPED_EVENTS)
        QOVLOG_WARN(log(), "some state change events from CEC adapter were dropped");
    if (change.phys_addr != m_uPhysAddr) {
        if (change.phys_addr == CEC_PHYS_ADDR_INVALID) {
            unavailable();
            // No result is awaited any more. Should one still arrive, readMessages logs it as
            // unexpected and drops it.
            m_uPendingSeq = 0;
        } else {
            activated();
            m_uRxErrors = 0;
        }
    }
    // The initial state is looked at even when its mask equals the one recorded at set-up (0):
    // that is how "nothing claimed yet" is reported.
    if (change.phys_addr != CEC_PHYS_ADDR_INVALID && (change.log_addr_mask != m_uLogAddrMask || initial)) {
        const uint16_t mask = change.log_addr_mask;
        if ((mask & kUnwantedMask) && !initial)
            QOVLOG_WARN(log(), "got undesired logical addresses (mask 0x%x)", static_cast<unsigned>(mask));
        const uint16_t wanted = mask & kWantedMask;
        if (wanted) {
            // The lowest bit wins: mask 0x0110 gives 4 (PlaybackDevice1), and the test below finds
            // 0x0100 left over and warns. __builtin_ctz is undefined for 0, so it stays inside
            // this branch.
            const unsigned n = static_cast<unsigned>(__builtin_ctz(wanted));
            registered(static_cast<LogicalAddress>(n), PhysicalAddress{change.phys_addr});
            if ((wanted & (wanted - 1)) && !initial)
                QOVLOG_WARN(log(), "got extra unrequested logical addresses (mask 0x%x)", static_cast<unsigned>(wanted));
        } else if (initial) {
            registered(static_cast<LogicalAddress>(kNoAddressClaimed), PhysicalAddress{change.phys_addr});
        } else {
            QOVLOG_ERROR(log(), "did not get any of the requested logical addresses");
        }
    }
    // Recorded last, because the comparisons above need the former values.
    m_uPhysAddr = change.phys_addr;
    m_uLogAddrMask = change.log_addr_mask;
}

// Accepts one message at a time. Pending means that the outcome follows through receivedTxStatus;
// any other status is final and nothing more will arrive for that message.
HdmiCec::CecMsg::Status HdmiCecLinuxMedia::sendMessage(const CecMsg& msg)
{
    if (m_uPhysAddr == CEC_PHYS_ADDR_INVALID) {
        QOVLOG_ERROR(log(), "attempted to send message but not activated");
        return CecMsg::Error;
    }
    if (m_uPendingSeq != 0) {
        QOVLOG_ERROR(log(), "attempted to send message while TX status still pending");
        return CecMsg::Error;
    }
    cec_msg m{};
    encode(msg, m);
    if (m_pIo->ioctl(m_iAdapterFD, CEC_TRANSMIT, &m) < 0) {
        // Copied at once, because the calls made for logging may change errno.
        const int e = errno;
        if (e == ENONET || e == EINTR) {
            QOVLOG_DEBUG(log(), "failed to transmit message: %s", stringerror(e).c_str());
            if (e == EINTR)
                return CecMsg::Interrupted;
            // ENONET says the adapter is no longer configured, so the base class is told now and
            // not when the state-change event is read.
            unavailable();
            return CecMsg::Error;
        }
        QOVLOG_ERROR(log(), "failed to transmit message: %s", stringerror(e).c_str());
        return CecMsg::Error;
    }
    m_uPendingSeq = m.sequence;
    // Kernel results are matched by a non-zero number. With 0 no result could be recognised, so
    // the message fails at once, and the pending number stays 0 and does not block the next one.
    if (m.sequence == 0) {
        QOVLOG_ERROR(log(), "missing sequence number to retrive result of TX message");
        return CecMsg::Error;
    }
    // A polling message is the header byte alone, so it has no opcode to print.
    if (m.len < 2)
        QOVLOG_TRACE(log(), "submitted TX message to CEC adapter: from %u to %u %s seq %u",
                     static_cast<unsigned>(m.msg[0] >> 4), static_cast<unsigned>(m.msg[0] & 0xf), "polling",
                     m.sequence);
    else
        QOVLOG_TRACE(log(), "submitted TX message to CEC adapter: from %u to %u opcode 0x%02x seq %u",
                     static_cast<unsigned>(m.msg[0] >> 4), static_cast<unsigned>(m.msg[0] & 0xf),
                     static_cast<unsigned>(m.msg[1]), m.sequence);
    return CecMsg::Pending;
}

// Limits the log during a run of receive errors: with the limit 10, eleven errors are logged, the
// eleventh followed by the suppression notice, and later ones are silent until receivedRxMsg gets
// a good message.
void HdmiCecLinuxMedia::countRxError(const char* text)
{
    if (m_uRxErrors > kMaxRxErrors)
        return;
    QOVLOG_ERROR(log(), "%s", text);
    if (++m_uRxErrors > kMaxRxErrors)
        QOVLOG_ERROR(log(), "too many receive errors, suppressing log");
}

// Empties the receive queue, which mixes messages from the bus with the results of own
// transmissions. A non-zero sequence marks a result, and bus messages go to m_dqRx through
// receivedRxMsg.
void HdmiCecLinuxMedia::readMessages()
{
    while (m_iAdapterFD >= 0) {
        cec_msg m{};
        // A timeout of 0 would wait without limit on a blocking descriptor. It relies on the
        // O_NONBLOCK given at open.
        m.timeout = 0;
        if (m_pIo->ioctl(m_iAdapterFD, CEC_RECEIVE, &m) < 0) {
            const int e = errno;
            if (e == EINTR)
                continue;
            if (e == EAGAIN || e == ETIMEDOUT)
                return;
            countRxError(strfmt("failed to retrieve received messages: %s", stringerror(e).c_str()).c_str());
            return;
        }
        if (m.sequence != 0) {
            if (m.sequence == m_uPendingSeq) {
                // Cleared before the status is passed on, since sendMessage refuses every message
                // while a number is pending.
                m_uPendingSeq = 0;
                QOVLOG_TRACE(log(),
                             "received pending TX seq %u status 0x%x arb_lost %u nacks %u low_drive %u errors %u",
                             m.sequence, static_cast<unsigned>(m.tx_status), static_cast<unsigned>(m.tx_arb_lost_cnt),
                             static_cast<unsigned>(m.tx_nack_cnt), static_cast<unsigned>(m.tx_low_drive_cnt),
                             static_cast<unsigned>(m.tx_error_cnt));
                // The status is a set of bits, so the order of the tests matters: OK wins over the
                // rest, a NACK combined with the retries-exhausted bit gives Nack, and a lost
                // arbitration alone gives Error.
                receivedTxStatus((m.tx_status & CEC_TX_STATUS_OK)     ? CecMsg::Ok
                                 : (m.tx_status & CEC_TX_STATUS_NACK) ? CecMsg::Nack
                                                                      : CecMsg::Error);
            } else {
                QOVLOG_WARN(log(), "ignoring unexpected transmitted message status (seq %u) when reading messages",
                            m.sequence);
            }
            continue;
        }
        receivedRxMsg(m);
    }
}

void HdmiCecLinuxMedia::receivedRxMsg(const cec_msg& m)
{
    // A length of 1 to 16 ensures that the header byte read by decode was received and that the
    // data fits the array.
    if (!(m.rx_status & CEC_RX_STATUS_OK) || m.len < 1 || m.len > CEC_MAX_MSG_SIZE) {
        countRxError("dropping message received with errors");
        return;
    }
    if (m_uRxErrors != 0) {
        if (m_uRxErrors > kMaxRxErrors)
            QOVLOG_INFO(log(), "messages received without errors, disabling log suppression");
        m_uRxErrors = 0;
    }
    m_dqRx.push_back(decode(m));
}

// Packs both addresses into one header byte: from 4 to 0 with opcode 0x04 becomes 0x40 0x04 and
// length 2. With the 14 operands allowed, the length is 16, the kernel's limit.
void HdmiCecLinuxMedia::encode(const CecMsg& msg, cec_msg& m)
{
    m = cec_msg{};
    m.msg[0] = static_cast<uint8_t>((msg.m_eSrc & 0xf) << 4 | (msg.m_eDst & 0xf));
    if (msg.m_eOpcode == PollingOpcode) {
        m.len = 1;
        return;
    }
    m.msg[1] = static_cast<uint8_t>(msg.m_eOpcode);
    const size_t n = std::min(msg.m_uNumParams, CecMsg::MaxParams);
    for (size_t i = 0; i < n; ++i)
        m.msg[2 + i] = msg.m_aParams[i];
    m.len = static_cast<uint32_t>(n + 2);
}

// The reverse of encode. A lone header byte becomes a polling message, and the length cap leaves
// at most 14 operands, so pushParam does not reach its limit and throw.
HdmiCec::CecMsg HdmiCecLinuxMedia::decode(const cec_msg& m)
{
    const uint32_t len = std::min<uint32_t>(m.len, CEC_MAX_MSG_SIZE);
    CecMsg msg(static_cast<LogicalAddress>(m.msg[0] >> 4), static_cast<LogicalAddress>(m.msg[0] & 0xf),
               len < 2 ? PollingOpcode : static_cast<CecOpcode>(m.msg[1]));
    for (uint32_t i = 2; i < len; ++i)
        msg.pushParam(m.msg[i]);
    return msg;
}

// Handles one udev event per call. An "add" is taken up when no adapter is open, a "remove" when
// it concerns the open one, and other actions are logged and dropped.
void HdmiCecLinuxMedia::handleUdevMonCecEvent()
{
    internal::UdevDevice dev;
    if (!m_pUdev->receive(dev)) {
        QOVLOG_WARN(log(), "CEC adapter monitor received spurious event");
        return;
    }
    if (dev.action.empty()) {
        QOVLOG_ERROR(log(), "CEC adapter monitor received event without action");
        return;
    }
    if (dev.devpath.empty()) {
        QOVLOG_ERROR(log(), "CEC adapter monitor received event for device without devpath");
        return;
    }
    if (dev.action == "add") {
        if (m_iAdapterFD >= 0) {
            QOVLOG_INFO(log(), "ignoring new extra CEC adapter %s", dev.devpath.c_str());
        } else {
            QOVLOG_INFO(log(), "found new CEC adapter %s", dev.devpath.c_str());
            (void)initCecAdapter(dev);
        }
    } else if (dev.action == "remove") {
        bool match = false;
        if (m_iAdapterFD >= 0) {
            struct stat st {};
            // The removed device is recognised by its device number. fstat works on the open
            // descriptor, so it does not matter if the node's path is already gone.
            if (m_pIo->fstat(m_iAdapterFD, &st) != 0)
                QOVLOG_ERROR(log(), "failed to stat CEC adapter device node %s", stringerror(errno).c_str());
            else
                match = st.st_rdev == dev.devnum;
        }
        if (match) {
            QOVLOG_INFO(log(), "CEC adapter %s removed", dev.devpath.c_str());
            // Closing resets the descriptor to -1, so a later "add" event can set up the adapter
            // again.
            shutdownCecAdapter();
            unavailable();
        } else {
            QOVLOG_INFO(log(), "ignoring removal of unhandled CEC adapter %s", dev.devpath.c_str());
        }
    } else {
        QOVLOG_DEBUG(log(), "ignoring CEC adapter monitor action '%s'", dev.action.c_str());
    }
}

// Does nothing without an output device. Otherwise the new state is kept in m_bDPMOff and the
// display information is marked as changed.
void HdmiCecLinuxMedia::setDPMState(bool off)
{
    if (!m_pOutputDevice)
        return;
    m_pOutputDevice->setDPMState(off);
    m_bDPMOff = off;
    infoChanged();
}

} // namespace comport
