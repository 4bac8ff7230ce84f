// modeset::testing::FakeCard: a stand-in DRM card for tests. It fills the library's table of libdrm
// calls while it lives, keeps connectors, CRTCs and planes with their properties under the kernel's
// names, a blob store, framebuffers and dumb buffers (a memfd is the card file, so buffers map with
// the real mmap), checks atomic commits by the kernel's chief rules and records every commit. It is
// no kernel: it knows only the rules written here. One card at a time. Flip commits complete at the
// next vblank of a per-CRTC clock on a simulated system clock, which the poll of the event descriptor
// advances, so minutes of flips run in seconds. The calls of the page-flip path (AddFB2, RmFB, atomic
// commits, the poll and the clock) may come from two threads; everything else from one.
#pragma once

#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace modeset::testing {

class FakeCard {
public:
    struct ConnectorSpec {
        uint32_t type = DRM_MODE_CONNECTOR_HDMIA;
        uint32_t index = 1;
        bool connected = true;
        std::vector<uint8_t> edid; // none: the "EDID" property is 0
        bool hdrMetadata = true;   // "HDR_OUTPUT_METADATA"
        bool minBpc = true;        // "min bpc" and "max bpc"
        bool colorspace = true;    // "Colorspace"
    };
    struct PropSet {
        uint32_t object;
        uint32_t property;
        std::string name;
        uint64_t value;
    };
    struct Commit {
        uint32_t flags = 0;
        void* userData = nullptr;
        std::vector<PropSet> props; // in the order they were added
        int policy = -1;            // of the committing thread
        int priority = -1;
        int result = 0; // 0 or the errno reported
        bool testOnly() const { return flags & DRM_MODE_ATOMIC_TEST_ONLY; }
        // The last value set for the object's property of that name.
        bool has(uint32_t object, const std::string& name) const;
        uint64_t value(uint32_t object, const std::string& name) const;
        std::vector<PropSet> of(uint32_t object) const;
    };

    // One AddFB2 call as it came.
    struct AddFB2 {
        uint32_t width = 0, height = 0, format = 0, flags = 0, id = 0;
        uint32_t handles[4] = {}, pitches[4] = {}, offsets[4] = {};
        uint64_t modifiers[4] = {};
        int result = 0;
    };
    // What a plane shows: its framebuffer and the rectangles in pixels.
    struct Scanout {
        uint32_t fb = 0;
        uint32_t srcX = 0, srcY = 0, srcW = 0, srcH = 0;
        uint32_t crtcX = 0, crtcY = 0, crtcW = 0, crtcH = 0;
        uint64_t rotation = 1;
    };

    // Makes the card file <dir>/card<card> (unless createFile is false) and installs the table.
    FakeCard(const std::string& dir, int card = 0, bool createFile = true);
    ~FakeCard();
    FakeCard(const FakeCard&) = delete;
    FakeCard& operator=(const FakeCard&) = delete;

    std::string path() const;
    void createCardFile();
    void removeCardFile();

    uint32_t addConnector(const ConnectorSpec& spec);
    // gammaLutSize 0: no gamma or matrix properties at all.
    uint32_t addCrtc(uint32_t gammaLutSize = 1024);
    // type: DRM_PLANE_TYPE_OVERLAY 0, PRIMARY 1, CURSOR 2.
    uint32_t addPlane(uint32_t type, uint32_t possibleCrtcs);

    uint32_t addProperty(uint32_t object, const std::string& name, uint64_t value);
    void removeProperty(uint32_t object, const std::string& name);
    void set(uint32_t object, const std::string& name, uint64_t value);
    uint64_t get(uint32_t object, const std::string& name) const;
    bool hasProperty(uint32_t object, const std::string& name) const;
    void setConnected(uint32_t connector, bool connected);

    // A blob of the kernel's (not the client's).
    uint32_t addBlob(const void* data, size_t size);
    bool blobExists(uint32_t id) const;
    std::vector<uint8_t> blob(uint32_t id) const;
    // Blobs the client created and has not destroyed.
    std::vector<uint32_t> leakedBlobs() const;
    unsigned blobsCreated() const { return m_blobsCreated; }

    // Puts a current mode on a CRTC (active) and binds the connector to it.
    void showMode(uint32_t crtc, const drmModeModeInfo& mode, uint32_t connector);

    // A framebuffer made by another process (id 0: the next free one); a read-only one gives no
    // handle to this process.
    uint32_t addForeignFB(uint32_t width, uint32_t height, bool writable, uint32_t id = 0);
    // Sets the pixel word at (x, y) of a framebuffer's memory.
    void setPixel(uint32_t fb, uint32_t x, uint32_t y, uint32_t value);
    bool fbExists(uint32_t id) const { return m_fbs.count(id) != 0; }
    // The pixel word at (x, y) of a framebuffer's memory.
    uint32_t pixel(uint32_t fb, uint32_t x, uint32_t y) const;
    unsigned openDumbHandles() const { return unsigned(m_handles.size()); }

    // A buffer of another allocator (a memfd of at least pitch × height bytes) handed to the card
    // as PRIME: the handle AddFB2 takes. The card keeps its own descriptor.
    uint32_t importBuffer(int fd, uint32_t width, uint32_t height, uint32_t pitch);
    void releaseBuffer(uint32_t handle);
    std::vector<AddFB2> addFB2s;
    unsigned framebuffers() const { return unsigned(m_fbs.size()); }

    // The plane's committed scan-out, and the picture on its CRTC: the source rectangle of the
    // framebuffer's 32-bit pixels turned by the rotation property (reflection first, then the
    // counter-clockwise turn), crtcW × crtcH, rows top first.
    Scanout scanout(uint32_t plane) const;
    std::vector<uint32_t> shown(uint32_t plane) const;

    // The simulated clock: system time in nanoseconds since the epoch, and the offset of the
    // kernel's monotonic clock, in which flip events are stamped (real = monotonic + offset).
    int64_t now() const;
    void advance(int64_t nanoseconds);
    int64_t monotonicOffset = 0;
    // Frequency error of a CRTC's pixel clock, ppm (positive: fast).
    void setDrift(uint32_t crtc, double ppm);
    // The factor on every CRTC's pixel clock (a display PLL's tuning); 1 when empty.
    std::function<double(uint32_t crtc)> clockFactor;
    // The vblank period of a CRTC now, nanoseconds: its mode's, drift and factor applied.
    double vblankPeriod(uint32_t crtc) const;
    double nextVblank(uint32_t crtc) const;
    // Flip events asked for and not yet sent, by CRTC.
    bool flipPending(uint32_t crtc) const;
    // The descriptor events are read from (a socket pair end; poll it through the table).
    int eventFd() const { return m_events[0]; }
    unsigned flipsCompleted = 0;
    // Flips asked for never complete (a card that stopped sending events).
    bool holdFlips = false;

    // The next call of that name (after `skip` good ones) fails with err, `times` times.
    void failCall(const std::string& call, int err, unsigned skip = 0, unsigned times = 1);
    // Called for a commit that passed the kernel rules: an errno refuses it, 0 lets it pass.
    std::function<int(const Commit&)> refuse;

    std::vector<Commit> commits;
    unsigned probes = 0; // connector reads with probing
    bool master = false;
    drmServerInfoPtr serverInfo = nullptr;
    int card;

    // Entry points of the table (public for the table only).
    struct Impl;

private:
    struct Prop {
        uint32_t id;
        std::string name;
        uint64_t value;
    };
    struct Object {
        uint32_t type;
        std::vector<Prop> props;
    };
    struct ConnectorState {
        uint32_t type, index;
        int connection;
    };
    struct Bo {
        uint32_t width, height, pitch;
        uint64_t size, offset;
    };
    struct Fb {
        uint32_t width, height, pitch, bo;
        bool writable;
        int primeFd = -1; // the imported buffer's memory, when not a dumb buffer
        uint32_t offset = 0;
    };
    struct Prime {
        int fd;
        uint32_t width, height, pitch;
    };
    struct Vblank {
        double next = 0; // system time of the next vblank
        double drift = 0;
        uint32_t sequence = 0;
        bool pending = false;
        void* userData = nullptr;
    };
    struct Fault {
        int err;
        unsigned skip, times;
    };

    int injected(const std::string& call);
    bool isCard(int fd) const;
    Prop* prop(uint32_t object, const std::string& name);
    const Prop* prop(uint32_t object, const std::string& name) const;
    const Prop* propById(uint32_t object, uint32_t id) const;
    int check(Commit& commit, std::map<std::pair<uint32_t, uint32_t>, uint64_t>& state) const;
    int crtcIndex(uint32_t crtc) const;
    uint32_t newBo(uint32_t width, uint32_t height);
    Vblank& vblank(uint32_t crtc);
    // Runs the vblanks up to the clock, sending the events that fall due.
    void tick();
    uint32_t pixelOf(const Fb& f, uint32_t x, uint32_t y) const;

    std::string m_dir;
    int m_memfd = -1;
    unsigned long m_inode = 0;
    uint64_t m_memSize = 0;
    uint32_t m_nextId = 30;
    uint32_t m_nextBlob = 1000;
    uint32_t m_nextHandle = 1;
    uint32_t m_nextFb = 500;
    std::map<uint32_t, Object> m_objects;
    std::vector<uint32_t> m_connectors, m_crtcs, m_planes;
    std::map<uint32_t, ConnectorState> m_connectorState;
    std::map<uint32_t, uint32_t> m_possible;
    std::map<uint32_t, std::vector<uint8_t>> m_blobs;
    std::set<uint32_t> m_clientBlobs;
    unsigned m_blobsCreated = 0;
    std::map<uint32_t, Bo> m_bos;
    std::map<uint32_t, uint32_t> m_handles; // handle -> bo
    std::map<uint32_t, Fb> m_fbs;
    std::map<std::string, Fault> m_faults;
    uint32_t m_nextBoId = 1;
    std::map<uint32_t, Prime> m_primes;
    std::map<uint32_t, Vblank> m_vblanks;
    int64_t m_now = 0;
    int m_events[2] = {-1, -1};
    mutable std::recursive_mutex m_flipLock; // the page-flip path's state
};

} // namespace modeset::testing
