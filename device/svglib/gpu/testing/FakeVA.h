// svg::testing::FakeVA: a VA driver stand-in for tests, benches and fuzz targets. While it lives
// it puts its own table in place of libva's (internal/VAApi): displays on any descriptor, ids,
// configurations and contexts as asked, memfd-backed surfaces (NV12, P010, 422H, 422V), buffers
// kept after their picture with their bytes, every rendered picture recorded with copies of its
// buffers (and what a pipeline buffer points to), and any call failing on request. Derive and
// acquire hand out the surface's memfd as a DRM-PRIME descriptor, so export, import and GL run
// for real. One instance at a time; its calls may come from any thread (one mutex).
#pragma once

#include <va/va.h>
#include <va/va_vpp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace svg::gpu {
struct VAApi;
}

namespace svg::testing {

class FakeVA {
public:
    struct Config {
        VAProfile profile;
        VAEntrypoint entrypoint;
        std::vector<VAConfigAttrib> attributes;
    };
    struct Surface {
        unsigned rtFormat = 0, width = 0, height = 0;
        uint32_t fourcc = 0;
        int fd = -1;
        uint32_t offsets[3] = {}, pitches[3] = {};
        size_t size = 0;
    };
    struct SurfaceBatch {
        unsigned rtFormat, width, height, count;
        uint32_t fourcc; // of the pixel-format attribute; 0 without
        std::vector<VASurfaceID> ids;
    };
    struct Context {
        VAConfigID config;
        int width, height, flags;
        std::vector<VASurfaceID> targets;
    };
    struct Buffer {
        VABufferID id = 0;
        VAContextID context = 0;
        VABufferType type = VABufferTypeMax;
        std::vector<uint8_t> data;
        bool mapped = false;
        VASurfaceID surface = VA_INVALID_SURFACE; // of an image buffer
        template <class T> const T& as() const { return *reinterpret_cast<const T*>(data.data()); }
    };
    // One picture as the driver saw it at vaRenderPicture.
    struct Render {
        VAContextID context;
        VASurfaceID target;
        std::vector<Buffer> buffers; // copies, in the order handed over
        bool ended = false;
        // Of a pipeline buffer: what its pointers named.
        std::vector<VASurfaceID> forward, backward;
        VARectangle region = {};
        bool hasRegion = false;
        std::vector<unsigned> filterFlags; // the deinterlacing flags of each filter buffer
        std::vector<const Buffer*> ofType(VABufferType type) const;
    };

    FakeVA();
    ~FakeVA();
    FakeVA(const FakeVA&) = delete;
    FakeVA& operator=(const FakeVA&) = delete;

    // The call named as in the table ("createBuffer", "mapBuffer", ...) answers `status` after
    // `skip` successful calls, `count` times (0: always).
    void fail(const std::string& call, VAStatus status = VA_STATUS_ERROR_OPERATION_FAILED, unsigned skip = 0,
              unsigned count = 0);
    void clearFailures();

    // What the driver reports.
    bool nullDisplay = false, invalidDisplay = false, nullMapping = false;
    const char* vendor = "FakeVA";
    unsigned decoderRTFormats = VA_RT_FORMAT_YUV420 | VA_RT_FORMAT_YUV422 | VA_RT_FORMAT_YUV420_10;
    unsigned processorRTFormats = VA_RT_FORMAT_YUV420 | VA_RT_FORMAT_YUV422 | VA_RT_FORMAT_YUV420_10;
    unsigned pipelineFlags = 0, filterFlags = 0, forwardReferences = 0, backwardReferences = 0;
    std::vector<VAProcColorStandardType> inputStandards, outputStandards;
    std::vector<VAProcFilterType> filters = {VAProcFilterDeinterlacing};
    std::vector<VAProcDeinterlacingType> deinterlacingTypes = {VAProcDeinterlacingBob,
                                                               VAProcDeinterlacingMotionAdaptive};
    std::vector<VAImageFormat> imageFormats;
    std::vector<VASurfaceAttrib> surfaceAttributes;
    // Run at vaEndPicture of a decoder picture, to fill the target (a picture source).
    std::function<void(const Render&, Surface&)> onEndPicture;

    // What was asked.
    std::vector<std::string> calls; // names, in order
    std::map<VAConfigID, Config> configs;
    std::map<VASurfaceID, Surface> surfaces;
    std::vector<SurfaceBatch> surfaceBatches;
    std::map<VAContextID, Context> contexts;
    std::map<VABufferID, Buffer> buffers; // live ones
    std::vector<Render> renders;
    std::vector<VABufferID> destroyedBuffers, unmappedBuffers;
    std::vector<VAProfile> attributeQueries;
    std::vector<VABufferID> pipelineQueryFilters; // of the last pipeline-caps query
    unsigned initializes = 0, terminates = 0, images = 0, imagesDestroyed = 0, handles = 0, handlesReleased = 0;

    size_t count(const std::string& call) const;
    // The fake's singleton, for the table's entry points.
    static FakeVA* instance();

    std::mutex lock; // guards everything above while VA calls run

private:
    friend struct VAEntryPoints;
    struct Failure {
        VAStatus status;
        unsigned skip, count;
    };
    VAStatus check(const char* call);
    VASurfaceID makeSurface(unsigned rtFormat, unsigned width, unsigned height, uint32_t fourcc);

    std::map<std::string, Failure> m_failures;
    uint32_t m_uNext = 0x100;
    std::map<VAImageID, VABufferID> m_images;
    VAContextID m_uBegun = 0;
    VASurfaceID m_uTarget = VA_INVALID_SURFACE;
    const gpu::VAApi* m_pPrevious;
};

} // namespace svg::testing
