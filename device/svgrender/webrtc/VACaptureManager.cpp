/*
 * Captures GPU frames without copying them through main memory. The manager owns the render node,
 * the GBM device, the VA display and the dmabuf allocator; each VAPreProcessor adds a VA config
 * and context of its own and borrows the rest. For every frame, preprocess imports the GBM buffer
 * as a VA surface, lets the video processor scale and convert it into a second surface, and
 * exports that one as a dmabuf inside a GstBuffer. The pre-processors' VA calls are made under
 * vaMutex, so one frame is processed at a time. The pre-processors must be gone before the display
 * is terminated.
 */
#include "device/svgrender/webrtc/VACaptureManager.h"

#include "device/svgrender/webrtc/CapturePipeline.h"
#include "utils/StringUtils.h"

#include <gbm.h>
#include <gst/allocators/gstdmabuf.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <va/va.h>
#include <va/va_drm.h>
#include <va/va_drmcommon.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace webrtc {

namespace {

std::string vaFailure(const char* what, VAStatus s)
{
    return strfmt("%s: %s (0x%08x)", what, vaErrorStr(s), static_cast<unsigned>(s));
}

// Rounds v up to a multiple of a, which need not be a power of two but must not be 0: align(1366,
// 32) is 1397 / 32 = 43, times 32 = 1376.
uint32_t align(uint32_t v, uint32_t a)
{
    return (v + a - 1) / a * a;
}

} // namespace

// Announces NV12 frames in dmabuf memory, the kind of buffer that VAPreProcessor::createBuffer
// makes.
class VACaptureManager::VAVideoSource : public CaptureManager::VideoSource {
public:
    VAVideoSource(uint32_t w, uint32_t h, uint32_t num, uint32_t den, const std::shared_ptr<CapturePipeline>& p)
        : VideoSource(w, h, num, den)
    {
        GstCaps* caps = gst_caps_from_string(
            strfmt("video/x-raw(memory:DMABuf),width=(int)%u,height=(int)%u,framerate=(fraction)%u/%u,"
                   "interlace-mode=(string)progressive,chroma-site=(string)mpeg2,colorimetry=(string)bt709,"
                   "pixel-aspect-ratio=(fraction)1/1,format=(string)NV12",
                   w, h, num, den)
                .c_str());
        // Estimates the bytes of one NV12 frame with padded rows, in 64 bits. For 1366 × 768, y is
        // 1376 × 768 = 1056768 and uv is 704 × 384 × 2 = 540672; five such frames make 7987200.
        // The (w + 1) / 2 keeps the last chroma column of an odd width.
        uint64_t y = uint64_t(align(w, 32)) * align(h, 2);
        uint64_t uv = uint64_t(align((w + 1) / 2, 32)) * align((h + 1) / 2, 2) * 2;
        init(caps, p, 5 * (y + uv));
    }
    ~VAVideoSource() override { detach(); }
};

// Keeps a raw pointer to the manager, whose display and mutex it needs even in its destructor, so
// it must not outlive the manager.
class VACaptureManager::VAPreProcessor : public CaptureManager::PreProcessor {
public:
    VAPreProcessor(Scaling s, uint32_t w, uint32_t h, uint32_t num, uint32_t den, VACaptureManager* m)
        : PreProcessor(s, w, h, num, den), manager(m)
    {
        std::lock_guard<std::mutex> lock(manager->vaMutex);
        VAConfigAttrib attrib{VAConfigAttribRTFormat, VA_RT_FORMAT_YUV420};
        // The video processing entry point belongs to no codec, hence VAProfileNone.
        VAStatus st = vaCreateConfig(dpy(), VAProfileNone, VAEntrypointVideoProc, &attrib, 1, &vaConfig);
        if (st != VA_STATUS_SUCCESS) {
            vaConfig = VA_INVALID_ID;
            throw std::runtime_error(vaFailure("vaCreateConfig failed", st));
        }
        st = vaCreateContext(dpy(), vaConfig, 0, 0, 0, nullptr, 0, &vaContext);
        if (st != VA_STATUS_SUCCESS) {
            // The destructor does not run after a throw here, so the config is given back by hand.
            vaDestroyConfig(dpy(), vaConfig);
            throw std::runtime_error(vaFailure("vaCreateContext failed", st));
        }
    }
    ~VAPreProcessor() override
    {
        // Takes vaMutex itself, so whoever deletes a pre-processor must not hold that mutex.
        std::lock_guard<std::mutex> lock(manager->vaMutex);
        // The context was created from the config and goes first.
        vaDestroyContext(dpy(), vaContext);
        vaDestroyConfig(dpy(), vaConfig);
    }

    std::unique_ptr<CaptureManager::VideoSource> createVideoSrc(uint32_t w, uint32_t h, uint32_t num, uint32_t den,
                                                                const std::shared_ptr<CapturePipeline>& p) override
    {
        return std::make_unique<VAVideoSource>(w, h, num, den, p);
    }

    GstBuffer* preprocess(const svg::RawFrame* frame) override
    {
        // Null for a null frame and for a frame of another kind.
        const auto* gbmFrame = dynamic_cast<const GBMFrameMemory*>(frame);
        if (!gbmFrame || !gbmFrame->bufferObject())
            throw std::runtime_error("The frame has no GBM buffer object");
        // Held until the function returns, so the clean-up on either path also runs under the
        // lock.
        std::lock_guard<std::mutex> lock(manager->vaMutex);
        VASurfaceID src = VA_INVALID_SURFACE, dst = VA_INVALID_SURFACE;
        int fd = -1;
        // Frees just what has been made so far, told by the invalid start values. It runs after
        // success too: the exported dmabuf keeps the picture's memory alive without the VA
        // surface.
        auto cleanup = [&] {
            if (src != VA_INVALID_SURFACE)
                vaDestroySurfaces(dpy(), &src, 1);
            if (dst != VA_INVALID_SURFACE)
                vaDestroySurfaces(dpy(), &dst, 1);
            if (fd >= 0)
                close(fd);
        };
        try {
            // src and fd are passed by reference, so cleanup sees a descriptor that was opened
            // before createSurface threw.
            createSurface(gbmFrame->bufferObject(), src, fd);
            VAStatus st = vaCreateSurfaces(dpy(), VA_RT_FORMAT_YUV420, width, height, &dst, 1, nullptr, 0);
            if (st != VA_STATUS_SUCCESS) {
                // Marks the surface as not made, so that cleanup leaves it alone.
                dst = VA_INVALID_SURFACE;
                throw std::runtime_error(vaFailure("Failed to allocate surface", st));
            }
            VABufferID buf = VA_INVALID_ID;
            st = vaCreateBuffer(dpy(), vaContext, VAProcPipelineParameterBufferType,
                                sizeof(VAProcPipelineParameterBuffer), 1, nullptr, &buf);
            void* mapped = nullptr;
            // When creating or mapping the buffer fails, mapped is null, so the one test below
            // covers both; a buffer that was made but not mapped is destroyed first.
            if (st == VA_STATUS_SUCCESS && vaMapBuffer(dpy(), buf, &mapped) != VA_STATUS_SUCCESS) {
                vaDestroyBuffer(dpy(), buf);
                mapped = nullptr;
            }
            if (!mapped)
                throw std::runtime_error("VAPicture::getBuffer failed");
            auto* params = static_cast<VAProcPipelineParameterBuffer*>(mapped);
            // Zero leaves every other parameter at its default. With no output region the picture
            // fills the whole target surface, and that is what scales srcWidth × srcHeight to
            // width × height.
            std::memset(params, 0, sizeof *params);
            VARectangle region{0, 0, static_cast<uint16_t>(srcWidth), static_cast<uint16_t>(srcHeight)};
            params->surface = src;
            // Only the address is stored, so region has to live until the picture has been
            // submitted.
            params->surface_region = &region;
            vaUnmapBuffer(dpy(), buf);
            bool ok = vaBeginPicture(dpy(), vaContext, dst) == VA_STATUS_SUCCESS &&
                      vaRenderPicture(dpy(), vaContext, &buf, 1) == VA_STATUS_SUCCESS &&
                      vaEndPicture(dpy(), vaContext) == VA_STATUS_SUCCESS;
            // Destroyed whether or not rendering worked, before the result is looked at.
            vaDestroyBuffer(dpy(), buf);
            if (!ok)
                throw std::runtime_error("VAPicture::render failed");
            GstBuffer* result = createBuffer(dst);
            cleanup();
            return result;
        } catch (...) {
            cleanup();
            throw;
        }
    }

    void createSurface(gbm_bo* bo, VASurfaceID& surface, int& fd)
    {
        // The same layout under two names: GBM names the channels from the high bits of a
        // little-endian word, VA in the order of the bytes in memory.
        bool xr24 = gbm_bo_get_format(bo) == GBM_FORMAT_XRGB8888;
        VASurfaceAttribExternalBuffers ext{};
        ext.pixel_format = xr24 ? VA_FOURCC_BGRX : 0;
        ext.width = gbm_bo_get_width(bo);
        ext.height = gbm_bo_get_height(bo);
        ext.num_planes = static_cast<uint32_t>(gbm_bo_get_plane_count(bo));
        // Four is the size of the pitches and offsets arrays.
        for (uint32_t i = 0; i < ext.num_planes && i < 4; ++i) {
            ext.pitches[i] = gbm_bo_get_stride_for_plane(bo, static_cast<int>(i));
            ext.offsets[i] = gbm_bo_get_offset(bo, static_cast<int>(i));
        }
        // Each call gives a new descriptor that the caller must close; preprocess does so in
        // cleanup.
        fd = gbm_bo_get_fd(bo);
        if (fd < 0)
            throw std::runtime_error(strfmt("gbm_bo_get_fd failed: %s", strerror(errno)));
        // Seeking to the end of a dmabuf tells its size.
        off_t end = lseek(fd, 0, SEEK_END);
        if (end < 0)
            throw std::runtime_error(strfmt("Failed to get the size of the buffer: %s", strerror(errno)));
        // data_size has 32 bits: 4294967295 still fits, one byte more would be cut to 0.
        if (static_cast<uint64_t>(end) > 4294967295u)
            throw std::runtime_error("Buffer size is larger than 4 GiB");
        if (lseek(fd, 0, SEEK_SET) < 0)
            throw std::runtime_error(strfmt("Failed to reset the file offset of the buffer: %s", strerror(errno)));
        ext.data_size = static_cast<uint32_t>(end);
        // handle and ext are locals that the attributes reach through pointers, so both must stay
        // in scope until vaCreateSurfaces returns.
        uintptr_t handle = static_cast<uintptr_t>(fd);
        ext.buffers = &handle;
        ext.num_buffers = 1;
        VASurfaceAttrib attribs[2]{};
        attribs[0].type = VASurfaceAttribExternalBufferDescriptor;
        attribs[0].flags = VA_SURFACE_ATTRIB_SETTABLE;
        attribs[0].value.type = VAGenericValueTypePointer;
        attribs[0].value.value.p = &ext;
        attribs[1].type = VASurfaceAttribMemoryType;
        attribs[1].flags = VA_SURFACE_ATTRIB_SETTABLE;
        attribs[1].value.type = VAGenericValueTypeInteger;
        attribs[1].value.value.i = VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME;
        VAStatus st = vaCreateSurfaces(dpy(), xr24 ? VA_RT_FORMAT_RGB32 : 0, ext.width, ext.height, &surface, 1,
                                       attribs, 2);
        if (st != VA_STATUS_SUCCESS) {
            // Keeps preprocess from destroying a surface that was never made.
            surface = VA_INVALID_SURFACE;
            throw std::runtime_error(vaFailure("Failed to import buffer", st));
        }
    }

    GstBuffer* createBuffer(VASurfaceID surface)
    {
        VADRMPRIMESurfaceDescriptor desc{};
        // Separate layers give each plane a layer of its own, so the loop further down can read
        // plane i from the first entry of layer i.
        VAStatus st = vaExportSurfaceHandle(dpy(), surface, VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2,
                                            VA_EXPORT_SURFACE_READ_ONLY | VA_EXPORT_SURFACE_SEPARATE_LAYERS, &desc);
        if (st != VA_STATUS_SUCCESS)
            throw std::runtime_error(vaFailure("vaExportSurfaceHandle failed", st));
        // The exported descriptors belong to the caller. Until the allocator takes one over, every
        // failure path has to close them through this.
        auto closeAll = [&](uint32_t from) {
            for (uint32_t i = from; i < desc.num_objects && i < 4; ++i)
                close(desc.objects[i].fd);
        };
        // All planes must share one object, because the buffer gets a single memory block and the
        // plane offsets count from its start.
        if (desc.num_objects != 1) {
            closeAll(0);
            throw std::runtime_error("Only surface descriptors with one bo are supported");
        }
        GstBuffer* b = gst_buffer_new();
        if (!b) {
            closeAll(0);
            throw std::runtime_error("gst_buffer_new failed");
        }
        // On success the memory owns the descriptor and closes it when it is freed, so closeAll
        // must not run after this point.
        GstMemory* mem = gst_dmabuf_allocator_alloc(manager->allocator.get(), desc.objects[0].fd, desc.objects[0].size);
        if (!mem) {
            closeAll(0);
            gst_buffer_unref(b);
            throw std::runtime_error("gst_dmabuf_allocator_alloc_with_flags failed");
        }
        // The buffer takes over the memory; from here a single unref frees the buffer, the memory
        // and the descriptor.
        gst_buffer_append_memory(b, mem);
        gsize offsets[GST_VIDEO_MAX_PLANES] = {};
        gint strides[GST_VIDEO_MAX_PLANES] = {};
        uint32_t planes = std::min<uint32_t>(desc.num_layers, GST_VIDEO_MAX_PLANES);
        for (uint32_t i = 0; i < planes; ++i) {
            offsets[i] = desc.layers[i].offset[0];
            strides[i] = static_cast<gint>(desc.layers[i].pitch[0]);
        }
        GstVideoFormat fmt = desc.fourcc == VA_FOURCC_NV12 ? GST_VIDEO_FORMAT_NV12 : GST_VIDEO_FORMAT_UNKNOWN;
        // The driver picks strides and offsets, which can differ from GStreamer's defaults for
        // this size, so the buffer has to carry them for its readers.
        if (!gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, fmt, width, height, planes, offsets,
                                            strides)) {
            gst_buffer_unref(b);
            throw std::runtime_error("gst_buffer_add_video_meta_full failed");
        }
        return b;
    }

private:
    VADisplay dpy() const { return manager->vaDisplay; }

    VACaptureManager* manager;
    VAConfigID vaConfig = VA_INVALID_ID;
    VAContextID vaContext = VA_INVALID_ID;
};

// Each step needs the one before: the GBM device and the VA display are both made from the render
// node's descriptor. The destructor does not run after a throw, so the catch block releases what
// was opened.
VACaptureManager::VACaptureManager(SVGDisplay* d, const char* renderNode) : CaptureManager(d)
{
    std::lock_guard<std::mutex> lock(vaMutex);
    try {
        renderFd = open(renderNode, O_RDWR | O_CLOEXEC);
        if (renderFd < 0)
            throw std::runtime_error(strfmt("open(%s) failed: %s", renderNode, strerror(errno)));
        gbmDevice = gbm_create_device(renderFd);
        if (!gbmDevice)
            throw std::runtime_error("gbm_create_device failed");
        vaDisplay = vaGetDisplayDRM(renderFd);
        if (!vaDisplayIsValid(vaDisplay))
            throw std::runtime_error("vaGetDisplayDRM failed");
        int major = 0, minor = 0;
        VAStatus st = vaInitialize(vaDisplay, &major, &minor);
        if (st != VA_STATUS_SUCCESS) {
            // Terminated and cleared on the spot, so that release does not terminate the same
            // display again.
            vaTerminate(vaDisplay);
            vaDisplay = nullptr;
            throw std::runtime_error(vaFailure("vaInitialize failed", st));
        }
        allocator.reset(gst_dmabuf_allocator_new());
        if (!allocator)
            throw std::runtime_error("gst_dmabuf_allocator_new failed");
    } catch (...) {
        release();
        throw; // no thread runs yet
    }
}

// Undoes the constructor in reverse and closes the descriptor last, since both devices work on it.
// Each field returns to its empty value, so a second call does nothing. Callers hold vaMutex.
void VACaptureManager::release() noexcept
{
    if (vaDisplay)
        vaTerminate(vaDisplay);
    vaDisplay = nullptr;
    if (gbmDevice)
        gbm_device_destroy(gbmDevice);
    gbmDevice = nullptr;
    if (renderFd >= 0)
        close(renderFd);
    renderFd = -1;
}

VACaptureManager::~VACaptureManager()
{
    try {
        // No frame may be in work when the pre-processors and the display go; a failure is
        // swallowed, as nothing may leave a destructor.
        stop();
    } catch (const std::exception&) {
    }
    {
        // vaMutex must be free here: every VAPreProcessor destructor locks it, and a std::mutex
        // taken twice by one thread would hang. The display must still be open, because those
        // destructors call VA on it.
        std::lock_guard<std::mutex> lock(preProcessorMutex);
        preProcessors.clear();
    }
    {
        std::lock_guard<std::mutex> lock(vaMutex);
        release();
    }
    allocator.reset();
}

std::shared_ptr<CapturePipeline> VACaptureManager::createPipeline(const std::string& name, bool watchBus, bool useBin)
{
    return std::make_shared<VACapturePipeline>(name, watchBus, useBin);
}

std::unique_ptr<CaptureManager::PreProcessor> VACaptureManager::createPreProcessor(Scaling scaling, uint32_t w,
                                                                                   uint32_t h, uint32_t num,
                                                                                   uint32_t den)
{
    return std::make_unique<VAPreProcessor>(scaling, w, h, num, den, this);
}

std::unique_ptr<CaptureManager> makeVACaptureManager(SVGDisplay* display)
{
    auto m = std::make_unique<VACaptureManager>(display);
    // start runs on the finished object, where virtual calls reach this class. If it throws, the
    // unique_ptr deletes the manager and its destructor closes the devices.
    m->start();
    return m;
}

} // namespace webrtc
