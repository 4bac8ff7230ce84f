// modeset::DrmDevice: one DRM card: opening, its connectors, CRTCs and primary planes, display pipes
// with priorities, kernel property blobs, atomic configuration of every output at once, mode choice,
// colour-management blobs and boot-image framebuffers. Always owned by a std::shared_ptr (the blobs
// it makes hold a reference to it). No lock: driven by one thread at a time. Device failures throw
// the std::system_error made by system_error(); misuse is std::logic_error.
#pragma once

#include "modeset/DisplayDevice.h"
#include "modeset/DrmObject.h"
#include "modeset/EDIDDecoder.h"

#include <xf86drmMode.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace modeset {

class DrmDumbFB;
struct StaticHDRParams;

enum class RenderingUse { NONE = 0, INACTIVE = 1, ACTIVE = 2 };

class DrmDevice : public DisplayDevice, public std::enable_shared_from_this<DrmDevice> {
public:
    struct DisplayPipe {
        enum Priority { HIGH = 0, NORMAL = 1, LOW = 2, IGNORE = 3 };
        static const char* priorityName(int priority);

        std::string name;
        DrmConnector* connector = nullptr;
        std::unique_ptr<EDID::Decoder> edid;
        bool hasEdid = false;
        Priority priority = IGNORE;
        bool noDeepColor = false;
        RenderingUse use = RenderingUse::NONE;
        DrmCrtc* crtc = nullptr;
        DrmPlane* plane = nullptr;
    };

    // A kernel blob that exists exactly as long as a holder does; removed with the last holder.
    struct DrmBlobProperty {
        explicit DrmBlobProperty(std::shared_ptr<DrmDevice> owner) : device(std::move(owner)) {}
        virtual ~DrmBlobProperty();
        DrmBlobProperty(const DrmBlobProperty&) = delete;
        DrmBlobProperty& operator=(const DrmBlobProperty&) = delete;

        std::shared_ptr<DrmDevice> device;
        uint32_t id = 0;
    };
    template <typename T> struct DrmBlob : DrmBlobProperty {
        DrmBlob(std::shared_ptr<DrmDevice> owner, const T& value) : DrmBlobProperty(std::move(owner)), data(value) {}
        T data;
    };
    using ModeBlob = std::shared_ptr<DrmBlob<drmModeModeInfo>>;

    // One atomic configuration being built; copies share the blobs.
    struct ModeConfig {
        struct Connector {
            const DrmConnector* connector = nullptr;
            const DrmCrtc* crtc = nullptr;
            uint32_t colorspace = 0;
            std::shared_ptr<DrmBlob<hdr_output_metadata>> hdrMetadata;
            uint32_t minBpc = 8;
        };
        struct Plane {
            const DrmPlane* plane = nullptr;
            const DrmCrtc* crtc = nullptr;
            const DrmDumbFB* fb = nullptr;
        };
        struct Crtc {
            const DrmCrtc* crtc = nullptr;
            unsigned index = 0;
            bool active = false;
            ModeBlob mode;
            std::shared_ptr<DrmBlobProperty> gammaLut;
            std::shared_ptr<DrmBlob<drm_color_ctm>> ctm;
        };

        explicit ModeConfig(const DrmDevice& device);

        Connector& getConnectorById(uint32_t id);
        Plane& getPlaneById(uint32_t id);
        Crtc& getCrtcById(uint32_t id);

        // Owned requests, released with drmModeAtomicFree.
        drmModeAtomicReqPtr makeAtomicConfigReq(const DrmDevice& device, bool skipInactiveCrtcs) const;
        drmModeAtomicReqPtr makeDeactivateCrtcsReq(const DrmDevice& device) const;

        std::vector<Connector> connectors;
        std::vector<Plane> planes;
        std::vector<Crtc> crtcs;
    };

    DrmDevice(int card, flog::Logger* logger);
    ~DrmDevice() override;
    DrmDevice(const DrmDevice&) = delete;
    DrmDevice& operator=(const DrmDevice&) = delete;

    // Where card files are looked for ("/dev/dri" unless set); process-wide, set before opening.
    static void setCardDirectory(const std::string& dir);
    static std::string cardDirectory();

    void open(std::chrono::seconds timeout, bool probe) override;
    void init(bool probe);
    void initResources(bool probe);
    void reinit(bool probe) override;
    void setMaster() override;
    void dropMaster() override;

    std::system_error system_error(const std::string& what) const;
    std::runtime_error runtime_error(const std::string& what) const;

    void initDisplayPipes();
    void assignPriorities(const RequestModes& modes, bool probe);
    std::vector<DisplayPipe>::iterator lastUsedPipe();

    ModeBlob createBlob(const drmModeModeInfo& mode);
    std::vector<uint8_t> readBlob(uint32_t id) const;
    void removeBlob(uint32_t id);

    std::shared_ptr<DrmBlobProperty> createGammaLUTBlob(unsigned size, TransferFunction function,
                                                        double whiteLevel, double maxCLL);
    std::shared_ptr<DrmBlob<drm_color_ctm>> createCTMBlob(Gamut from, Gamut to);
    std::shared_ptr<DrmBlob<hdr_output_metadata>> createHDROutputMetadataBlob(TransferFunction function,
                                                                              const StaticHDRParams& params);

    ModeBlob createModeBlob(bool edidValid, const EDID::Decoder* decoder, const OutputModeRequest& request);

    void setOutputModesAtomic(const RequestModes& modes, bool probe, void* userData);
    void setOutputModesAtomic(const RequestModes& modes, void* userData, bool forceSdr, bool dumpEdid);
    void setOutputModes(const RequestModes& modes, bool probe) override;
    OutputModes getOutputModes(bool probe) const override;

    bool addPipeToConfig(ModeConfig& config, DisplayPipe& pipe, ModeBlob& mode, RenderingUse use,
                         const DrmDumbFB* fb, const OutputModeRequest* request, bool forceSdr);
    bool addPipeToConfig(ModeConfig& config, DisplayPipe& pipe, uint32_t crtcId, const ModeBlob& mode,
                         RenderingUse use, const DrmDumbFB* fb, const OutputModeRequest* request,
                         TransferFunction function);

    std::unique_ptr<FrameBuffer> loadImage(const std::string& path) override;
    std::unique_ptr<FrameBuffer> getImage(const std::string& handle) override;
    std::unique_ptr<FrameBuffer> makeEmptyImage(unsigned width, unsigned height) override;
    void unloadImage(std::unique_ptr<FrameBuffer>&& image) override;
    void replaceImage(FrameBuffer* image, const std::string& path) override;
    std::unique_ptr<DrmDumbFB> createFB(unsigned width, unsigned height);
    std::unique_ptr<DrmDumbFB> createFB(unsigned fbId);
    void removeFB(unsigned fbId);

    int m_iFd = -1;
    bool m_bSynchronized = false;
    std::vector<std::unique_ptr<DrmConnector>> m_oConnectors;
    std::vector<std::unique_ptr<DrmCrtc>> m_oCrtcs;
    std::vector<std::unique_ptr<DrmPlane>> m_oPlanes;
    std::vector<DisplayPipe> m_oPipes;
    static const drmModeModeInfo m_oFallbackMmode;

private:
    const DrmCrtc* crtcById(uint32_t id) const;
};

// Library set-up and tear-down, once per process around every device's use: routes libdrm's debug
// messages into the logger (kept after fini).
void init(flog::Logger* logger);
void fini();

// The CVT timing of the formula with the float and double steps of the cross-check; flags: only the
// interlace bit and the aspect field are read.
void calc_cvt_mode(drmModeModeInfo& mode, unsigned width, unsigned height, float refresh, bool reduced,
                   uint32_t flags);

} // namespace modeset
