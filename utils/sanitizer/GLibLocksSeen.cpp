// Thread-sanitizer builds of programs that link GLib: GLib's mutexes and conditions are futexes
// inside the uninstrumented library, so the sanitizer sees none of the hand-overs they make (a
// GStreamer buffer, message or event filled on a streaming thread and read by ours, a GIO result
// handed to the main context), and reports every such read as a race. The program defines the
// lock functions itself, so that the libraries' calls to them (GStreamer's, GIO's, ours) reach
// these first: each says to the sanitizer what the lock does (acquire after locking, release before
// unlocking) and calls GLib's own. GLib's calls inside itself do not come here, so the hand-overs
// it makes under its own locks are marked where they enter and leave: a worker pool's item (pushed,
// then taken by the pool's function) and an idle or timeout source (attached, then dispatched),
// and an object's data list is changed under a mutex of this file's (below);
// GLib's shortcuts that attach inside GLib are made here the way GLib makes them. Only
// happens-before is told, not the locks themselves, so the sanitizer checks no lock order of the
// libraries'. Linked into a program as an object; nothing in other builds.
#if defined(__SANITIZE_THREAD__)

#include <glib.h>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

template <typename F> F next(const char* name)
{
    void* p = dlsym(RTLD_NEXT, name);
    if (!p)
        abort(); // GLib is linked with every program that links this object
    return reinterpret_cast<F>(p);
}

struct Real {
    void (*mutexLock)(GMutex*) = next<void (*)(GMutex*)>("g_mutex_lock");
    gboolean (*mutexTrylock)(GMutex*) = next<gboolean (*)(GMutex*)>("g_mutex_trylock");
    void (*mutexUnlock)(GMutex*) = next<void (*)(GMutex*)>("g_mutex_unlock");
    void (*condWait)(GCond*, GMutex*) = next<void (*)(GCond*, GMutex*)>("g_cond_wait");
    gboolean (*condWaitUntil)(GCond*, GMutex*, gint64) = next<gboolean (*)(GCond*, GMutex*, gint64)>("g_cond_wait_until");
    void (*recMutexInit)(GRecMutex*) = next<void (*)(GRecMutex*)>("g_rec_mutex_init");
    void (*recMutexLock)(GRecMutex*) = next<void (*)(GRecMutex*)>("g_rec_mutex_lock");
    gboolean (*recMutexTrylock)(GRecMutex*) = next<gboolean (*)(GRecMutex*)>("g_rec_mutex_trylock");
    void (*recMutexUnlock)(GRecMutex*) = next<void (*)(GRecMutex*)>("g_rec_mutex_unlock");
    void (*rwLockInit)(GRWLock*) = next<void (*)(GRWLock*)>("g_rw_lock_init");
    void (*rwLockWriterLock)(GRWLock*) = next<void (*)(GRWLock*)>("g_rw_lock_writer_lock");
    gboolean (*rwLockWriterTrylock)(GRWLock*) = next<gboolean (*)(GRWLock*)>("g_rw_lock_writer_trylock");
    void (*rwLockReaderLock)(GRWLock*) = next<void (*)(GRWLock*)>("g_rw_lock_reader_lock");
    gboolean (*rwLockReaderTrylock)(GRWLock*) = next<gboolean (*)(GRWLock*)>("g_rw_lock_reader_trylock");
    void (*rwLockWriterUnlock)(GRWLock*) = next<void (*)(GRWLock*)>("g_rw_lock_writer_unlock");
    void (*rwLockReaderUnlock)(GRWLock*) = next<void (*)(GRWLock*)>("g_rw_lock_reader_unlock");
    guint (*sourceAttach)(GSource*, GMainContext*) = next<guint (*)(GSource*, GMainContext*)>("g_source_attach");
    GThreadPool* (*threadPoolNew)(GFunc, gpointer, gint, gboolean, GError**) =
        next<GThreadPool* (*)(GFunc, gpointer, gint, gboolean, GError**)>("g_thread_pool_new");
    gboolean (*threadPoolPush)(GThreadPool*, gpointer, GError**) =
        next<gboolean (*)(GThreadPool*, gpointer, GError**)>("g_thread_pool_push");
    gboolean (*sourceRemove)(guint) = next<gboolean (*)(guint)>("g_source_remove");
    void (*sourceDestroy)(GSource*) = next<void (*)(GSource*)>("g_source_destroy");
    void (*mainContextUnref)(GMainContext*) = next<void (*)(GMainContext*)>("g_main_context_unref");
    void (*sourceUnref)(GSource*) = next<void (*)(GSource*)>("g_source_unref");
    void (*variantUnref)(GVariant*) = next<void (*)(GVariant*)>("g_variant_unref");
    void (*bytesUnref)(GBytes*) = next<void (*)(GBytes*)>("g_bytes_unref");
    GQuark (*quarkFromString)(const gchar*) = next<GQuark (*)(const gchar*)>("g_quark_from_string");
    GQuark (*quarkFromStaticString)(const gchar*) = next<GQuark (*)(const gchar*)>("g_quark_from_static_string");
    GQuark (*quarkTryString)(const gchar*) = next<GQuark (*)(const gchar*)>("g_quark_try_string");
    const gchar* (*quarkToString)(GQuark) = next<const gchar* (*)(GQuark)>("g_quark_to_string");
    const gchar* (*internString)(const gchar*) = next<const gchar* (*)(const gchar*)>("g_intern_string");
    const gchar* (*internStaticString)(const gchar*) = next<const gchar* (*)(const gchar*)>("g_intern_static_string");
    using Destroy = GDestroyNotify;
    void (*datalistIdSetDataFull)(GData**, GQuark, gpointer, Destroy) =
        next<void (*)(GData**, GQuark, gpointer, Destroy)>("g_datalist_id_set_data_full");
    gpointer (*datalistIdGetData)(GData**, GQuark) = next<gpointer (*)(GData**, GQuark)>("g_datalist_id_get_data");
    gpointer (*datalistGetData)(GData**, const gchar*) = next<gpointer (*)(GData**, const gchar*)>("g_datalist_get_data");
    gpointer (*datalistIdRemoveNoNotify)(GData**, GQuark) =
        next<gpointer (*)(GData**, GQuark)>("g_datalist_id_remove_no_notify");
    gboolean (*datalistIdReplaceData)(GData**, GQuark, gpointer, gpointer, Destroy, Destroy*) =
        next<gboolean (*)(GData**, GQuark, gpointer, gpointer, Destroy, Destroy*)>("g_datalist_id_replace_data");
    gpointer (*datalistIdDupData)(GData**, GQuark, GDuplicateFunc, gpointer) =
        next<gpointer (*)(GData**, GQuark, GDuplicateFunc, gpointer)>("g_datalist_id_dup_data");
    void (*datalistSetFlags)(GData**, guint) = next<void (*)(GData**, guint)>("g_datalist_set_flags");
    void (*datalistUnsetFlags)(GData**, guint) = next<void (*)(GData**, guint)>("g_datalist_unset_flags");
    guint (*datalistGetFlags)(GData**) = next<guint (*)(GData**)>("g_datalist_get_flags");
    void (*datalistClear)(GData**) = next<void (*)(GData**)>("g_datalist_clear");
};

const Real& real()
{
    static const Real r;
    return r;
}

// Idle and timeout sources as GLib makes them, but dispatched after taking what the attaching
// thread published on the source and its context.
gboolean dispatchIdle(GSource* source, GSourceFunc callback, gpointer data)
{
    __tsan_acquire(source);
    if (GMainContext* context = g_source_get_context(source))
        __tsan_acquire(context);
    return g_idle_funcs.dispatch(source, callback, data);
}

gboolean dispatchTimeout(GSource* source, GSourceFunc callback, gpointer data)
{
    __tsan_acquire(source);
    if (GMainContext* context = g_source_get_context(source))
        __tsan_acquire(context);
    return g_timeout_funcs.dispatch(source, callback, data);
}

GSourceFuncs withDispatch(const GSourceFuncs& funcs, gboolean (*dispatch)(GSource*, GSourceFunc, gpointer))
{
    GSourceFuncs f = funcs;
    f.dispatch = dispatch;
    return f;
}

// Made at first use: a library's constructor may attach a source before this file's statics exist.
GSourceFuncs* idleSeen()
{
    static GSourceFuncs f = withDispatch(g_idle_funcs, dispatchIdle);
    return &f;
}

GSourceFuncs* timeoutSeen()
{
    static GSourceFuncs f = withDispatch(g_timeout_funcs, dispatchTimeout);
    return &f;
}

guint attachNew(GSource* source, gint priority, gint defaultPriority, GSourceFunc function, gpointer data,
                GDestroyNotify notify)
{
    if (priority != defaultPriority)
        g_source_set_priority(source, priority);
    g_source_set_callback(source, function, data, notify);
    const guint id = g_source_attach(source, nullptr);
    g_source_unref(source);
    return id;
}

// A pool's function and data, called on the pool's thread after taking what the pushing thread
// published on the item. Kept for the process (a few bytes a pool; the pool may still run it
// while it is freed).
struct PoolCall {
    GFunc func;
    gpointer data;
};

void callFromPool(gpointer item, gpointer call)
{
    if (item)
        __tsan_acquire(item);
    const auto* c = static_cast<const PoolCall*>(call);
    c->func(item, c->data);
}

// Taken around every call to GLib's interned-name table from outside GLib: two threads interning
// at once are ordered as GLib's own lock orders them (marks made on entry and exit would leave a
// lookup that starts before another thread's insertion ends unordered with it). GLib runs no
// code of ours under it.
std::mutex s_quarks;

// The turn of one attach to a context (one flag per group of contexts). Taken and given back
// with relaxed atomics, which tell the sanitizer nothing: it orders only what the marks inside
// it say, on that one context, and adds no order between attaches to other contexts.
class AttachTurn {
public:
    explicit AttachTurn(GMainContext* context) : m_flag(flags()[(reinterpret_cast<std::uintptr_t>(context) >> 4) % 64])
    {
        while (m_flag.exchange(true, std::memory_order_relaxed))
            sched_yield();
    }
    ~AttachTurn() { m_flag.store(false, std::memory_order_relaxed); }
    AttachTurn(const AttachTurn&) = delete;
    AttachTurn& operator=(const AttachTurn&) = delete;

private:
    static std::atomic<bool>* flags()
    {
        static std::atomic<bool> f[64];
        return f;
    }
    std::atomic<bool>& m_flag;
};

// An object's data list (GObject's qdata and weak references) is locked by a bit of its own
// pointer, taken inside GLib: two threads adding data to one object grow and move its array
// (g_malloc, g_realloc) with nothing the sanitizer sees between them. Every call from outside
// GLib comes here and runs under one of these mutexes, picked by the list's address, so the
// order GLib gives them is seen. No function of the caller's runs under them: a destroy
// notification of replaced data runs after, as GLib runs it after its own lock.
std::mutex& listLock(GData** list)
{
    static std::mutex locks[64];
    return locks[(reinterpret_cast<std::uintptr_t>(list) >> 4) % 64];
}

// What the calls made before on the list published, for a call that runs code of the caller's
// inside GLib (a duplicating function, the destroy notifications of a clear) and so cannot
// hold the mutex.
void seenBefore(GData** list)
{
    std::lock_guard<std::mutex> g(listLock(list));
}

} // namespace

extern "C" {

void g_mutex_lock(GMutex* mutex)
{
    real().mutexLock(mutex);
    __tsan_acquire(mutex);
}

gboolean g_mutex_trylock(GMutex* mutex)
{
    if (!real().mutexTrylock(mutex))
        return FALSE;
    __tsan_acquire(mutex);
    return TRUE;
}

void g_mutex_unlock(GMutex* mutex)
{
    __tsan_release(mutex);
    real().mutexUnlock(mutex);
}

// The wait lets go of the mutex and takes it again.
void g_cond_wait(GCond* cond, GMutex* mutex)
{
    __tsan_release(mutex);
    real().condWait(cond, mutex);
    __tsan_acquire(mutex);
}

gboolean g_cond_wait_until(GCond* cond, GMutex* mutex, gint64 endTime)
{
    __tsan_release(mutex);
    const gboolean signalled = real().condWaitUntil(cond, mutex, endTime);
    __tsan_acquire(mutex);
    return signalled;
}

// GLib's recursive mutexes and read-write locks are pthread's, which the sanitizer sees, but GLib
// allocates the pthread lock in init and keeps a pointer to it: the thread that takes the lock
// first reads memory the initialising thread wrote, handed over with the object that holds the
// lock (often under a futex lock of GLib's own), or, for a lock that was never initialised (a
// static one), allocates it in its first lock. The init and each lock publish, each lock takes
// what was published before it (as the lock itself orders them).
void g_rec_mutex_init(GRecMutex* mutex)
{
    real().recMutexInit(mutex);
    __tsan_release(mutex);
}

void g_rec_mutex_lock(GRecMutex* mutex)
{
    __tsan_acquire(mutex);
    real().recMutexLock(mutex);
    __tsan_release(mutex);
}

gboolean g_rec_mutex_trylock(GRecMutex* mutex)
{
    __tsan_acquire(mutex);
    const gboolean taken = real().recMutexTrylock(mutex);
    __tsan_release(mutex);
    return taken;
}

// GLib's unlocks jump to pthread's, so pthread's caller would be the library that called GLib;
// called here, it is this file, and a library whose own calls the sanitizer ignores
// (called_from_lib in tools/tsan.supp) still has every lock and unlock of its GLib locks seen.
void g_rec_mutex_unlock(GRecMutex* mutex)
{
    real().recMutexUnlock(mutex);
    asm volatile(""); // a call, not a jump
}

void g_rw_lock_init(GRWLock* lock)
{
    real().rwLockInit(lock);
    __tsan_release(lock);
}

void g_rw_lock_writer_lock(GRWLock* lock)
{
    __tsan_acquire(lock);
    real().rwLockWriterLock(lock);
    __tsan_release(lock);
}

gboolean g_rw_lock_writer_trylock(GRWLock* lock)
{
    __tsan_acquire(lock);
    const gboolean taken = real().rwLockWriterTrylock(lock);
    __tsan_release(lock);
    return taken;
}

void g_rw_lock_reader_lock(GRWLock* lock)
{
    __tsan_acquire(lock);
    real().rwLockReaderLock(lock);
    __tsan_release(lock);
}

gboolean g_rw_lock_reader_trylock(GRWLock* lock)
{
    __tsan_acquire(lock);
    const gboolean taken = real().rwLockReaderTrylock(lock);
    __tsan_release(lock);
    return taken;
}

void g_rw_lock_writer_unlock(GRWLock* lock)
{
    real().rwLockWriterUnlock(lock);
    asm volatile("");
}

void g_rw_lock_reader_unlock(GRWLock* lock)
{
    real().rwLockReaderUnlock(lock);
    asm volatile("");
}

// A callback handed to another thread's main context (GIO's finished tasks, GStreamer's and our
// own idle calls) reads what the thread that attached it wrote, under the context's futex lock.
// The attach publishes on the source and its context, its dispatch takes them. GLib's own shortcuts to idle and
// timeout sources attach inside GLib, so they are made here the way GLib makes them.
// The attach also changes the context's lists of sources and poll records under that lock, as
// a removal does: it takes what the others did, and publishes the list nodes it made (a node the
// loop's thread made in its attach and another thread's attach freed looked racing).
// Two attaches to one context at once are ordered as GLib's lock orders them (marks on entry
// and exit alone left the later one's start before the earlier one's end): attaches run one at
// a time here, GLib running no code of the caller's in them. A removal or destruction may run
// the source's finalizer and its callback's destroy notification, so it cannot wait here; it
// is ordered with an attach by the marks alone.
guint g_source_attach(GSource* source, GMainContext* context)
{
    if (source->source_funcs == &g_idle_funcs)
        source->source_funcs = idleSeen();
    else if (source->source_funcs == &g_timeout_funcs)
        source->source_funcs = timeoutSeen();
    GMainContext* target = context ? context : g_main_context_default();
    AttachTurn turn(target);
    __tsan_acquire(target);
    __tsan_release(source);
    __tsan_release(target);
    const guint id = real().sourceAttach(source, context);
    __tsan_release(target);
    return id;
}

// The context's lists of sources and poll records change under its lock on the thread that
// attaches, removes or destroys a source: each takes and publishes what the others did.
gboolean g_source_remove(guint tag)
{
    GMainContext* context = g_main_context_default();
    __tsan_acquire(context);
    const gboolean removed = real().sourceRemove(tag);
    __tsan_release(context);
    return removed;
}

void g_source_destroy(GSource* source)
{
    GMainContext* context = source ? g_source_get_context(source) : nullptr;
    if (context)
        __tsan_acquire(context);
    real().sourceDestroy(source);
    if (context)
        __tsan_release(context);
}

// A context's and a source's last reference may go on another thread than the one that used
// them last; GLib counts them with atomics inside itself, each drop ordered after the others.
void g_main_context_unref(GMainContext* context)
{
    if (context) {
        __tsan_release(context);
        __tsan_acquire(context);
    }
    real().mainContextUnref(context);
}

void g_source_unref(GSource* source)
{
    if (source) {
        __tsan_release(source);
        __tsan_acquire(source);
    }
    real().sourceUnref(source);
}

// So do a D-Bus message's values and bytes, read by the caller and dropped by GDBus's worker.
void g_variant_unref(GVariant* value)
{
    if (value) {
        __tsan_release(value);
        __tsan_acquire(value);
    }
    real().variantUnref(value);
}

void g_bytes_unref(GBytes* bytes)
{
    if (bytes) {
        __tsan_release(bytes);
        __tsan_acquire(bytes);
    }
    real().bytesUnref(bytes);
}

// And GObject's objects (GIO's, GStreamer's, ours); GObject is loaded only with its users, so
// it is looked up at the first call. The marks are made on entry: of two drops at once, the one
// that finalizes may have entered first and miss the other's (a report that is not a race).
// No lock can span the call (dispose and finalize run other code, which drops other objects
// and takes other locks), and a decrement made here would be an access to the object that a
// last drop inside GLib (a value unset there) then frees with no order the sanitizer sees.
void g_object_unref(gpointer object)
{
    static const auto unref = next<void (*)(gpointer)>("g_object_unref");
    if (object) {
        __tsan_release(object);
        __tsan_acquire(object);
    }
    unref(object);
}

void g_datalist_id_set_data_full(GData** list, GQuark key, gpointer data, GDestroyNotify destroy)
{
    gpointer old = nullptr;
    GDestroyNotify oldDestroy = nullptr;
    {
        std::lock_guard<std::mutex> g(listLock(list));
        old = key ? real().datalistIdGetData(list, key) : nullptr;
        if (!old) {
            real().datalistIdSetDataFull(list, key, data, destroy); // nothing to notify
            return;
        }
        // Replaced or removed (data null): its notification is handed back, to run unlocked.
        if (!real().datalistIdReplaceData(list, key, old, data, destroy, &oldDestroy))
            old = nullptr;
    }
    if (old && oldDestroy)
        oldDestroy(old);
}

gpointer g_datalist_id_get_data(GData** list, GQuark key)
{
    std::lock_guard<std::mutex> g(listLock(list));
    return real().datalistIdGetData(list, key);
}

gpointer g_datalist_get_data(GData** list, const gchar* key)
{
    std::lock_guard<std::mutex> g(listLock(list));
    return real().datalistGetData(list, key);
}

gpointer g_datalist_id_remove_no_notify(GData** list, GQuark key)
{
    std::lock_guard<std::mutex> g(listLock(list));
    return real().datalistIdRemoveNoNotify(list, key);
}

gboolean g_datalist_id_replace_data(GData** list, GQuark key, gpointer oldval, gpointer newval, GDestroyNotify destroy,
                                    GDestroyNotify* oldDestroy)
{
    std::lock_guard<std::mutex> g(listLock(list));
    return real().datalistIdReplaceData(list, key, oldval, newval, destroy, oldDestroy);
}

gpointer g_datalist_id_dup_data(GData** list, GQuark key, GDuplicateFunc dup, gpointer data)
{
    if (dup) {
        seenBefore(list);
        return real().datalistIdDupData(list, key, dup, data);
    }
    std::lock_guard<std::mutex> g(listLock(list));
    return real().datalistIdDupData(list, key, dup, data);
}

void g_datalist_set_flags(GData** list, guint flags)
{
    std::lock_guard<std::mutex> g(listLock(list));
    real().datalistSetFlags(list, flags);
}

void g_datalist_unset_flags(GData** list, guint flags)
{
    std::lock_guard<std::mutex> g(listLock(list));
    real().datalistUnsetFlags(list, flags);
}

guint g_datalist_get_flags(GData** list)
{
    std::lock_guard<std::mutex> g(listLock(list));
    return real().datalistGetFlags(list);
}

// An object's last reference (as above) clears its list; the notifications run unlocked.
void g_datalist_clear(GData** list)
{
    seenBefore(list);
    real().datalistClear(list);
}

guint g_idle_add_full(gint priority, GSourceFunc function, gpointer data, GDestroyNotify notify)
{
    return attachNew(g_idle_source_new(), priority, G_PRIORITY_DEFAULT_IDLE, function, data, notify);
}

guint g_idle_add(GSourceFunc function, gpointer data)
{
    return g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, function, data, nullptr);
}

guint g_timeout_add_full(gint priority, guint interval, GSourceFunc function, gpointer data, GDestroyNotify notify)
{
    return attachNew(g_timeout_source_new(interval), priority, G_PRIORITY_DEFAULT, function, data, notify);
}

guint g_timeout_add(guint interval, GSourceFunc function, gpointer data)
{
    return g_timeout_add_full(G_PRIORITY_DEFAULT, interval, function, data, nullptr);
}

guint g_timeout_add_seconds_full(gint priority, guint interval, GSourceFunc function, gpointer data,
                                 GDestroyNotify notify)
{
    return attachNew(g_timeout_source_new_seconds(interval), priority, G_PRIORITY_DEFAULT, function, data, notify);
}

guint g_timeout_add_seconds(guint interval, GSourceFunc function, gpointer data)
{
    return g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, interval, function, data, nullptr);
}

// As GLib invokes: at once where the calling thread owns the context or may take it, else through
// an idle source on it.
void g_main_context_invoke_full(GMainContext* context, gint priority, GSourceFunc function, gpointer data,
                                GDestroyNotify notify)
{
    if (!context)
        context = g_main_context_default();
    if (g_main_context_is_owner(context)) {
        while (function(data)) {
        }
        if (notify)
            notify(data);
        return;
    }
    GMainContext* threadDefault = g_main_context_get_thread_default();
    if (!threadDefault)
        threadDefault = g_main_context_default();
    if (threadDefault == context && g_main_context_acquire(context)) {
        while (function(data)) {
        }
        g_main_context_release(context);
        if (notify)
            notify(data);
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(source, function, data, notify);
    g_source_attach(source, context);
    g_source_unref(source);
}

void g_main_context_invoke(GMainContext* context, GSourceFunc function, gpointer data)
{
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, function, data, nullptr);
}

// GLib's worker pools (GIO's tasks, GStreamer's streaming threads and its RTSP server's) hand each
// item to a worker through a queue under GLib's own lock.
GThreadPool* g_thread_pool_new(GFunc func, gpointer userData, gint maxThreads, gboolean exclusive, GError** error)
{
    return real().threadPoolNew(callFromPool, new PoolCall{func, userData}, maxThreads, exclusive, error);
}

gboolean g_thread_pool_push(GThreadPool* pool, gpointer data, GError** error)
{
    if (data)
        __tsan_release(data);
    return real().threadPoolPush(pool, data, error);
}

// GLib's interned names: a name is copied into the table's blocks under GLib's lock, and read
// back without it (the table only grows). Interning takes and publishes the table; a lookup
// takes it.
GQuark g_quark_from_string(const gchar* string)
{
    std::lock_guard<std::mutex> g(s_quarks);
    return real().quarkFromString(string);
}

GQuark g_quark_from_static_string(const gchar* string)
{
    std::lock_guard<std::mutex> g(s_quarks);
    return real().quarkFromStaticString(string);
}

const gchar* g_intern_string(const gchar* string)
{
    std::lock_guard<std::mutex> g(s_quarks);
    return real().internString(string);
}

const gchar* g_intern_static_string(const gchar* string)
{
    std::lock_guard<std::mutex> g(s_quarks);
    return real().internStaticString(string);
}

GQuark g_quark_try_string(const gchar* string)
{
    std::lock_guard<std::mutex> g(s_quarks);
    return real().quarkTryString(string);
}

const gchar* g_quark_to_string(GQuark quark)
{
    std::lock_guard<std::mutex> g(s_quarks);
    return real().quarkToString(quark);
}

} // extern "C"

#endif
