// Atomic configuration of every output of a modeset::DrmDevice at once, and its read-back.
#include "modeset/DrmDevice.h"

#include "modeset/DrmDumbFB.h"
#include "modeset/ThreadSched.h"
#include "modeset/DrmApi.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <numeric>
#include <optional>

namespace modeset {

namespace {

// Applies one configuration to the outputs of a card in a single atomic commit and reads the state
// back. setOutputModes saves the pipe list, then the probing overload rebuilds and sorts it, reads
// the EDID of the pipes in use and decides whether HDR is ruled out. The second overload tries the
// pipes in that order, gathers those that fit in a ModeConfig and commits them together. m_oPipes
// and m_bSynchronized carry the result to getOutputModes. A failed commit throws, while a card
// where no pipe fits is only logged.
struct AtomicReqFree {
    void operator()(drmModeAtomicReq* req) const { drmApi().atomicFree(req); }
};
using AtomicReq = std::unique_ptr<drmModeAtomicReq, AtomicReqFree>;

// A signal ends nanosleep early with EINTR and leaves the unslept time in rem, so the loop goes on
// with that remainder. Any other failure ends the wait.
void sleepResuming(long nanoseconds)
{
    struct timespec req = {nanoseconds / 1000000000L, nanoseconds % 1000000000L}, rem = {};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
}

} // namespace

void DrmDevice::setOutputModesAtomic(const RequestModes& modes, bool probe, void* userData)
{
    initDisplayPipes();
    assignPriorities(modes, probe);
    // IGNORE has the highest value and sorts to the end, so the loops can stop at the first
    // ignored pipe. The stable sort keeps pipes of equal priority in their earlier order, which
    // decides the output tried first.
    std::stable_sort(m_oPipes.begin(), m_oPipes.end(),
                     [](const DisplayPipe& a, const DisplayPipe& b) { return a.priority < b.priority; });
    for (auto it = lastUsedPipe(); it != m_oPipes.end(); ++it)
        m_pLogger->log(flog::Info, "ignoring connector %s on DRM card %d", it->name.c_str(), m_iCard);

    bool forceSdr = false;
    for (auto it = m_oPipes.begin(); it != lastUsedPipe(); ++it) {
        DisplayPipe& pipe = *it;
        pipe.edid = std::make_unique<EDID::Decoder>();
        pipe.hasEdid = false;
        EDID::DeepColorsAndHDR caps;
        uint32_t edidBlob = 0;
        if (pipe.connector->get_prop_value(m_iFd, EDID_DATA, edidBlob) && edidBlob != 0) {
            std::vector<uint8_t> bytes = readBlob(edidBlob);
            pipe.hasEdid = pipe.edid->init(std::move(bytes));
            pipe.edid->getColorCaps(caps);
        }
        // Only HIGH pipes can rule out HDR, and one is enough, as the flag covers the whole card.
        // Lacking both PQ and HLG, the HDR_OUTPUT_METADATA property or deep colour sets it.
        if (pipe.priority == DisplayPipe::HIGH) {
            if (!caps.pq && !caps.hlg)
                forceSdr = true;
            if (!pipe.connector->has(HDR_OUTPUT_METADATA))
                forceSdr = true;
        }
        if (!caps.deepColor30 && !caps.deepColor36 && !caps.deepColor48) {
            pipe.noDeepColor = true;
            if (pipe.priority == DisplayPipe::HIGH)
                forceSdr = true;
        }
    }
    setOutputModesAtomic(modes, userData, forceSdr, userData == nullptr);
}

void DrmDevice::setOutputModesAtomic(const RequestModes& modes, void* userData, bool forceSdr, bool dumpEdid)
{
    flog::Logger& log = *m_pLogger;
    ModeConfig config(*this);
    // This return is no failure to setOutputModes, which restores its saved pipes only on an
    // exception, so the new, empty list stays.
    if (m_oPipes.empty()) {
        log.log(flog::Error, "could not configure any connectors for DRM card %d", m_iCard);
        m_bSynchronized = false;
        return;
    }
    unsigned placed = 0, active = 0;
    bool timingsDiffer = false;
    ModeBlob firstActive, fallback;
    bool defaultLooked = false;
    const OutputModeRequest* defaultRequest = nullptr;

    for (auto& pipe : m_oPipes) {
        if (pipe.priority == DisplayPipe::IGNORE)
            break;
        // Until one pipe has been placed, the pipe being tried counts as active whatever its
        // priority; afterwards only HIGH ones do. With HIGH, HIGH, NORMAL, the NORMAL pipe gets
        // the active image if both others fail, and otherwise the inactive image with the fallback
        // mode.
        const bool inactive = placed > 0 && pipe.priority != DisplayPipe::HIGH;
        if (dumpEdid) {
            log.log(flog::Info, "EDID DATA for output %s:", pipe.name.c_str());
            if (pipe.edid) {
                for (const auto& l : pipe.edid->dumpLines())
                    log.log(flog::Info, l);
                for (const auto& l : pipe.edid->warningLines())
                    log.log(flog::Info, l);
                for (const auto& l : pipe.edid->failureLines())
                    log.log(flog::Info, l);
            }
        }
        ModeBlob mode;
        RenderingUse use;
        const DrmDumbFB* fb;
        const OutputModeRequest* request = nullptr;
        auto fallbackBlob = [&] {
            if (!fallback)
                fallback = createBlob(m_oFallbackMmode);
            return fallback;
        };
        if (inactive) {
            log.log(flog::Info, "Using default modeline for inactive connector %s", pipe.connector->name.c_str());
            mode = fallbackBlob();
            use = RenderingUse::INACTIVE;
            fb = modes.inactiveImage;
        } else {
            auto found = modes.find(pipe.name);
            if (found != modes.modes.end()) {
                request = &*found;
            } else {
                // A connector without an entry of its own takes a shared default entry or, failing
                // that, the first in the list. The lookup runs once, and request stays null if the
                // list is empty.
                if (!defaultLooked) {
                    defaultLooked = true;
                    auto def = modes.find("");
                    if (def != modes.modes.end())
                        defaultRequest = &*def;
                    else if (!modes.modes.empty())
                        defaultRequest = &modes.modes.front();
                }
                request = defaultRequest;
            }
            if (request) {
                EDID::Decoder empty;
                mode = createModeBlob(pipe.hasEdid, pipe.edid ? pipe.edid.get() : &empty, *request);
            }
            // With no request, or one that gave no mode, the connector keeps the mode of the CRTC
            // driving it now; the fixed fallback comes last. A mode must be set after this step,
            // since the timing comparison below dereferences it.
            if (!mode) {
                uint32_t current = 0;
                const DrmCrtc* crtc = nullptr;
                if (pipe.connector->get_prop_value(m_iFd, CRTC_ID, current) && current != 0)
                    crtc = crtcById(current);
                DrmModeInfoPtr currentMode = crtc ? crtc->get_mode(m_iFd) : DrmModeInfoPtr();
                if (currentMode) {
                    mode = createBlob(*currentMode);
                    log.log(flog::Info, "Using current modeline for connector %s", pipe.connector->name.c_str());
                } else {
                    log.log(flog::Error, "Failed to retrieve a current modeline for connector %s, defaulting to 640x480",
                            pipe.connector->name.c_str());
                    mode = fallbackBlob();
                }
            }
            use = RenderingUse::ACTIVE;
            fb = modes.activeImage;
        }
        bool ok = addPipeToConfig(config, pipe, mode, use, fb, request, forceSdr);
        // A minBpc above 8, left in the config by the failed attempt, shows that deep colour was
        // asked for, so a try without it may still fit. forceSdr then stays set for the pipes that
        // follow.
        if (!ok && !pipe.noDeepColor && config.getConnectorById(pipe.connector->id).minBpc > 8) {
            log.log(flog::Warning, "cannot configure deep color on connector %s, trying again without deep color",
                    pipe.name.c_str());
            pipe.noDeepColor = true;
            forceSdr = true;
            ok = addPipeToConfig(config, pipe, mode, use, fb, request, true);
        }
        if (!ok) {
            if (pipe.priority == DisplayPipe::HIGH)
                log.log(flog::Error, "cannot configure high priority connector %s, skipping", pipe.name.c_str());
            else
                log.log(flog::Warning, "cannot configure connector %s, skipping", pipe.name.c_str());
            // placed is not raised, so a later pipe can still become the active one.
            continue;
        }
        log.log(flog::Info, "found valid configuration for connector %s", pipe.name.c_str());
        ++placed;
        if (use == RenderingUse::ACTIVE) {
            // Pixel clock and totals fix the refresh rate, so outputs stay in step only if all
            // three match. With totals of 2200 by 1125, 148500 kHz gives 60 Hz but 148352 kHz
            // about 59.94 Hz, and timingsDiffer is set. Inactive outputs are not compared.
            if (!firstActive) {
                firstActive = mode;
            } else if (mode->data.clock != firstActive->data.clock || mode->data.htotal != firstActive->data.htotal ||
                       mode->data.vtotal != firstActive->data.vtotal) {
                timingsDiffer = true;
            }
            ++active;
        }
    }
    if (placed == 0) {
        log.log(flog::Error, "could not configure any connectors for DRM card %d", m_iCard);
        m_bSynchronized = false;
        return;
    }
    // Declared at this level so that the scheduling object lives through the commit until the
    // function is left.
    std::optional<AutoThreadSched> sched;
    if (active < 2) {
        log.log(flog::Debug, "preparing new complete configuration on DRM card %i", m_iCard);
    } else {
        if (modes.syncOutputs) {
            // Differing timings only warn: the outputs are still switched off and started
            // together, but m_bSynchronized ends up false.
            if (timingsDiffer)
                log.log(flog::Warning, "Synchronized outputs mode is not possible because timings are not compatible.");
            AtomicReq off(config.makeDeactivateCrtcsReq(*this));
            int ret = drmApi().atomicCommit(m_iFd, off.get(), DRM_MODE_ATOMIC_ALLOW_MODESET, nullptr);
            // Releasing the request may change errno, so the commit's value is saved and put back
            // before system_error() is called.
            int err = errno;
            off.reset();
            if (ret != 0) {
                errno = err;
                throw system_error("deactivate CRTCs before synchronized outputs modeset");
            }
            log.log(flog::Info, "deactivated CRTCs on DRM card %d", m_iCard);
            sleepResuming(500000000L);
        }
        log.log(flog::Debug, "preparing new complete configuration on DRM card %i", m_iCard);
        if (modes.syncOutputs) {
            sched.emplace();
            if (sched->sched().isSaved() && sched->setRealtime())
                log.log(flog::Debug, "using real-time scheduling to set configure multi-output on DRM card %d", m_iCard);
            else
                log.log(flog::Warning,
                        "could not set real-time priority for multi-output configuration on DRM card %d, "
                        "synchronization may be degraded",
                        m_iCard);
        }
    }
    // With userData the commit asks for page-flip events, which the kernel refuses for a CRTC that
    // is off and stays off, so inactive CRTCs are skipped then. ALLOW_MODESET is needed because a
    // new mode or routing takes a full modeset.
    AtomicReq req(config.makeAtomicConfigReq(*this, userData != nullptr));
    uint32_t flags = DRM_MODE_ATOMIC_ALLOW_MODESET | (userData ? DRM_MODE_PAGE_FLIP_EVENT : 0);
    int ret = drmApi().atomicCommit(m_iFd, req.get(), flags, userData);
    int err = errno;
    req.reset();
    if (ret != 0) {
        errno = err;
        throw system_error("set new configuration");
    }
    // Reached only after a successful commit. A single active output counts as synchronized when
    // syncOutputs is set, as it has nothing to differ from.
    m_bSynchronized = modes.syncOutputs && !timingsDiffer;
    log.log(flog::Info, "new configuration for DRM card %d applied", m_iCard);
}

void DrmDevice::setOutputModes(const RequestModes& modes, bool probe)
{
    // The old list is set aside and put back if anything throws, so getOutputModes then goes on
    // using the earlier pipes. The clear() is there because a moved-from vector has no guaranteed
    // content.
    std::vector<DisplayPipe> saved = std::move(m_oPipes);
    m_oPipes.clear();
    const bool savedSync = m_bSynchronized;
    try {
        setOutputModesAtomic(modes, probe, nullptr);
    } catch (...) {
        m_oPipes = std::move(saved);
        m_bSynchronized = savedSync;
        throw;
    }
}

OutputModes DrmDevice::getOutputModes(bool probe) const
{
    OutputModes out;
    for (const auto& pipe : m_oPipes) {
        OutputModeDesc d;
        d.name = pipe.name;
        d.active = pipe.crtc != nullptr;
        d.connected = pipe.connector->connection(m_iFd, probe) == DRM_MODE_CONNECTED;
        if (pipe.crtc) {
            if (DrmModeInfoPtr m = pipe.crtc->get_mode(m_iFd)) {
                // The kernel gives kHz, so 148500 becomes 148500000 Hz. Widening first avoids
                // 32-bit overflow above 4294967 kHz.
                d.clock = uint64_t(m->clock) * 1000;
                d.hdisplay = m->hdisplay;
                d.hsyncStart = m->hsync_start;
                d.hsyncEnd = m->hsync_end;
                d.htotal = m->htotal;
                d.vdisplay = m->vdisplay;
                d.vsyncStart = m->vsync_start;
                d.vsyncEnd = m->vsync_end;
                d.vtotal = m->vtotal;
                d.scan = (m->flags & DRM_MODE_FLAG_INTERLACE) ? 1 : (m->flags & DRM_MODE_FLAG_DBLSCAN) ? 2 : 0;
                switch (m->flags & DRM_MODE_FLAG_PIC_AR_MASK) {
                case DRM_MODE_FLAG_PIC_AR_4_3:
                    d.aspectWidth = 4;
                    d.aspectHeight = 3;
                    break;
                case DRM_MODE_FLAG_PIC_AR_16_9:
                    d.aspectWidth = 16;
                    d.aspectHeight = 9;
                    break;
                case DRM_MODE_FLAG_PIC_AR_64_27:
                    d.aspectWidth = 64;
                    d.aspectHeight = 27;
                    break;
                case DRM_MODE_FLAG_PIC_AR_256_135:
                    d.aspectWidth = 256;
                    d.aspectHeight = 135;
                    break;
                default:
                    // Without a known aspect flag the ratio comes from the pixel size: 1920x1080
                    // has the divisor 120 and gives 16:9, 1366x768 has 2 and gives 683:384. The
                    // test keeps a zero size out of the division.
                    if (m->hdisplay && m->vdisplay) {
                        const uint64_t g = binary_gcd(m->hdisplay, m->vdisplay);
                        d.aspectWidth = uint32_t(m->hdisplay / g);
                        d.aspectHeight = uint32_t(m->vdisplay / g);
                    }
                    break;
                }
                d.hsyncPositive = !(m->flags & DRM_MODE_FLAG_NHSYNC);
                d.vsyncPositive = !(m->flags & DRM_MODE_FLAG_NVSYNC);
            }
            uint32_t cs = 0;
            if (pipe.connector->has(COLORSPACE) && pipe.connector->get_prop_value(m_iFd, COLORSPACE, cs)) {
                if (cs == 9 || cs == 10)
                    d.gamut = Gamut::Rec2020;
                else if (cs == 11)
                    d.gamut = Gamut::DisplayP3;
            }
            uint32_t gamma = 0;
            // A gamma table alone is reported as sRGB. The HDR metadata must be read after it, so
            // that PQ or HLG replaces this value.
            if (pipe.crtc->has(GAMMA_LUT) && pipe.crtc->get_prop_value(m_iFd, GAMMA_LUT, gamma) && gamma != 0)
                d.transferFunction = TransferFunction::sRGB;
            uint32_t hdr = 0;
            if (pipe.connector->has(HDR_OUTPUT_METADATA) &&
                pipe.connector->get_prop_value(m_iFd, HDR_OUTPUT_METADATA, hdr) && hdr != 0) {
                std::vector<uint8_t> b = readBlob(hdr);
                // hdr_output_metadata takes 32 bytes: a 32-bit metadata_type, accepted only as
                // zero, then the eotf in byte 4. Testing all four type bytes works in either byte
                // order. Other contents leave the earlier transfer function in place.
                if (b.size() == 32 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) {
                    if (b[4] == 2)
                        d.transferFunction = TransferFunction::PQ;
                    else if (b[4] == 3)
                        d.transferFunction = TransferFunction::HLG;
                }
            }
            uint32_t v = 0;
            if (pipe.crtc->has(GAMMA_LUT_SIZE) && pipe.crtc->get_prop_value(m_iFd, GAMMA_LUT_SIZE, v) && v != 0)
                d.gammaLutSize = v;
            // Cleared before each read so that the preceding property's value cannot pass for this
            // one.
            v = 0;
            if (pipe.connector->has(OUTPUT_BPC) && pipe.connector->get_prop_value(m_iFd, OUTPUT_BPC, v) && v != 0)
                d.bpc = v;
            else
                d.bpc = 8;
            v = 0;
            if (pipe.connector->has(OUTPUT_FORMAT) && pipe.connector->get_prop_value(m_iFd, OUTPUT_FORMAT, v)) {
                if (v == 1)
                    d.colorSpace = ColorSpace::YCbCr420;
                else if (v == 2)
                    d.colorSpace = ColorSpace::YCbCr444;
            }
        }
        // Reported only while the connector is connected, because the decoder holds the EDID read
        // when the pipes were set up.
        if (d.connected && pipe.hasEdid && pipe.edid) {
            EDID::DisplayInfo info;
            pipe.edid->getDisplayInfo(info);
            const float c[8] = {info.redX, info.redY, info.greenX, info.greenY,
                                info.blueX, info.blueY, info.whiteX, info.whiteY};
            std::copy(c, c + 8, d.chromaticity);
            d.minLuminance = info.minLuminance;
            d.maxLuminance = info.maxLuminance;
            d.hdmi = pipe.edid->isHdmi(d.physicalAddress);
        }
        out.outputs.push_back(d);
    }
    out.synchronized = m_bSynchronized;
    return out;
}

} // namespace modeset
