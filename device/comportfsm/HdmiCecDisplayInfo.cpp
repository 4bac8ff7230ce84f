// The display-information file: one JSON object per output, replaced atomically.
#include "device/comportfsm/HdmiCec.h"

#include "device/comportfsm/internal/CecLog.h"

#include "utils/JSON.h"
#include "utils/StringUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comport {

namespace {

// Turns the state held by the CEC thread into a JSON text and puts it on disk through a temporary
// file beside the target. displayInfoText walks the outputs, and the entry of the output carrying
// the adapter nests the CEC state, which in turn nests the device list. The builders change
// nothing and take no lock, so they belong on the CEC thread or in a test while that thread is not
// running. A failed write returns false and leaves the former file in place, since the target is
// touched by nothing but the final rename.
const qovlog::LoggerPtr& log()
{
    return internal::cecLogger();
}

// The folder must be a directory of this process's user that nobody else may write to, so
// nobody else can put a link where the file is written or renamed.
bool folderIsOurs(const std::string& file)
{
    // A bare "info" gives ".", "/info" gives "/", and "/run/x/info" gives "/run/x".
    const size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    struct stat st {};
    // lstat does not follow a link in the last component, so a link standing in for the folder
    // fails the S_ISDIR test below.
    if (::lstat(dir.c_str(), &st) != 0) {
        QOVLOG_DEBUG(log(), "display info folder %s: %s", dir.c_str(), stringerror(errno).c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        QOVLOG_DEBUG(log(), "display info folder %s is not a private folder of this user", dir.c_str());
        return false;
    }
    return true;
}

// write may take fewer bytes than asked, so the loop goes on from what is done. An interrupted
// call is repeated, and an empty text succeeds without a write.
bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::unique_ptr<JSON> HdmiCec::jsonDevInfo(LogicalAddress address) const
{
    auto dev = JSON::Object();
    dev->set("logical_address", JSON::Number(static_cast<double>(address)));
    dev->set("logical_address_name", JSON::String(CecMsg::addressString(address)));
    if (address == TV) {
        dev->set("cec_version", JSON::String(toString(m_oTV.m_eCecVersion)));
        dev->set("power_status", JSON::String(powerStatusString(m_oTV.m_ePowerStatus)));
    }
    return dev;
}

std::unique_ptr<JSON> HdmiCec::jsonDevInfoArray() const
{
    auto devices = JSON::Array();
    // Unknown, Probing and Absent give an empty array, not an entry with unknown values.
    if (m_oTV.m_eState == DeviceStatus::Present)
        devices->push(jsonDevInfo(TV));
    return devices;
}

std::unique_ptr<JSON> HdmiCec::jsonCecInfo() const
{
    auto cec = JSON::Object();
    cec->set("registered", JSON::Boolean(m_bRegistered));
    cec->set("logical_address", JSON::Number(static_cast<double>(m_eLogicalAddress)));
    cec->set("logical_address_name", JSON::String(CecMsg::addressString(m_eLogicalAddress)));
    cec->set("physical_address", JSON::String(m_oPhysicalAddress.toString()));
    cec->set("devices", jsonDevInfoArray());
    // The key is left out while no active source is known, so false means that another address is
    // known to be active.
    if (m_oActiveSource.valid())
        cec->set("is_active_source", JSON::Boolean(m_oActiveSource == m_oPhysicalAddress));
    return cec;
}

std::unique_ptr<JSON> HdmiCec::jsonOutputInfo(size_t index) const
{
    // An index past the outputs throws std::out_of_range.
    const Output& o = *m_vOutputs.at(index);
    const bool cecOutput = static_cast<int>(index) == m_iAdapterOutput;
    auto out = JSON::Object();
    out->set("name", JSON::String(o.m_strName));
    out->set("link_type", JSON::String(o.m_bConnected && !o.m_bHDMI ? "non-HDMI" : "HDMI"));
    out->set("power_state", JSON::Number(isPortOn() ? 1 : 0));
    out->set("mon_present", JSON::Number(o.m_bConnected ? 1 : 0));
    // Power can be managed in two ways: DPM on a connected non-HDMI output, or CEC on the
    // adapter's output once it is activated and the TV is present.
    const bool pm = o.m_bConnected && ((!o.m_bHDMI && o.m_bDPMSupported) ||
                                       (cecOutput && m_bActivated && m_oTV.m_eState == DeviceStatus::Present));
    out->set("mon_pm_supported", JSON::Number(pm ? 1 : 0));
    const bool save = o.m_eDPMState == PowerOff || (cecOutput && m_eAppliedPower == PowerOff);
    out->set("mon_power_save", JSON::Number(save ? 1 : 0));
    out->set("cec_capable", JSON::Number(cecOutput ? 1 : 0));
    if (o.m_pInfo)
        out->set("mode", o.m_pInfo->dup());
    if (m_bVSyncValid) {
        auto vsync = JSON::Object();
        vsync->set("diff", JSON::Number(static_cast<double>(m_tVSyncDiff) * 1e-6));
        vsync->set("ppm", JSON::Number(m_fVSyncPPM));
        out->set("vsync", std::move(vsync));
    }
    // Status 3 is the change from on to standby and still counts as powered, while 2, the change
    // from standby to on, does not yet. An unknown status leaves the key out.
    if (cecOutput && m_oTV.m_ePowerStatus != PowerUnknown)
        out->set("mon_powered", JSON::Number(m_oTV.m_ePowerStatus == 0 || m_oTV.m_ePowerStatus == 3 ? 1 : 0));
    if (cecOutput && m_bActivated)
        out->set("cec", jsonCecInfo());
    return out;
}

std::string HdmiCec::displayInfoText() const
{
    auto array = JSON::Array();
    for (size_t i = 0; i < m_vOutputs.size(); ++i)
        array->push(jsonOutputInfo(i));
    std::string text;
    array->stringify(text, 0);
    return text;
}

bool HdmiCec::writeDisplayInfoFile()
{
    const std::string tmp = m_strDisplayInfoPath + ".tmp";
    bool ok = folderIsOurs(m_strDisplayInfoPath);
    if (ok) {
        // A left-over temporary file (or whatever else has the name) goes first: the new one is
        // always created afresh, never followed or reused.
        if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
            ok = false;
    }
    int fd = -1;
    if (ok) {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // fchmod makes the mode independent of the umask: with 077, open alone would leave 0600
        // and other users could not read the file.
        ok = fd >= 0 && ::fchmod(fd, 0644) == 0 && writeAll(fd, displayInfoText());
        // close can report a late write error, so its result counts before the rename.
        if (fd >= 0 && ::close(fd) != 0)
            ok = false;
        ok = ok && ::rename(tmp.c_str(), m_strDisplayInfoPath.c_str()) == 0;
    }
    if (ok) {
        m_bInfoFailing = false;
        return true;
    }
    // The first failure of a row is logged as an error and the repeats at debug level, until a
    // success clears the flag.
    if (m_bInfoFailing)
        QOVLOG_DEBUG(log(), "failed writing display info file");
    else
        QOVLOG_ERROR(log(), "failed writing display info file");
    m_bInfoFailing = true;
    // A descriptor that was opened shows that this call created the temporary file, so there is
    // one to remove.
    if (fd >= 0)
        ::unlink(tmp.c_str());
    return false;
}

} // namespace comport
