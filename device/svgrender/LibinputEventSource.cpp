/*
 * Reads the devices of seat0 through libinput and turns their events into triggers for the
 * renderer. A GLib watch on libinput's descriptor calls dispatch, which drains events under
 * m_deviceMutex; handleEvent finds the device's record in its user data and passes the event to a
 * translator, which queues triggers under m_queueMutex. pushEvents later hands the queue to
 * RenderControl. m_deviceMutex guards the device lists, transforms and display size; m_queueMutex
 * guards the queue, keyboard count, focus time and system flag. Where both are needed,
 * m_deviceMutex is taken first.
 */
#include "device/svgrender/LibinputEventSource.h"

#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svgrender/GLibHelpers.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/RenderControl.h"
#include "device/svgrender/SVGPlayer.h"
#include "device/svgrender/internal/LibinputApi.h"
#include "utils/ClassCallback.h"
#include "utils/QOVModule.h"
#include "utils/StringUtils.h"
#include "utils/Unicode.h"
#include "utils/qovlog.h"

#include <libinput.h>
#include <linux/input-event-codes.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace {

const qovlog::LoggerPtr& log()
{
    // A function-local static is created on first use, and its initialisation is thread-safe.
    static const qovlog::LoggerPtr s = qovlog::getLogger(InputEventSource::loggerName());
    return s;
}

constexpr int kNamedShift = svg::kNamedKeyBase + 97;
constexpr int kNamedControl = svg::kNamedKeyBase + 19;
constexpr int kNamedAlt = svg::kNamedKeyBase + 4;
constexpr int kNamedMeta = svg::kNamedKeyBase + 75;
constexpr int kNamedAltGraph = svg::kNamedKeyBase + 5;
constexpr int kNamedCapsLock = svg::kNamedKeyBase + 15;
constexpr int kNamedNumLock = svg::kNamedKeyBase + 82;
constexpr int kNamedScroll = svg::kNamedKeyBase + 94;
constexpr unsigned kHostBus = 0x19;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// UTC nanoseconds of a libinput time; 0 until the monotonic-to-real offset is known.
svg::UTCClockValue eventTime(uint64_t us)
{
    int64_t offset = g_qwMonotonicToRealTimeOffsetNs.load();
    if (offset <= 0)
        return svg::UTCClockValue(0);
    // Event times are monotonic microseconds. With an offset of 1700000000000000000 ns, an event
    // at 5000000 us becomes 1700000005000000000 ns.
    return svg::UTCClockValue(offset + static_cast<int64_t>(us) * 1000);
}

// Clamps in floating point before converting, so far-off values never overflow an int.
double clampTo(double v, int size)
{
    // The last valid pixel is size - 1, so a width of 1920 allows 0 to 1919. NaN passes both
    // comparisons and comes out unchanged, which is why callers test for it first.
    return v < 0 ? 0 : (v > size - 1 ? size - 1 : v);
}
int roundPos(double v)
{
    return static_cast<int>(std::lround(v));
}

int myOpenRestricted(const char* path, int flags, void*)
{
    int fd = ::open(path, flags);
    // libinput expects a descriptor or a negative errno value.
    if (fd < 0)
        return -errno;
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        // Saved at once, because logging and close() can overwrite errno.
        int err = errno;
        QOVLOG_ERROR(log(), "failed setting close-on-exec on fd for '%s' ", path);
        ::close(fd);
        return -err;
    }
    return fd;
}

void myCloseRestricted(int fd, void*)
{
    ::close(fd);
}

// libinput keeps a pointer to this table, so it needs static storage that outlives the context.
const libinput_interface kInterface = {myOpenRestricted, myCloseRestricted};

void myLogHandler(libinput*, libinput_log_priority priority, const char* format, va_list args)
{
    qovlog::Level level = priority == LIBINPUT_LOG_PRIORITY_ERROR  ? qovlog::Level::Error
                          : priority == LIBINPUT_LOG_PRIORITY_INFO ? qovlog::Level::Info
                                                                   : qovlog::Level::Debug;
    // Tested before formatting, so that messages nobody will see cost little.
    if (!qovlog::isEnabled(log(), level))
        return;
    // The caller is C code, which an exception must not unwind through; a line lost for want of
    // memory is counted as dropped instead.
    try {
        qovlog::safeForcedLog(log(), level, trim(strvfmt(format, args)), __FILE__, __func__, __LINE__);
    } catch (const std::bad_alloc&) {
        qovlog::reportDroppedLine();
    }
}

template <class T> void linkHead(T*& head, T* item)
{
    // links.prev holds the address of the pointer that leads to the item: the head, or the next
    // field of the item before it. An item can therefore be removed without knowing its list, but
    // must not move in memory while linked.
    item->links.next = head;
    item->links.prev = &head;
    if (head)
        head->links.prev = &item->links.next;
    head = item;
}

template <class T> void unlink(T* item)
{
    // Accepts null and items that are not linked. Clearing both links at the end makes a second
    // call harmless.
    if (!item || !item->links.prev)
        return;
    *item->links.prev = item->links.next;
    if (item->links.next)
        item->links.next->links.prev = item->links.prev;
    item->links.next = nullptr;
    item->links.prev = nullptr;
}

} // namespace

const LibinputApi* libinputApi()
{
    return QOVModule::get<LibinputApi>("input-libinput");
}

LibinputEventSource::LibinputEventSource(const LibinputApi* api) : m_pApi(api) {}

LibinputEventSource::~LibinputEventSource()
{
    // close() copes with a source that was never opened or was opened only in part.
    close();
}

bool LibinputEventSource::open(bool systemOnly)
{
    // Reopening first releases the previous session. A failed return below leaves what was already
    // created in the members, for the next close() or the destructor to release.
    close();
    m_bSystemOnly = systemOnly;
    // The libraries join the process with the first source that opens.
    if (!m_pApi)
        m_pApi = libinputApi();
    if (!m_pApi) {
        QOVLOG_ERROR(log(), "Could not load the input library: no input devices are read");
        return false;
    }
    m_pUdev = m_pApi->udevNew();
    if (!m_pUdev) {
        QOVLOG_ERROR(log(), "Could not initialize libudev");
        return false;
    }
    m_pLibinput = m_pApi->udevCreateContext(&kInterface, this, m_pUdev);
    if (!m_pLibinput) {
        QOVLOG_ERROR(log(), "Could not initialize libinput with udev");
        return false;
    }
    if (qovlog::isEnabled(log(), qovlog::Level::Debug))
        m_pApi->logSetPriority(m_pLibinput, LIBINPUT_LOG_PRIORITY_DEBUG);
    else if (qovlog::isEnabled(log(), qovlog::Level::Info))
        m_pApi->logSetPriority(m_pLibinput, LIBINPUT_LOG_PRIORITY_INFO);
    // Installed before the seat is assigned, so that messages about opening the devices reach the
    // log too.
    m_pApi->logSetHandler(m_pLibinput, myLogHandler);
    if (m_pApi->udevAssignSeat(m_pLibinput, "seat0") != 0) {
        QOVLOG_ERROR(log(), "Failed to assign libinput seat");
        return false;
    }
    m_pChannel = g_io_channel_unix_new(m_pApi->getFd(m_pLibinput));
    // The descriptor belongs to libinput, which closes it itself; the channel must not close it a
    // second time.
    g_io_channel_set_close_on_unref(m_pChannel, FALSE);
    m_pWatch = g_io_create_watch(m_pChannel, G_IO_IN);
    using CB =
        class_callback<LibinputEventSource, decltype(&LibinputEventSource::dispatch), &LibinputEventSource::dispatch>;
    // A channel watch calls its callback with the channel and the condition, not with the
    // GSourceFunc signature. The casts just carry the pointer through g_source_set_callback.
    g_source_set_callback(m_pWatch, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&CB::last)), this,
                          nullptr);
    GMainContext* context = g_refMainLoop ? g_main_loop_get_context(g_refMainLoop.get()) : g_refMainContext.get();
    m_uWatchId = g_source_attach(m_pWatch, context);
    std::lock_guard<std::mutex> g(m_deviceMutex);
    // Takes the device-added events that assigning the seat has queued, so hasKeyboard() is right
    // as soon as open returns. The lock is needed because the watch is already attached and may
    // fire on the main thread.
    drainEvents();
    return true;
}

void LibinputEventSource::close()
{
    if (m_pLibinput) {
        std::lock_guard<std::mutex> g(m_deviceMutex);
        // Suspending makes libinput report its devices as removed. Draining those events unlinks
        // and deletes the InputDevice records, which nothing else frees.
        m_pApi->suspend(m_pLibinput);
        drainEvents();
    }
    {
        std::lock_guard<std::mutex> g(m_queueMutex);
        // Cleared after the drain, which can itself queue triggers. m_tFocus is kept, so the next
        // pushEvents can still report that the last keyboard has gone.
        m_queue.clear();
    }
    if (m_uWatchId) {
        // Detaches the watch before the libinput context goes, since dispatch uses that context.
        // Dropping the reference alone would leave the source attached.
        g_source_destroy(m_pWatch);
        m_uWatchId = 0;
    }
    if (m_pWatch)
        g_source_unref(std::exchange(m_pWatch, nullptr));
    if (m_pChannel)
        g_io_channel_unref(std::exchange(m_pChannel, nullptr));
    if (m_pLibinput)
        m_pApi->unref(std::exchange(m_pLibinput, nullptr));
    // Released last, as the libinput context was created on top of it.
    if (m_pUdev)
        m_pApi->udevUnref(std::exchange(m_pUdev, nullptr));
}

bool LibinputEventSource::hasKeyboard()
{
    std::lock_guard<std::mutex> g(m_queueMutex);
    return m_nKeyboards != 0;
}

void LibinputEventSource::setDisplaySize(int width, int height)
{
    std::lock_guard<std::mutex> g(m_deviceMutex);
    // A size below one pixel would make the clamping range empty.
    m_iWidth = std::max(1, width);
    m_iHeight = std::max(1, height);
    QOVLOG_TRACE(log(), "setting display size to %d x %d", width, height);
}

void LibinputEventSource::setRelTransform(const InputRelativeTransform& t)
{
    std::lock_guard<std::mutex> g(m_deviceMutex);
    // The member copy serves pointers plugged in later; the loop brings those already present up
    // to date.
    m_relTransform = t;
    for (PointerDevice* p = m_pPointers; p; p = p->links.next)
        p->rel = t;
    QOVLOG_TRACE(log(), "setting relative transform to xx = %d, xy = %d, yx = %d, yy = %d", t.xx, t.xy, t.yx, t.yy);
}

void LibinputEventSource::setAbsTransform(const InputAbsoluteTransform& t)
{
    std::lock_guard<std::mutex> g(m_deviceMutex);
    // Stored for later devices as well, and applied to touch devices besides pointers.
    m_absTransform = t;
    for (PointerDevice* p = m_pPointers; p; p = p->links.next)
        p->abs = t;
    for (TouchDevice* p = m_pTouches; p; p = p->links.next)
        p->abs = t;
    QOVLOG_TRACE(log(), "setting absoulte transform to xx = %f, xy = %f, yx = %f, yy = %f, tx = %f, ty = %f", t.xx,
                 t.xy, t.yx, t.yy, t.tx, t.ty);
}

void LibinputEventSource::pushEvents(RenderControl* render)
{
    // Held while the triggers are posted, so postUIEvent and postSysEvent must not call back into
    // a method that takes this mutex.
    std::lock_guard<std::mutex> g(m_queueMutex);
    if (m_tFocus > 0) {
        // A non-zero m_tFocus says that the keyboard count went from 0 to 1 or from 1 to 0 since
        // the last call, and the present count gives the direction. A keyboard plugged in and
        // pulled out between two calls therefore yields just a focus-out.
        if (m_nKeyboards > 0) {
            QOVLOG_DEBUG(log(), "Posting focus in after first keyboard plugged");
            // Moves focus-in ahead of the queued triggers: with a focus time of 1000 and triggers
            // at 900 and 950 it becomes 899. Triggers at time 0 have no known time and are
            // skipped.
            for (const auto& t : m_queue) {
                int64_t when = t->time();
                if (when > 0 && when <= m_tFocus)
                    m_tFocus = when - 1;
            }
            render->postUIEvent(svg::EventTrigger::focusIn(svg::UTCClockValue(m_tFocus)));
        } else {
            QOVLOG_DEBUG(log(), "Posting focus out after all keyboards lost");
            // Moves focus-out behind the queued triggers: a focus time of 1000 with triggers at
            // 1000 and 1200 becomes 1001, then 1201. It is still posted before them, so its time
            // alone carries the order.
            for (const auto& t : m_queue) {
                int64_t when = t->time();
                if (when >= m_tFocus)
                    m_tFocus = when + 1;
            }
            render->postUIEvent(svg::EventTrigger::focusOut(svg::UTCClockValue(m_tFocus)));
        }
        m_tFocus = 0;
    }
    for (const auto& t : m_queue)
        render->postUIEvent(t);
    m_queue.clear();
    // A flag and not a count: several presses since the last call result in one system event.
    if (m_bSystemEvent) {
        render->postSysEvent();
        m_bSystemEvent = false;
    }
}

gboolean LibinputEventSource::dispatch(GIOChannel*, GIOCondition)
{
    std::lock_guard<std::mutex> g(m_deviceMutex);
    // A failure is logged and the drain still runs, to take whatever is already queued.
    if (m_pApi->dispatch(m_pLibinput) != 0)
        QOVLOG_WARN(log(), "Libinput dispatch failed");
    drainEvents();
    // Returning FALSE would make GLib remove the watch and end all input.
    return TRUE;
}

void LibinputEventSource::drainEvents()
{
    while (libinput_event* e = m_pApi->getEvent(m_pLibinput)) {
        handleEvent(e);
        // The caller owns the event it fetched. It is destroyed after handling, because the typed
        // events passed to the translators are views of it.
        m_pApi->eventDestroy(e);
    }
}

int LibinputEventSource::keyboardModifiersLocked() const
{
    // Combines all keyboards, so Ctrl held on one applies to a click made with a mouse. The caller
    // must hold m_deviceMutex.
    int m = 0;
    for (const KeyboardDevice* k = m_pKeyboards; k; k = k->links.next)
        m |= k->modifiers;
    return m;
}

int LibinputEventSource::pointerModifiersLocked() const
{
    // Likewise combines the buttons of all pointers; the caller must hold m_deviceMutex.
    int m = 0;
    for (const PointerDevice* p = m_pPointers; p; p = p->links.next)
        m |= p->buttons;
    return m;
}

int LibinputEventSource::getKeyboardModifiers() const
{
    // The mutex is not recursive, so event translators, which already run under it, use the Locked
    // variant instead.
    std::lock_guard<std::mutex> g(m_deviceMutex);
    return keyboardModifiersLocked();
}

int LibinputEventSource::getPointerModifiers() const
{
    std::lock_guard<std::mutex> g(m_deviceMutex);
    return pointerModifiersLocked();
}

void LibinputEventSource::handleEvent(libinput_event* event)
{
    const LibinputApi& api = *m_pApi;
    libinput_event_type type = api.eventGetType(event);
    libinput_device* device = api.eventGetDevice(event);
    if (type == LIBINPUT_EVENT_DEVICE_ADDED) {
        // The libinput device's user data is the one place that holds this record; it lives until
        // the device-removed event deletes it.
        auto* record = new InputDevice;
        record->name = api.deviceGetName(device) ? api.deviceGetName(device) : "";
        api.deviceSetUserData(device, record);
        deviceAdded(*record, device);
        return;
    }
    auto* record = static_cast<InputDevice*>(api.deviceGetUserData(device));
    // Reached for a device whose record was never set or has already been cleared.
    if (!record) {
        const char* name = api.deviceGetName(device);
        QOVLOG_WARN(log(), "Ignoring event from unknown device '%s'.", name ? name : "");
        return;
    }
    if (type == LIBINPUT_EVENT_DEVICE_REMOVED) {
        // Must come before the delete, as the global lists still point into the record.
        deviceRemoved(*record);
        api.deviceSetUserData(device, nullptr);
        delete record;
        return;
    }
    // An ignored device keeps its record for its name and its removal, but its events go no
    // further.
    if (record->type == InputDevice::Ignored)
        return;
    switch (type) {
    case LIBINPUT_EVENT_KEYBOARD_KEY:
        // A system device has no KeyboardDevice: its keys are checked for power and wake-up and
        // are never typed.
        if (record->type == InputDevice::System)
            systemEvent(api.eventGetKeyboardEvent(event));
        else if (record->keyboard)
            keyboardEvent(*record->keyboard, device, api.eventGetKeyboardEvent(event));
        break;
    case LIBINPUT_EVENT_POINTER_MOTION:
        if (record->pointer)
            pointerMove(*record->pointer, api.eventGetPointerEvent(event));
        break;
    case LIBINPUT_EVENT_POINTER_MOTION_ABSOLUTE:
        if (record->pointer)
            pointerMoveAbs(*record->pointer, api.eventGetPointerEvent(event));
        break;
    case LIBINPUT_EVENT_POINTER_BUTTON:
        if (record->pointer)
            pointerButton(*record->pointer, *record, api.eventGetPointerEvent(event));
        break;
    case LIBINPUT_EVENT_POINTER_AXIS:
        if (record->pointer)
            pointerWheel(*record->pointer, *record, api.eventGetPointerEvent(event));
        break;
    case LIBINPUT_EVENT_TOUCH_DOWN:
        if (record->touch)
            touchDown(*record->touch, api.eventGetTouchEvent(event));
        break;
    case LIBINPUT_EVENT_TOUCH_UP:
        if (record->touch)
            touchReleased(*record->touch, api.eventGetTouchEvent(event), svg::EventTrigger::TouchSlot::RELEASED);
        break;
    case LIBINPUT_EVENT_TOUCH_MOTION:
        if (record->touch)
            touchMotion(*record->touch, api.eventGetTouchEvent(event));
        break;
    case LIBINPUT_EVENT_TOUCH_CANCEL:
        // Shares the code of a normal release; the state passed on is what lets the renderer tell
        // the two apart.
        if (record->touch)
            touchReleased(*record->touch, api.eventGetTouchEvent(event), svg::EventTrigger::TouchSlot::CANCELED);
        break;
    case LIBINPUT_EVENT_TOUCH_FRAME:
        if (record->touch)
            touchFrame(*record->touch, api.touchGetTimeUsec(api.eventGetTouchEvent(event)));
        break;
    default:
        break;
    }
}

void LibinputEventSource::deviceAdded(InputDevice& record, libinput_device* device)
{
    const LibinputApi& api = *m_pApi;
    const char* name = record.name.c_str();
    // The capability tests follow one another instead of excluding each other, so one device can
    // be keyboard, pointer and touch at once.
    if (api.deviceHasCapability(device, LIBINPUT_DEVICE_CAP_KEYBOARD)) {
        unsigned long bus = 0;
        if (udev_device* ud = api.deviceGetUdevDevice(device)) {
            if (udev_device* parent = api.udevDeviceGetParent(ud))
                if (const char* v = api.udevDeviceGetSysattrValue(parent, "id/bustype"))
                    bus = std::strtoul(v, nullptr, 16);
            // Drops the reference taken with the udev device. The parent and the attribute string
            // are borrowed from it, so the string is parsed before this point.
            api.udevDeviceUnref(ud);
        }
        // A keyboard on this bus either becomes a system device, if it has a wake-up or power key,
        // or is left out. Returning here also skips the pointer and touch tests. The key query is
        // compared with 1 because it answers -1 on failure.
        if (bus == kHostBus) {
            if (api.deviceKeyboardHasKey(device, KEY_WAKEUP) == 1 || api.deviceKeyboardHasKey(device, KEY_POWER) == 1) {
                QOVLOG_INFO(log(), "Adding new system device: keyboard '%s'.", name);
                record.type = InputDevice::System;
            } else {
                QOVLOG_INFO(log(), "Ignoring new system device: keyboard '%s'.", name);
            }
            return;
        }
        if (m_bSystemOnly) {
            QOVLOG_INFO(log(), "Ignoring new input device: keyboard '%s'.", name);
            return;
        }
        InputKeyMap us(InputKeyMap::US);
        bool mapped = false;
        // One key that is both present on the device and mapped in the US table is enough, and the
        // scan stops there.
        for (unsigned code = 0; code < 256 && !mapped; ++code)
            mapped = us.hasKey(code) && api.deviceKeyboardHasKey(device, code) == 1;
        if (mapped) {
            QOVLOG_INFO(log(), "Adding new input device: keyboard '%s'.", name);
            {
                std::lock_guard<std::mutex> g(m_queueMutex);
                // Just the step from 0 to 1 keyboards sets the focus time; a second keyboard
                // changes nothing for the focus.
                if (m_nKeyboards++ == 0)
                    m_tFocus = nowNs();
            }
            record.type = InputDevice::Input;
            // A record that already had a keyboard must leave the list before the assignment
            // destroys it, or the list would point to freed memory. On a new record this is a null
            // pointer, which unlink accepts.
            unlink(record.keyboard.get());
            record.keyboard = std::make_unique<KeyboardDevice>(InputKeyMap::US);
            linkHead(m_pKeyboards, record.keyboard.get());
        } else {
            QOVLOG_INFO(log(), "Ignoring new input device: keyboard '%s' with no mapped keys.", name);
        }
    }
    if (api.deviceHasCapability(device, LIBINPUT_DEVICE_CAP_POINTER)) {
        if (m_bSystemOnly) {
            QOVLOG_INFO(log(), "Ignoring new input device: pointer '%s'.", name);
        } else if (api.devicePointerHasButton(device, BTN_LEFT) == 1 ||
                   api.devicePointerHasButton(device, BTN_MIDDLE) == 1 ||
                   api.devicePointerHasButton(device, BTN_RIGHT) == 1) {
            QOVLOG_INFO(log(), "Adding new input device: pointer '%s'.", name);
            record.type = InputDevice::Input;
            unlink(record.pointer.get());
            // Starts with the transforms in force now, as the setters reach only devices already
            // in the list.
            record.pointer = std::make_unique<PointerDevice>(m_relTransform, m_absTransform);
            linkHead(m_pPointers, record.pointer.get());
        } else {
            QOVLOG_INFO(log(), "Ignoring new input device: pointer '%s' with no mapped button.", name);
        }
    }
    if (api.deviceHasCapability(device, LIBINPUT_DEVICE_CAP_TOUCH)) {
        if (m_bSystemOnly) {
            QOVLOG_INFO(log(), "Ignoring new input device: touch '%s'.", name);
        } else {
            QOVLOG_INFO(log(), "Adding new input device: touch '%s'.", name);
            record.type = InputDevice::Input;
            unlink(record.touch.get());
            int count = api.deviceTouchGetTouchCount(device);
            // libinput answers 0 for an unknown number of touches and -1 on error; both become 0.
            record.touch = std::make_unique<TouchDevice>(m_absTransform, count > 0 ? static_cast<unsigned>(count) : 0u);
            linkHead(m_pTouches, record.touch.get());
        }
    }
    static const struct {
        libinput_device_capability cap;
        const char* what;
    } kIgnored[] = {{LIBINPUT_DEVICE_CAP_TABLET_TOOL, "tablet tool"},
                    {LIBINPUT_DEVICE_CAP_TABLET_PAD, "tablet pad"},
                    {LIBINPUT_DEVICE_CAP_GESTURE, "gesture"},
                    {LIBINPUT_DEVICE_CAP_SWITCH, "switch"}};
    // These capabilities are merely logged; the record keeps the type that the tests above gave
    // it.
    for (const auto& c : kIgnored)
        if (api.deviceHasCapability(device, c.cap))
            QOVLOG_INFO(log(), "Ignoring new input device: %s '%s'.", c.what, name);
}

void LibinputEventSource::deviceRemoved(InputDevice& record)
{
    QOVLOG_INFO(log(), "Removing input device: '%s'.", record.name.c_str());
    // All three parts leave their lists here, because the caller deletes the record straight
    // afterwards.
    unlink(record.keyboard.get());
    unlink(record.pointer.get());
    unlink(record.touch.get());
    if (record.type == InputDevice::Input && record.keyboard) {
        std::lock_guard<std::mutex> g(m_queueMutex);
        // Mirrors deviceAdded: just the step from 1 to 0 keyboards sets the focus time, which
        // pushEvents turns into a focus-out.
        if (m_nKeyboards-- == 1)
            m_tFocus = nowNs();
    }
}

void LibinputEventSource::systemEvent(libinput_event_keyboard* event)
{
    // Acts on the press alone, so one push of the key does not count twice.
    if (m_pApi->keyboardGetKeyState(event) != LIBINPUT_KEY_STATE_PRESSED)
        return;
    uint32_t key = m_pApi->keyboardGetKey(event);
    if (key == KEY_WAKEUP || key == KEY_POWER) {
        std::lock_guard<std::mutex> g(m_queueMutex);
        m_bSystemEvent = true;
    }
}

void LibinputEventSource::queue(std::shared_ptr<svg::EventTrigger>&& trigger)
{
    // The caller holds m_queueMutex, which lets it add several triggers as one unit.
    m_queue.push_back(std::move(trigger));
}

// ---- translation ----

void LibinputEventSource::KeyboardDevice::updateModifiers(int keyId, bool pressed)
{
    // For keys that count while held down: the bit follows the key.
    auto hold = [&](int bit) {
        if (pressed)
            modifiers |= bit;
        else
            modifiers &= ~bit;
    };
    // For lock keys: each press flips the state and its LED, and the release does nothing. The two
    // are flipped together so that they stay in step.
    auto toggle = [&](int bit, int led) {
        if (pressed) {
            modifiers ^= bit;
            leds ^= led;
        }
    };
    switch (keyId) {
    case kNamedControl:
        hold(svg::KEYSTATE_CTRL);
        break;
    case kNamedShift:
        hold(svg::KEYSTATE_SHIFT);
        break;
    case kNamedAlt:
        hold(svg::KEYSTATE_ALT);
        break;
    case kNamedMeta:
        hold(svg::KEYSTATE_META);
        break;
    case kNamedAltGraph:
        hold(svg::KEYSTATE_ALTGR);
        break;
    case kNamedCapsLock:
        toggle(svg::KEYSTATE_CAPSLOCK, LIBINPUT_LED_CAPS_LOCK);
        break;
    case kNamedNumLock:
        toggle(svg::KEYSTATE_NUMLOCK, LIBINPUT_LED_NUM_LOCK);
        break;
    case kNamedScroll:
        toggle(svg::KEYSTATE_SCROLL, LIBINPUT_LED_SCROLL_LOCK);
        break;
    default:
        break;
    }
}

void LibinputEventSource::keyboardEvent(KeyboardDevice& kbd, libinput_device* device, libinput_event_keyboard* event)
{
    const LibinputApi& api = *m_pApi;
    svg::UTCClockValue time = eventTime(api.keyboardGetTimeUsec(event));
    uint32_t code = api.keyboardGetKey(event);
    int location = 0;
    int id = kbd.keyMap.keyIdUC(code, location);
    // A key the table does not map gives no trigger and changes no modifier.
    if (id == 0)
        return;
    bool pressed = api.keyboardGetKeyState(event) == LIBINPUT_KEY_STATE_PRESSED;
    // Remembered to find out afterwards whether this key changed a lock state.
    int leds = kbd.leds;
    {
        // One lock covers the key-down and its text, so pushEvents cannot take the first without
        // the second.
        std::lock_guard<std::mutex> g(m_queueMutex);
        int buttons = pointerModifiersLocked();
        if (pressed) {
            // Reports the modifiers as they were before this key, so pressing Shift is itself
            // reported without the Shift bit. Its release is reported with the bit still set.
            queue(svg::EventTrigger::keyDown(time, id, static_cast<int32_t>(code), kbd.modifiers | location | buttons));
            kbd.updateModifiers(id, true);
            // Uses the updated modifiers, so CapsLock and Shift count from their own press on.
            int text = kbd.keyMap.getTextKeyId(code, kbd.modifiers);
            if (text != 0) {
                int cp = kbd.composer.lookup(text);
                // Zero means that the key typed nothing, for example because a compose sequence is
                // still incomplete.
                if (cp != 0) {
                    std::string utf8;
                    utf8Append(static_cast<unsigned>(cp), utf8);
                    queue(svg::EventTrigger::keyText(time, utf8, kbd.modifiers | location | buttons));
                }
            }
        } else {
            queue(svg::EventTrigger::keyUp(time, id, static_cast<int32_t>(code), kbd.modifiers | location | buttons));
            kbd.updateModifiers(id, false);
        }
    }
    // Writes to the device only after a change, and after m_queueMutex has been released.
    if (kbd.leds != leds)
        api.deviceLedUpdate(device, static_cast<libinput_led>(kbd.leds));
}

void LibinputEventSource::PointerDevice::position(int& px, int& py) const
{
    // x and y keep their fractions, and rounding happens on reading. Two moves of 0.3 from 10 give
    // 10.3, still pixel 10, and then 10.6, pixel 11; rounding when storing would lose slow motion.
    px = roundPos(x);
    py = roundPos(y);
}

bool LibinputEventSource::PointerDevice::store(double nx, double ny, int width, int height, int& rx, int& ry)
{
    int px, py;
    position(px, py);
    if (!std::isnan(nx) && !std::isnan(ny)) { // a NaN position is dropped
        x = clampTo(nx, width);
        y = clampTo(ny, height);
    }
    position(rx, ry);
    // Compares whole pixels, so motion within one pixel answers false and the callers queue
    // nothing.
    return rx != px || ry != py;
}

bool LibinputEventSource::PointerDevice::move(double dx, double dy, int width, int height, int& rx, int& ry)
{
    // The matrix turns the motion, which is then added to the position. With xx = 0, xy = -1, yx =
    // 1, yy = 0, a motion of 5 to the right becomes 5 downwards.
    return store(rel.xx * dx + rel.xy * dy + x, rel.yx * dx + rel.yy * dy + y, width, height, rx, ry);
}

bool LibinputEventSource::PointerDevice::moveTo(double ax, double ay, int width, int height, int& rx, int& ry)
{
    // Maps 0 to 1 onto pixels: with the identity transform and a width of 1920, 0.5 gives 960 and
    // 1.0 gives 1920, which store clamps to 1919.
    double nx = (double(abs.xx) * ax + double(abs.xy) * ay + double(abs.tx)) * width;
    double ny = (double(abs.yx) * ax + double(abs.yy) * ay + double(abs.ty)) * height;
    return store(nx, ny, width, height, rx, ry);
}

void LibinputEventSource::PointerDevice::updateModifiers(svg::EventTrigger::Button button, bool pressed)
{
    // Works as long as the button bits follow KEYSTATE_LBUTTON in the order of the Button values.
    int bit = svg::KEYSTATE_LBUTTON << button;
    if (pressed)
        buttons |= bit;
    else
        buttons &= ~bit;
}

void LibinputEventSource::pointerMove(PointerDevice& ptr, libinput_event_pointer* event)
{
    svg::UTCClockValue time = eventTime(m_pApi->pointerGetTimeUsec(event));
    int before = ptr.buttons;
    int x, y;
    if (!ptr.move(m_pApi->pointerGetDx(event), m_pApi->pointerGetDy(event), m_iWidth, m_iHeight, x, y))
        return;
    std::lock_guard<std::mutex> g(m_queueMutex);
    queue(svg::EventTrigger::mouseMove(time, x, y, before | keyboardModifiersLocked()));
}

void LibinputEventSource::pointerMoveAbs(PointerDevice& ptr, libinput_event_pointer* event)
{
    svg::UTCClockValue time = eventTime(m_pApi->pointerGetTimeUsec(event));
    int before = ptr.buttons;
    int x, y;
    // Asking for a range of 1 yields normalised coordinates, which is what moveTo and its
    // transform expect.
    if (!ptr.moveTo(m_pApi->pointerGetAbsoluteXTransformed(event, 1), m_pApi->pointerGetAbsoluteYTransformed(event, 1),
                    m_iWidth, m_iHeight, x, y))
        return;
    std::lock_guard<std::mutex> g(m_queueMutex);
    queue(svg::EventTrigger::mouseMove(time, x, y, before | keyboardModifiersLocked()));
}

void LibinputEventSource::pointerButton(PointerDevice& ptr, const InputDevice& record, libinput_event_pointer* event)
{
    svg::UTCClockValue time = eventTime(m_pApi->pointerGetTimeUsec(event));
    uint32_t code = m_pApi->pointerGetButton(event);
    svg::EventTrigger::Button button;
    switch (code) {
    case BTN_LEFT:
        button = svg::EventTrigger::LEFT;
        break;
    case BTN_MIDDLE:
        button = svg::EventTrigger::MIDDLE;
        break;
    case BTN_RIGHT:
        button = svg::EventTrigger::RIGHT;
        break;
    default:
        QOVLOG_WARN(log(), "Ignoring pointer event from with unknown button %u on device '%s'.", code,
                    record.name.c_str());
        // Leaves before the button state is touched, so an unknown button never shows up in later
        // modifiers.
        return;
    }
    bool pressed = m_pApi->pointerGetButtonState(event) == LIBINPUT_BUTTON_STATE_PRESSED;
    int x, y;
    ptr.position(x, y);
    {
        std::lock_guard<std::mutex> g(m_queueMutex);
        int mods = ptr.buttons | keyboardModifiersLocked();
        queue(pressed ? svg::EventTrigger::mouseDown(time, button, x, y, mods)
                      : svg::EventTrigger::mouseUp(time, button, x, y, mods));
    }
    // Done after queueing: a button-down is reported without its own bit and a button-up with it,
    // just as for modifier keys.
    ptr.updateModifiers(button, pressed);
}

void LibinputEventSource::pointerWheel(PointerDevice& ptr, const InputDevice& record, libinput_event_pointer* event)
{
    libinput_pointer_axis_source source = m_pApi->pointerGetAxisSource(event);
    // Scrolling from other sources, such as fingers on a touchpad, is refused, since the discrete
    // step value read below belongs to wheels.
    if (source != LIBINPUT_POINTER_AXIS_SOURCE_WHEEL) {
        QOVLOG_WARN(log(), "Ignoring wheel event from non wheel source %d for device '%s'.", static_cast<int>(source),
                    record.name.c_str());
        return;
    }
    auto delta = [&](libinput_pointer_axis axis) {
        if (!m_pApi->pointerHasAxis(event, axis))
            return 0;
        double v = m_pApi->pointerGetAxisValueDiscrete(event, axis);
        if (std::isnan(v))
            return 0;
        // The clamp keeps the conversion to int within range.
        return roundPos(std::clamp(v, -1e6, 1e6));
    };
    int dv = delta(LIBINPUT_POINTER_AXIS_SCROLL_VERTICAL);
    int dh = delta(LIBINPUT_POINTER_AXIS_SCROLL_HORIZONTAL);
    // Both axes travel in one trigger, which is left out when neither has moved by a whole step.
    if (dv == 0 && dh == 0)
        return;
    svg::UTCClockValue time = eventTime(m_pApi->pointerGetTimeUsec(event));
    int x, y;
    ptr.position(x, y);
    std::lock_guard<std::mutex> g(m_queueMutex);
    queue(svg::EventTrigger::mouseWheel(time, x, y, dv, dh, ptr.buttons | keyboardModifiersLocked()));
}

bool LibinputEventSource::TouchDevice::getPosition(double ax, double ay, int width, int height, int px, int py, int& x,
                                                   int& y) const
{
    // Rounded before clamping, so the value cast to int is already whole. A height of 1080 and an
    // input of 0.5 give 540 with the identity transform.
    double nx = std::round((double(abs.xx) * ax + double(abs.xy) * ay + double(abs.tx)) * width);
    double ny = std::round((double(abs.yx) * ax + double(abs.yy) * ay + double(abs.ty)) * height);
    if (std::isnan(nx) || std::isnan(ny)) { // dropped: the slot keeps its position
        x = px;
        y = py;
        return false;
    }
    x = static_cast<int>(clampTo(nx, width));
    y = static_cast<int>(clampTo(ny, height));
    return x != px || y != py;
}

void LibinputEventSource::touchDown(TouchDevice& touch, libinput_event_touch* event)
{
    int slot = m_pApi->touchGetSeatSlot(event);
    int x, y;
    // No clamped position equals -1, -1, so a first touch counts as moved wherever it lands; just
    // a NaN position is dropped here.
    if (!touch.getPosition(m_pApi->touchGetXTransformed(event, 1), m_pApi->touchGetYTransformed(event, 1), m_iWidth,
                           m_iHeight, -1, -1, x, y))
        return;
    auto [it, inserted] = touch.slots.try_emplace(slot, svg::EventTrigger::TouchSlot{});
    auto& s = it->second;
    if (inserted) {
        s.state = svg::EventTrigger::TouchSlot::PRESSED;
        s.id = slot;
    } else if (s.state != svg::EventTrigger::TouchSlot::PRESSED) {
        s.state = svg::EventTrigger::TouchSlot::MOVED;
    }
    s.x = x;
    s.y = y;
}

void LibinputEventSource::touchMotion(TouchDevice& touch, libinput_event_touch* event)
{
    int slot = m_pApi->touchGetSeatSlot(event);
    auto it = touch.slots.find(slot);
    if (it == touch.slots.end()) {
        // Motion of an unknown slot, for instance after its touch-down was dropped, starts the
        // touch here.
        touchDown(touch, event);
        return;
    }
    auto& s = it->second;
    int x, y;
    if (!touch.getPosition(m_pApi->touchGetXTransformed(event, 1), m_pApi->touchGetYTransformed(event, 1), m_iWidth,
                           m_iHeight, s.x, s.y, x, y))
        return;
    // A touch that is pressed and moved within one frame is still reported as pressed, at its
    // latest position.
    if (s.state != svg::EventTrigger::TouchSlot::PRESSED)
        s.state = svg::EventTrigger::TouchSlot::MOVED;
    s.x = x;
    s.y = y;
}

void LibinputEventSource::touchReleased(TouchDevice& touch, libinput_event_touch* event,
                                        svg::EventTrigger::TouchSlot::State state)
{
    auto it = touch.slots.find(m_pApi->touchGetSeatSlot(event));
    if (it == touch.slots.end())
        return;
    // The press was never reported, so the touch is forgotten without a trace instead of reporting
    // a release with no start.
    if (it->second.state == svg::EventTrigger::TouchSlot::PRESSED) {
        touch.slots.erase(it);
        return;
    }
    it->second.state = state;
    // While another finger is down, the release waits for the frame event. Once all have ended,
    // the frame is sent at once, and the frame event that follows finds no slots.
    for (const auto& [k, s] : touch.slots)
        if (s.state != svg::EventTrigger::TouchSlot::RELEASED && s.state != svg::EventTrigger::TouchSlot::CANCELED)
            return;
    touchFrame(touch, m_pApi->touchGetTimeUsec(event));
}

void LibinputEventSource::touchFrame(TouchDevice& touch, uint64_t timeUs)
{
    if (touch.slots.empty())
        return;
    svg::UTCClockValue time = eventTime(timeUs);
    std::vector<svg::EventTrigger::TouchSlot> list;
    list.reserve(touch.slots.size());
    bool changed = false;
    for (auto it = touch.slots.begin(); it != touch.slots.end();) {
        // Copied before the state changes, so the trigger shows what happened in this frame.
        // Afterwards ended touches leave the map and the rest become STATIC.
        list.push_back(it->second);
        int32_t st = it->second.state;
        changed |= st != svg::EventTrigger::TouchSlot::STATIC;
        if (st == svg::EventTrigger::TouchSlot::RELEASED || st == svg::EventTrigger::TouchSlot::CANCELED) {
            it = touch.slots.erase(it);
        } else {
            it->second.state = svg::EventTrigger::TouchSlot::STATIC;
            ++it;
        }
    }
    // With two fingers down and one moving, the trigger lists one MOVED and one STATIC slot; a
    // frame in which all are STATIC is not sent.
    if (!changed)
        return;
    std::lock_guard<std::mutex> g(m_queueMutex);
    queue(svg::EventTrigger::touchFrame(time, std::move(list), keyboardModifiersLocked()));
}
