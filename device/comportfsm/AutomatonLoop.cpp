// The device-control thread's loop: document reports, machine outputs, the monitor queue, one
// step per port, and the wait until the next deadline.
#include "device/comportfsm/Automaton.h"

#include "device/comportfsm/HdmiCecLinuxMedia.h"
#include "device/sharedvar/SharedVarServer.h"
#include "utils/StringUtils.h"

namespace comport {

namespace {

// Codes 32 to 127 pass unchanged: 0x41 gives 'A', while 0x0A and 0x80 give '?'.
char printable(unsigned char c)
{
    return c >= 32 && c <= 127 ? static_cast<char>(c) : '?';
}

bool due(const svg::UTCClockValue& time, const svg::UTCClockValue& now)
{
    return time.count() > 0 && time <= now;
}

// The earliest of a deadline so far (0: none) and a candidate (0 or less: none).
int64_t earliest(int64_t deadline, int64_t candidate)
{
    // With no deadline so far, (0, 500) gives 500; (300, 500) keeps 300, and (300, -1) also keeps
    // 300 because -1 is no candidate.
    if (candidate <= 0)
        return deadline;
    return deadline <= 0 || candidate < deadline ? candidate : deadline;
}

} // namespace

// The caller builds both texts before the switch is tested. With a logger, kind and port are not
// written, so traceLine must carry whatever the reader needs to know about them.
void Automaton::ioLog(int kind, int port, const std::string& traceLine, const std::string& entryText)
{
    if (!m_bIOLog)
        return;
    if (m_pLogger)
        QOVLOG_TRACE(m_pLogger, "%s", traceLine.c_str());
    else
        m_lstIOLog.push_back(IOLogEntry{kind, port, entryText});
}

void Automaton::forwardFSMLog(int portNumber, FSM& fsm)
{
    // Without a logger the messages stay in the machine's own list; they are cleared only once
    // they have been passed on.
    if (!m_pLogger)
        return;
    for (const FSM::LogMessage& m : fsm.m_lstLog) {
        qovlog::Level level;
        switch (m.m_iLevel) {
        case FSM::Trace:
            level = qovlog::Level::Trace;
            break;
        case FSM::Debug:
            level = qovlog::Level::Debug;
            break;
        case FSM::Info:
            level = qovlog::Level::Info;
            break;
        case FSM::Warning:
            level = qovlog::Level::Warn;
            break;
        default:
            level = qovlog::Level::Error;
            break;
        }
        // State and command come from the message, as recorded when it was logged; the machine may
        // have moved on since.
        if (qovlog::isEnabled(m_pLogger, level))
            qovlog::safeForcedLog(m_pLogger, level,
                                  strfmt("COM%d: ", portNumber) + m.m_strText + " (state=" + m.m_strState +
                                      ", command=" + m.m_strCommand + ")",
                                  __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    fsm.m_lstLog.clear();
}

void Automaton::dispatchMonitor(const svg::UTCClockValue& now)
{
    // While power save is off the queue is left as it is, so its messages are still there when it
    // is switched on. At most one message is handled per call. An overdue one behind it makes the
    // wait at the end of the pass zero long, so it follows in the next pass.
    if (!m_bUsePowerSave || m_mmMonitor.empty())
        return;
    auto head = m_mmMonitor.begin();
    if (!due(head->first, now))
        return;
    // A copy, because the entry is erased below while the message is still needed for its
    // repetition.
    const Message message = head->second;
    QOVLOG_TRACE(m_pLogger, "Dispaching new DPM message: %s", message.m_strCommand.c_str());
    // Any other command changes nothing, but it is still removed and, if repeated, scheduled
    // again.
    if (message.m_strCommand == "PowerOn" || message.m_strCommand == "PowerOff") {
        const bool on = message.m_strCommand == "PowerOn";
        m_bDisplayOn.exchange(on);
        if (m_pHdmiCec)
            m_pHdmiCec->setDisplayPowerState(on);
    }
    // The next time is derived from the scheduled time, not from now, so a late dispatch does not
    // shift the schedule: a daily 22:00 message handled at 22:03 is next due at 22:00. Inserting
    // into a multimap keeps iterators valid, so head can still be erased afterwards.
    if (message.m_eRepeat != Once)
        m_mmMonitor.emplace(nextOccurrence(head->first, message.m_eRepeat, message.m_iTimeOfDay), message);
    m_mmMonitor.erase(head);
}

void Automaton::run()
{
    const svg::UTCClockValue t0 = getTime();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto& [number, port] : m_mapPorts) {
        if (number > 0)
            flushSerialPort(port.get());
        // What the machine sends during init stays in its output list until the first pass
        // collects it, before that pass can wait.
        if (port->m_pFSM)
            port->m_pFSM->init(t0);
        port->m_tStaleTimeout = 0;
    }
    if (m_pHdmiCec && m_bUsePowerSave)
        m_pHdmiCec->setDisplayPowerState(m_bDisplayOn.load());
    // The state is tested with the lock held; pass() returns with the lock held on both its
    // results.
    while (m_eState == Running)
        if (!pass(lock))
            break;
}

bool Automaton::pass(std::unique_lock<std::mutex>& lock)
{
    // 1. Reports from the documents.
    while (!m_dqFromDocuments.empty()) {
        // Taken off the queue before it is handled, so a report is tried once, whatever the
        // outcome of the send.
        svg::ReportPtr report = std::move(m_dqFromDocuments.front());
        m_dqFromDocuments.pop_front();
        if (!report)
            continue;
        switch (report->kind()) {
        case svg::OrderedReport::HID_OUTPUT:
        case svg::OrderedReport::HID_FEATURE:
            if (auto hid = std::dynamic_pointer_cast<svg::HIDReport>(report))
                (void)sendHIDReport(hid);
            break;
        case svg::OrderedReport::HID_GET_FEATURE:
            if (auto hid = std::dynamic_pointer_cast<svg::HIDReport>(report)) {
                // The query runs with the thread lock held, and its reply is queued for the
                // documents at once. No reply, or one of another kind, is dropped.
                svg::ReportPtr reply = queryHIDReport(hid->device, svg::OrderedReport::HID_FEATURE, hid->reportId);
                if (reply && reply->kind() == svg::OrderedReport::HID_FEATURE) {
                    if (m_bIOLog)
                        QOVLOG_TRACE(m_pLogger, "%s", reply->toString().c_str());
                    m_dqToDocuments.push_back(std::move(reply));
                }
            }
            break;
        case svg::OrderedReport::COM_SENT:
            if (auto com = std::dynamic_pointer_cast<svg::COMReport>(report)) {
                SerialPort* port = nullptr;
                // Port 0 or less selects the first entry of the ordered map: with ports 2 and 5
                // open the data goes to COM2.
                if (com->port <= 0)
                    port = m_mapPorts.empty() ? nullptr : m_mapPorts.begin()->second.get();
                else
                    port = findPort(com->port);
                if (port && !com->data.empty())
                    writeToSerialPort(port, reinterpret_cast<const unsigned char*>(com->data.data()),
                                      static_cast<int>(com->data.size()));
            }
            break;
        default:
            break;
        }
    }

    // 2. What the machines produced.
    for (auto& [number, port] : m_mapPorts) {
        if (!port->m_pFSM || port->m_pFSM->m_vOutput.empty())
            continue;
        // Swapping empties the machine's list before the reports are handled. This must happen
        // before step 5, because the start of each machine step clears that list.
        std::vector<svg::ReportPtr> output;
        output.swap(port->m_pFSM->m_vOutput);
        for (svg::ReportPtr& report : output) {
            switch (report->kind()) {
            case svg::OrderedReport::COM_SENT: {
                auto com = std::dynamic_pointer_cast<svg::COMReport>(report);
                if (!com)
                    break;
                // The machine does not know its port and makes the report with port 0; the number
                // has to be set before the log text is made.
                com->port = number;
                ioLog(1, number, com->toString(), com->comString());
                // A port numbered 0 or less has no device: its output is logged but not written.
                if (number >= 1 && !com->data.empty())
                    writeToSerialPort(port.get(), reinterpret_cast<const unsigned char*>(com->data.data()),
                                      static_cast<int>(com->data.size()));
                break;
            }
            case svg::OrderedReport::INPUT_EVENT: {
                auto event = std::dynamic_pointer_cast<svg::EventTrigger>(report);
                if (!event)
                    break;
                const std::string text = event->eventString();
                ioLog(2, number, strfmt("Fired from COM%d: ", number) + text, text);
                m_dqToDocuments.push_back(std::move(report));
                break;
            }
            case svg::OrderedReport::SHARED_VARIABLE: {
                auto update = std::dynamic_pointer_cast<svg::UpdateReport>(report);
                if (!update)
                    break;
                // A variable update goes to the server directly and is not queued for the
                // documents; without a server it is only logged.
                if (m_pSharedVarServer)
                    m_pSharedVarServer->update(nullptr, nullptr, SharedVar::Value, update->time() / 1000,
                                               SharedVar::URI::local(update->name), update->value, false);
                const std::string text = update->toString();
                ioLog(3, number, text, text);
                break;
            }
            default:
                break;
            }
        }
    }

    // 3., 4. The time of this pass and the monitor queue.
    const svg::UTCClockValue now = getTime();
    dispatchMonitor(now);

    // 5. At most one step per port.
    bool busy = false;
    // Waiting input goes before a due command, and a command before a timer. With one step per
    // port, a port with much input cannot keep the others from their turn.
    for (auto& [number, port] : m_mapPorts) {
        if (!port->m_pFSM)
            continue;
        FSM& fsm = *port->m_pFSM;
        if (!port->m_dqInput.empty()) {
            const unsigned char b = port->m_dqInput.front();
            port->m_dqInput.pop_front();
            if (!fsm.receiveChar(now, b))
                fsm.log(FSM::Warning, strfmt("Input character ignored: 0x%02X ('%c')", b, printable(b)));
            // Any step may change the state or the timers, so a deadline set aside earlier may be
            // offered again.
            port->m_tStaleTimeout = 0;
            busy = true;
        } else if (fsm.m_strState == fsm.m_strStartState && !port->m_mmCommands.empty() &&
                   due(port->m_mmCommands.begin()->first, now)) {
            auto head = port->m_mmCommands.begin();
            const Message message = head->second;
            QOVLOG_TRACE(m_pLogger, "Dispaching new message to COM%d: %s", number, message.m_strCommand.c_str());
            // The wanted display state follows the dispatch itself, whether or not the machine
            // accepts the command.
            if (fsm.m_strTarget == "monitor") {
                if (message.m_strCommand == "PowerOn")
                    m_bDisplayOn.exchange(true);
                else if (message.m_strCommand == "PowerOff")
                    m_bDisplayOn.exchange(false);
            }
            if (message.m_eRepeat != Once)
                port->m_mmCommands.emplace(nextOccurrence(head->first, message.m_eRepeat, message.m_iTimeOfDay),
                                           message);
            if (!fsm.startCommand(now, message.m_strCommand, message.m_vParams))
                fsm.log(FSM::Warning, "Start command ignored: " + message.m_strCommand);
            // A refused command is removed too and is not retried; only its repetition, if any,
            // remains.
            port->m_mmCommands.erase(head);
            port->m_tStaleTimeout = 0;
            busy = true;
        } else if (fsm.m_tNextTimeout > 0 && fsm.m_tNextTimeout <= now.count() &&
                   fsm.m_tNextTimeout != port->m_tStaleTimeout) {
            // A due timer that no transition of the current state takes keeps the deadline in
            // the past: such a timeout is not busy, and the timer is not offered again (nor
            // waited for) until another step ran on this machine.
            const int64_t before = fsm.m_tNextTimeout;
            const bool taken = fsm.timeout(now);
            if (!taken)
                fsm.log(FSM::Warning, "Timout ignored");
            // Output counts as busy because it must be written before the thread waits. Example: a
            // deadline of 5000 offered at 6000, not taken, not moved and without output is stored
            // as stale, and the test above then skips it.
            if (taken || fsm.m_tNextTimeout != before || !fsm.m_vOutput.empty())
                busy = true;
            else
                port->m_tStaleTimeout = before;
        }
        forwardFSMLog(number, fsm);
    }
    // The next pass follows without a wait, so the output of these steps is written at once.
    if (busy)
        return true;

    // 7., 8. The wait deadline.
    int64_t deadline = 0;
    // An overdue head is raised to now, which gives a wait of zero; a head of 0 or less gives no
    // deadline, in line with due().
    auto addQueueHead = [&](const MessageQueue& queue) {
        if (queue.empty())
            return;
        const int64_t h = queue.begin()->first.count();
        if (h > 0)
            deadline = earliest(deadline, std::max(h, now.count()));
    };
    if (m_mapPorts.empty()) {
        if (m_bUsePowerSave)
            addQueueHead(m_mmMonitor);
    } else {
        for (auto& [number, port] : m_mapPorts) {
            if (!port->m_pFSM)
                continue;
            const FSM& fsm = *port->m_pFSM;
            // An overdue timer has by now either made the pass busy or been marked stale, so a
            // deadline taken here lies after now.
            if (fsm.m_tNextTimeout != port->m_tStaleTimeout)
                deadline = earliest(deadline, fsm.m_tNextTimeout);
            // Outside the start state a due command could not be started, and counting it would
            // make the loop spin with zero waits.
            if (fsm.m_strState == fsm.m_strStartState)
                addQueueHead(port->m_mmCommands);
        }
        if (m_bUsePowerSave)
            addQueueHead(m_mmMonitor);
    }
    std::chrono::microseconds timeout(-1);
    // Nanoseconds become whole microseconds, rounded down: 1,500,900 ns ahead gives 1500. Without
    // a deadline the -1 stays and the wait has no limit.
    if (deadline > 0 && deadline >= now.count() && now.count() > 0)
        timeout = std::chrono::microseconds((deadline - now.count()) / 1000);

    // 9. The wait, without the lock.
    std::vector<svg::ReportPtr> reports;
    // Other threads can post only while the lock is free. The reports are collected in a local
    // vector, since the shared queues must not be touched here.
    lock.unlock();
    const bool ok = readFromSerialPortOrMessageOrIO(now, timeout, reports);
    lock.lock();
    if (!ok) {
        QOVLOG_ERROR(m_pLogger, "reading from serial port or I/O failed, exiting thread\n");
        return false;
    }

    // 11. What the devices sent.
    for (svg::ReportPtr& report : reports) {
        if (!report)
            continue;
        if (report->kind() == svg::OrderedReport::COM_RECEIVED) {
            if (auto com = std::dynamic_pointer_cast<svg::COMReport>(report)) {
                ioLog(0, com->port, com->toString(), com->comString());
                // The bytes are copied for the machine, which takes one per pass, and the report
                // itself still goes to the documents below. Data for a port that is not open
                // reaches only the documents.
                if (SerialPort* port = findPort(com->port))
                    port->m_dqInput.insert(port->m_dqInput.end(), com->data.begin(), com->data.end());
            }
        } else if (report->kind() == svg::OrderedReport::HID_INPUT ||
                   report->kind() == svg::OrderedReport::HID_FEATURE) {
            if (m_bIOLog)
                QOVLOG_TRACE(m_pLogger, "%s", report->toString().c_str());
        }
        m_dqToDocuments.push_back(std::move(report));
    }
    return true;
}

} // namespace comport
