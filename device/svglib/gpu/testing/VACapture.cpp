// libva-capture.so: the VA driver stand-in as a library that exports libva's and libva-drm's entry
// points, so that another program's VA-API decoding (LD_PRELOAD) runs on FakeVA and every picture
// it submits is written out. QOV_VA_CAPTURE names the record file (none: nothing is written).
// Record format (host byte order), per picture: "VAPI", the target surface and the buffer count
// (u32 each), then per buffer its type, element size and element count (u32 each) and the bytes.
// Any descriptor (even /dev/null) opens a display; images for reading pictures back are refused,
// so a program keeps its pictures on surfaces (ffmpeg: -hwaccel_output_format vaapi).
#include "device/svglib/gpu/testing/VACaptureRecord.h"
#include "device/svglib/gpu/internal/VAApi.h"
#include "device/svglib/gpu/testing/FakeVA.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <va/va_drm.h>

namespace svg::gpu {

namespace {
std::atomic<const VAApi*> g_table{nullptr};
}

// The stand-in's table: FakeVA puts it here as it would in the product's library.
const VAApi& vaApi()
{
    return *g_table.load();
}

// Returns the table that was in place, so that whoever installs one can put the former back.
const VAApi* setVAApi(const VAApi* table)
{
    return g_table.exchange(table);
}

} // namespace svg::gpu

namespace {

using svg::testing::FakeVA;

// Answered directly by the profile query below rather than by FakeVA. vaMaxNumProfiles reports
// this array's size, which programs use to size the array the query fills, so the two must stay in
// step.
const VAProfile kProfiles[] = {
    VAProfileMPEG2Simple,   VAProfileMPEG2Main,     VAProfileH264ConstrainedBaseline,
    VAProfileH264Main,      VAProfileH264High,      VAProfileVC1Simple,
    VAProfileVC1Main,       VAProfileVC1Advanced,   VAProfileJPEGBaseline,
    VAProfileHEVCMain,      VAProfileHEVCMain10,    VAProfileAV1Profile0,
};

// The driver, its element sizes (FakeVA keeps a buffer's bytes only) and the record file.
struct Capture {
    // Describes a decoder to the program before it asks: chroma formats, then one image format and
    // one settable surface attribute for each pixel format, then the size limits.
    Capture()
    {
        va.vendor = "capture";
        va.decoderRTFormats = VA_RT_FORMAT_YUV420 | VA_RT_FORMAT_YUV422 | VA_RT_FORMAT_YUV444 |
                              VA_RT_FORMAT_YUV420_10;
        for (uint32_t fourcc : {VA_FOURCC_NV12, VA_FOURCC_P010, VA_FOURCC_422H}) {
            VAImageFormat f = {};
            f.fourcc = fourcc;
            f.byte_order = VA_LSB_FIRST;
            // Averaged over the planes: NV12 has 8 bits of luma and 4 of chroma per pixel, which
            // makes 12; P010 stores the same layout in 16-bit samples, 24; 4:2:2 has 8 and 8, 16.
            f.bits_per_pixel = fourcc == VA_FOURCC_P010 ? 24 : fourcc == VA_FOURCC_422H ? 16 : 12;
            va.imageFormats.push_back(f);
            VASurfaceAttrib a = {};
            a.type = VASurfaceAttribPixelFormat;
            a.flags = VA_SURFACE_ATTRIB_GETTABLE | VA_SURFACE_ATTRIB_SETTABLE;
            a.value.type = VAGenericValueTypeInteger;
            a.value.value.i = int(fourcc);
            va.surfaceAttributes.push_back(a);
        }
        for (auto [type, value] : {std::pair{VASurfaceAttribMinWidth, 16}, {VASurfaceAttribMinHeight, 16},
                                   {VASurfaceAttribMaxWidth, 8192}, {VASurfaceAttribMaxHeight, 8192}}) {
            VASurfaceAttrib a = {};
            a.type = type;
            // The size limits can be read but not set, unlike the pixel formats above.
            a.flags = VA_SURFACE_ATTRIB_GETTABLE;
            a.value.type = VAGenericValueTypeInteger;
            a.value.value.i = value;
            va.surfaceAttributes.push_back(a);
        }
        // An empty variable counts as none. An existing file is truncated, and if it cannot be
        // opened the program still runs, only without a record.
        if (const char* path = getenv("QOV_VA_CAPTURE"); path && *path)
            file = fopen(path, "wb");
    }
    ~Capture()
    {
        if (file)
            fclose(file);
    }

    // Needs an open file; record() checks that before it gets here.
    void put(uint32_t v) { fwrite(&v, sizeof v, 1, file); }

    // Writes the renders of `context` that ended since the last call, and forgets them.
    void record(VAContextID context)
    {
        // FakeVA's own lock guards its render list and also the element counts, so no other thread
        // can add a render or a count while a picture is written.
        std::lock_guard<std::mutex> g(va.lock);
        std::vector<FakeVA::Render> kept;
        // A picture can be spread over several renders; they gather here until one is marked as
        // ended, which closes the picture. The pointers refer into va.renders, so that list must
        // not change before the loop is done.
        std::vector<const FakeVA::Render*> picture;
        for (const FakeVA::Render& r : va.renders) {
            // Other contexts may be in the middle of a picture on another thread, so their renders
            // go back into the list untouched.
            if (r.context != context) {
                kept.push_back(r);
                continue;
            }
            picture.push_back(&r);
            if (!r.ended)
                continue;
            if (file) {
                // The buffer total stands ahead of the buffers in the record, so it is summed over
                // the picture's renders first. With renders of 2 and 3 buffers, 5 is written.
                size_t n = 0;
                for (const FakeVA::Render* p : picture)
                    n += p->buffers.size();
                fwrite(svg::testing::kVACaptureMagic, 4, 1, file);
                put(r.target);
                put(uint32_t(n));
                for (const FakeVA::Render* p : picture) {
                    for (const FakeVA::Buffer& b : p->buffers) {
                        auto it = elements.find(b.id);
                        // A buffer without an entry, such as one destroyed before its picture
                        // ended, is written as a single element. For 600 bytes created as 3
                        // elements the record says size 200, count 3; without the entry it says
                        // size 600, count 1.
                        const uint32_t count = it == elements.end() ? 1 : it->second;
                        put(uint32_t(b.type));
                        // A count of 0 is replaced by 1 for the division only; the 0 itself is
                        // still written as the count.
                        put(uint32_t(b.data.size() / (count ? count : 1)));
                        put(count);
                        fwrite(b.data.data(), 1, b.data.size(), file);
                    }
                }
                // Flushed after each picture, so that a program that crashes or is killed leaves
                // the pictures it had finished.
                fflush(file);
            }
            picture.clear();
        }
        // Drops what was written and keeps the rest. This happens with or without a file, or the
        // list would grow for the whole run.
        va.renders = std::move(kept);
        va.calls.clear(); // a long run would keep every name
    }

    FakeVA va;
    FILE* file = nullptr;
    // Buffer id to the element count given at creation; guarded by va.lock.
    std::map<VABufferID, unsigned> elements;
};

Capture& capture()
{
    // The static's initialisation is thread-safe, so the first calls may come from several threads
    // at once and still share one driver.
    static Capture* s_capture = new Capture; // lives until exit: the program may call at exit
    return *s_capture;
}

// Builds the driver on first use, then returns the table it installed. The order matters: before
// capture() has run, the table pointer is null.
const svg::gpu::VAApi& t()
{
    capture();
    return svg::gpu::vaApi();
}

// Writes n entries without looking at the size of the caller's array, which must have been sized
// with the matching vaMaxNum function.
template <class T> int copyOut(const T* from, int n, T* to, int* count)
{
    std::copy(from, from + n, to);
    *count = n;
    return VA_STATUS_SUCCESS;
}

} // namespace

// C linkage and default visibility give the functions the plain names under which the dynamic
// linker finds them ahead of libva's own when this library is preloaded.
#define VA_EXPORT extern "C" __attribute__((visibility("default")))

VA_EXPORT VADisplay vaGetDisplayDRM(int fd)
{
    return t().getDisplayDRM(fd);
}
VA_EXPORT int vaDisplayIsValid(VADisplay dpy)
{
    return t().displayIsValid(dpy);
}
VA_EXPORT VAStatus vaInitialize(VADisplay dpy, int* major, int* minor)
{
    return t().initialize(dpy, major, minor);
}
VA_EXPORT VAStatus vaTerminate(VADisplay dpy)
{
    return t().terminate(dpy);
}
VA_EXPORT VAStatus vaSetDriverName(VADisplay, char*)
{
    return VA_STATUS_SUCCESS;
}
// Null tells the program that no callback was set before; the new one is not kept and will not be
// called.
VA_EXPORT VAMessageCallback vaSetErrorCallback(VADisplay, VAMessageCallback, void*)
{
    return nullptr;
}
VA_EXPORT VAMessageCallback vaSetInfoCallback(VADisplay, VAMessageCallback, void*)
{
    return nullptr;
}
VA_EXPORT const char* vaErrorStr(VAStatus status)
{
    return status == VA_STATUS_SUCCESS ? "success (no error)" : "capture driver error";
}
VA_EXPORT const char* vaProfileStr(VAProfile profile)
{
    // Thread-local, so threads do not overwrite each other's text. The pointer stays good, but the
    // next call on the same thread changes what it shows.
    static thread_local char text[32];
    snprintf(text, sizeof text, "VAProfile%d", int(profile));
    return text;
}
VA_EXPORT const char* vaEntrypointStr(VAEntrypoint entrypoint)
{
    return entrypoint == VAEntrypointVLD ? "VAEntrypointVLD" : "VAEntrypointOther";
}
VA_EXPORT const char* vaQueryVendorString(VADisplay dpy)
{
    return t().queryVendorString(dpy);
}
VA_EXPORT int vaMaxNumProfiles(VADisplay)
{
    return int(std::size(kProfiles));
}
VA_EXPORT int vaMaxNumEntrypoints(VADisplay)
{
    // An upper bound for sizing the caller's array; the query below fills in one entry.
    return 2;
}
VA_EXPORT int vaMaxNumConfigAttributes(VADisplay)
{
    return 8;
}
VA_EXPORT VAStatus vaQueryConfigProfiles(VADisplay, VAProfile* profiles, int* count)
{
    return copyOut(kProfiles, int(std::size(kProfiles)), profiles, count);
}
VA_EXPORT VAStatus vaQueryConfigEntrypoints(VADisplay, VAProfile, VAEntrypoint* entrypoints, int* count)
{
    // The profile is ignored, so decoding is offered even for one that is not in the list above.
    const VAEntrypoint kVLD[] = {VAEntrypointVLD};
    return copyOut(kVLD, 1, entrypoints, count);
}
VA_EXPORT int vaMaxNumImageFormats(VADisplay dpy)
{
    return t().maxNumImageFormats(dpy);
}
VA_EXPORT VAStatus vaQueryImageFormats(VADisplay dpy, VAImageFormat* formats, int* count)
{
    return t().queryImageFormats(dpy, formats, count);
}
VA_EXPORT VAStatus vaGetConfigAttributes(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                                         VAConfigAttrib* attributes, int count)
{
    return t().getConfigAttributes(dpy, profile, entrypoint, attributes, count);
}
VA_EXPORT VAStatus vaCreateConfig(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                                  VAConfigAttrib* attributes, int count, VAConfigID* config)
{
    return t().createConfig(dpy, profile, entrypoint, attributes, count, config);
}
VA_EXPORT VAStatus vaDestroyConfig(VADisplay dpy, VAConfigID config)
{
    return t().destroyConfig(dpy, config);
}
VA_EXPORT VAStatus vaQuerySurfaceAttributes(VADisplay dpy, VAConfigID config, VASurfaceAttrib* attributes,
                                            unsigned int* count)
{
    return t().querySurfaceAttributes(dpy, config, attributes, count);
}
VA_EXPORT VAStatus vaCreateSurfaces(VADisplay dpy, unsigned int format, unsigned int width, unsigned int height,
                                    VASurfaceID* surfaces, unsigned int count, VASurfaceAttrib* attributes,
                                    unsigned int attributeCount)
{
    return t().createSurfaces(dpy, format, width, height, surfaces, count, attributes, attributeCount);
}
VA_EXPORT VAStatus vaDestroySurfaces(VADisplay dpy, VASurfaceID* surfaces, int count)
{
    return t().destroySurfaces(dpy, surfaces, count);
}
VA_EXPORT VAStatus vaCreateContext(VADisplay dpy, VAConfigID config, int width, int height, int flags,
                                   VASurfaceID* targets, int count, VAContextID* context)
{
    return t().createContext(dpy, config, width, height, flags, targets, count, context);
}
VA_EXPORT VAStatus vaDestroyContext(VADisplay dpy, VAContextID context)
{
    return t().destroyContext(dpy, context);
}
VA_EXPORT VAStatus vaCreateBuffer(VADisplay dpy, VAContextID context, VABufferType type, unsigned int size,
                                  unsigned int elements, void* data, VABufferID* buffer)
{
    const VAStatus s = t().createBuffer(dpy, context, type, size, elements, data, buffer);
    if (s == VA_STATUS_SUCCESS) {
        // The count is stored only after success, when the id is valid, and the lock is taken only
        // once FakeVA's call has returned. The program must not submit the buffer before this
        // returns, or its count may be missing from the record.
        std::lock_guard<std::mutex> g(capture().va.lock);
        capture().elements[*buffer] = elements;
    }
    return s;
}
VA_EXPORT VAStatus vaMapBuffer(VADisplay dpy, VABufferID buffer, void** data)
{
    return t().mapBuffer(dpy, buffer, data);
}
VA_EXPORT VAStatus vaUnmapBuffer(VADisplay dpy, VABufferID buffer)
{
    return t().unmapBuffer(dpy, buffer);
}
VA_EXPORT VAStatus vaDestroyBuffer(VADisplay dpy, VABufferID buffer)
{
    {
        std::lock_guard<std::mutex> g(capture().va.lock);
        // Erased before the buffer itself goes: if its id were handed out again at once on another
        // thread, a later erase could remove the new buffer's count.
        capture().elements.erase(buffer);
        // Emptied on each destroy, so that FakeVA's list does not grow over a long run. The block
        // then ends, and the lock is free before the call is forwarded.
        capture().va.destroyedBuffers.clear();
    }
    return t().destroyBuffer(dpy, buffer);
}
VA_EXPORT VAStatus vaBeginPicture(VADisplay dpy, VAContextID context, VASurfaceID target)
{
    return t().beginPicture(dpy, context, target);
}
VA_EXPORT VAStatus vaRenderPicture(VADisplay dpy, VAContextID context, VABufferID* buffers, int count)
{
    return t().renderPicture(dpy, context, buffers, count);
}
VA_EXPORT VAStatus vaEndPicture(VADisplay dpy, VAContextID context)
{
    const VAStatus s = t().endPicture(dpy, context);
    // Only a picture that FakeVA accepted is written. The program gets endPicture's status,
    // whatever becomes of the writing.
    if (s == VA_STATUS_SUCCESS)
        capture().record(context);
    return s;
}
VA_EXPORT VAStatus vaSyncSurface(VADisplay, VASurfaceID)
{
    // Reports the surface as finished at once, without asking FakeVA or checking the id.
    return VA_STATUS_SUCCESS;
}
VA_EXPORT VAStatus vaSyncBuffer(VADisplay, VABufferID, uint64_t)
{
    return VA_STATUS_SUCCESS;
}
VA_EXPORT VAStatus vaDeriveImage(VADisplay dpy, VASurfaceID surface, VAImage* image)
{
    return t().deriveImage(dpy, surface, image);
}
VA_EXPORT VAStatus vaDestroyImage(VADisplay dpy, VAImageID image)
{
    return t().destroyImage(dpy, image);
}
VA_EXPORT VAStatus vaAcquireBufferHandle(VADisplay dpy, VABufferID buffer, VABufferInfo* info)
{
    // Forwarded, as is vaDeriveImage, so a program can still share a surface by way of a derived
    // image's buffer; only the direct export further down is refused.
    return t().acquireBufferHandle(dpy, buffer, info);
}
VA_EXPORT VAStatus vaReleaseBufferHandle(VADisplay dpy, VABufferID buffer)
{
    return t().releaseBufferHandle(dpy, buffer);
}
// Reading pictures back is not what the recording is for: a run keeps its frames on surfaces.
VA_EXPORT VAStatus vaCreateImage(VADisplay, VAImageFormat*, int, int, VAImage*)
{
    return VA_STATUS_ERROR_UNIMPLEMENTED;
}
VA_EXPORT VAStatus vaGetImage(VADisplay, VASurfaceID, int, int, unsigned int, unsigned int, VAImageID)
{
    return VA_STATUS_ERROR_UNIMPLEMENTED;
}
VA_EXPORT VAStatus vaPutImage(VADisplay, VASurfaceID, VAImageID, int, int, unsigned int, unsigned int, int, int,
                              unsigned int, unsigned int)
{
    return VA_STATUS_ERROR_UNIMPLEMENTED;
}
VA_EXPORT VAStatus vaExportSurfaceHandle(VADisplay, VASurfaceID, uint32_t, uint32_t, void*)
{
    return VA_STATUS_ERROR_UNIMPLEMENTED;
}
