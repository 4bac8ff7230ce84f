// modeset::DrmDevice::ModeConfig and pipe placement: the atomic configuration being built, its
// requests, and the search of a CRTC and primary plane for one display pipe.
#include "modeset/DrmDevice.h"

#include "modeset/DrmDumbFB.h"
#include "modeset/StaticHDRParams.h"
#include "modeset/VidMode.h"
#include "modeset/DrmApi.h"

#include <cerrno>
#include <cstring>

namespace modeset {

namespace {

struct AtomicReqFree {
    void operator()(drmModeAtomicReq* req) const { drmApi().atomicFree(req); }
};
using AtomicReq = std::unique_ptr<drmModeAtomicReq, AtomicReqFree>;

bool add(drmModeAtomicReqPtr req, const DrmObject& object, DrmProp prop, uint64_t value)
{
    return drmApi().atomicAddProperty(req, object.id, object.prop_ids[prop], value) >= 0;
}

} // namespace

DrmDevice::ModeConfig::ModeConfig(const DrmDevice& device)
{
    for (const auto& c : device.m_oConnectors) {
        Connector e;
        e.connector = c.get();
        connectors.push_back(e);
    }
    for (const auto& p : device.m_oPlanes) {
        Plane e;
        e.plane = p.get();
        planes.push_back(e);
    }
    unsigned index = 0;
    for (const auto& c : device.m_oCrtcs) {
        Crtc e;
        e.crtc = c.get();
        e.index = index++;
        crtcs.push_back(e);
    }
}

DrmDevice::ModeConfig::Connector& DrmDevice::ModeConfig::getConnectorById(uint32_t id)
{
    for (auto& c : connectors) {
        if (c.connector->id == id)
            return c;
    }
    throw std::logic_error("Connector id not found in configuration");
}

DrmDevice::ModeConfig::Plane& DrmDevice::ModeConfig::getPlaneById(uint32_t id)
{
    for (auto& p : planes) {
        if (p.plane->id == id)
            return p;
    }
    throw std::logic_error("Plane id not found in configuration");
}

DrmDevice::ModeConfig::Crtc& DrmDevice::ModeConfig::getCrtcById(uint32_t id)
{
    for (auto& c : crtcs) {
        if (c.crtc->id == id)
            return c;
    }
    throw std::logic_error("CRTC id not found in configuration");
}

drmModeAtomicReqPtr DrmDevice::ModeConfig::makeAtomicConfigReq(const DrmDevice& device, bool skipInactiveCrtcs) const
{
    AtomicReq req(drmApi().atomicAlloc());
    if (!req)
        throw std::bad_alloc();
    flog::Logger* log = device.m_pLogger;
    auto debug = [log](const char* format, auto... args) {
        if (log)
            log->log(flog::Debug, format, args...);
    };
    for (const auto& e : connectors) {
        const DrmConnector& conn = *e.connector;
        const uint32_t c = e.crtc ? e.crtc->id : 0;
        const uint32_t hdr = e.hdrMetadata ? e.hdrMetadata->id : 0;
        debug("Connector %u: CRTC_ID %u", conn.id, c);
        debug("Connector %u: COLORSPACE %u", conn.id, e.colorspace);
        debug("Connector %u: HDR_OUTPUT_METADATA %u", conn.id, hdr);
        debug("Connector %u: MIN BPC %u", conn.id, e.minBpc);
        if (conn.has(MIN_BPC) && conn.has(HDR_OUTPUT_METADATA)) {
            if (!add(req.get(), conn, CRTC_ID, c) || !add(req.get(), conn, COLORSPACE, e.colorspace) ||
                !add(req.get(), conn, MIN_BPC, e.minBpc) || !add(req.get(), conn, HDR_OUTPUT_METADATA, hdr))
                throw device.system_error(
                    "add CRTC_ID, COLORSPACE, MIN BPC, and HDR_OUTPUT_METADTA properties to connector");
        } else if (conn.has(HDR_OUTPUT_METADATA)) {
            if (!add(req.get(), conn, CRTC_ID, c) || !add(req.get(), conn, COLORSPACE, e.colorspace) ||
                !add(req.get(), conn, HDR_OUTPUT_METADATA, hdr))
                throw device.system_error("add CRTC_ID, COLORSPACE, and HDR_OUTPUT_METADTA properties to connector");
        } else {
            if (e.hdrMetadata && log)
                log->log(flog::Error, "connector %u: HDR not supported by GPU", conn.id);
            if (!add(req.get(), conn, CRTC_ID, c) || !add(req.get(), conn, COLORSPACE, e.colorspace))
                throw device.system_error("add CRTC_ID and COLORSPACE properties to connector");
        }
    }
    for (const auto& e : planes) {
        const DrmPlane& plane = *e.plane;
        const uint32_t c = e.crtc ? e.crtc->id : 0;
        debug("Plane %u: CRTC_ID %u", plane.id, c);
        if (!add(req.get(), plane, CRTC_ID, c))
            throw device.system_error("add CRTC_ID property to plane");
        if (c != 0 && e.fb) {
            const Crtc* crtc = nullptr;
            for (const auto& ce : crtcs) {
                if (ce.crtc->id == c) {
                    crtc = &ce;
                    break;
                }
            }
            if (!crtc)
                throw std::logic_error("CRTC id not found in configuration");
            if (!crtc->mode)
                throw std::logic_error("CRTC must have a mode if it has a framebuffer");
            debug("plane %u: FB_ID %u", plane.id, e.fb->id);
            if (!plane.add_fb_centered(req.get(), e.fb->id, e.fb->width, e.fb->height, crtc->mode->data))
                throw device.system_error("add framebuffer to plane");
        } else {
            debug("plane %u: FB_ID %u", plane.id, 0u);
            if (!add(req.get(), plane, FB_ID, 0))
                throw device.system_error("add FB_ID property to plane");
        }
    }
    for (const auto& e : crtcs) {
        if (!e.active && skipInactiveCrtcs)
            continue;
        const DrmCrtc& crtc = *e.crtc;
        const uint32_t mode = e.mode ? e.mode->id : 0;
        const uint32_t gamma = e.gammaLut ? e.gammaLut->id : 0;
        const uint32_t ctm = e.ctm ? e.ctm->id : 0;
        debug("CRTC %u: MODE_ID %u", crtc.id, mode);
        debug("CRTC %u: ACTIVE %d", crtc.id, e.active ? 1 : 0);
        debug("CRTC %u: GAMMA_LUT %u", crtc.id, gamma);
        debug("CRTC %u: CTM %u", crtc.id, ctm);
        if (!add(req.get(), crtc, MODE_ID, mode) || !add(req.get(), crtc, ACTIVE, e.active ? 1 : 0) ||
            !add(req.get(), crtc, GAMMA_LUT, gamma) || !add(req.get(), crtc, CTM, ctm))
            throw device.system_error("add MODE_ID, ACTIVE, GAMMA_LUT and CTM properties to CRTC");
    }
    return req.release();
}

drmModeAtomicReqPtr DrmDevice::ModeConfig::makeDeactivateCrtcsReq(const DrmDevice& device) const
{
    AtomicReq req(drmApi().atomicAlloc());
    if (!req)
        throw std::bad_alloc();
    for (const auto& e : crtcs) {
        if (!e.active)
            continue;
        if (device.m_pLogger)
            device.m_pLogger->log(flog::Debug, "CRTC %u: ACTIVE 0", e.crtc->id);
        if (!add(req.get(), *e.crtc, ACTIVE, 0))
            throw device.system_error("add ACTIVE property to CRTC");
    }
    return req.release();
}

bool DrmDevice::addPipeToConfig(ModeConfig& config, DisplayPipe& pipe, uint32_t crtcId, const ModeBlob& mode,
                                RenderingUse use, const DrmDumbFB* fb, const OutputModeRequest* request,
                                TransferFunction function)
{
    flog::Logger& log = *m_pLogger;
    ModeConfig copy = config;
    ModeConfig::Connector& conn = copy.getConnectorById(pipe.connector->id);
    ModeConfig::Crtc& crtc = copy.getCrtcById(crtcId);
    conn.crtc = crtc.crtc;
    crtc.active = true;
    crtc.mode = mode;
    crtc.gammaLut.reset();
    crtc.ctm.reset();
    log.log(flog::Info, "trying MODE_ID %u for CRTC %u on DRM card %d", mode ? mode->id : 0u, crtcId, m_iCard);
    if (mode)
        log.log(flog::Info, "modeline is: " + vidmode_modeline_str(mode->data));

    if (request && request->colorManaged) {
        try {
            uint32_t size = 0;
            if (!crtc.crtc->get_prop_value(m_iFd, GAMMA_LUT_SIZE, size) || size == 0)
                throw system_error(flog::strfmt("get property %s for CRTC %u", drmPropName(GAMMA_LUT_SIZE), crtcId));
            const double white = request->hdr ? request->hdr->whiteLevel : 400.0;
            const double maxCLL = request->hdr ? request->hdr->maxCLL : 1000.0;
            crtc.gammaLut = createGammaLUTBlob(size, function, white, maxCLL);
            log.log(flog::Info,
                    "created GAMMA_LUT %u (size=%u) for CRTC %u on DRM card %d with function %s and white level %g "
                    "cd/m2 maxCLL %g cd/m2",
                    crtc.gammaLut->id, size, crtcId, m_iCard, transferFunctionName(function), white, maxCLL);
        } catch (const std::exception&) {
            log.log(flog::Error, "skipping gamma LUT for CRTC %u on DRM card %d", crtcId, m_iCard);
        }
        try {
            bool convert = false;
            Gamut to = Gamut::sRGB;
            if (request->gamut == Gamut::DisplayP3 && conn.colorspace != 11) {
                convert = true;
                to = conn.colorspace == 9 ? Gamut::Rec2020 : Gamut::sRGB;
            } else if (request->gamut == Gamut::Rec2020 && conn.colorspace != 9) {
                convert = true;
                to = conn.colorspace == 11 ? Gamut::DisplayP3 : Gamut::sRGB;
            }
            if (convert)
                crtc.ctm = createCTMBlob(request->gamut, to);
        } catch (const std::exception&) {
            log.log(flog::Error, "skipping CTM for CRTC %u on DRM card %d", crtcId, m_iCard);
        }
    }

    // Planes already feeding another CRTC are skipped: taking one would leave the output placed
    // before without a plane.
    ModeConfig::Plane* plane = nullptr;
    for (auto& p : copy.planes) {
        if ((p.plane->possible_crtcs & (1u << crtc.index)) && (!p.crtc || p.crtc == crtc.crtc)) {
            plane = &p;
            break;
        }
    }
    if (!plane) {
        log.log(flog::Info, "ignoring connector %s on DRM card %d, no plane compatible with chosen CRTC",
                pipe.connector->name.c_str(), m_iCard);
        return false;
    }
    plane->crtc = crtc.crtc;
    log.log(flog::Info, "trying CRTC_ID %u for plane %u on DRM card %d", crtcId, plane->plane->id, m_iCard);
    plane->fb = fb;
    if (fb)
        log.log(flog::Info, "trying FB_ID %u for plane %u on DRM card %d", fb->id, plane->plane->id, m_iCard);
    log.log(flog::Debug, "preparing new configuration request to add connector %u (%s) on DRM card %d",
            pipe.connector->id, pipe.connector->name.c_str(), m_iCard);

    AtomicReq req(copy.makeAtomicConfigReq(*this, false));
    int ret = drmApi().atomicCommit(m_iFd, req.get(), DRM_MODE_ATOMIC_TEST_ONLY | DRM_MODE_ATOMIC_ALLOW_MODESET,
                                    nullptr);
    int err = errno;
    req.reset();
    if (ret != 0) {
        log.log(flog::Info, "configuration for connector %s (Plane %u / Crtc %u / Connector %u) on DRM card %d not valid: %s (%d)",
                pipe.connector->name.c_str(), plane->plane->id, crtcId, pipe.connector->id, m_iCard, strerror(err), err);
        return false;
    }
    log.log(flog::Debug, "new partial configuration on DRM card %d tested OK", m_iCard);
    pipe.use = use;
    pipe.crtc = const_cast<DrmCrtc*>(crtc.crtc);
    pipe.plane = const_cast<DrmPlane*>(plane->plane);
    config = std::move(copy);
    return true;
}

bool DrmDevice::addPipeToConfig(ModeConfig& config, DisplayPipe& pipe, ModeBlob& mode, RenderingUse use,
                                const DrmDumbFB* fb, const OutputModeRequest* request, bool forceSdr)
{
    flog::Logger& log = *m_pLogger;
    log.log(flog::Info, "searching valid configuration for connector %s", pipe.name.c_str());
    TransferFunction function = TransferFunction::Identity;
    {
        ModeConfig::Connector& conn = config.getConnectorById(pipe.connector->id);
        conn.colorspace = 0;
        conn.hdrMetadata.reset();
        conn.minBpc = 8;

        if (!request || !request->colorManaged) {
            function = TransferFunction::Identity;
        } else if (pipe.noDeepColor || !pipe.hasEdid) {
            function = TransferFunction::sRGB;
        } else {
            EDID::DeepColorsAndHDR caps;
            pipe.edid->getColorCaps(caps);
            function = request->hdr && !forceSdr ? request->hdr->transferFunction : TransferFunction::sRGB;
            if (request->gamut == Gamut::DisplayP3)
                conn.colorspace = caps.dciP3 ? 11 : caps.bt2020 ? 9 : 0;
            else if (request->gamut == Gamut::Rec2020)
                conn.colorspace = caps.bt2020 ? 9 : caps.dciP3 ? 11 : 0;
            if (function == TransferFunction::PQ || function == TransferFunction::HLG) {
                if (caps.hlg) {
                    if (function == TransferFunction::PQ && !caps.pq)
                        function = TransferFunction::HLG;
                } else if (caps.pq) {
                    function = TransferFunction::PQ;
                } else {
                    function = TransferFunction::sRGB;
                    conn.minBpc = conn.colorspace != 0 ? 10 : 8;
                }
                if (function == TransferFunction::PQ || function == TransferFunction::HLG) {
                    conn.hdrMetadata = createHDROutputMetadataBlob(function, *request->hdr);
                    conn.minBpc = 10;
                }
            } else {
                conn.minBpc = conn.colorspace == 0 && function == TransferFunction::sRGB ? 8 : 10;
            }
        }
    }

    bool placed = false;
    size_t cursor = 0;
    for (;;) {
        size_t i = cursor;
        while (i < config.crtcs.size() && config.crtcs[i].active)
            ++i;
        bool reuse = false;
        uint32_t crtcId = 0;
        if (i < config.crtcs.size()) {
            crtcId = config.crtcs[i].crtc->id;
            log.log(flog::Info, "trying CRTC_ID %u for connector %u (%s) on DRM card %d", crtcId, pipe.connector->id,
                    pipe.connector->name.c_str(), m_iCard);
        } else {
            uint32_t current = 0;
            if (!pipe.connector->get_prop_value(m_iFd, CRTC_ID, current) || current == 0)
                break;
            const ModeConfig::Crtc* entry = nullptr;
            for (const auto& c : config.crtcs) {
                if (c.crtc->id == current && !c.active)
                    entry = &c;
            }
            if (!entry)
                break;
            DrmModeInfoPtr currentMode = entry->crtc->get_mode(m_iFd);
            if (!currentMode)
                break;
            try {
                mode = createBlob(*currentMode);
            } catch (const std::exception&) {
                break;
            }
            reuse = true;
            crtcId = current;
            log.log(flog::Info, "trying reuse of CRTC_ID %u for connector %u (%s) on DRM card %d", crtcId,
                    pipe.connector->id, pipe.connector->name.c_str(), m_iCard);
        }
        bool ok = false;
        try {
            ok = addPipeToConfig(config, pipe, crtcId, mode, use, fb, request, function);
            if (ok) {
                config.getConnectorById(pipe.connector->id);
                config.getCrtcById(crtcId);
            }
        } catch (const std::exception&) {
            ok = false;
        }
        if (ok) {
            placed = true;
            break;
        }
        if (reuse)
            break;
        cursor = i + 1;
    }
    if (!placed) {
        log.log(flog::Info, "ignoring connector %s, no CRTCs left to try", pipe.connector->name.c_str());
        return false;
    }
    if (request && request->colorManaged) {
        const ModeConfig::Connector& conn = config.getConnectorById(pipe.connector->id);
        if (request->hdr &&
            (request->hdr->transferFunction == TransferFunction::PQ ||
             request->hdr->transferFunction == TransferFunction::HLG) &&
            !conn.hdrMetadata)
            log.log(flog::Warning, "HDR mode not supported, rendering in SDR mode instead.");
        if (request->gamut == Gamut::DisplayP3 && conn.colorspace == 0)
            log.log(flog::Warning, "Requested deep color gammut %s not supported, using %s instead.", "DisplayP3",
                    "sRGB");
        if (request->gamut == Gamut::Rec2020 && conn.colorspace != 9)
            log.log(flog::Warning, "Requested deep color gammut %s not supported, using %s instead.", "Rec2020",
                    conn.colorspace == 11 ? "DisplayP3" : "sRGB");
    }
    return true;
}

} // namespace modeset
