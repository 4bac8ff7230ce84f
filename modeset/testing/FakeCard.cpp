/*
 * Stands in for a DRM device by answering a table of DRM calls out of ordinary containers, so code
 * written against DrmApi can run without hardware. The constructor installs the table and the
 * destructor puts the former one back. A call made on the card's descriptor passes through
 * Impl::on(), which checks the descriptor and spends any fault planted with failCall(), then works
 * on the card's objects, blobs, buffers and framebuffers. Atomic commits are gathered in a
 * request, judged on a copy of the state by check(), and written back only if accepted. Time is
 * simulated: advance() and poll() move m_now, and tick() turns the vblanks that have come due into
 * flip events on a socket pair. The recursive m_flipLock guards the clock, commits and framebuffer
 * creation, so locked methods may call each other.
 */
#include "modeset/testing/FakeCard.h"

#include "modeset/DrmApi.h"

#include <drm_fourcc.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace modeset::testing {

namespace {

// The functions in the API table get no context argument, so they find the card through this
// pointer. It is null whenever no card is alive.
FakeCard* g_card = nullptr;
// The table that was in force before the card was made, as returned by setDrmApi(); the destructor
// reinstates it.
const DrmApi* g_previous = nullptr;

// The real type behind the opaque drmModeAtomicReqPtr that atomicAlloc() hands out. Items keep the
// order in which they were added, because a later value for the same property overrides an earlier
// one.
struct FakeReq {
    std::vector<FakeCard::PropSet> items;
};

// Results are released with free() by the matching free functions, so they must come from calloc
// and not from new. Zeroed memory leaves unset pointers null, which free() accepts. A count of 0
// still allocates one element, so an empty list does not depend on what calloc(0) returns.
template <typename T> T* zalloc(size_t n = 1)
{
    return static_cast<T*>(calloc(n ? n : 1, sizeof(T)));
}

// Reports an error both ways a caller may look for it: in errno and as a negative return value.
// Calling fail(errno) after on() has failed keeps the code that on() stored.
int fail(int err)
{
    errno = err;
    return -err;
}

// Properties whose value is a blob id. check() refuses an id that does not exist, and
// destroyPropertyBlob() looks here to see whether a blob is still in use. EDID is not in the set;
// getProperty() flags it as a blob separately.
const std::set<std::string> kBlobProps = {"MODE_ID", "GAMMA_LUT", "CTM", "HDR_OUTPUT_METADATA"};

} // namespace

bool FakeCard::Commit::has(uint32_t object, const std::string& name) const
{
    for (const auto& p : props) {
        if (p.object == object && p.name == name)
            return true;
    }
    return false;
}

// The last matching entry wins, as it does when check() applies the commit: FB_ID set to 5 and
// then to 7 reads as 7. Throws if the commit never names the property, so an absent property
// cannot be mistaken for one set to 0.
uint64_t FakeCard::Commit::value(uint32_t object, const std::string& name) const
{
    uint64_t v = 0;
    bool found = false;
    for (const auto& p : props) {
        if (p.object == object && p.name == name) {
            v = p.value;
            found = true;
        }
    }
    if (!found)
        throw std::out_of_range("commit has no " + name + " on object " + std::to_string(object));
    return v;
}

// Keeps duplicates and their order, unlike value(), which settles on the last one.
std::vector<FakeCard::PropSet> FakeCard::Commit::of(uint32_t object) const
{
    std::vector<PropSet> out;
    for (const auto& p : props) {
        if (p.object == object)
            out.push_back(p);
    }
    return out;
}

// Being nested in FakeCard, these static functions can reach the card's private state while still
// having the plain function pointer types the API table needs.
struct FakeCard::Impl {
    // Returns null with errno set when the call must fail. The descriptor is tested before the
    // fault, so a call on a foreign descriptor does not use up a planted fault. The call string is
    // the name that failCall() has to be given.
    static FakeCard* on(int fd, const char* call)
    {
        if (!g_card || !g_card->isCard(fd)) {
            errno = EBADF;
            return nullptr;
        }
        if (int err = g_card->injected(call)) {
            errno = err;
            return nullptr;
        }
        return g_card;
    }

    static drmVersionPtr getVersion(int fd)
    {
        if (!on(fd, "getVersion"))
            return nullptr;
        // The strings are duplicated because freeVersion() frees them. The lengths leave out the
        // terminating zero, so "fakecard" counts 8; change a string and its length together.
        auto* v = zalloc<drmVersion>();
        v->version_major = 1;
        v->version_minor = 2;
        v->version_patchlevel = 3;
        v->name = strdup("fakecard");
        v->name_len = 8;
        v->desc = strdup("stand-in card");
        v->desc_len = 13;
        v->date = strdup("20261217");
        v->date_len = 8;
        return v;
    }
    static void freeVersion(drmVersionPtr v)
    {
        if (!v)
            return;
        free(v->name);
        free(v->desc);
        free(v->date);
        free(v);
    }
    static int setClientCap(int fd, uint64_t cap, uint64_t value)
    {
        if (!on(fd, "setClientCap"))
            return fail(errno);
        if (cap != DRM_CLIENT_CAP_ATOMIC || value != 1)
            return fail(EINVAL);
        return 0;
    }
    static int setMaster(int fd)
    {
        FakeCard* c = on(fd, "setMaster");
        if (!c)
            return fail(errno);
        c->master = true;
        return 0;
    }
    static int dropMaster(int fd)
    {
        FakeCard* c = on(fd, "dropMaster");
        if (!c)
            return fail(errno);
        c->master = false;
        return 0;
    }
    // Takes no descriptor, so it bypasses on() and cannot be made to fail. Only the pointer is
    // kept.
    static void setServerInfo(drmServerInfoPtr info)
    {
        if (g_card)
            g_card->serverInfo = info;
    }

    static uint32_t* ids(const std::vector<uint32_t>& v)
    {
        auto* out = zalloc<uint32_t>(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            out[i] = v[i];
        return out;
    }
    static drmModeResPtr getResources(int fd)
    {
        FakeCard* c = on(fd, "getResources");
        if (!c)
            return nullptr;
        // Framebuffer and encoder lists stay null with a count of 0; freeResources() can still
        // free them.
        auto* r = zalloc<drmModeRes>();
        r->count_connectors = int(c->m_connectors.size());
        r->connectors = ids(c->m_connectors);
        r->count_crtcs = int(c->m_crtcs.size());
        r->crtcs = ids(c->m_crtcs);
        r->max_width = r->max_height = 16384;
        return r;
    }
    static void freeResources(drmModeResPtr r)
    {
        if (!r)
            return;
        free(r->connectors);
        free(r->crtcs);
        free(r->fbs);
        free(r->encoders);
        free(r);
    }
    static drmModePlaneResPtr getPlaneResources(int fd)
    {
        FakeCard* c = on(fd, "getPlaneResources");
        if (!c)
            return nullptr;
        auto* r = zalloc<drmModePlaneRes>();
        r->count_planes = uint32_t(c->m_planes.size());
        r->planes = ids(c->m_planes);
        return r;
    }
    static void freePlaneResources(drmModePlaneResPtr r)
    {
        if (!r)
            return;
        free(r->planes);
        free(r);
    }
    // Fills two parallel arrays: index i in both describes the same property. The caller owns them
    // and must free both.
    static void fillProps(const Object& o, uint32_t& count, uint32_t*& props, uint64_t*& values)
    {
        count = uint32_t(o.props.size());
        props = zalloc<uint32_t>(o.props.size());
        values = zalloc<uint64_t>(o.props.size());
        for (size_t i = 0; i < o.props.size(); ++i) {
            props[i] = o.props[i].id;
            values[i] = o.props[i].value;
        }
    }
    // Serves both connector queries, which differ only in the fault name and in whether the call
    // counts as a probe. The count goes up after the id is found, so failed lookups do not add to
    // it.
    static drmModeConnectorPtr connector(int fd, uint32_t id, const char* call, bool probe)
    {
        FakeCard* c = on(fd, call);
        if (!c)
            return nullptr;
        auto it = c->m_connectorState.find(id);
        if (it == c->m_connectorState.end()) {
            errno = ENOENT;
            return nullptr;
        }
        if (probe)
            ++c->probes;
        auto* r = zalloc<drmModeConnector>();
        r->connector_id = id;
        r->connector_type = it->second.type;
        r->connector_type_id = it->second.index;
        r->connection = drmModeConnection(it->second.connection);
        // The connector struct counts its properties in an int while fillProps() wants a uint32_t
        // reference, hence the detour through a local.
        uint32_t n = 0;
        fillProps(c->m_objects.at(id), n, r->props, r->prop_values);
        r->count_props = int(n);
        return r;
    }
    static drmModeConnectorPtr getConnector(int fd, uint32_t id) { return connector(fd, id, "getConnector", true); }
    static drmModeConnectorPtr getConnectorCurrent(int fd, uint32_t id)
    {
        return connector(fd, id, "getConnectorCurrent", false);
    }
    static void freeConnector(drmModeConnectorPtr r)
    {
        if (!r)
            return;
        free(r->props);
        free(r->prop_values);
        free(r->modes);
        free(r->encoders);
        free(r);
    }
    static drmModeCrtcPtr getCrtc(int fd, uint32_t id)
    {
        FakeCard* c = on(fd, "getCrtc");
        if (!c)
            return nullptr;
        if (c->crtcIndex(id) < 0) {
            errno = ENOENT;
            return nullptr;
        }
        auto* r = zalloc<drmModeCrtc>();
        r->crtc_id = id;
        r->gamma_size = int(c->get(id, "GAMMA_LUT_SIZE"));
        return r;
    }
    static void freeCrtc(drmModeCrtcPtr r) { free(r); }
    static drmModePlanePtr getPlane(int fd, uint32_t id)
    {
        FakeCard* c = on(fd, "getPlane");
        if (!c)
            return nullptr;
        auto it = c->m_possible.find(id);
        if (it == c->m_possible.end()) {
            errno = ENOENT;
            return nullptr;
        }
        auto* r = zalloc<drmModePlane>();
        r->plane_id = id;
        r->possible_crtcs = it->second;
        return r;
    }
    static void freePlane(drmModePlanePtr r)
    {
        if (!r)
            return;
        free(r->formats);
        free(r);
    }
    static drmModeObjectPropertiesPtr objectGetProperties(int fd, uint32_t id, uint32_t type)
    {
        FakeCard* c = on(fd, "objectGetProperties");
        if (!c)
            return nullptr;
        auto it = c->m_objects.find(id);
        // An id of another object type is reported just like an unknown one: asking for a plane's
        // id as a CRTC gives ENOENT.
        if (it == c->m_objects.end() || it->second.type != type) {
            errno = ENOENT;
            return nullptr;
        }
        auto* r = zalloc<drmModeObjectProperties>();
        fillProps(it->second, r->count_props, r->props, r->prop_values);
        return r;
    }
    static void freeObjectProperties(drmModeObjectPropertiesPtr r)
    {
        if (!r)
            return;
        free(r->props);
        free(r->prop_values);
        free(r);
    }
    static drmModePropertyPtr getProperty(int fd, uint32_t id)
    {
        FakeCard* c = on(fd, "getProperty");
        if (!c)
            return nullptr;
        // addProperty() takes a fresh id each time, so CRTC_ID on two planes has two different
        // ids, and the first match is the only one.
        for (const auto& [oid, o] : c->m_objects) {
            for (const auto& p : o.props) {
                if (p.id == id) {
                    auto* r = zalloc<drmModePropertyRes>();
                    r->prop_id = id;
                    // Copies at most DRM_PROP_NAME_LEN - 1 characters. The last byte stays zero
                    // from zalloc(), so a longer name is cut but still terminated.
                    strncpy(r->name, p.name.c_str(), DRM_PROP_NAME_LEN - 1);
                    r->flags = kBlobProps.count(p.name) || p.name == "EDID" ? DRM_MODE_PROP_BLOB : DRM_MODE_PROP_RANGE;
                    return r;
                }
            }
        }
        errno = ENOENT;
        return nullptr;
    }
    static void freeProperty(drmModePropertyPtr r)
    {
        if (!r)
            return;
        free(r->values);
        free(r->enums);
        free(r->blob_ids);
        free(r);
    }
    static drmModePropertyBlobPtr getPropertyBlob(int fd, uint32_t id)
    {
        FakeCard* c = on(fd, "getPropertyBlob");
        if (!c)
            return nullptr;
        auto it = c->m_blobs.find(id);
        if (it == c->m_blobs.end()) {
            errno = ENOENT;
            return nullptr;
        }
        auto* r = zalloc<drmModePropertyBlobRes>();
        r->id = id;
        r->length = uint32_t(it->second.size());
        // The caller gets its own copy, which outlives the blob. At least one byte is requested,
        // because malloc(0) may return null.
        r->data = malloc(it->second.size() ? it->second.size() : 1);
        if (!it->second.empty())
            memcpy(r->data, it->second.data(), it->second.size());
        return r;
    }
    static void freePropertyBlob(drmModePropertyBlobPtr r)
    {
        if (!r)
            return;
        free(r->data);
        free(r);
    }
    static int createPropertyBlob(int fd, const void* data, size_t size, uint32_t* id)
    {
        FakeCard* c = on(fd, "createPropertyBlob");
        if (!c)
            return fail(errno);
        if (size == 0 || !data)
            return fail(EINVAL);
        *id = c->addBlob(data, size);
        // Only blobs made through this call enter m_clientBlobs. That set decides what a client
        // may destroy and what leakedBlobs() reports; blobs added by the card itself stay out of
        // it.
        c->m_clientBlobs.insert(*id);
        ++c->m_blobsCreated;
        return 0;
    }
    static int destroyPropertyBlob(int fd, uint32_t id)
    {
        FakeCard* c = on(fd, "destroyPropertyBlob");
        if (!c)
            return fail(errno);
        // Erasing doubles as the ownership test: a blob the card made itself, an unknown id and a
        // second destroy all give EPERM. The client's claim ends here even if the contents are
        // kept below.
        if (!c->m_clientBlobs.erase(id))
            return fail(EPERM);
        // The kernel keeps a blob that the committed state still refers to.
        bool used = false;
        for (const auto& [oid, o] : c->m_objects) {
            for (const auto& p : o.props)
                used = used || (kBlobProps.count(p.name) && p.value == id);
        }
        if (!used)
            c->m_blobs.erase(id);
        return 0;
    }
    static drmModeAtomicReqPtr atomicAlloc() { return reinterpret_cast<drmModeAtomicReqPtr>(new FakeReq); }
    static void atomicFree(drmModeAtomicReqPtr req) { delete reinterpret_cast<FakeReq*>(req); }
    static int atomicAddProperty(drmModeAtomicReqPtr req, uint32_t object, uint32_t property, uint64_t value)
    {
        if (!req)
            return -EINVAL;
        // Only whether a fault is due matters here: the caller sees -ENOMEM whatever error was
        // planted. There is no descriptor to check, so injected() is called directly.
        if (g_card && g_card->injected("atomicAddProperty"))
            return -ENOMEM;
        auto* r = reinterpret_cast<FakeReq*>(req);
        std::string name;
        if (g_card) {
            // The name is looked up now so that recorded commits can be searched by name. It stays
            // empty if the object has no such property; the item is still queued, and check()
            // refuses it at commit time.
            if (const Prop* p = g_card->propById(object, property))
                name = p->name;
        }
        r->items.push_back({object, property, name, value});
        // Success is the number of items queued so far, which is positive, so callers must test
        // for a negative result and not for nonzero.
        return int(r->items.size());
    }
    static int atomicCommit(int fd, drmModeAtomicReqPtr req, uint32_t flags, void* userData)
    {
        // Held to the end of the call, so the busy check, the new state and the commit record
        // change as one step. The refuse callback also runs under it; the lock is recursive, so
        // the callback may use the card from the same thread.
        std::unique_lock<std::recursive_mutex> lock;
        if (g_card)
            lock = std::unique_lock<std::recursive_mutex>(g_card->m_flipLock);
        FakeCard* c = on(fd, "atomicCommit");
        if (!c)
            return fail(errno);
        Commit commit;
        commit.flags = flags;
        commit.userData = userData;
        // Copies the items, so the caller may free or reuse the request once the call returns.
        commit.props = reinterpret_cast<FakeReq*>(req)->items;
        // Records the scheduling policy and priority of the calling thread, which shows whether
        // the commit came from a thread with the expected settings.
        struct sched_param param = {};
        pthread_getschedparam(pthread_self(), &commit.policy, &param);
        commit.priority = param.sched_priority;
        std::map<std::pair<uint32_t, uint32_t>, uint64_t> state;
        // check() fills state with the complete state the card would have after the commit. The
        // refuse callback is asked only about commits that passed, and can still turn them down
        // with an errno value of its own.
        int err = c->check(commit, state);
        if (!err && c->refuse)
            err = c->refuse(commit);
        // The CRTCs this commit touches: those named, and those of the planes and connectors named.
        std::set<uint32_t> touched;
        for (const auto& p : commit.props) {
            if (c->crtcIndex(p.object) >= 0) {
                touched.insert(p.object);
                continue;
            }
            // A plane or connector touches both the CRTC it moves to and the one it leaves. Moving
            // a plane from CRTC 40 to 41 touches both, and switching it off (CRTC_ID 0) still
            // touches 40. This needs crtcProp->value to hold the old state, so it has to run
            // before the new state is written.
            const Prop* crtcProp = c->prop(p.object, "CRTC_ID");
            if (crtcProp) {
                const uint64_t crtc = state[{p.object, crtcProp->id}];
                if (crtc)
                    touched.insert(uint32_t(crtc));
                if (crtcProp->value && crtcProp->value != crtc)
                    touched.insert(uint32_t(crtcProp->value));
            }
        }
        const bool event = (flags & DRM_MODE_PAGE_FLIP_EVENT) && !(flags & DRM_MODE_ATOMIC_TEST_ONLY);
        if (!err && (flags & DRM_MODE_PAGE_FLIP_EVENT) && touched.empty())
            err = EINVAL; // an event needs a CRTC
        if (!err && event) {
            // Brings the clock up to date first, so a flip whose vblank has already passed is
            // completed and does not count as pending.
            c->tick();
            for (uint32_t crtc : touched) {
                if (c->vblank(crtc).pending)
                    err = EBUSY; // the previous flip has not completed
            }
        }
        commit.result = err;
        // Flips are marked in a second pass, after no CRTC was found busy. Marking them in the
        // first would leave one CRTC pending for a commit that another CRTC then made fail.
        if (!err && event) {
            for (uint32_t crtc : touched) {
                c->vblank(crtc).pending = true;
                c->vblank(crtc).userData = userData;
            }
        }
        // The only place where a commit changes the card. Test-only and refused commits stop short
        // of it, leaving the properties as they were.
        if (!err && !(flags & DRM_MODE_ATOMIC_TEST_ONLY)) {
            for (auto& [oid, o] : c->m_objects) {
                for (auto& p : o.props) {
                    auto s = state.find({oid, p.id});
                    if (s != state.end())
                        p.value = s->second;
                }
            }
        }
        // Refused and test-only commits are recorded too, with their result. A call stopped by
        // on(), for instance by a planted atomicCommit fault, returned earlier and leaves no
        // record.
        c->commits.push_back(commit);
        return err ? fail(err) : 0;
    }
    static int addFB(int fd, uint32_t width, uint32_t height, uint8_t depth, uint8_t bpp, uint32_t pitch,
                     uint32_t handle, uint32_t* id)
    {
        // The framebuffer table is read under the flip lock by whoever watches the card (the
        // stand-in card's scanout writer, on a thread of its own).
        std::unique_lock<std::recursive_mutex> lock;
        if (g_card)
            lock = std::unique_lock<std::recursive_mutex>(g_card->m_flipLock);
        FakeCard* c = on(fd, "addFB");
        if (!c)
            return fail(errno);
        auto h = c->m_handles.find(handle);
        // This older call takes no pixel format, so just depth 24 with 32 bits per pixel is
        // accepted. Handles from importBuffer() live in another map and are unknown here; they
        // need addFB2WithModifiers().
        if (h == c->m_handles.end() || depth != 24 || bpp != 32)
            return fail(EINVAL);
        const Bo& bo = c->m_bos.at(h->second);
        if (width > bo.width || height > bo.height || pitch != bo.pitch)
            return fail(EINVAL);
        *id = c->m_nextFb++;
        // Stores the buffer id and not the handle, so the framebuffer stays readable after the
        // client destroys its handle.
        c->m_fbs[*id] = {width, height, pitch, h->second, true};
        return 0;
    }
    static int rmFB(int fd, uint32_t id)
    {
        std::unique_lock<std::recursive_mutex> lock;
        if (g_card)
            lock = std::unique_lock<std::recursive_mutex>(g_card->m_flipLock);
        FakeCard* c = on(fd, "rmFB");
        if (!c)
            return fail(errno);
        if (!c->m_fbs.erase(id))
            return fail(ENOENT);
        return 0;
    }
    static drmModeFBPtr getFB(int fd, uint32_t id)
    {
        FakeCard* c = on(fd, "getFB");
        if (!c)
            return nullptr;
        auto it = c->m_fbs.find(id);
        if (it == c->m_fbs.end()) {
            errno = ENOENT;
            return nullptr;
        }
        auto* r = zalloc<drmModeFB>();
        r->fb_id = id;
        r->width = it->second.width;
        r->height = it->second.height;
        r->pitch = it->second.pitch;
        r->bpp = 32;
        r->depth = 24;
        // Each call hands out a new handle to the same buffer, which the caller has to drop
        // itself. For a framebuffer that is not writable the handle stays 0, so the client learns
        // the size but cannot reach the pixels.
        if (it->second.writable) {
            r->handle = c->m_nextHandle++;
            c->m_handles[r->handle] = it->second.bo;
        }
        return r;
    }
    static void freeFB(drmModeFBPtr r) { free(r); }
    static int dirtyFB(int fd, uint32_t id, drmModeClipPtr clips, uint32_t count)
    {
        FakeCard* c = on(fd, "dirtyFB");
        if (!c)
            return fail(errno);
        if (!c->m_fbs.count(id) || (count && !clips))
            return fail(EINVAL);
        return 0;
    }
    static int ioctl(int fd, unsigned long request, void* arg)
    {
        // Buffers made and dropped here are read by the card's watchers, as framebuffers are.
        std::unique_lock<std::recursive_mutex> lock;
        if (g_card)
            lock = std::unique_lock<std::recursive_mutex>(g_card->m_flipLock);
        // Maps the request to the name failCall() uses, so creating, mapping and destroying a
        // buffer can each be made to fail on its own. Failures here return -1 with errno set, as
        // the system call does, and not a negative error code.
        FakeCard* c = on(fd, request == DRM_IOCTL_MODE_CREATE_DUMB    ? "createDumb"
                             : request == DRM_IOCTL_MODE_MAP_DUMB     ? "mapDumb"
                             : request == DRM_IOCTL_MODE_DESTROY_DUMB ? "destroyDumb"
                                                                      : "ioctl");
        if (!c)
            return -1;
        if (request == DRM_IOCTL_MODE_CREATE_DUMB) {
            auto* a = static_cast<drm_mode_create_dumb*>(arg);
            if (a->bpp != 32 || a->width == 0 || a->height == 0 || a->width > 16384 || a->height > 16384) {
                errno = EINVAL;
                return -1;
            }
            uint32_t bo = c->newBo(a->width, a->height);
            // newBo() returns 0 when the backing file cannot grow; errno is still the one
            // ftruncate() set.
            if (!bo)
                return -1;
            a->handle = c->m_nextHandle++;
            c->m_handles[a->handle] = bo;
            a->pitch = c->m_bos[bo].pitch;
            a->size = c->m_bos[bo].size;
            return 0;
        }
        if (request == DRM_IOCTL_MODE_MAP_DUMB) {
            auto* a = static_cast<drm_mode_map_dumb*>(arg);
            auto h = c->m_handles.find(a->handle);
            if (h == c->m_handles.end()) {
                errno = ENOENT;
                return -1;
            }
            // The offset is a position in the memfd. Opening the card's link opens that same file,
            // so the client can pass the offset straight to mmap() on its card descriptor.
            a->offset = c->m_bos[h->second].offset;
            return 0;
        }
        if (request == DRM_IOCTL_MODE_DESTROY_DUMB) {
            auto* a = static_cast<drm_mode_destroy_dumb*>(arg);
            // Drops the handle only. The buffer and its memory stay, so framebuffers made from it
            // and other handles to it go on working.
            if (!c->m_handles.erase(a->handle)) {
                errno = ENOENT;
                return -1;
            }
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
    static int addFB2WithModifiers(int fd, uint32_t width, uint32_t height, uint32_t format, const uint32_t handles[4],
                                   const uint32_t pitches[4], const uint32_t offsets[4], const uint64_t modifiers[4],
                                   uint32_t* id, uint32_t flags)
    {
        std::unique_lock<std::recursive_mutex> lock;
        if (g_card)
            lock = std::unique_lock<std::recursive_mutex>(g_card->m_flipLock);
        FakeCard* c = on(fd, "addFB2");
        if (!c)
            return fail(errno);
        AddFB2 call;
        call.width = width;
        call.height = height;
        call.format = format;
        call.flags = flags;
        for (int i = 0; i < 4; ++i) {
            call.handles[i] = handles[i];
            call.pitches[i] = pitches[i];
            call.offsets[i] = offsets[i];
            call.modifiers[i] = modifiers ? modifiers[i] : 0;
        }
        // Refused calls are recorded with their error as well, so addFB2s shows attempts and not
        // just successes. Calls stopped by on() do not appear.
        auto refuse = [&](int err) {
            call.result = err;
            c->addFB2s.push_back(call);
            return fail(err);
        };
        if (!id || width == 0 || height == 0)
            return refuse(EINVAL);
        if (format != DRM_FORMAT_XRGB8888 && format != DRM_FORMAT_XRGB2101010 && format != DRM_FORMAT_XBGR16161616F &&
            format != DRM_FORMAT_ARGB8888)
            return refuse(EINVAL);
        // Modifiers count only with the flag, as the kernel reads them.
        if (!(flags & DRM_MODE_FB_MODIFIERS) && modifiers && modifiers[0] != 0)
            return refuse(EINVAL);
        // Bytes per pixel, despite the name: 8 for the 16-bit-per-channel format and 4 for the
        // others.
        const uint32_t bpp = format == DRM_FORMAT_XBGR16161616F ? 8 : 4;
        // Imported and dumb buffers draw their handles from one counter, so a handle is found in
        // at most one of the two maps. Only plane 0 is looked at; the other entries are just
        // recorded.
        auto prime = c->m_primes.find(handles[0]);
        auto dumb = c->m_handles.find(handles[0]);
        Fb fb = {width, height, pitches[0], 0, true};
        fb.offset = offsets[0];
        if (prime != c->m_primes.end()) {
            // An imported buffer may be used in part, as long as the rows fit inside it. With
            // 1920x1080 at pitch 7680, offset 0 ends exactly at the limit of 8294400 bytes and
            // passes, while offset 7680 at full height is refused. The sums are 64-bit so that
            // large values cannot wrap. A dumb buffer must instead be used with its own pitch and
            // offset 0.
            const Prime& p = prime->second;
            if (width > p.width || height > p.height || pitches[0] < width * bpp || pitches[0] > p.pitch ||
                uint64_t(offsets[0]) + uint64_t(pitches[0]) * height > uint64_t(p.pitch) * p.height)
                return refuse(EINVAL);
            fb.primeFd = p.fd;
        } else if (dumb != c->m_handles.end()) {
            const Bo& bo = c->m_bos.at(dumb->second);
            if (width > bo.width || height > bo.height || pitches[0] != bo.pitch || offsets[0] != 0)
                return refuse(EINVAL);
            fb.bo = dumb->second;
        } else {
            return refuse(ENOENT);
        }
        *id = c->m_nextFb++;
        call.id = *id;
        c->m_fbs[*id] = fb;
        c->addFB2s.push_back(call);
        return 0;
    }
    static int eventFd(int fd)
    {
        FakeCard* c = on(fd, "eventFd");
        return c ? c->eventFd() : -1;
    }
    static int poll(struct pollfd* fds, nfds_t count, int timeoutMs)
    {
        // Anything but a wait on the card's event descriptor alone goes to the real poll() and
        // runs in real time.
        if (!g_card || count != 1 || fds[0].fd != g_card->eventFd())
            return ::poll(fds, count, timeoutMs);
        std::lock_guard<std::recursive_mutex> lock(g_card->m_flipLock);
        FakeCard* c = g_card;
        if (int err = c->injected("poll")) {
            errno = err;
            return -1;
        }
        // Events already due or waiting are reported before the clock moves, so a flip that is
        // ready costs no simulated time.
        c->tick();
        int ready = ::poll(fds, count, 0);
        if (ready != 0)
            return ready;
        // Finds the next vblank that will complete a flip. While holdFlips is set there is none,
        // and the wait runs into its timeout.
        double earliest = -1;
        for (const auto& [crtc, v] : c->m_vblanks) {
            if (v.pending && !c->holdFlips && (earliest < 0 || v.next < earliest))
                earliest = v.next;
        }
        // Instead of sleeping, the clock jumps to the flip or to the deadline, whichever comes
        // first. With a flip 16.7 ms away, a 5 ms timeout moves the clock by 5 ms and returns 0,
        // while a 20 ms timeout moves it by 16.7 ms and reports the event. Rounding up makes sure
        // tick() sees that vblank as reached. A negative timeout with no flip to come leaves the
        // clock alone and returns 0 rather than blocking.
        const int64_t deadline = c->m_now + int64_t(timeoutMs < 0 ? 0 : timeoutMs) * 1000000;
        if (earliest >= 0 && (timeoutMs < 0 || earliest <= double(deadline)))
            c->m_now = std::max(c->m_now, int64_t(std::ceil(earliest)));
        else
            c->m_now = deadline;
        c->tick();
        return ::poll(fds, count, 0);
    }
    static int64_t realTimeNs()
    {
        if (!g_card)
            return 0;
        std::lock_guard<std::recursive_mutex> lock(g_card->m_flipLock);
        return g_card->m_now;
    }
};

namespace {

// Filled by position, so the order must match the members of DrmApi. The compiler does not notice
// a swap of two entries with the same signature, such as setMaster and dropMaster.
const DrmApi kFakeApi = {
    FakeCard::Impl::getVersion,
    FakeCard::Impl::freeVersion,
    FakeCard::Impl::setClientCap,
    FakeCard::Impl::setMaster,
    FakeCard::Impl::dropMaster,
    FakeCard::Impl::setServerInfo,
    FakeCard::Impl::getResources,
    FakeCard::Impl::freeResources,
    FakeCard::Impl::getPlaneResources,
    FakeCard::Impl::freePlaneResources,
    FakeCard::Impl::getConnector,
    FakeCard::Impl::getConnectorCurrent,
    FakeCard::Impl::freeConnector,
    FakeCard::Impl::getCrtc,
    FakeCard::Impl::freeCrtc,
    FakeCard::Impl::getPlane,
    FakeCard::Impl::freePlane,
    FakeCard::Impl::objectGetProperties,
    FakeCard::Impl::freeObjectProperties,
    FakeCard::Impl::getProperty,
    FakeCard::Impl::freeProperty,
    FakeCard::Impl::getPropertyBlob,
    FakeCard::Impl::freePropertyBlob,
    FakeCard::Impl::createPropertyBlob,
    FakeCard::Impl::destroyPropertyBlob,
    FakeCard::Impl::atomicAlloc,
    FakeCard::Impl::atomicFree,
    FakeCard::Impl::atomicAddProperty,
    FakeCard::Impl::atomicCommit,
    FakeCard::Impl::addFB,
    FakeCard::Impl::rmFB,
    FakeCard::Impl::getFB,
    FakeCard::Impl::freeFB,
    FakeCard::Impl::dirtyFB,
    FakeCard::Impl::ioctl,
    FakeCard::Impl::addFB2WithModifiers,
    FakeCard::Impl::eventFd,
    FakeCard::Impl::poll,
    FakeCard::Impl::realTimeNs,
};

} // namespace

FakeCard::FakeCard(const std::string& dir, int cardNumber, bool createFile) : card(cardNumber), m_dir(dir)
{
    if (g_card)
        throw std::logic_error("one FakeCard at a time");
    // This one file backs all dumb buffers, each at its own offset, and its inode number is how
    // isCard() recognises the card's descriptors.
    m_memfd = memfd_create("fakecard", MFD_CLOEXEC);
    if (m_memfd < 0)
        throw std::runtime_error("memfd_create failed");
    struct stat st = {};
    fstat(m_memfd, &st);
    m_inode = st.st_ino;
    // Flip events travel through this pair. It does not block, so a write into a full socket fails
    // at once and tick() can throw, where a blocking one would hang with the lock held.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_events) != 0)
        throw std::runtime_error("socketpair failed");
    // A fixed start after 2023: flip stamps read as system times unless an offset is set.
    m_now = int64_t(1800000000) * 1000000000;
    if (createFile)
        createCardFile();
    // Done last, after the steps that can throw, so a failed construction leaves no dangling
    // g_card and no table installed. The pointer is set before the table, because the table's
    // functions depend on it.
    g_card = this;
    g_previous = setDrmApi(&kFakeApi);
}

FakeCard::~FakeCard()
{
    // The table is put back first, so that new calls no longer come here while the card is taken
    // apart.
    setDrmApi(g_previous);
    g_card = nullptr;
    removeCardFile();
    if (m_memfd >= 0)
        close(m_memfd);
    for (auto& [handle, p] : m_primes)
        close(p.fd);
    close(m_events[0]);
    close(m_events[1]);
}

uint32_t FakeCard::importBuffer(int fd, uint32_t width, uint32_t height, uint32_t pitch)
{
    std::lock_guard<std::recursive_mutex> lock(m_flipLock);
    // Keeps a duplicate, so the caller may close its own descriptor at once. Size and pitch are
    // taken as given and become the bounds that addFB2WithModifiers() checks against.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        throw std::runtime_error("cannot import buffer");
    const uint32_t handle = m_nextHandle++;
    m_primes[handle] = {own, width, height, pitch};
    return handle;
}

void FakeCard::releaseBuffer(uint32_t handle)
{
    std::lock_guard<std::recursive_mutex> lock(m_flipLock);
    auto it = m_primes.find(handle);
    if (it == m_primes.end())
        return;
    // Framebuffers made of it keep the memory, as the kernel's do.
    bool used = false;
    // Framebuffers refer to imported memory by descriptor number, so closing a descriptor still in
    // use would break later pixel reads. An unknown handle is ignored.
    for (const auto& [id, fb] : m_fbs)
        used = used || fb.primeFd == it->second.fd;
    if (!used)
        close(it->second.fd);
    m_primes.erase(it);
}

int64_t FakeCard::now() const
{
    std::lock_guard<std::recursive_mutex> lock(m_flipLock);
    return m_now;
}

// The clock never runs backwards: zero or a negative amount leaves it in place, though vblanks
// already due are still handled.
void FakeCard::advance(int64_t nanoseconds)
{
    std::lock_guard<std::recursive_mutex> lock(m_flipLock);
    if (nanoseconds > 0)
        m_now += nanoseconds;
    tick();
}

// The drift is in parts per million, and a positive value makes the CRTC run fast. The vblank
// already scheduled keeps its time; the new rate shows from the interval after it.
void FakeCard::setDrift(uint32_t crtc, double ppm)
{
    std::lock_guard<std::recursive_mutex> lock(m_flipLock);
    vblank(crtc).drift = ppm;
}

double FakeCard::vblankPeriod(uint32_t crtc) const
{
    std::lock_guard<std::recursive_mutex> lock(m_flipLock);
    // The fallback is 60 Hz, used when no mode is set, the blob has the wrong size or the mode's
    // clock is 0. Otherwise the period follows from the mode, whose clock is in kHz: 2200 x 1125
    // pixels at 148500 kHz give about 16666667 ns.
    double period = 1e9 / 60;
    const Prop* modeProp = prop(crtc, "MODE_ID");
    if (modeProp && modeProp->value) {
        auto it = m_blobs.find(uint32_t(modeProp->value));
        if (it != m_blobs.end() && it->second.size() == sizeof(drmModeModeInfo)) {
            drmModeModeInfo mode;
            memcpy(&mode, it->second.data(), sizeof mode);
            if (mode.clock)
                period = double(mode.htotal) * mode.vtotal * 1e6 / mode.clock;
        }
    }
    // Looks the entry up without creating it, because vblank() calls this method while setting up
    // a new entry.
    auto v = m_vblanks.find(crtc);
    const double drift = v == m_vblanks.end() ? 0 : v->second.drift;
    const double factor = clockFactor ? clockFactor(crtc) : 1.0;
    // Drift and clockFactor speed up the clock, so they divide the period: 100 ppm turns 16666667
    // ns into about 16665000 ns.
    return period / ((1 + drift * 1e-6) * factor);
}

double FakeCard::nextVblank(uint32_t crtc) const
{
    std::lock_guard<std::recursive_mutex> lock(m_flipLock);
    // The clock of a CRTC starts when it is first asked about.
    return const_cast<FakeCard*>(this)->vblank(crtc).next;
}

bool FakeCard::flipPending(uint32_t crtc) const
{
    std::lock_guard<std::recursive_mutex> lock(m_flipLock);
    auto v = m_vblanks.find(crtc);
    return v != m_vblanks.end() && v->second.pending;
}

// Creates the CRTC's clock on first use, with the first vblank one full period from now. tick()
// only advances clocks that exist, so a CRTC nobody has asked about produces no vblanks. Callers
// hold m_flipLock.
FakeCard::Vblank& FakeCard::vblank(uint32_t crtc)
{
    auto it = m_vblanks.find(crtc);
    if (it == m_vblanks.end()) {
        it = m_vblanks.emplace(crtc, Vblank()).first;
        it->second.next = double(m_now) + vblankPeriod(crtc);
    }
    return it->second;
}

void FakeCard::tick()
{
    for (auto& [crtc, v] : m_vblanks) {
        // Steps through the missed vblanks one by one, so the sequence number counts them all. If
        // the clock jumps 40 ms at 60 Hz, two vblanks pass, and a pending flip completes at the
        // first, 16.7 ms in. With holdFlips set the vblanks go by without completing it; once that
        // is cleared, the flip completes at the next vblank to be handled.
        while (v.next <= double(m_now)) {
            ++v.sequence;
            if (v.pending && !holdFlips) {
                // Stamped with the time of the vblank and not with m_now, so the stamp is the same
                // however late tick() runs. The event carries seconds and microseconds; the
                // remaining nanoseconds are cut off.
                const int64_t stamp = int64_t(v.next) - monotonicOffset;
                drm_event_vblank e = {};
                e.base.type = DRM_EVENT_FLIP_COMPLETE;
                e.base.length = sizeof e;
                e.user_data = reinterpret_cast<uintptr_t>(v.userData);
                e.tv_sec = uint32_t(stamp / 1000000000);
                e.tv_usec = uint32_t(stamp % 1000000000 / 1000);
                e.sequence = v.sequence;
                e.crtc_id = crtc;
                // A full or broken socket is an error and not a dropped event, since the client
                // would otherwise wait for a flip that never reports.
                if (write(m_events[1], &e, sizeof e) != ssize_t(sizeof e))
                    throw std::runtime_error("flip event lost");
                v.pending = false;
                ++flipsCompleted;
            }
            v.next += vblankPeriod(crtc);
        }
    }
}

FakeCard::Scanout FakeCard::scanout(uint32_t plane) const
{
    std::lock_guard<std::recursive_mutex> lock(m_flipLock);
    Scanout s;
    s.fb = uint32_t(get(plane, "FB_ID"));
    // SRC_ values are 16.16 fixed point, so the shift drops the fraction: 125829120 is 1920
    // pixels. CRTC_ values are whole pixels and need no shift.
    s.srcX = uint32_t(get(plane, "SRC_X") >> 16);
    s.srcY = uint32_t(get(plane, "SRC_Y") >> 16);
    s.srcW = uint32_t(get(plane, "SRC_W") >> 16);
    s.srcH = uint32_t(get(plane, "SRC_H") >> 16);
    s.crtcX = uint32_t(get(plane, "CRTC_X"));
    s.crtcY = uint32_t(get(plane, "CRTC_Y"));
    s.crtcW = uint32_t(get(plane, "CRTC_W"));
    s.crtcH = uint32_t(get(plane, "CRTC_H"));
    s.rotation = get(plane, "rotation");
    return s;
}

// Imported pixels are read from the buffer's own descriptor at the framebuffer's offset, others
// from the memfd at the buffer's offset. Pixels are taken as 4 bytes: with pitch 7680, pixel (10,
// 2) lies 2 x 7680 + 40 = 15400 bytes past the base. A read that runs past the end of the file
// throws.
uint32_t FakeCard::pixelOf(const Fb& f, uint32_t x, uint32_t y) const
{
    uint32_t v = 0;
    const int fd = f.primeFd >= 0 ? f.primeFd : m_memfd;
    const uint64_t base = f.primeFd >= 0 ? f.offset : m_bos.at(f.bo).offset;
    if (pread(fd, &v, 4, off_t(base + uint64_t(y) * f.pitch + uint64_t(x) * 4)) != 4)
        throw std::runtime_error("pixel read failed");
    return v;
}

// Gives the pixels as they appear on the screen, row by row, after cropping, rotation and
// reflection. Throws when the plane shows no known framebuffer, when the source rectangle leaves
// it, or when sizes differ.
std::vector<uint32_t> FakeCard::shown(uint32_t plane) const
{
    std::lock_guard<std::recursive_mutex> lock(m_flipLock);
    const Scanout s = scanout(plane);
    auto it = m_fbs.find(s.fb);
    if (it == m_fbs.end())
        throw std::out_of_range("plane shows no framebuffer");
    const Fb& f = it->second;
    if (uint64_t(s.srcX) + s.srcW > f.width || uint64_t(s.srcY) + s.srcH > f.height)
        throw std::out_of_range("source rectangle outside the framebuffer");
    // A quarter turn swaps the sides, so a 1080x1920 source exactly fills a 1920x1080 area and
    // does not count as scaling.
    const bool quarter = s.rotation & (DRM_MODE_ROTATE_90 | DRM_MODE_ROTATE_270);
    if ((quarter ? s.srcH : s.srcW) != s.crtcW || (quarter ? s.srcW : s.srcH) != s.crtcH)
        throw std::out_of_range("the stand-in does not scale");
    std::vector<uint32_t> out(size_t(s.crtcW) * s.crtcH);
    const uint32_t sw = s.srcW, sh = s.srcH;
    for (uint32_t y = 0; y < s.crtcH; ++y) {
        for (uint32_t x = 0; x < s.crtcW; ++x) {
            // Works backwards: for each screen pixel (x, y) it finds the source pixel (u, v). Take
            // a source 4 wide and 2 high turned by ROTATE_90 onto a 2x4 area: screen pixel (0, 0)
            // reads u = 3, v = 0, the source's top right corner, and (0, 3) reads its top left, a
            // counterclockwise turn. A rotation of 0 reads the source unturned.
            uint32_t u = x, v = y;
            if (s.rotation & DRM_MODE_ROTATE_90) {
                u = sw - 1 - y;
                v = x;
            } else if (s.rotation & DRM_MODE_ROTATE_180) {
                u = sw - 1 - x;
                v = sh - 1 - y;
            } else if (s.rotation & DRM_MODE_ROTATE_270) {
                u = y;
                v = sh - 1 - x;
            }
            // Reflection applies to the source coordinates, so the picture is mirrored first and
            // then turned. Mirroring x and y instead would give a different picture for quarter
            // turns.
            if (s.rotation & DRM_MODE_REFLECT_X)
                u = sw - 1 - u;
            if (s.rotation & DRM_MODE_REFLECT_Y)
                v = sh - 1 - v;
            out[size_t(y) * s.crtcW + x] = pixelOf(f, s.srcX + u, s.srcY + v);
        }
    }
    return out;
}

std::string FakeCard::path() const
{
    return m_dir + "/card" + std::to_string(card);
}

void FakeCard::createCardFile()
{
    // Opening the link opens the memfd itself, so the library's descriptor shares its pages.
    const std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_memfd);
    // Clears a link left at this path, because symlink() fails when the name exists. The target
    // names this process by number, so it means the same file whichever process opens it.
    unlink(path().c_str());
    if (symlink(target.c_str(), path().c_str()) != 0)
        throw std::runtime_error("cannot make " + path());
}

void FakeCard::removeCardFile()
{
    unlink(path().c_str());
}

// Compares inodes and not descriptor numbers, so descriptors opened through the link and
// duplicates of them all count as the card.
bool FakeCard::isCard(int fd) const
{
    struct stat st = {};
    return fd >= 0 && fstat(fd, &st) == 0 && st.st_ino == m_inode;
}

// Returns the error due for this call, or 0, and counts down on the way, so asking uses up a turn.
// With skip 2 and times 1, the first two calls pass, the third fails and the fourth passes again.
// The error is read before the entry may be erased.
int FakeCard::injected(const std::string& call)
{
    auto it = m_faults.find(call);
    if (it == m_faults.end())
        return 0;
    if (it->second.skip > 0) {
        --it->second.skip;
        return 0;
    }
    int err = it->second.err;
    if (--it->second.times == 0)
        m_faults.erase(it);
    return err;
}

// A second fault for the same call name replaces the first. A times of 0 counts as 1, so the
// countdown in injected() always has a failure to give.
void FakeCard::failCall(const std::string& call, int err, unsigned skip, unsigned times)
{
    m_faults[call] = {err, skip, times ? times : 1};
}

uint32_t FakeCard::addConnector(const ConnectorSpec& spec)
{
    // Objects and properties share one id counter, so no property id equals an object id.
    uint32_t id = m_nextId++;
    m_objects[id] = {DRM_MODE_OBJECT_CONNECTOR, {}};
    m_connectors.push_back(id);
    m_connectorState[id] = {spec.type, spec.index,
                            spec.connected ? DRM_MODE_CONNECTED : DRM_MODE_DISCONNECTED};
    // A connector without EDID data gets the property with value 0. The blob is the card's own, so
    // clients can read it but not destroy it, and it is not reported as leaked.
    addProperty(id, "EDID", spec.edid.empty() ? 0 : addBlob(spec.edid.data(), spec.edid.size()));
    addProperty(id, "DPMS", 0);
    addProperty(id, "CRTC_ID", 0);
    if (spec.colorspace)
        addProperty(id, "Colorspace", 0);
    if (spec.hdrMetadata)
        addProperty(id, "HDR_OUTPUT_METADATA", 0);
    if (spec.minBpc) {
        addProperty(id, "max bpc", 12);
        addProperty(id, "min bpc", 8);
    }
    return id;
}

// The order of calls matters: the position of a CRTC in m_crtcs is its bit in a plane's
// possibleCrtcs mask. A gammaLutSize of 0 makes a CRTC without the colour properties, for which
// check() skips the colour checks.
uint32_t FakeCard::addCrtc(uint32_t gammaLutSize)
{
    uint32_t id = m_nextId++;
    m_objects[id] = {DRM_MODE_OBJECT_CRTC, {}};
    m_crtcs.push_back(id);
    addProperty(id, "ACTIVE", 0);
    addProperty(id, "MODE_ID", 0);
    addProperty(id, "OUT_FENCE_PTR", 0);
    if (gammaLutSize) {
        addProperty(id, "CTM", 0);
        addProperty(id, "GAMMA_LUT", 0);
        addProperty(id, "GAMMA_LUT_SIZE", gammaLutSize);
    }
    return id;
}

// Bit i of possibleCrtcs stands for the CRTC added i-th, counting from 0, so a mask of 2 allows
// only the second one. The plane starts switched off, with its other properties at 0.
uint32_t FakeCard::addPlane(uint32_t type, uint32_t possibleCrtcs)
{
    uint32_t id = m_nextId++;
    m_objects[id] = {DRM_MODE_OBJECT_PLANE, {}};
    m_planes.push_back(id);
    m_possible[id] = possibleCrtcs;
    addProperty(id, "type", type);
    for (const char* n : {"FB_ID", "IN_FENCE_FD", "CRTC_ID", "CRTC_X", "CRTC_Y", "CRTC_W", "CRTC_H", "SRC_X", "SRC_Y",
                          "SRC_W", "SRC_H", "IN_FORMATS", "rotation"})
        addProperty(id, n, 0);
    return id;
}

// The object must exist, or at() throws. The property list may move when it grows, so a pointer
// got earlier from prop() must not be used afterwards.
uint32_t FakeCard::addProperty(uint32_t object, const std::string& name, uint64_t value)
{
    uint32_t id = m_nextId++;
    m_objects.at(object).props.push_back({id, name, value});
    return id;
}

void FakeCard::removeProperty(uint32_t object, const std::string& name)
{
    auto& props = m_objects.at(object).props;
    for (auto it = props.begin(); it != props.end(); ++it) {
        if (it->name == name) {
            props.erase(it);
            return;
        }
    }
}

// Null covers both an unknown object and a missing property. set() and get() turn that into an
// exception, while check() reads a missing property as 0.
FakeCard::Prop* FakeCard::prop(uint32_t object, const std::string& name)
{
    auto it = m_objects.find(object);
    if (it == m_objects.end())
        return nullptr;
    for (auto& p : it->second.props) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

const FakeCard::Prop* FakeCard::prop(uint32_t object, const std::string& name) const
{
    return const_cast<FakeCard*>(this)->prop(object, name);
}

const FakeCard::Prop* FakeCard::propById(uint32_t object, uint32_t id) const
{
    auto it = m_objects.find(object);
    if (it == m_objects.end())
        return nullptr;
    for (const auto& p : it->second.props) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

// Changes the current state directly: nothing is checked and no commit is recorded.
void FakeCard::set(uint32_t object, const std::string& name, uint64_t value)
{
    Prop* p = prop(object, name);
    if (!p)
        throw std::out_of_range("no property " + name);
    p->value = value;
}

uint64_t FakeCard::get(uint32_t object, const std::string& name) const
{
    const Prop* p = prop(object, name);
    if (!p)
        throw std::out_of_range("no property " + name);
    return p->value;
}

bool FakeCard::hasProperty(uint32_t object, const std::string& name) const
{
    return prop(object, name) != nullptr;
}

void FakeCard::setConnected(uint32_t connector, bool connected)
{
    m_connectorState.at(connector).connection = connected ? DRM_MODE_CONNECTED : DRM_MODE_DISCONNECTED;
}

// Copies the data, and leaves the blob out of m_clientBlobs; createPropertyBlob() adds it there
// for blobs that belong to the client.
uint32_t FakeCard::addBlob(const void* data, size_t size)
{
    uint32_t id = m_nextBlob++;
    const auto* b = static_cast<const uint8_t*>(data);
    m_blobs[id] = std::vector<uint8_t>(b, b + size);
    return id;
}

bool FakeCard::blobExists(uint32_t id) const
{
    return m_blobs.count(id) != 0;
}

// An unknown id gives an empty result, just like an empty blob; blobExists() tells them apart.
std::vector<uint8_t> FakeCard::blob(uint32_t id) const
{
    auto it = m_blobs.find(id);
    return it == m_blobs.end() ? std::vector<uint8_t>() : it->second;
}

// Lists the blobs the client created and has not destroyed, including ones the current state still
// uses, so call it once the client should have cleaned up.
std::vector<uint32_t> FakeCard::leakedBlobs() const
{
    return {m_clientBlobs.begin(), m_clientBlobs.end()};
}

void FakeCard::showMode(uint32_t crtc, const drmModeModeInfo& mode, uint32_t connector)
{
    set(crtc, "MODE_ID", addBlob(&mode, sizeof mode));
    set(crtc, "ACTIVE", 1);
    set(connector, "CRTC_ID", crtc);
}

// Gives the bit position used in possibleCrtcs. Elsewhere a result below 0 serves as the test for
// an id that is not a CRTC.
int FakeCard::crtcIndex(uint32_t crtc) const
{
    for (size_t i = 0; i < m_crtcs.size(); ++i) {
        if (m_crtcs[i] == crtc)
            return int(i);
    }
    return -1;
}

uint32_t FakeCard::newBo(uint32_t width, uint32_t height)
{
    // Rows are rounded up to 64 bytes and the buffer to 4096: 100x10 pixels give a pitch of 448
    // rather than 400, and 8192 bytes for 4480 used. Whole pages keep the next buffer's offset fit
    // for mmap().
    const uint32_t pitch = (width * 4 + 63) & ~63u;
    const uint64_t size = (uint64_t(pitch) * height + 4095) & ~uint64_t(4095);
    const uint64_t offset = m_memSize;
    // Growing the file adds zero bytes, so a new buffer starts out black. Space is only ever
    // appended, so offsets stay valid for the life of the card.
    if (ftruncate(m_memfd, off_t(offset + size)) != 0)
        return 0;
    m_memSize = offset + size;
    uint32_t bo = m_nextBoId++;
    m_bos[bo] = {width, height, pitch, size, offset};
    return bo;
}

uint32_t FakeCard::addForeignFB(uint32_t width, uint32_t height, bool writable, uint32_t id)
{
    uint32_t bo = newBo(width, height);
    // The wanted id is used if it is nonzero and free; otherwise the next one is taken, so the
    // caller must go by the returned id. No handle is made: a client can obtain one through
    // getFB(), and only if the framebuffer is writable.
    if (id == 0 || m_fbs.count(id))
        id = m_nextFb++;
    m_fbs[id] = {width, height, m_bos[bo].pitch, bo, writable};
    return id;
}

uint32_t FakeCard::pixel(uint32_t fb, uint32_t x, uint32_t y) const
{
    return pixelOf(m_fbs.at(fb), x, y);
}

// Writes to the card's own memory, so it is meant for framebuffers backed by a buffer from
// newBo().
void FakeCard::setPixel(uint32_t fb, uint32_t x, uint32_t y, uint32_t value)
{
    const Fb& f = m_fbs.at(fb);
    const Bo& bo = m_bos.at(f.bo);
    if (pwrite(m_memfd, &value, 4, off_t(bo.offset + uint64_t(y) * f.pitch + uint64_t(x) * 4)) != 4)
        throw std::runtime_error("pixel write failed");
}

// Returns 0 or a positive errno value and changes nothing on the card. State starts as a copy of
// the current values and receives the commit on top, so the rules below judge the whole result,
// including properties the commit does not name.
int FakeCard::check(Commit& commit, std::map<std::pair<uint32_t, uint32_t>, uint64_t>& state) const
{
    const uint32_t known = DRM_MODE_ATOMIC_TEST_ONLY | DRM_MODE_ATOMIC_NONBLOCK | DRM_MODE_ATOMIC_ALLOW_MODESET |
                           DRM_MODE_PAGE_FLIP_EVENT;
    if (commit.flags & ~known)
        return EINVAL;
    if ((commit.flags & DRM_MODE_ATOMIC_TEST_ONLY) && (commit.flags & DRM_MODE_PAGE_FLIP_EVENT))
        return EINVAL;
    for (const auto& [oid, o] : m_objects) {
        for (const auto& p : o.props)
            state[{oid, p.id}] = p.value;
    }
    // Reads the proposed state, while get() reads the current one; comparing the two is how
    // changes are found below.
    auto value = [&](uint32_t object, const std::string& name) -> uint64_t {
        const Prop* p = prop(object, name);
        return p ? state[{object, p->id}] : 0;
    };
    for (const auto& s : commit.props) {
        const Prop* p = propById(s.object, s.property);
        if (!p)
            return EINVAL; // unknown object or a property it does not have
        // Refusing unknown blobs here lets the code below look up the ids this commit sets with
        // at(). An id of 0 means no blob and is allowed.
        if (kBlobProps.count(p->name) && s.value != 0 && !m_blobs.count(uint32_t(s.value)))
            return EINVAL;
        state[{s.object, s.property}] = s.value;
    }
    bool modeset = false;
    for (uint32_t crtc : m_crtcs) {
        const uint64_t mode = value(crtc, "MODE_ID");
        const uint64_t active = value(crtc, "ACTIVE");
        if (active && (mode == 0 || m_blobs.at(uint32_t(mode)).size() != sizeof(drmModeModeInfo)))
            return EINVAL;
        // Modes are compared by blob id, so a new blob with the very same timings still counts as
        // a modeset.
        if (mode != get(crtc, "MODE_ID") || active != get(crtc, "ACTIVE"))
            modeset = true;
        if (hasProperty(crtc, "GAMMA_LUT")) {
            const uint64_t lut = value(crtc, "GAMMA_LUT");
            // The table must have exactly the advertised number of entries: with GAMMA_LUT_SIZE
            // 256 and 8 bytes an entry, the blob must be 2048 bytes.
            if (lut && m_blobs.at(uint32_t(lut)).size() != get(crtc, "GAMMA_LUT_SIZE") * sizeof(drm_color_lut))
                return EINVAL;
            const uint64_t ctm = value(crtc, "CTM");
            if (ctm && m_blobs.at(uint32_t(ctm)).size() != sizeof(drm_color_ctm))
                return EINVAL;
        }
    }
    for (uint32_t conn : m_connectors) {
        const uint64_t crtc = value(conn, "CRTC_ID");
        if (crtc && crtcIndex(uint32_t(crtc)) < 0)
            return EINVAL;
        if (crtc != get(conn, "CRTC_ID"))
            modeset = true;
        if (hasProperty(conn, "HDR_OUTPUT_METADATA")) {
            const uint64_t hdr = value(conn, "HDR_OUTPUT_METADATA");
            if (hdr && m_blobs.at(uint32_t(hdr)).size() != sizeof(hdr_output_metadata))
                return EINVAL;
        }
    }
    for (uint32_t plane : m_planes) {
        const uint64_t crtc = value(plane, "CRTC_ID");
        const uint64_t fb = value(plane, "FB_ID");
        if (crtc) {
            const int index = crtcIndex(uint32_t(crtc));
            // The CRTC's index picks the bit to test. A plane with mask 1 on the CRTC of index 1
            // gives 1 & 2 = 0 and is refused.
            if (index < 0 || !(m_possible.at(plane) & (1u << index)))
                return EINVAL;
        }
        if (fb) {
            // A framebuffer needs a plane attached to a CRTC with a mode in the proposed state, so
            // one commit may set the mode and the plane together, in any order.
            if (!m_fbs.count(uint32_t(fb)) || !crtc || !value(uint32_t(crtc), "MODE_ID"))
                return EINVAL;
        }
    }
    // Tested last, because both CRTC and connector changes can call for a modeset. Test-only
    // commits need the flag too, so a test gives the same answer as the real commit.
    if (modeset && !(commit.flags & DRM_MODE_ATOMIC_ALLOW_MODESET))
        return EINVAL;
    return 0;
}

} // namespace modeset::testing
