#include "modeset/DrmDevice.h"

#include "modeset/DrmApi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace modeset {

namespace {

std::mutex g_dirLock; // guards g_cardDir
std::string g_cardDir = "/dev/dri";

flog::Logger* g_libLogger = nullptr;

int libdrmDebugPrint(const char* format, va_list args)
{
    flog::Logger* logger = g_libLogger;
    if (logger && logger->debug)
        logger->log(flog::Debug, flog::strvfmt(format, args));
    return 0;
}

// libdrm calls the printer of an installed record without testing it for null when LIBGL_DEBUG asks
// for verbose output, so the record left behind by fini prints nothing instead of being all null.
int silentDebugPrint(const char*, va_list)
{
    return 0;
}

drmServerInfo g_serverInfo = {libdrmDebugPrint, nullptr, nullptr};
drmServerInfo g_emptyServerInfo = {silentDebugPrint, nullptr, nullptr};

void sleepResuming(long nanoseconds)
{
    struct timespec req = {nanoseconds / 1000000000L, nanoseconds % 1000000000L}, rem = {};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
}

bool pathExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

const drmModeModeInfo DrmDevice::m_oFallbackMmode = {
    25200, 640, 656, 752, 800, 0, 480, 490, 492, 525, 0, 60,
    DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_NVSYNC, DRM_MODE_TYPE_USERDEF, "640x480"};

DisplayDevice::~DisplayDevice() = default;

std::shared_ptr<DisplayDevice> DisplayDevice::make(int card, flog::Logger* logger)
{
    return std::make_shared<DrmDevice>(card, logger);
}

void init(flog::Logger* logger)
{
    g_libLogger = logger;
    drmApi().setServerInfo(&g_serverInfo);
}

void fini()
{
    drmApi().setServerInfo(&g_emptyServerInfo);
}

const char* DrmDevice::DisplayPipe::priorityName(int priority)
{
    switch (priority) {
    case HIGH:
        return "HIGH";
    case NORMAL:
        return "NORMAL";
    case LOW:
        return "LOW";
    default:
        return "IGNORE";
    }
}

DrmDevice::DrmBlobProperty::~DrmBlobProperty()
{
    if (id != 0 && device) {
        try {
            device->removeBlob(id);
        } catch (...) {
            // The removal's warning has been logged; a destructor does not throw.
        }
    }
}

DrmDevice::DrmDevice(int card, flog::Logger* logger) : DisplayDevice(card, logger) {}

DrmDevice::~DrmDevice()
{
    if (m_iFd >= 0)
        ::close(m_iFd);
}

void DrmDevice::setCardDirectory(const std::string& dir)
{
    std::lock_guard<std::mutex> hold(g_dirLock);
    g_cardDir = dir;
}

std::string DrmDevice::cardDirectory()
{
    std::lock_guard<std::mutex> hold(g_dirLock);
    return g_cardDir;
}

std::system_error DrmDevice::system_error(const std::string& what) const
{
    int err = errno;
    std::string text = what + " on DRM card " + std::to_string(m_iCard);
    if (!m_pLogger)
        return std::system_error(err, std::system_category(), text);
    errno = err;
    return m_pLogger->system_error(text);
}

std::runtime_error DrmDevice::runtime_error(const std::string& what) const
{
    if (m_pLogger)
        m_pLogger->log(flog::Warning, "%s on DRM card %d", what.c_str(), m_iCard);
    return std::runtime_error(what);
}

void DrmDevice::open(std::chrono::seconds timeout, bool probe)
{
    if (m_iFd >= 0)
        throw std::logic_error("DrmDevice already opened");
    const std::string path = flog::strfmt("%s/card%d", cardDirectory().c_str(), m_iCard);
    if (timeout.count() > 0) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!pathExists(path) && std::chrono::steady_clock::now() < end)
            sleepResuming(100000000L);
    }
    m_iFd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (m_iFd < 0)
        throw system_error("open DRM device");
    try {
        init(probe);
    } catch (...) {
        ::close(m_iFd);
        m_iFd = -1;
        throw;
    }
}

void DrmDevice::init(bool probe)
{
    const auto& api = drmApi();
    drmVersionPtr v = api.getVersion(m_iFd);
    if (!v)
        throw system_error("get DRM driver version");
    if (m_pLogger)
        m_pLogger->log(flog::Info, "DRM card %d is '%s' (%s) version %d.%d.%d %s", m_iCard, v->name ? v->name : "",
                       v->desc ? v->desc : "", v->version_major, v->version_minor, v->version_patchlevel,
                       v->date ? v->date : "");
    api.freeVersion(v);
    if (api.setClientCap(m_iFd, DRM_CLIENT_CAP_ATOMIC, 1) != 0)
        throw system_error("enable DRM atomic API");
    initResources(probe);
}

void DrmDevice::initResources(bool probe)
{
    const auto& api = drmApi();
    std::unique_ptr<drmModeRes, void (*)(drmModeResPtr)> res(api.getResources(m_iFd), api.freeResources);
    std::unique_ptr<drmModePlaneRes, void (*)(drmModePlaneResPtr)> planeRes(api.getPlaneResources(m_iFd),
                                                                          api.freePlaneResources);
    if (!res || !planeRes)
        throw system_error("get resources");
    for (int i = 0; i < res->count_connectors; ++i) {
        auto c = std::make_unique<DrmConnector>(res->connectors[i]);
        if (!c->init(m_iFd, probe))
            throw system_error(flog::strfmt("get resources of connector %u", res->connectors[i]));
        m_oConnectors.push_back(std::move(c));
    }
    for (int i = 0; i < res->count_crtcs; ++i) {
        auto c = std::make_unique<DrmCrtc>(res->crtcs[i]);
        if (!c->init(m_iFd))
            throw system_error(flog::strfmt("get resources of CRTC %u", res->crtcs[i]));
        m_oCrtcs.push_back(std::move(c));
    }
    for (uint32_t i = 0; i < planeRes->count_planes; ++i) {
        auto p = std::make_unique<DrmPlane>(planeRes->planes[i]);
        if (!p->init(m_iFd))
            throw system_error(flog::strfmt("get resources of plane %u", planeRes->planes[i]));
        uint64_t type = 0;
        if (p->get_prop_value(m_iFd, PLANE_TYPE, type) && type == DRM_PLANE_TYPE_PRIMARY)
            m_oPlanes.push_back(std::move(p));
    }
}

void DrmDevice::reinit(bool probe)
{
    m_bSynchronized = false;
    m_oPipes.clear();
    m_oPlanes.clear();
    m_oCrtcs.clear();
    m_oConnectors.clear();
    initResources(probe);
}

void DrmDevice::setMaster()
{
    if (drmApi().setMaster(m_iFd) != 0)
        throw system_error("become master");
}

void DrmDevice::dropMaster()
{
    if (drmApi().dropMaster(m_iFd) != 0)
        throw system_error("drop master");
}

void DrmDevice::initDisplayPipes()
{
    m_oPipes.clear();
    for (auto& c : m_oConnectors) {
        DisplayPipe pipe;
        pipe.name = "card" + std::to_string(m_iCard) + "-" + c->name;
        pipe.connector = c.get();
        m_oPipes.push_back(std::move(pipe));
    }
}

void DrmDevice::assignPriorities(const RequestModes& modes, bool probe)
{
    for (auto& pipe : m_oPipes) {
        const uint32_t type = pipe.connector->type;
        if (type != DRM_MODE_CONNECTOR_DVID && type != DRM_MODE_CONNECTOR_DisplayPort &&
            type != DRM_MODE_CONNECTOR_HDMIA && type != DRM_MODE_CONNECTOR_eDP) {
            pipe.priority = DisplayPipe::IGNORE;
        } else {
            bool requested = false;
            for (const auto& name : modes.outputs)
                requested = requested || name == pipe.name;
            if (requested)
                pipe.priority = DisplayPipe::HIGH;
            else if (pipe.connector->connection(m_iFd, probe) == DRM_MODE_CONNECTED)
                pipe.priority = DisplayPipe::NORMAL;
            else
                pipe.priority = DisplayPipe::LOW;
        }
        if (m_pLogger)
            m_pLogger->log(flog::Info, "Set priority %s on %s (connector %u)", DisplayPipe::priorityName(pipe.priority),
                           pipe.name.c_str(), pipe.connector->id);
    }
}

std::vector<DrmDevice::DisplayPipe>::iterator DrmDevice::lastUsedPipe()
{
    auto it = m_oPipes.begin();
    while (it != m_oPipes.end() && it->priority != DisplayPipe::IGNORE)
        ++it;
    return it;
}

DrmDevice::ModeBlob DrmDevice::createBlob(const drmModeModeInfo& mode)
{
    auto blob = std::make_shared<DrmBlob<drmModeModeInfo>>(shared_from_this(), mode);
    uint32_t id = 0;
    if (drmApi().createPropertyBlob(m_iFd, &blob->data, sizeof(drmModeModeInfo), &id) != 0)
        throw system_error("create blob");
    blob->id = id;
    return blob;
}

std::vector<uint8_t> DrmDevice::readBlob(uint32_t id) const
{
    std::vector<uint8_t> out;
    drmModePropertyBlobPtr blob = drmApi().getPropertyBlob(m_iFd, id);
    if (!blob)
        return out;
    if (blob->data && blob->length > 0) {
        const auto* bytes = static_cast<const uint8_t*>(blob->data);
        out.assign(bytes, bytes + blob->length);
    }
    drmApi().freePropertyBlob(blob);
    return out;
}

void DrmDevice::removeBlob(uint32_t id)
{
    if (drmApi().destroyPropertyBlob(m_iFd, id) != 0)
        throw system_error("destroy blob");
}

const DrmCrtc* DrmDevice::crtcById(uint32_t id) const
{
    for (const auto& c : m_oCrtcs) {
        if (c->id == id)
            return c.get();
    }
    return nullptr;
}

} // namespace modeset
