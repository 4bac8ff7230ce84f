/*
 * Plays a playlist on a thread of its own, handing sound to the audio context a short stretch
 * ahead of the clock. Callers leave a request (which playlist, which entry) and a command (play,
 * pause) in fields guarded by m_mutex, then wake the thread; run() takes them up, load() fetches
 * the playlist, and periodic calls of fill() open entries and render them. The opened entry in
 * m_pPlaying is used by the thread without the lock, while its start and duration are copied under
 * the lock for getCurrent(). Network, decoding and joins happen with the lock released.
 */
#include "device/svglib/media/AsyncAudioPlayer.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/MediaSignature.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/smil/SMILLayout.h"

#include <chrono>
#include <cctype>
#include <exception>
#include <stdexcept>

namespace svg {

namespace {

// Nanoseconds, like the other times here. Sound reaches 2 s ahead and is topped up every 0.25 s,
// so a cycle can come about 1.75 s late before the sound handed over runs out.
constexpr int64_t kWindow = 2000000000;  // sound handed over ahead
constexpr int64_t kCycle = 250000000;    // between two cycles
constexpr size_t kReadyBytes = 16384;    // an entry starts once this much is there

int64_t systemNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ResourceOptions playlistOptions()
{
    ResourceOptions o;
    o.freshness = ResourceOptions::FRESHNESS_HTTP;
    o.usage = ResourceOptions::USAGE_DATA;
    return o;
}

// Entries are fetched in parts, so that playing starts before a long file has arrived.
ResourceOptions entryOptions()
{
    ResourceOptions o = playlistOptions();
    o.downloadType = 1;
    return o;
}

// "http://…", "rtsp://…": an entry that is an address rather than a file name.
bool hasScheme(const std::string& name)
{
    size_t i = 0;
    while (i < name.size() && (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '+' ||
                               name[i] == '-' || name[i] == '.'))
        ++i;
    return i > 1 && i < name.size() && name[i] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
}

} // namespace

// What the thread holds of the current entry. No resource: the entry is still to be opened; a
// resource without media: its bytes are awaited; both: it is being rendered. fill() picks its
// branch by these three cases.
struct AsyncAudioPlayer::Playing {
    std::shared_ptr<ResAc> resource;
    std::unique_ptr<MediaPlayer::Media> media;
    // Got, and its first kReadyBytes had not come: looked at again at each fill, as no change
    // is told of bytes still coming.
    bool bytesComing = false;
};

AsyncAudioPlayer::AsyncAudioPlayer(ResourceFactory* factory, AudioContext* audio, const std::atomic<bool>* enable)
    : QOVThread("AsyncAudioPlayer"), m_pFactory(factory), m_pAudio(audio), m_pEnable(enable),
      m_pPlaying(std::make_unique<Playing>())
{
}

AsyncAudioPlayer::~AsyncAudioPlayer()
{
    {
        std::lock_guard<std::mutex> g(m_mutex);
        stopNoWaitLocked();
        if (m_pFetching)
            m_pFetching->abandon(); // the join below does not wait for a silent server
    }
    // Called after the lock is released: run() needs m_mutex to see the stop and leave, so joining
    // with it held would deadlock. Once the thread is gone, m_pPlaying can be touched from here.
    QOVThread::stop();
    dropEntry();
}

void AsyncAudioPlayer::setClock(std::function<int64_t()> clock)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_fnClock = std::move(clock);
}

int64_t AsyncAudioPlayer::clockNow()
{
    // The function is copied under the lock and called outside it, so a clock that takes locks of
    // its own, or calls back into the player, cannot deadlock on m_mutex.
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        clock = m_fnClock;
    }
    return clock ? clock() : systemNow();
}

void AsyncAudioPlayer::wake()
{
    // Callers hold m_mutex. The flag is set even when no thread runs, so a request made before the
    // start is kept and the first wait returns at once.
    m_bWake = true;
    if (running())
        m_cond.notify_all();
}

void AsyncAudioPlayer::waitForWake(std::unique_lock<std::mutex>& lock)
{
    // The flags are tested under the lock before waiting, so that neither a request nor a stop
    // that came while the thread was busy is missed.
    m_cond.wait(lock, [&] { return m_bWake || m_eState != Running; });
    m_bWake = false;
}

void AsyncAudioPlayer::setPlaylist(const URI& base, const std::vector<std::string>& entries, const URI& initiator,
                                   int32_t initiatorNo)
{
    // A newer request replaces one not yet taken up, and forgets the index asked for with it. A
    // setCurrent() meant for this list must therefore come after this call.
    std::lock_guard<std::mutex> g(m_mutex);
    m_iRequest = RequestList;
    m_oRequestedURI = base;
    m_vExplicit = entries;
    m_iRequestedIndex = -1;
    m_oInitiator = initiator;
    m_iInitiatorNo = initiatorNo;
    wake();
}

void AsyncAudioPlayer::setPlaylistM3U(const URI& m3u, const URI& initiator, int32_t initiatorNo)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_iRequest = RequestM3U;
    m_oRequestedURI = m3u;
    m_vExplicit.clear();
    m_iRequestedIndex = -1;
    m_oInitiator = initiator;
    m_iInitiatorNo = initiatorNo;
    wake();
}

void AsyncAudioPlayer::setPlaylistCollection(const URI& collection, const URI& initiator, int32_t initiatorNo)
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_iRequest = RequestCollection;
    m_oRequestedURI = collection;
    m_vExplicit.clear();
    m_iRequestedIndex = -1;
    m_oInitiator = initiator;
    m_iInitiatorNo = initiatorNo;
    wake();
}

void AsyncAudioPlayer::setCurrent(int32_t index)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // With a playlist request still pending, the index just travels along with it and is applied
    // once that list is loaded. Otherwise a request to move within the present list is made. The
    // index may be written after wake(), as the thread can't look before the lock is released.
    if (m_iRequest == RequestNone) {
        m_iRequest = RequestMove;
        m_oRequestedURI = URI();
        m_vExplicit.clear();
        wake();
    }
    m_iRequestedIndex = index;
}

void AsyncAudioPlayer::getPlaylist(std::vector<std::string>& out)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_iState == PAUSED || m_iState == PLAYING)
        m_oPlaylist.getEntries(out);
    else
        out.clear();
}

int32_t AsyncAudioPlayer::getCurrent(const UTCClockValue& now, ClockValue& position, ClockValue& duration)
{
    std::lock_guard<std::mutex> g(m_mutex);
    position = ClockValue(ClockValue::Indefinite, ticks(0));
    duration = ClockValue(ClockValue::Indefinite, ticks(0));
    if (m_iState != PAUSED && m_iState != PLAYING)
        return -1;
    if (m_oEntryDuration.isResolved())
        duration = m_oEntryDuration;
    const int64_t n = now.ticks.count();
    if (n > 0 && m_iEntryStart > 0) {
        int64_t t = n;
        bool zero = false;
        // Sound handed over before a pause reaches up to m_iScheduledUntil, so the position runs
        // on to there and then holds. With an entry begun at 10 s and sound handed over until 12
        // s, asking at 11 s gives 1 s, and asking at 15 s gives 2 s.
        if (m_iState == PAUSED) {
            if (m_iScheduledUntil <= 0)
                zero = true;
            else if (m_iScheduledUntil < n)
                t = m_iScheduledUntil;
        }
        int64_t p = zero ? 0 : t - m_iEntryStart;
        if (p < 0)
            p = 0;
        // Kept within the entry: the clock may already be past its end while the thread has not
        // moved on.
        if (m_oEntryDuration.isResolved() && p > m_oEntryDuration.ticks.count())
            p = m_oEntryDuration.ticks.count();
        position = ClockValue(ticks(p));
    }
    return m_oPlaylist.position();
}

void AsyncAudioPlayer::setRepeat(bool on)
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Ignored while loading: load() has already copied both modes and would overwrite a change
    // with its copies when it stores the new playlist.
    if (m_iState != LOADING)
        m_oPlaylist.setRepeat(on);
}

void AsyncAudioPlayer::setShuffle(bool on)
{
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_iState != LOADING)
        m_oPlaylist.setShuffle(on);
}

bool AsyncAudioPlayer::getRepeat()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_iState != LOADING && m_oPlaylist.repeat();
}

bool AsyncAudioPlayer::getShuffle()
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_iState != LOADING && m_oPlaylist.shuffle();
}

void AsyncAudioPlayer::play(const UTCClockValue& at)
{
    {
        // Command and time are stored before the thread is started, so that its first pass finds
        // them. The block ends before start(), which locks the same mutex itself.
        std::lock_guard<std::mutex> g(m_mutex);
        m_iCommand = CommandPlay;
        m_iPlayTime = at.ticks.count();
        if (m_eState == Running) {
            wake();
            return;
        }
    }
    start();
}

void AsyncAudioPlayer::pause()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_iCommand = CommandPause;
    wake();
}

void AsyncAudioPlayer::stop()
{
    std::lock_guard<std::mutex> g(m_mutex);
    // Returns without waiting for the thread. The state becomes INACTIVE later, when getState()
    // finds the thread finished.
    if (m_iState != INACTIVE)
        stopNoWaitLocked(); // wakes the thread's wait
    if (m_pFetching)
        m_pFetching->abandon(); // its wait on the network gives up
}

int32_t AsyncAudioPlayer::getState()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const QOVThread::State thread = m_eState;
    // The thread does not report its own end in m_iState; it is noticed here. The join is done
    // with the lock released, since the ending thread may still need it.
    if (m_iState != INACTIVE && (thread == Finished || thread == Idle)) {
        lock.unlock();
        if (thread == Finished)
            join();
        lock.lock();
        m_iState = INACTIVE;
    }
    return m_iState;
}

void AsyncAudioPlayer::start()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const QOVThread::State thread = m_eState;
    if (thread == Starting || thread == Running)
        return;
    // An earlier run must be joined before the thread can start again. The lock is given up for
    // that, as run() takes it on its way out, so the state has to be tested once more afterwards.
    if (thread == Stopping || thread == Finished) {
        lock.unlock();
        join();
        lock.lock();
    }
    if (m_eState != Idle)
        return; // another caller started it meanwhile
    m_iState = LOADING;
    lock.unlock();
    try {
        QOVThread::start();
    } catch (const std::exception&) {
        lock.lock();
        m_iState = INACTIVE;
    }
}

void AsyncAudioPlayer::dropEntry()
{
    // bytesComing needs no reset: ready() clears it for the next resource before fill() reads it.
    m_pPlaying->media.reset();
    m_pPlaying->resource.reset();
}

// Entered and left with the lock held, but released in between, so callers stay responsive during
// a slow download. What it needs of the request is copied first; state LOADING meanwhile hides the
// half-built playlist from the getters.
void AsyncAudioPlayer::load(std::unique_lock<std::mutex>& lock, int32_t kind)
{
    m_iState = LOADING;
    const bool repeat = m_oPlaylist.repeat(), shuffle = m_oPlaylist.shuffle();
    m_oPlaylist.clear();
    m_oLoadInitiator = m_oInitiator;
    m_iLoadInitiatorNo = m_iInitiatorNo;
    if (kind == RequestList) {
        m_oBase = m_oRequestedURI;
        m_oPlaylist.setEntries(m_vExplicit);
        m_oPlaylist.refuseLocalEntries(m_oBase, m_oBase.toUserString());
    }
    const URI requested = m_oRequestedURI;
    // Cleared before the lock is released: a request arriving during the download then stays
    // pending and is taken up on the next pass of run(), instead of being wiped out here.
    m_iRequest = RequestNone;
    m_oRequestedURI = URI();
    m_vExplicit.clear();
    lock.unlock();
    dropEntry();
    M3UPlaylist loaded;
    loaded.setRepeat(repeat);
    loaded.setShuffle(shuffle);
    bool ok = true;
    std::string error;
    if (kind == RequestM3U || kind == RequestCollection) {
        try {
            if (kind == RequestM3U) {
                std::shared_ptr<ResAc> file =
                    m_pFactory->newResAc(requested, m_oLoadInitiator, m_iLoadInitiatorNo, playlistOptions());
                if (file)
                    ok = loaded.parse(file, m_pFactory, error);
            } else {
                std::shared_ptr<ResourceManager> store =
                    m_pFactory->newResourceManager(requested, m_oLoadInitiator, m_iLoadInitiatorNo);
                ok = store && loaded.loadDir(*store, std::string(), error);
                if (!store && error.empty())
                    error = "no store";
            }
        } catch (const std::exception& e) {
            ok = false;
            error = e.what();
        }
        if (!ok) {
            // A playlist that failed midway is emptied, not played in part. run() then finds no
            // position and stays PAUSED.
            loaded.clear();
            QOVLOG_ERROR(mediaLogger(), "%s: %s", requested.toUserString().c_str(), error.c_str());
        }
    }
    lock.lock();
    m_iEntryStart = 0;
    m_oEntryDuration = ClockValue(ClockValue::Unresolved, ticks(0));
    if (kind == RequestM3U || kind == RequestCollection) {
        m_oBase = requested;
        m_oPlaylist = loaded;
    }
}

void AsyncAudioPlayer::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_eState == Running) {
        enum { Wait, Begin, BeginWithoutTime, Cycle } next = Wait;
        if (m_iRequest != RequestNone) {
            // Taken before load(), which releases the lock: an index set during the download
            // belongs to a newer request and must survive for it.
            const int32_t index = m_iRequestedIndex;
            m_iRequestedIndex = -1;
            const int32_t kind = m_iRequest;
            if (kind != RequestMove)
                load(lock, kind);
            else
                m_iRequest = RequestNone;
            m_oPlaylist.start();
            if (index >= 0)
                m_oPlaylist.setCurrent(index);
            m_iState = PAUSED;
            // A pause is already fulfilled, since a new playlist begins PAUSED. A play command
            // stays and starts it below.
            if (m_iCommand == CommandPause)
                m_iCommand = CommandNone;
            next = m_iCommand == CommandPlay ? Begin : Wait;
        } else if (m_iCommand == CommandNone) {
            next = m_iState == PLAYING ? Cycle : Wait;
        } else if (m_iCommand == CommandPause) {
            m_iState = PAUSED;
            m_iCommand = CommandNone;
        } else {
            // The time given to play() counts when starting from PAUSED. In other states it is
            // discarded below and the schedule goes on from m_iScheduledUntil.
            next = m_iState == PAUSED ? Begin : BeginWithoutTime;
        }
        if (next == Begin || next == BeginWithoutTime) {
            if (next == Begin && m_iPlayTime > 0) {
                m_iScheduledUntil = m_iPlayTime;
                m_bExplicitStart = true;
            }
            m_iPlayTime = 0;
            m_iState = PLAYING;
            if (m_oPlaylist.position() < 0)
                m_oPlaylist.start();
            m_iCommand = CommandNone;
            // Still no position after start(): the playlist has nothing to play, so the thread
            // goes back to PAUSED and sleeps until the next request or command.
            if (m_oPlaylist.position() < 0) {
                m_iState = PAUSED;
                next = Wait;
            } else {
                next = Cycle;
            }
        }
        if (next == Wait) {
            waitForWake(lock);
            continue;
        }
        // A cycle: hand over the window [e, now + 2 s).
        lock.unlock();
        const int64_t now = clockNow();
        lock.lock();
        // A clock that gives 0 has no time yet: the window is then empty, nothing is rendered, and
        // the clock is asked again a cycle later.
        const int64_t windowEnd = now > 0 ? now + kWindow : 0;
        int64_t e = m_iScheduledUntil;
        // First cycle at 10 s: e becomes 10 s and [10, 12) is rendered. At 10.25 s, e is 12 s and
        // [12, 12.25) follows. If the thread is held up until 13 s with sound handed over to 12.25
        // s, e jumps to 13 s: the missed stretch is skipped, not played late.
        if (e < now || e <= 0) {
            m_iScheduledUntil = now;
            if (!m_bExplicitStart)
                e = now; // an explicit start in the past stays in force
        }
        m_bExplicitStart = false;
        lock.unlock();
        const bool stopped = 0 < e && e < windowEnd ? fill(e, windowEnd, now) : false;
        const int64_t after = clockNow();
        // The time spent filling counts towards the cycle: after 30 ms of work it waits 220 ms.
        // When the work took longer than a cycle, 1 ns is left, so the next one follows at once.
        int64_t wait = now > 0 && after > 0 ? kCycle - (after - now) : kCycle;
        if (wait < 1)
            wait = 1;
        lock.lock();
        m_iScheduledUntil = windowEnd;
        // fill() found the playlist at its end, or unable to play. Nothing more happens until a
        // caller wakes the thread.
        if (stopped) {
            m_iState = PAUSED;
            waitForWake(lock);
            continue;
        }
        m_cond.wait_for(lock, std::chrono::nanoseconds(wait), [&] { return m_bWake || m_eState != Running; });
        m_bWake = false;
    }
    lock.unlock();
    dropEntry();
}

namespace {

// The type an entry plays as: a type that says nothing of the content (a name its server has no
// type for, a text type, none) is told from its first bytes, as a document's media are. They are
// here (the entry starts once kReadyBytes are): read on this thread, the accessor put back at its
// start within the bytes it holds.
ContentType playedTypeOf(ResAc& resource)
{
    const ContentType served = resource.getContentType();
    if (!isGenericMimeType(served.mimeType()))
        return served;
    static_assert(kReadyBytes >= kSignatureBytes);
    uint8_t head[kSignatureBytes];
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the buffer is full or
    // nothing more comes.
    while (got < sizeof head) {
        const size_t n = resource.read(head + got, sizeof head - got, false);
        if (n == 0)
            break;
        got += n;
    }
    // Without going back, the decoder would begin after the bytes read here and miss the file's
    // header.
    resource.seek(0, Resource::FROM_START);
    if (got < kSignatureEvidenceBytes)
        return served;
    bool retyped = false;
    return playedType(served, sniffMediaSignature(head, got), retyped);
}

} // namespace

// Throws when no media can be made; both callers catch that, drop the entry and count a failure.
// entryStart is the clock time at which position 0 of the entry sounds.
void AsyncAudioPlayer::makeMedia(int64_t entryStart)
{
    AudioMediaRequest request;
    request.resource = m_pPlaying->resource;
    request.type = playedTypeOf(*m_pPlaying->resource);
    request.intSettings[0] = -1;
    request.intSettings[1] = -1;
    request.openHere = true; // this thread is its own, and the entry's duration is read below
    MediaPlayer::Media* media = Audio::audioMediaFactory(request);
    if (!media)
        throw std::runtime_error("no audio media for this resource");
    m_pPlaying->media.reset(media);
    std::lock_guard<std::mutex> g(m_mutex);
    m_iEntryStart = entryStart;
    m_oEntryDuration =
        media->naturalDuration.isResolved() ? media->naturalDuration : ClockValue(ClockValue::Unresolved, ticks(0));
}

namespace {

// `coming`: got, its first bytes still on their way.
bool ready(ResAc& resource, bool& coming)
{
    coming = false;
    if (!resource.get(ResAc::GET_BACKGROUND))
        return false;
    coming = !resource.checkAvailable(kReadyBytes);
    return !coming;
}

} // namespace

// Returns false just when the playlist has no current entry. A failed opening returns true with
// failures raised; an entry still arriving returns true with a resource but no media.
bool AsyncAudioPlayer::openEntry(int64_t e, int& failures)
{
    std::string name;
    URI base, initiator;
    int32_t initiatorNo = -1;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        name = m_oPlaylist.current();
        base = m_oBase;
        initiator = m_oLoadInitiator;
        initiatorNo = m_iLoadInitiatorNo;
    }
    if (name.empty())
        return false;
    try {
        URI uri;
        if (hasScheme(name)) {
            uri = URI::fromString(name);
        } else {
            uri = URI::fromFileName(name);
            // A relative name loses its scheme so that resolve() can complete it from the
            // playlist's own address; an absolute path stands as it is.
            if (!uri.getPath().isAbsolute()) {
                uri.setScheme(std::string());
                uri.resolve(base);
            }
        }
        m_pPlaying->resource = m_pFactory->newResAc(uri, initiator, initiatorNo, entryOptions());
        if (!m_pPlaying->resource)
            throw std::runtime_error("no accessor");
        {
            // A stop from now on gives up the fetch (a silent server held the thread, and the
            // stop, until the transfer's own timeout).
            std::lock_guard<std::mutex> g(m_mutex);
            // Test and assignment share one lock with stop(): a stop either came before and is
            // seen here, or comes after and finds m_pFetching to abandon. No fetch slips between
            // the two.
            if (!running())
                throw std::runtime_error("the player stops");
            m_pFetching = m_pPlaying->resource;
        }
        // Clears m_pFetching on leaving the try block, by exception too, and before the handler
        // drops the entry.
        struct Fetched {
            AsyncAudioPlayer& player;
            ~Fetched()
            {
                std::lock_guard<std::mutex> g(player.m_mutex);
                player.m_pFetching.reset();
            }
        } fetched{*this};
        if (ready(*m_pPlaying->resource, m_pPlaying->bytesComing))
            makeMedia(e);
    } catch (const std::exception& ex) {
        QOVLOG_ERROR(mediaLogger(), "Cannot open playlist entry %s: %s", name.c_str(), ex.what());
        dropEntry();
        ++failures;
    }
    return true;
}

// Renders [e, windowEnd), running through as many entries as fit. Returns true when playing is
// over: no next entry, the thread stopping, or as many failures in this call as the playlist has
// entries. False means go on next cycle, also when an entry is still arriving.
bool AsyncAudioPlayer::fill(int64_t e, int64_t windowEnd, int64_t now)
{
    if (!m_pAudio)
        return false; // nowhere to play: the schedule moves on without sound
    int failures = 0;
    size_t emptyEntries = 0; // entries that ended where they began, in a row
    std::vector<std::unique_ptr<MediaPlayer::Media>> finished;
    bool stopped = false;
    for (;;) {
        bool failed = false;
        if (!m_pPlaying->resource) {
            const int before = failures;
            if (!openEntry(e, failures))
                break;
            failed = failures != before;
            if (!failed && !m_pPlaying->media)
                break; // not there yet: it starts when it is, later than scheduled
        } else if (!m_pPlaying->media) {
            try {
                ResAc& resource = *m_pPlaying->resource;
                // Bytes still coming are looked at, not got again (the cache's stream would be
                // asked for anew); otherwise a change is what brings the entry.
                if (m_pPlaying->bytesComing)
                    m_pPlaying->bytesComing = !resource.checkAvailable(kReadyBytes);
                else if (!resource.hasChanged(ResAc::GET_BACKGROUND, kReadyBytes) ||
                         !ready(resource, m_pPlaying->bytesComing))
                    break;
                if (m_pPlaying->bytesComing)
                    break;
                // The entry starts at the present e, not when it was due: due at 12 s but ready in
                // the cycle that begins at 13.25 s, it plays from its beginning at 13.25 s.
                makeMedia(e);
            } catch (const std::exception& ex) {
                QOVLOG_ERROR(mediaLogger(), "Cannot open playlist entry %s: %s",
                             m_pPlaying->resource->getURIUserStr().c_str(), ex.what());
                dropEntry();
                ++failures;
                failed = true;
            }
        }
        int64_t entryEnd = e;
        if (!failed) {
            int64_t entryStart;
            ClockValue duration;
            {
                std::lock_guard<std::mutex> g(m_mutex);
                entryStart = m_iEntryStart;
                duration = m_oEntryDuration;
            }
            // Muted entries are still rendered, at volume 0, so the position and the change of
            // entries go on as usual. The flag is read at each rendering and so applies to sound
            // from e on.
            const float volume = m_pEnable && !m_pEnable->load() ? 0.0f : 1.0f;
            // For an entry begun at 8 s, with e = 10 s, rendering goes on from 2 s into it.
            const ClockValue position(ticks(entryStart > 0 ? e - entryStart : 0));
            m_pPlaying->media->renderAt(position, m_pAudio, ticks(e), ticks(windowEnd - e), UTCClockValue(now), volume,
                                        SoundAlignBoth);
            // Looked at after renderAt(), since a length may become known while decoding. As long
            // as it is unknown, the entry is taken to last beyond this window.
            if (!duration.isResolved()) {
                if (m_pPlaying->media->durationKnown) {
                    std::lock_guard<std::mutex> g(m_mutex);
                    m_oEntryDuration = m_pPlaying->media->naturalDuration;
                    duration = m_oEntryDuration;
                }
                if (!duration.isResolved())
                    break;
            }
            // Window [10, 12): an entry begun at 8 s lasting 3 s ends at 11 s, so the next one is
            // opened and fills [11, 12). One lasting 5 s ends at 13 s, past the window, and is
            // kept for the next cycle.
            entryEnd = entryStart + duration.ticks.count();
            if (entryStart <= 0 || entryEnd <= 0 || entryEnd >= windowEnd)
                break;
            // The media is moved aside and lives until the loop is done; releasing the resource is
            // what makes the next round open a new entry.
            finished.push_back(std::move(m_pPlaying->media));
            m_pPlaying->resource.reset();
        }
        bool more;
        size_t size;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            // Reset together with the move to the next entry, under one lock, so that getCurrent()
            // can't pair the new index with the old entry's times.
            m_iEntryStart = 0;
            m_oEntryDuration = ClockValue(ClockValue::Unresolved, ticks(0));
            more = m_oPlaylist.next();
            size = m_oPlaylist.size();
            if (m_eState != Running)
                more = false;
        }
        // A failed entry takes no time, so the next is tried at the same e. In a repeating list of
        // 3 broken entries, the third failure ends playing instead of going round for ever.
        if (!more || (failures > 0 && size_t(failures) == size)) {
            stopped = true;
            break;
        }
        // A playlist whose every entry lasts nothing would go round for ever in one cycle.
        emptyEntries = entryEnd == e ? emptyEntries + 1 : 0;
        // Leaves with stopped false: playing is not over, and the entries are tried again next
        // cycle.
        if (emptyEntries >= size)
            break;
        e = entryEnd;
    }
    finished.clear();
    return stopped;
}

} // namespace svg
