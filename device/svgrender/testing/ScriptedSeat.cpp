/*
 * Parses a line script into heap-allocated events and serves them through a LibinputApi function
 * table, so that a caller of that table sees devices and input without hardware. A played event
 * waits in one queue until dispatch moves it to a second, from which getEvent hands it out; the
 * receiver then owns it until eventDestroy. Assigning the seat and suspending it put their arrival
 * and removal events straight into the second queue. The table's functions carry no pointer to
 * their seat and find it through one global, which the constructor sets and the destructor clears.
 * One mutex guards both queues, the device map and the counters.
 */
#include "device/svgrender/testing/ScriptedSeat.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace inputtest {

// One record serves every event type, and the opaque libinput event pointers given out are casts
// of its address. The type and device members must stay first and in this order, because device
// events are built as Event{type, &d}. The device pointer is not owned.
struct ScriptedSeat::Event {
    libinput_event_type type = LIBINPUT_EVENT_NONE;
    Device* device = nullptr;
    uint64_t us = 0;
    uint32_t code = 0;
    bool pressed = false;
    // For absolute motion and touch these are fractions of the output, scaled only when the caller
    // asks with a width or height.
    double a = 0, b = 0; // dx, dy or x, y
    int slot = 0;
    // Vertical and horizontal wheel clicks; zero means that the event does not have that axis.
    double v = 0, h = 0;
    bool finger = false;
};

struct ScriptedSeat::Impl {
    int fd = -1;
    mutable std::mutex lock; // guards everything below
    std::map<std::string, std::unique_ptr<Device>> devices;
    // Played events wait in pending until dispatch; only those in ready can be fetched. Both
    // queues own their events.
    std::deque<Event*> pending, ready;
    size_t rejected = 0;
    int suspends = 0, contexts = 0, udevs = 0;
    bool assigned = false;
    libinput_log_handler handler = nullptr;

    // Frees only the events still queued; one already fetched belongs to whoever fetched it. The
    // fd test covers a constructor that threw before the eventfd existed.
    ~Impl()
    {
        for (Event* e : pending)
            delete e;
        for (Event* e : ready)
            delete e;
        if (fd >= 0)
            ::close(fd);
    }
    // Call with the lock held; std::mutex is not recursive, so taking it here would deadlock. The
    // event skips pending, so getEvent can return it without a dispatch in between.
    void announce(Device& d)
    {
        d.announced = true;
        ready.push_back(new Event{LIBINPUT_EVENT_DEVICE_ADDED, &d});
    }
};

namespace {
ScriptedSeat* g_seat = nullptr;
// Only the address is used, as a non-null handle that nothing reads through.
char g_udev; // the udev context's address
} // namespace

// The functions behind the table. Handles are plain casts: a libinput_device is a Device, a
// libinput_event is an Event, and the libinput context is the seat itself. None of them may be
// passed to the real libraries.
struct SeatCalls {
    static ScriptedSeat::Impl& seat() { return *g_seat->m_pImpl; }
    static ScriptedSeat& owner() { return *g_seat; }
    static ScriptedSeat::Event* ev(void* p) { return static_cast<ScriptedSeat::Event*>(p); }
    static ScriptedSeat::Device* dev(void* p) { return static_cast<ScriptedSeat::Device*>(p); }

    static udev* udevNew()
    {
        // A staged failure returns before the counter moves, so the count covers only contexts
        // that were handed out and need a matching unref.
        if (owner().failUdev)
            return nullptr;
        std::lock_guard<std::mutex> g(seat().lock);
        ++seat().udevs;
        return reinterpret_cast<udev*>(&g_udev);
    }
    static udev* udevUnref(udev*)
    {
        std::lock_guard<std::mutex> g(seat().lock);
        --seat().udevs;
        return nullptr;
    }
    // The udev device is the same Device under another type, and getParent returns its argument,
    // so sysattr finds the bus type at whichever level the caller asks. A loop that climbs parents
    // until null would not end here.
    static udev_device* getUdevDevice(libinput_device* d) { return reinterpret_cast<udev_device*>(d); }
    static udev_device* getParent(udev_device* d) { return d; }
    static const char* sysattr(udev_device* d, const char* name)
    {
        if (std::string(name) != "id/bustype")
            return nullptr;
        return dev(d)->hostBus ? "0019" : "0003";
    }
    static udev_device* udevDeviceUnref(udev_device*) { return nullptr; }

    static libinput* createContext(const libinput_interface*, void*, udev*)
    {
        if (owner().failContext)
            return nullptr;
        std::lock_guard<std::mutex> g(seat().lock);
        ++seat().contexts;
        return reinterpret_cast<libinput*>(g_seat);
    }
    static libinput* unref(libinput*)
    {
        std::lock_guard<std::mutex> g(seat().lock);
        --seat().contexts;
        seat().assigned = false;
        seat().handler = nullptr;
        return nullptr;
    }
    static void logSetPriority(libinput*, libinput_log_priority) {}
    static void logSetHandler(libinput*, libinput_log_handler h) { seat().handler = h; }
    static int assignSeat(libinput*, const char* name)
    {
        // A refused assignment leaves the seat unassigned if it was so before, and announces
        // nothing.
        if (owner().failSeat || std::string(name) != "seat0")
            return -1;
        std::lock_guard<std::mutex> g(seat().lock);
        seat().assigned = true;
        // Devices added by a script before the seat was assigned have only their present flag set;
        // their arrival events are made here. The announced test keeps a second assignment from
        // reporting a device twice.
        for (auto& [id, d] : seat().devices)
            if (d->present && !d->announced)
                seat().announce(*d);
        return 0;
    }
    static int getFd(libinput*) { return seat().fd; }
    static int dispatch(libinput*)
    {
        uint64_t n;
        // Reading an eventfd resets its counter, and the next read fails because the descriptor is
        // non-blocking, which ends the loop. Draining has to come before the queue is moved: a
        // script played in between then leaves the descriptor readable, at worst causing one empty
        // dispatch. In the reverse order its wake-up could be swallowed while its events stayed in
        // pending.
        while (::read(seat().fd, &n, sizeof n) == sizeof n) {
        }
        std::lock_guard<std::mutex> g(seat().lock);
        auto& s = seat();
        while (!s.pending.empty()) {
            s.ready.push_back(s.pending.front());
            s.pending.pop_front();
        }
        // The events have been moved even when a failure is staged, so they can still be fetched
        // afterwards.
        return owner().failDispatch ? -1 : 0;
    }
    static libinput_event* getEvent(libinput*)
    {
        std::lock_guard<std::mutex> g(seat().lock);
        auto& s = seat();
        if (s.ready.empty())
            return nullptr;
        // Ownership passes to the caller here, and pendingEvents no longer counts the event even
        // though it still exists.
        auto* e = s.ready.front();
        s.ready.pop_front();
        return reinterpret_cast<libinput_event*>(e);
    }
    static void suspend(libinput*)
    {
        std::lock_guard<std::mutex> g(seat().lock);
        auto& s = seat();
        ++s.suspends;
        // Clearing the announced flag while present stays set is what lets a later assignSeat
        // report the same devices again.
        for (auto& [id, d] : s.devices)
            if (d->announced) {
                d->announced = false;
                s.ready.push_back(new ScriptedSeat::Event{LIBINPUT_EVENT_DEVICE_REMOVED, d.get()});
            }
        s.assigned = false;
    }

    static void eventDestroy(libinput_event* e) { delete ev(e); }
    static libinput_event_type eventGetType(libinput_event* e) { return ev(e)->type; }
    static libinput_device* eventGetDevice(libinput_event* e)
    {
        return reinterpret_cast<libinput_device*>(ev(e)->device);
    }
    static const char* deviceGetName(libinput_device* d) { return dev(d)->name.c_str(); }
    static void* deviceGetUserData(libinput_device* d) { return dev(d)->userData; }
    static void deviceSetUserData(libinput_device* d, void* p) { dev(d)->userData = p; }
    static int hasCapability(libinput_device* d, libinput_device_capability c) { return dev(d)->caps.count(c) ? 1 : 0; }
    static int hasKey(libinput_device* d, uint32_t code) { return dev(d)->keys.count(code) ? 1 : 0; }
    static int hasButton(libinput_device* d, uint32_t code) { return dev(d)->buttons.count(code) ? 1 : 0; }
    static int touchCount(libinput_device* d) { return dev(d)->touches; }
    static void ledUpdate(libinput_device* d, libinput_led leds)
    {
        std::lock_guard<std::mutex> g(seat().lock);
        dev(d)->ledUpdates.push_back(static_cast<int>(leds));
    }

    // The cast does no type check and gives a non-null pointer for any event, so the caller must
    // choose by eventGetType first. The function of() undoes the cast for the accessors below.
    template <class T> static T* as(libinput_event* e) { return reinterpret_cast<T*>(e); }
    template <class T> static ScriptedSeat::Event* of(T* e) { return reinterpret_cast<ScriptedSeat::Event*>(e); }

    static uint64_t kTime(libinput_event_keyboard* e) { return of(e)->us; }
    static uint32_t kKey(libinput_event_keyboard* e) { return of(e)->code; }
    static libinput_key_state kState(libinput_event_keyboard* e)
    {
        return of(e)->pressed ? LIBINPUT_KEY_STATE_PRESSED : LIBINPUT_KEY_STATE_RELEASED;
    }
    static uint64_t pTime(libinput_event_pointer* e) { return of(e)->us; }
    static double pA(libinput_event_pointer* e) { return of(e)->a; }
    static double pB(libinput_event_pointer* e) { return of(e)->b; }
    // A script value of 0.5 with a width of 1920 gives 960; values outside 0 to 1 are not clamped.
    static double pAx(libinput_event_pointer* e, uint32_t w) { return of(e)->a * w; }
    static double pBy(libinput_event_pointer* e, uint32_t h) { return of(e)->b * h; }
    static uint32_t pButton(libinput_event_pointer* e) { return of(e)->code; }
    static libinput_button_state pButtonState(libinput_event_pointer* e)
    {
        return of(e)->pressed ? LIBINPUT_BUTTON_STATE_PRESSED : LIBINPUT_BUTTON_STATE_RELEASED;
    }
    static libinput_pointer_axis_source pSource(libinput_event_pointer* e)
    {
        return of(e)->finger ? LIBINPUT_POINTER_AXIS_SOURCE_FINGER : LIBINPUT_POINTER_AXIS_SOURCE_WHEEL;
    }
    // Any axis other than the vertical one is answered as horizontal. For "wheel m 1000 -1 0" the
    // vertical axis is present with -1 click and the horizontal one is absent.
    static int pHasAxis(libinput_event_pointer* e, libinput_pointer_axis a)
    {
        return a == LIBINPUT_POINTER_AXIS_SCROLL_VERTICAL ? of(e)->v != 0 : of(e)->h != 0;
    }
    static double pDiscrete(libinput_event_pointer* e, libinput_pointer_axis a)
    {
        return a == LIBINPUT_POINTER_AXIS_SCROLL_VERTICAL ? of(e)->v : of(e)->h;
    }
    static uint64_t tTime(libinput_event_touch* e) { return of(e)->us; }
    static int32_t tSlot(libinput_event_touch* e) { return of(e)->slot; }
    static double tX(libinput_event_touch* e, uint32_t w) { return of(e)->a * w; }
    static double tY(libinput_event_touch* e, uint32_t h) { return of(e)->b * h; }
};

namespace {

// Filled by position, so the entries must follow the member order of LibinputApi. Swapping
// neighbours with the same signature, such as pA and pB, would still compile and silently exchange
// dx and dy.
const LibinputApi kSeatApi = {
    SeatCalls::udevNew,
    SeatCalls::udevUnref,
    SeatCalls::getUdevDevice,
    SeatCalls::getParent,
    SeatCalls::sysattr,
    SeatCalls::udevDeviceUnref,
    SeatCalls::createContext,
    SeatCalls::unref,
    SeatCalls::logSetPriority,
    SeatCalls::logSetHandler,
    SeatCalls::assignSeat,
    SeatCalls::getFd,
    SeatCalls::dispatch,
    SeatCalls::getEvent,
    SeatCalls::suspend,
    SeatCalls::eventDestroy,
    SeatCalls::eventGetType,
    SeatCalls::eventGetDevice,
    SeatCalls::deviceGetName,
    SeatCalls::deviceGetUserData,
    SeatCalls::deviceSetUserData,
    SeatCalls::hasCapability,
    SeatCalls::hasKey,
    SeatCalls::hasButton,
    SeatCalls::touchCount,
    SeatCalls::ledUpdate,
    SeatCalls::as<libinput_event_keyboard>,
    SeatCalls::kTime,
    SeatCalls::kKey,
    SeatCalls::kState,
    SeatCalls::as<libinput_event_pointer>,
    SeatCalls::pTime,
    SeatCalls::pA,
    SeatCalls::pB,
    SeatCalls::pAx,
    SeatCalls::pBy,
    SeatCalls::pButton,
    SeatCalls::pButtonState,
    SeatCalls::pSource,
    SeatCalls::pHasAxis,
    SeatCalls::pDiscrete,
    SeatCalls::as<libinput_event_touch>,
    SeatCalls::tTime,
    SeatCalls::tSlot,
    SeatCalls::tX,
    SeatCalls::tY,
    // No udev monitor on a scripted seat.
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Splits on spaces, tabs and carriage returns, so scripts with CRLF line ends work. A quote groups
// words only at the start of a token: device k "My Keys" keyboard gives four tokens. An unclosed
// quote runs to the end of the line, and "" gives an empty token.
std::vector<std::string> tokens(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size())
            break;
        if (line[i] == '"') {
            size_t e = line.find('"', i + 1);
            if (e == std::string::npos)
                e = line.size();
            out.push_back(line.substr(i + 1, e - i - 1));
            i = e + 1;
        } else {
            size_t e = i;
            while (e < line.size() && line[e] != ' ' && line[e] != '\t' && line[e] != '\r')
                ++e;
            out.push_back(line.substr(i, e - i));
            i = e;
        }
    }
    return out;
}

bool number(const std::string& s, double& v)
{
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    // The whole string must be consumed, so "1.5x" fails. The empty string needs its own test,
    // because strtod leaves end at the terminator and would look successful.
    return !s.empty() && end && *end == 0;
}

bool integer(const std::string& s, uint64_t& v)
{
    // strtoull accepts a leading minus and wraps the value to a huge one, so it is refused
    // beforehand. Overflow shows only through errno, which is why errno is cleared before the
    // call.
    if (s.empty() || s[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtoull(s.c_str(), &end, 10);
    return end && *end == 0 && errno == 0;
}

// "a-b,c" into codes, each below 1024.
bool codes(const std::string& s, std::set<uint32_t>& out)
{
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, ',')) {
        size_t dash = part.find('-');
        uint64_t a, b;
        if (dash == std::string::npos) {
            if (!integer(part, a) || a >= 1024)
                return false;
            // A single code becomes a range of one. In the range branch a needs no limit of its
            // own, since a <= b and b is below 1024.
            b = a;
        } else if (!integer(part.substr(0, dash), a) || !integer(part.substr(dash + 1), b) || b >= 1024 || a > b) {
            return false;
        }
        for (uint64_t c = a; c <= b; ++c)
            out.insert(static_cast<uint32_t>(c));
    }
    return true;
}

} // namespace

// The global is set last, so a constructor that throws leaves it as it was: an existing seat keeps
// working, and a failed eventfd does not block the next attempt.
ScriptedSeat::ScriptedSeat() : m_pImpl(std::make_unique<Impl>())
{
    if (g_seat)
        throw std::logic_error("one ScriptedSeat at a time");
    m_pImpl->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_pImpl->fd < 0)
        throw std::runtime_error("eventfd failed");
    g_seat = this;
}

// The global is cleared before the members are destroyed. Table functions dereference it, so the
// user of the table must have made its last call by now.
ScriptedSeat::~ScriptedSeat()
{
    g_seat = nullptr;
}

const LibinputApi* ScriptedSeat::api() const
{
    return &kSeatApi;
}

// The lock is held for the whole script, so a dispatch on another thread moves either none or all
// of its events. Blank lines and comments count neither as accepted nor as rejected. An accepted
// line does not always queue an event: a device line never does.
size_t ScriptedSeat::play(const std::string& script)
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    Impl& s = *m_pImpl;
    std::stringstream in(script);
    std::string line;
    size_t accepted = 0;
    while (std::getline(in, line)) {
        auto t = tokens(line);
        if (t.empty() || t[0][0] == '#')
            continue;
        auto reject = [&] { ++s.rejected; };
        const std::string& verb = t[0];
        if (verb == "device") {
            // A repeated id passes this test even when the map is full, and is turned away by the
            // duplicate check further down.
            if (t.size() < 3 || (s.devices.size() >= kMaxDevices && !s.devices.count(t[1]))) {
                reject();
                continue;
            }
            // The record is built apart from the map, so an unknown word or a bad number in the
            // line drops it whole instead of leaving a half-described device.
            auto d = std::make_unique<Device>();
            d->id = t[1];
            d->name = t[2];
            bool ok = true;
            for (size_t i = 3; i < t.size() && ok; ++i) {
                const std::string& w = t[i];
                if (w == "host")
                    d->hostBus = true;
                else if (w == "keyboard")
                    d->caps.insert(LIBINPUT_DEVICE_CAP_KEYBOARD);
                else if (w == "pointer")
                    d->caps.insert(LIBINPUT_DEVICE_CAP_POINTER);
                else if (w == "touch")
                    d->caps.insert(LIBINPUT_DEVICE_CAP_TOUCH);
                else if (w == "tablet-tool")
                    d->caps.insert(LIBINPUT_DEVICE_CAP_TABLET_TOOL);
                else if (w == "tablet-pad")
                    d->caps.insert(LIBINPUT_DEVICE_CAP_TABLET_PAD);
                else if (w == "gesture")
                    d->caps.insert(LIBINPUT_DEVICE_CAP_GESTURE);
                else if (w == "switch")
                    d->caps.insert(LIBINPUT_DEVICE_CAP_SWITCH);
                else if (w.rfind("keys=", 0) == 0)
                    ok = codes(w.substr(5), d->keys);
                else if (w.rfind("buttons=", 0) == 0)
                    ok = codes(w.substr(8), d->buttons);
                else if (w.rfind("touches=", 0) == 0) {
                    uint64_t n = 0;
                    ok = integer(w.substr(8), n) && n < 1000;
                    if (ok)
                        d->touches = static_cast<int>(n);
                } else
                    ok = false;
            }
            // A device is declared once: its record may be referenced by the source.
            if (!ok || s.devices.count(d->id)) {
                reject();
                continue;
            }
            s.devices.emplace(d->id, std::move(d));
            ++accepted;
            continue;
        }
        // Every verb other than device needs a declared id. The limit counts only events not yet
        // dispatched, so a script refused here can be played again after a dispatch.
        if (t.size() < 2 || !s.devices.count(t[1]) || s.pending.size() >= kMaxPendingEvents) {
            reject();
            continue;
        }
        Device& d = *s.devices[t[1]];
        if (verb == "add" || verb == "remove") {
            bool add = verb == "add";
            // Adding a device that is present, or removing one that is not, is a rejected line.
            if (d.present == add) {
                reject();
                continue;
            }
            d.present = add;
            // Without an assigned seat only the present flag changes, and assignSeat reports the
            // device later.
            if (s.assigned && add != d.announced) {
                d.announced = add;
                s.pending.push_back(new Event{add ? LIBINPUT_EVENT_DEVICE_ADDED : LIBINPUT_EVENT_DEVICE_REMOVED, &d});
            }
            ++accepted;
            continue;
        }
        uint64_t us;
        // All remaining verbs carry a timestamp in the third token, so it is checked once here.
        // Neither presence nor capabilities are checked: a script may send keys from a device that
        // is unplugged or has no keyboard.
        if (t.size() < 3 || !integer(t[2], us)) {
            reject();
            continue;
        }
        auto e = std::make_unique<Event>();
        e->device = &d;
        e->us = us;
        uint64_t n = 0;
        double a = 0, b = 0;
        bool ok = false;
        // In each branch the token count is tested first, which keeps the later indexing in range.
        // An unknown verb matches no branch and is rejected through ok.
        if ((verb == "key" || verb == "button") && t.size() == 5 && integer(t[3], n) && n < 1024 &&
            (t[4] == "down" || t[4] == "up")) {
            e->type = verb == "key" ? LIBINPUT_EVENT_KEYBOARD_KEY : LIBINPUT_EVENT_POINTER_BUTTON;
            e->code = static_cast<uint32_t>(n);
            e->pressed = t[4] == "down";
            ok = true;
        } else if ((verb == "motion" || verb == "abs") && t.size() == 5 && number(t[3], a) && number(t[4], b)) {
            e->type = verb == "motion" ? LIBINPUT_EVENT_POINTER_MOTION : LIBINPUT_EVENT_POINTER_MOTION_ABSOLUTE;
            e->a = a;
            e->b = b;
            ok = true;
        } else if (verb == "wheel" && (t.size() == 5 || (t.size() == 6 && t[5] == "finger")) && number(t[3], a) &&
                   number(t[4], b)) {
            e->type = LIBINPUT_EVENT_POINTER_AXIS;
            e->v = a;
            e->h = b;
            // The condition above already requires a sixth token to be "finger", so the count
            // alone decides.
            e->finger = t.size() == 6;
            ok = true;
        } else if ((verb == "touch-down" || verb == "touch-motion") && t.size() == 6 && integer(t[3], n) && n < 1000 &&
                   number(t[4], a) && number(t[5], b)) {
            e->type = verb == "touch-down" ? LIBINPUT_EVENT_TOUCH_DOWN : LIBINPUT_EVENT_TOUCH_MOTION;
            e->slot = static_cast<int>(n);
            e->a = a;
            e->b = b;
            ok = true;
        } else if ((verb == "touch-up" || verb == "touch-cancel") && t.size() == 4 && integer(t[3], n) && n < 1000) {
            e->type = verb == "touch-up" ? LIBINPUT_EVENT_TOUCH_UP : LIBINPUT_EVENT_TOUCH_CANCEL;
            e->slot = static_cast<int>(n);
            ok = true;
        } else if (verb == "frame" && t.size() == 3) {
            e->type = LIBINPUT_EVENT_TOUCH_FRAME;
            ok = true;
        }
        if (!ok) {
            reject();
            continue;
        }
        // Until this point the unique_ptr frees a rejected event; from here the queue owns it.
        s.pending.push_back(e.release());
        ++accepted;
    }
    // An eventfd write takes exactly eight bytes. One write is enough for the whole script because
    // dispatch moves everything pending, and it happens even if no line was accepted.
    uint64_t one = 1;
    if (::write(s.fd, &one, sizeof one) < 0) {
        // The counter is saturated only after 2^64 - 2 writes.
    }
    return accepted;
}

size_t ScriptedSeat::rejectedLines() const
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    return m_pImpl->rejected;
}

// Devices are never erased from the map, so the pointer stays valid as long as the seat. The lock
// covers only the lookup; a caller that reads fields such as ledUpdates must make sure no other
// thread is changing them.
const ScriptedSeat::Device* ScriptedSeat::device(const std::string& id) const
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    auto it = m_pImpl->devices.find(id);
    return it == m_pImpl->devices.end() ? nullptr : it->second.get();
}

int ScriptedSeat::suspends() const
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    return m_pImpl->suspends;
}

int ScriptedSeat::contexts() const
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    return m_pImpl->contexts;
}

int ScriptedSeat::udevContexts() const
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    return m_pImpl->udevs;
}

bool ScriptedSeat::seatAssigned() const
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    return m_pImpl->assigned;
}

size_t ScriptedSeat::pendingEvents() const
{
    std::lock_guard<std::mutex> g(m_pImpl->lock);
    return m_pImpl->pending.size() + m_pImpl->ready.size();
}

} // namespace inputtest
