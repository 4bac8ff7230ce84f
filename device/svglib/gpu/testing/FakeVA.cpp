// The VA driver stand-in: its table and its bookkeeping.
#include "device/svglib/gpu/testing/FakeVA.h"

#include "device/svglib/gpu/internal/VAApi.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace svg::testing {

namespace {

// The instance now alive. VA calls carry no user pointer, so the static entry points find their
// state through this one.
FakeVA* g_pFake = nullptr;

VADisplay displayHandle()
{
    // Its address serves as the display: not null and the same on each call. The entry points
    // never look behind it.
    static int anchor;
    return &anchor;
}

uint32_t align64(uint32_t v)
{
    // Rounds up to a multiple of 64: 1 gives 64, 64 stays 64, 1928 gives 1984.
    return (v + 63) & ~63u;
}

} // namespace

// The pointers lead into this Render's own buffers, in the order they were submitted, and hold
// only while that vector is unchanged.
std::vector<const FakeVA::Buffer*> FakeVA::Render::ofType(VABufferType type) const
{
    std::vector<const Buffer*> out;
    for (const Buffer& b : buffers) {
        if (b.type == type)
            out.push_back(&b);
    }
    return out;
}

FakeVA* FakeVA::instance()
{
    return g_pFake;
}

// Records the call, then decides whether it fails. The caller must hold the lock. After
// fail("mapBuffer", s, 2, 1) the first two calls succeed, the third returns s and removes the
// entry, and the fourth succeeds again.
VAStatus FakeVA::check(const char* call)
{
    calls.push_back(call);
    auto it = m_failures.find(call);
    if (it == m_failures.end())
        return VA_STATUS_SUCCESS;
    Failure& f = it->second;
    if (f.skip) {
        --f.skip;
        return VA_STATUS_SUCCESS;
    }
    // Copied first, because the erase below destroys the entry f refers to.
    const VAStatus status = f.status;
    // A count of 0 is never counted down, so such a failure lasts until clearFailures() or a new
    // fail() for the same call.
    if (f.count && --f.count == 0)
        m_failures.erase(it);
    return status;
}

// The name must be the text an entry point passes to check(), such as "createBuffer". Calls that
// merely record themselves, such as "terminate" or "destroyBuffer", cannot be made to fail this
// way. A second entry for one name replaces the first. Takes the lock, so it must not be called
// with the lock held.
void FakeVA::fail(const std::string& call, VAStatus status, unsigned skip, unsigned count)
{
    std::lock_guard<std::mutex> guard(lock);
    m_failures[call] = {status, skip, count};
}

void FakeVA::clearFailures()
{
    std::lock_guard<std::mutex> guard(lock);
    m_failures.clear();
}

// Calls that were made to fail are counted too, since check() records the name before it decides.
size_t FakeVA::count(const std::string& call) const
{
    return size_t(std::count(calls.begin(), calls.end(), call));
}

// Lays out the planes as a driver might, with pitches in multiples of 64 and rows in multiples of
// 16, and backs them with a memory file. It takes no lock itself; createSurfaces calls it with the
// lock held.
VASurfaceID FakeVA::makeSurface(unsigned rtFormat, unsigned width, unsigned height, uint32_t fourcc)
{
    Surface s;
    s.rtFormat = rtFormat;
    s.width = width;
    s.height = height;
    // Zero means that no pixel format was asked for, so the render-target format decides; anything
    // but 10-bit 4:2:0 and 4:2:2 becomes NV12.
    if (!fourcc)
        fourcc = rtFormat == VA_RT_FORMAT_YUV420_10 ? VA_FOURCC_P010
                 : rtFormat == VA_RT_FORMAT_YUV422  ? VA_FOURCC_422H
                                                    : VA_FOURCC_NV12;
    s.fourcc = fourcc;
    // 1080 rows become 1088, so the chroma plane starts after the padding rows and not right after
    // the picture.
    const uint32_t rows = (height + 15) & ~15u;
    switch (fourcc) {
    case VA_FOURCC_P010:
        // Two bytes per sample; the interleaved chroma plane has the same pitch and half the rows.
        // For 1920x1080 the pitch is 3840, chroma starts at 4177920 and the size is 6266880.
        s.pitches[0] = s.pitches[1] = align64(width * 2);
        s.offsets[1] = s.pitches[0] * rows;
        s.size = s.offsets[1] + size_t(s.pitches[1]) * (rows / 2);
        break;
    case VA_FOURCC_422H:
        s.pitches[0] = align64(width);
        // Chroma has half the width, rounded up for odd widths, and the full height, in two
        // separate planes.
        s.pitches[1] = s.pitches[2] = align64((width + 1) / 2);
        s.offsets[1] = s.pitches[0] * rows;
        s.offsets[2] = s.offsets[1] + s.pitches[1] * rows;
        s.size = s.offsets[2] + size_t(s.pitches[2]) * rows;
        break;
    case VA_FOURCC_422V:
        // Here chroma keeps the full width and has half the rows. At 1920x1080 the total equals
        // that of 422H, 4177920 bytes, but the planes are shaped differently.
        s.pitches[0] = s.pitches[1] = s.pitches[2] = align64(width);
        s.offsets[1] = s.pitches[0] * rows;
        s.offsets[2] = s.offsets[1] + s.pitches[1] * (rows / 2);
        s.size = s.offsets[2] + size_t(s.pitches[2]) * (rows / 2);
        break;
    default: // NV12
        // Any other code gets this layout too, while the surface keeps the code it was given. For
        // 1920x1080: pitch 1920, chroma at 2088960, size 3133440.
        s.pitches[0] = s.pitches[1] = align64(width);
        s.offsets[1] = s.pitches[0] * rows;
        s.size = s.offsets[1] + size_t(s.pitches[1]) * (rows / 2);
        break;
    }
    // A real descriptor, so code that receives it can map it like an exported buffer. ftruncate
    // gives the file its size, and it reads as zeros until written.
    s.fd = memfd_create("fakeva-surface", MFD_CLOEXEC);
    if (s.fd < 0 || ftruncate(s.fd, off_t(s.size)) != 0)
        throw std::runtime_error("FakeVA: no memfd for a surface");
    // One counter numbers surfaces, configurations, contexts, buffers and images, so an id passed
    // as the wrong kind is not found instead of matching by chance.
    const VASurfaceID id = m_uNext++;
    // The map entry now owns the descriptor; destroySurfaces or the destructor closes it.
    surfaces[id] = s;
    return id;
}

// The functions behind the table, with the signatures of the VAApi members. Each takes the lock
// for its bookkeeping. Those that go through check() can be made to fail; the destroying and
// releasing ones mostly just record themselves.
struct VAEntryPoints {
    // Needs a live FakeVA: there is no null test, so the table must not be called once the
    // instance is gone.
    static FakeVA& f() { return *g_pFake; }
    using G = std::lock_guard<std::mutex>;

    static VADisplay getDisplayDRM(int)
    {
        G g(f().lock);
        f().calls.push_back("getDisplayDRM");
        // The file descriptor is ignored, so no render node is needed.
        return f().nullDisplay ? nullptr : displayHandle();
    }
    static int displayIsValid(VADisplay dpy)
    {
        G g(f().lock);
        f().calls.push_back("displayIsValid");
        return dpy && !f().invalidDisplay;
    }
    static VAStatus initialize(VADisplay, int* major, int* minor)
    {
        G g(f().lock);
        if (VAStatus s = f().check("initialize"))
            return s;
        // Counts successful calls only, so it can be compared with terminates, which counts each
        // call, to find a display left open.
        ++f().initializes;
        *major = 1;
        *minor = 17;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus terminate(VADisplay)
    {
        G g(f().lock);
        f().calls.push_back("terminate");
        ++f().terminates;
        return VA_STATUS_SUCCESS;
    }
    static const char* queryVendorString(VADisplay)
    {
        G g(f().lock);
        // Neither this nor maxNumImageFormats is recorded in calls.
        return f().vendor;
    }
    static int maxNumImageFormats(VADisplay)
    {
        G g(f().lock);
        return int(f().imageFormats.size());
    }
    static VAStatus queryImageFormats(VADisplay, VAImageFormat* formats, int* count)
    {
        G g(f().lock);
        if (VAStatus s = f().check("queryImageFormats"))
            return s;
        // Copies the whole list without knowing the room in formats: the caller sizes the array by
        // maxNumImageFormats first, as libva requires.
        std::copy(f().imageFormats.begin(), f().imageFormats.end(), formats);
        *count = int(f().imageFormats.size());
        return VA_STATUS_SUCCESS;
    }
    static VAStatus getConfigAttributes(VADisplay, VAProfile profile, VAEntrypoint entrypoint,
                                        VAConfigAttrib* attributes, int count)
    {
        G g(f().lock);
        if (VAStatus s = f().check("getConfigAttributes"))
            return s;
        f().attributeQueries.push_back(profile);
        for (int i = 0; i < count; ++i) {
            // The entry point decides which set of render-target formats is reported: video
            // processing has its own, all others get the decoder's. Any other attribute is
            // answered as not supported.
            if (attributes[i].type == VAConfigAttribRTFormat)
                attributes[i].value =
                    entrypoint == VAEntrypointVideoProc ? f().processorRTFormats : f().decoderRTFormats;
            else
                attributes[i].value = VA_ATTRIB_NOT_SUPPORTED;
        }
        return VA_STATUS_SUCCESS;
    }
    static VAStatus createConfig(VADisplay, VAProfile profile, VAEntrypoint entrypoint, VAConfigAttrib* attributes,
                                 int count, VAConfigID* config)
    {
        G g(f().lock);
        if (VAStatus s = f().check("createConfig"))
            return s;
        const VAConfigID id = f().m_uNext++;
        // The attributes are copied, so a test can inspect them after the caller's array is gone.
        f().configs[id] = {profile, entrypoint, std::vector<VAConfigAttrib>(attributes, attributes + count)};
        *config = id;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus destroyConfig(VADisplay, VAConfigID config)
    {
        G g(f().lock);
        f().calls.push_back("destroyConfig");
        return f().configs.erase(config) ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_INVALID_CONFIG;
    }
    static VAStatus querySurfaceAttributes(VADisplay, VAConfigID, VASurfaceAttrib* attributes, unsigned* count)
    {
        G g(f().lock);
        if (VAStatus s = f().check("querySurfaceAttributes"))
            return s;
        const auto& all = f().surfaceAttributes;
        // The first of the usual two calls: without an array only the number is returned.
        if (!attributes) {
            *count = unsigned(all.size());
            return VA_STATUS_SUCCESS;
        }
        // The count passed in is the room in the array: with 5 attributes and room for 3, the
        // first 3 are copied and 3 is returned.
        const unsigned n = std::min<unsigned>(*count, unsigned(all.size()));
        std::copy(all.begin(), all.begin() + n, attributes);
        *count = n;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus createSurfaces(VADisplay, unsigned format, unsigned width, unsigned height, VASurfaceID* ids,
                                   unsigned count, VASurfaceAttrib* attributes, unsigned attributeCount)
    {
        G g(f().lock);
        if (VAStatus s = f().check("createSurfaces"))
            return s;
        uint32_t fourcc = 0;
        for (unsigned i = 0; i < attributeCount; ++i) {
            // With no such attribute the code stays 0 and makeSurface() chooses; if it is given
            // twice, the last one counts.
            if (attributes[i].type == VASurfaceAttribPixelFormat)
                fourcc = uint32_t(attributes[i].value.value.i);
        }
        // Keeps the format as requested, 0 included; the format really used is in the surface
        // itself.
        FakeVA::SurfaceBatch batch{format, width, height, count, fourcc, {}};
        for (unsigned i = 0; i < count; ++i) {
            ids[i] = f().makeSurface(format, width, height, fourcc);
            batch.ids.push_back(ids[i]);
        }
        f().surfaceBatches.push_back(batch);
        return VA_STATUS_SUCCESS;
    }
    static VAStatus destroySurfaces(VADisplay, VASurfaceID* ids, int count)
    {
        G g(f().lock);
        f().calls.push_back("destroySurfaces");
        // Stops at the first unknown id: the surfaces before it are already destroyed, those after
        // it are left alone.
        for (int i = 0; i < count; ++i) {
            auto it = f().surfaces.find(ids[i]);
            if (it == f().surfaces.end())
                return VA_STATUS_ERROR_INVALID_SURFACE;
            // acquireBufferHandle hands out this same descriptor, so a handle taken from the
            // surface ends with it.
            close(it->second.fd);
            f().surfaces.erase(it);
        }
        return VA_STATUS_SUCCESS;
    }
    static VAStatus createContext(VADisplay, VAConfigID config, int width, int height, int flags,
                                  VASurfaceID* targets, int count, VAContextID* context)
    {
        G g(f().lock);
        if (VAStatus s = f().check("createContext"))
            return s;
        const VAContextID id = f().m_uNext++;
        f().contexts[id] = {config, width, height, flags, std::vector<VASurfaceID>(targets, targets + count)};
        *context = id;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus destroyContext(VADisplay, VAContextID context)
    {
        G g(f().lock);
        f().calls.push_back("destroyContext");
        return f().contexts.erase(context) ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_INVALID_CONTEXT;
    }
    static VAStatus createBuffer(VADisplay, VAContextID context, VABufferType type, unsigned size,
                                 unsigned elements, void* data, VABufferID* buffer)
    {
        G g(f().lock);
        if (VAStatus s = f().check("createBuffer"))
            return s;
        FakeVA::Buffer b;
        b.id = f().m_uNext++;
        b.context = context;
        b.type = type;
        // The product is made in size_t, so it is not cut to 32 bits.
        b.data.assign(size_t(size) * elements, 0xA5); // not zero: the caller zeroes
        if (data)
            memcpy(b.data.data(), data, b.data.size());
        *buffer = b.id;
        f().buffers[b.id] = std::move(b);
        return VA_STATUS_SUCCESS;
    }
    static VAStatus mapBuffer(VADisplay, VABufferID buffer, void** data)
    {
        G g(f().lock);
        if (VAStatus s = f().check("mapBuffer"))
            return s;
        auto it = f().buffers.find(buffer);
        if (it == f().buffers.end())
            return VA_STATUS_ERROR_INVALID_BUFFER;
        // Marked as mapped even when nullMapping makes the call succeed with a null pointer, a
        // case the caller has to handle by itself.
        it->second.mapped = true;
        *data = f().nullMapping ? nullptr : it->second.data.data();
        return VA_STATUS_SUCCESS;
    }
    static VAStatus unmapBuffer(VADisplay, VABufferID buffer)
    {
        G g(f().lock);
        if (VAStatus s = f().check("unmapBuffer"))
            return s;
        // Recorded before the look-up, so unmapping an unknown buffer leaves a trace as well.
        f().unmappedBuffers.push_back(buffer);
        auto it = f().buffers.find(buffer);
        if (it == f().buffers.end())
            return VA_STATUS_ERROR_INVALID_BUFFER;
        it->second.mapped = false;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus destroyBuffer(VADisplay, VABufferID buffer)
    {
        G g(f().lock);
        f().calls.push_back("destroyBuffer");
        // Unknown ids are recorded too, which lets a test see a buffer destroyed twice.
        f().destroyedBuffers.push_back(buffer);
        return f().buffers.erase(buffer) ? VA_STATUS_SUCCESS : VA_STATUS_ERROR_INVALID_BUFFER;
    }
    static VAStatus beginPicture(VADisplay, VAContextID context, VASurfaceID target)
    {
        G g(f().lock);
        if (VAStatus s = f().check("beginPicture"))
            return s;
        if (!f().contexts.count(context))
            return VA_STATUS_ERROR_INVALID_CONTEXT;
        if (!f().surfaces.count(target))
            return VA_STATUS_ERROR_INVALID_SURFACE;
        f().m_uBegun = context;
        // renderPicture is not told the surface, so it is kept here for the Render records that
        // follow.
        f().m_uTarget = target;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus renderPicture(VADisplay, VAContextID context, VABufferID* ids, int count)
    {
        G g(f().lock);
        if (VAStatus s = f().check("renderPicture"))
            return s;
        FakeVA::Render r;
        r.context = context;
        r.target = f().m_uTarget;
        for (int i = 0; i < count; ++i) {
            auto it = f().buffers.find(ids[i]);
            // Returns before the record is stored, so a call naming an unknown buffer leaves no
            // Render behind.
            if (it == f().buffers.end())
                return VA_STATUS_ERROR_INVALID_BUFFER;
            // A copy, so the record keeps its contents after the caller destroys or reuses the
            // buffer.
            r.buffers.push_back(it->second);
            // The size is tested before the bytes are read as the structure.
            if (it->second.type == VAProcPipelineParameterBufferType &&
                it->second.data.size() >= sizeof(VAProcPipelineParameterBuffer)) {
                const auto& p = it->second.as<VAProcPipelineParameterBuffer>();
                // The region, the references and the filter list are pointers into the caller's
                // memory, which may be gone after this call, so what they point to is copied now.
                if (p.surface_region) {
                    r.region = *p.surface_region;
                    r.hasRegion = true;
                }
                r.forward.assign(p.forward_references, p.forward_references + p.num_forward_references);
                r.backward.assign(p.backward_references, p.backward_references + p.num_backward_references);
                for (unsigned k = 0; k < p.num_filters; ++k) {
                    auto fb = f().buffers.find(p.filters[k]);
                    // Filters with an unknown id or too little data are passed over, so
                    // filterFlags can be shorter than the filter list.
                    if (fb != f().buffers.end() &&
                        fb->second.data.size() >= sizeof(VAProcFilterParameterBufferDeinterlacing))
                        r.filterFlags.push_back(fb->second.as<VAProcFilterParameterBufferDeinterlacing>().flags);
                }
            }
        }
        f().renders.push_back(std::move(r));
        return VA_STATUS_SUCCESS;
    }
    // Copies the callback, the render and the surface under the lock and calls back after
    // releasing it. The mutex is not recursive, so a callback that used fail() or a VA call would
    // otherwise deadlock.
    static VAStatus endPicture(VADisplay, VAContextID context)
    {
        std::function<void(const FakeVA::Render&, FakeVA::Surface&)> source;
        FakeVA::Render render;
        FakeVA::Surface surface;
        {
            G g(f().lock);
            if (VAStatus s = f().check("endPicture"))
                return s;
            // Looks at the newest Render only, and only if it belongs to this context. After
            // several renderPicture calls for one picture, the last is the one marked as ended and
            // passed on.
            if (!f().renders.empty() && f().renders.back().context == context) {
                f().renders.back().ended = true;
                auto it = f().surfaces.find(f().renders.back().target);
                if (f().onEndPicture && it != f().surfaces.end()) {
                    source = f().onEndPicture;
                    render = f().renders.back();
                    surface = it->second;
                }
            }
        }
        if (source)
            source(render, surface);
        return VA_STATUS_SUCCESS;
    }
    static VAStatus deriveImage(VADisplay, VASurfaceID surface, VAImage* image)
    {
        G g(f().lock);
        if (VAStatus s = f().check("deriveImage"))
            return s;
        auto it = f().surfaces.find(surface);
        if (it == f().surfaces.end())
            return VA_STATUS_ERROR_INVALID_SURFACE;
        const FakeVA::Surface& s = it->second;
        memset(image, 0, sizeof *image);
        image->image_id = f().m_uNext++;
        image->format.fourcc = s.fourcc;
        image->width = uint16_t(s.width);
        image->height = uint16_t(s.height);
        // The 4:2:2 formats have separate planes for both chroma channels; NV12 and P010
        // interleave them in one.
        image->num_planes = s.fourcc == VA_FOURCC_422H || s.fourcc == VA_FOURCC_422V ? 3 : 2;
        for (int i = 0; i < 3; ++i) {
            image->offsets[i] = s.offsets[i];
            image->pitches[i] = s.pitches[i];
        }
        image->data_size = unsigned(s.size);
        // The image's buffer carries no bytes, only the surface it stands for; acquireBufferHandle
        // follows that link to the descriptor.
        FakeVA::Buffer b;
        b.id = f().m_uNext++;
        b.type = VAImageBufferType;
        b.surface = surface;
        image->buf = b.id;
        f().buffers[b.id] = std::move(b);
        // Remembered so that destroyImage, which gets the image id alone, can remove the buffer
        // with it.
        f().m_images[image->image_id] = image->buf;
        ++f().images;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus destroyImage(VADisplay, VAImageID image)
    {
        G g(f().lock);
        f().calls.push_back("destroyImage");
        auto it = f().m_images.find(image);
        if (it == f().m_images.end())
            return VA_STATUS_ERROR_INVALID_IMAGE;
        // The buffer goes with the image, so its id is unknown to later calls without a
        // destroyBuffer.
        f().buffers.erase(it->second);
        f().m_images.erase(it);
        ++f().imagesDestroyed;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus acquireBufferHandle(VADisplay, VABufferID buffer, VABufferInfo* info)
    {
        G g(f().lock);
        if (VAStatus s = f().check("acquireBufferHandle"))
            return s;
        auto it = f().buffers.find(buffer);
        // Only buffers made by deriveImage can be exported; one from createBuffer with another
        // type is refused.
        if (it == f().buffers.end() || it->second.type != VAImageBufferType)
            return VA_STATUS_ERROR_INVALID_BUFFER;
        // mem_type is an input: the caller sets it to DRM PRIME before the call.
        if (info->mem_type != VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME)
            return VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE;
        // The surface must still exist while its image is in use, since at() throws for an id that
        // is gone.
        const FakeVA::Surface& s = f().surfaces.at(it->second.surface);
        info->handle = uintptr_t(s.fd);
        info->type = VAImageBufferType;
        info->mem_size = s.size;
        ++f().handles;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus releaseBufferHandle(VADisplay, VABufferID)
    {
        G g(f().lock);
        f().calls.push_back("releaseBufferHandle");
        // Counts without checking the id, for comparison with handles.
        ++f().handlesReleased;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus queryVideoProcFilters(VADisplay, VAContextID, VAProcFilterType* out, unsigned* count)
    {
        G g(f().lock);
        if (VAStatus s = f().check("queryVideoProcFilters"))
            return s;
        // As above, count holds the room on entry and the number written on return.
        const unsigned n = std::min<unsigned>(*count, unsigned(f().filters.size()));
        std::copy(f().filters.begin(), f().filters.begin() + n, out);
        *count = n;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus queryVideoProcFilterCaps(VADisplay, VAContextID, VAProcFilterType type, void* caps,
                                             unsigned* count)
    {
        G g(f().lock);
        if (VAStatus s = f().check("queryVideoProcFilterCaps"))
            return s;
        if (type != VAProcFilterDeinterlacing)
            return VA_STATUS_ERROR_UNSUPPORTED_FILTER;
        const unsigned n = std::min<unsigned>(*count, unsigned(f().deinterlacingTypes.size()));
        // caps is untyped because its layout depends on the filter type; the test above makes this
        // cast valid.
        auto* out = static_cast<VAProcFilterCapDeinterlacing*>(caps);
        for (unsigned i = 0; i < n; ++i)
            out[i].type = f().deinterlacingTypes[i];
        *count = n;
        return VA_STATUS_SUCCESS;
    }
    static VAStatus queryVideoProcPipelineCaps(VADisplay, VAContextID, VABufferID* filterIds, unsigned count,
                                               VAProcPipelineCaps* caps)
    {
        G g(f().lock);
        if (VAStatus s = f().check("queryVideoProcPipelineCaps"))
            return s;
        // Keeps the filter ids of the latest query only, replacing those of the one before.
        f().pipelineQueryFilters.assign(filterIds, filterIds + count);
        caps->pipeline_flags = f().pipelineFlags;
        caps->filter_flags = f().filterFlags;
        caps->num_forward_references = f().forwardReferences;
        caps->num_backward_references = f().backwardReferences;
        // The caller supplies both arrays of standards and gives their room in the counts: with
        // room for 2 and 5 standards set, 2 are written and the count stays 2.
        const unsigned nin = std::min<unsigned>(caps->num_input_color_standards, unsigned(f().inputStandards.size()));
        std::copy(f().inputStandards.begin(), f().inputStandards.begin() + nin, caps->input_color_standards);
        caps->num_input_color_standards = nin;
        const unsigned nout =
            std::min<unsigned>(caps->num_output_color_standards, unsigned(f().outputStandards.size()));
        std::copy(f().outputStandards.begin(), f().outputStandards.begin() + nout, caps->output_color_standards);
        caps->num_output_color_standards = nout;
        return VA_STATUS_SUCCESS;
    }
};

namespace {

// Filled by position, so the order must match the members of VAApi. The error texts come from
// libva itself, so messages read as they would with a real driver.
const gpu::VAApi kFake = {
    VAEntryPoints::getDisplayDRM,
    VAEntryPoints::displayIsValid,
    VAEntryPoints::initialize,
    VAEntryPoints::terminate,
    vaErrorStr,
    VAEntryPoints::queryVendorString,
    VAEntryPoints::maxNumImageFormats,
    VAEntryPoints::queryImageFormats,
    VAEntryPoints::getConfigAttributes,
    VAEntryPoints::createConfig,
    VAEntryPoints::destroyConfig,
    VAEntryPoints::querySurfaceAttributes,
    VAEntryPoints::createSurfaces,
    VAEntryPoints::destroySurfaces,
    VAEntryPoints::createContext,
    VAEntryPoints::destroyContext,
    VAEntryPoints::createBuffer,
    VAEntryPoints::mapBuffer,
    VAEntryPoints::unmapBuffer,
    VAEntryPoints::destroyBuffer,
    VAEntryPoints::beginPicture,
    VAEntryPoints::renderPicture,
    VAEntryPoints::endPicture,
    VAEntryPoints::deriveImage,
    VAEntryPoints::destroyImage,
    VAEntryPoints::acquireBufferHandle,
    VAEntryPoints::releaseBufferHandle,
    VAEntryPoints::queryVideoProcFilters,
    VAEntryPoints::queryVideoProcFilterCaps,
    VAEntryPoints::queryVideoProcPipelineCaps,
};

} // namespace

FakeVA::FakeVA()
{
    // Thrown before anything is changed, so the instance already alive keeps working.
    if (g_pFake)
        throw std::logic_error("FakeVA: one instance at a time");
    // Set before the table is put in place, because its functions use the pointer without a test.
    g_pFake = this;
    m_pPrevious = gpu::setVAApi(&kFake);
}

FakeVA::~FakeVA()
{
    // The former table returns first, so new calls no longer reach this object while its surfaces
    // are closed and the pointer is cleared.
    gpu::setVAApi(m_pPrevious);
    // Closes the descriptors of surfaces that were never destroyed.
    for (auto& [id, s] : surfaces) {
        if (s.fd >= 0)
            close(s.fd);
    }
    g_pFake = nullptr;
}

} // namespace svg::testing
