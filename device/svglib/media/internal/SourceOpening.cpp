#include "device/svglib/media/internal/SourceOpening.h"

#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/media/internal/FFMPEGModule.h"
#include "device/svglib/media/internal/FFMPEGSource2Impl.h"
#include "device/svglib/media/internal/FFMPEGTables.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/GIFSource2.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace svg {

// ---- the feed ---------------------------------------------------------------------------------

namespace {

// A transfer that failed on the way to `at`: a seek there that failed inside the body, or a read
// there that ended before the length its server gave. The fetch's failure, which the cache
// retries, not the medium's.
std::exception_ptr seekFailedAt(int64_t at)
{
    return std::make_exception_ptr(
        std::runtime_error(strfmt("could not read from byte %lld", static_cast<long long>(at))));
}

std::exception_ptr endedAt(int64_t at, int64_t length)
{
    return std::make_exception_ptr(std::runtime_error(strfmt(
        "the transfer ended at byte %lld of %lld", static_cast<long long>(at), static_cast<long long>(length))));
}

} // namespace

OpenFeed::OpenFeed(std::string label, std::string url, int64_t length)
    : m_strLabel(std::move(label)), m_strUrl(std::move(url)), m_iLength(length)
{
}

int64_t OpenFeed::read(uint8_t* buffer, size_t count)
{
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        if (m_bCancelled || m_bFailed)
            return -1;
        const int64_t end = m_iBase + static_cast<int64_t>(m_window.size());
        if (m_iPos >= m_iBase && m_iPos < end) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(end - m_iPos, static_cast<int64_t>(count)));
            std::memcpy(buffer, m_window.data() + (m_iPos - m_iBase), n);
            m_iPos += static_cast<int64_t>(n);
            return static_cast<int64_t>(n);
        }
        if (m_iPos == end && m_bEnd)
            return 0;
        if (m_iLength >= 0 && m_iPos >= m_iLength)
            return 0;
        if (m_pReader) {
            readReader(g);
            continue;
        }
        m_bWanted = true;
        m_changed.wait(g);
    }
}

void OpenFeed::readItself(std::shared_ptr<ResAc> reader)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_pReader = std::move(reader);
}

void OpenFeed::readReader(std::unique_lock<std::mutex>& g)
{
    const int64_t want = wantedLocked();
    g.unlock();
    uint8_t chunk[65536];
    size_t n = 0;
    bool failed = false;
    int64_t length = -1;
    ResAc& r = *m_pReader;
    std::exception_ptr thrown;
    try {
        if (r.position() != want && r.seek(want, Resource::FROM_START) != want) {
            failed = true;
            if (!r.isLengthKnown() || want < r.length())
                thrown = seekFailedAt(want);
        }
    } catch (const std::exception&) {
        failed = true;
        thrown = std::current_exception();
    }
    try {
        size_t ask = sizeof chunk;
        if (r.isLengthKnown() && r.length() >= 0) {
            length = r.length();
            ask = static_cast<size_t>(std::clamp<int64_t>(length - want, 0, static_cast<int64_t>(ask)));
        }
        // What has come (a partial read): a link that trickles feeds the open as its bytes come.
        if (!failed && ask > 0) {
            n = r.read(chunk, ask, true);
            if (n == 0 && length >= 0) {
                failed = true; // a read inside the known length that ends: cut off on the way
                thrown = endedAt(want, length);
            }
        }
    } catch (const std::exception&) {
        failed = true; // as the read of an open on the player thread fails
        thrown = std::current_exception();
    }
    g.lock();
    if (length > 0)
        m_iLength = length;
    if (failed) {
        failLocked(std::move(thrown));
        return;
    }
    if (n == 0) {
        m_bEnd = true;
        return;
    }
    m_window.insert(m_window.end(), chunk, chunk + n);
    keepWindowLocked();
}

int64_t OpenFeed::wantedLocked()
{
    const int64_t end = m_iBase + static_cast<int64_t>(m_window.size());
    if (m_pReader && m_iPos > end && m_iPos - end <= kReadThroughBytes)
        return end; // read through into the window (kReadThroughBytes)
    if (m_iPos < m_iBase || m_iPos > end) {
        // Elsewhere than the window: it starts again there.
        m_window.clear();
        m_iBase = m_iPos;
        m_bEnd = false;
    }
    return m_iBase + static_cast<int64_t>(m_window.size());
}

void OpenFeed::keepWindowLocked()
{
    if (m_window.size() <= kMaxWindow)
        return;
    // The oldest bytes go; the worker's position stays inside.
    const size_t drop =
        std::min<size_t>(m_window.size() - kMaxWindow, static_cast<size_t>(std::max<int64_t>(0, m_iPos - m_iBase)));
    m_window.erase(m_window.begin(), m_window.begin() + static_cast<std::ptrdiff_t>(drop));
    m_iBase += static_cast<int64_t>(drop);
}

void OpenFeed::failLocked(std::exception_ptr thrown)
{
    m_bFailed = true;
    if (thrown && !m_fetchError)
        m_fetchError = std::move(thrown);
}

bool OpenFeed::fetchReader()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_bFetched)
            return !m_bCancelled && !m_bFailed; // a look's: its answer is the open's
    }
    try {
        if (!m_pReader->get(ResAc::GET_DEFAULT))
            return false;
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> g(m_lock);
        failLocked(std::current_exception()); // the fetch failed, not the medium
        return false;
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_iLength = m_pReader->isLengthKnown() ? m_pReader->length() : -1;
    m_bFetched = true;
    return !m_bCancelled;
}

bool OpenFeed::readSoFar(std::vector<uint8_t>& bytes) const
{
    bytes.clear();
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_pReader || m_bCancelled || m_bFailed || m_iBase != 0 ||
        m_pReader->position() != static_cast<int64_t>(m_window.size()))
        return false;
    bytes = m_window;
    return true;
}

bool OpenFeed::answered() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_pReader && m_bFetched && !m_bFailed && !m_bCancelled;
}

bool OpenFeed::placeReader()
{
    const int64_t at = position();
    std::shared_ptr<const std::vector<uint8_t>> whole;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_iBase == 0 && m_iLength > 0 && static_cast<int64_t>(m_window.size()) == m_iLength && !m_bFailed &&
            !m_bCancelled)
            whole = std::make_shared<const std::vector<uint8_t>>(m_window);
    }
    std::exception_ptr thrown;
    try {
        if (whole && m_pReader->holdBody(std::move(whole)) && m_pReader->seek(at, Resource::FROM_START) == at)
            return true;
        if (m_pReader->position() == at || m_pReader->seek(at, Resource::FROM_START) == at)
            return true;
        thrown = seekFailedAt(at);
    } catch (const std::exception&) {
        thrown = std::current_exception();
    }
    std::lock_guard<std::mutex> g(m_lock);
    failLocked(std::move(thrown));
    return false;
}

int64_t OpenFeed::seek(int64_t offset, int whence)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_bCancelled)
        return -1;
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += m_iPos;
    else if (whence == SEEK_END) {
        if (m_iLength < 0)
            return -1;
        target += m_iLength;
    }
    if (target < 0)
        return -1;
    m_iPos = target;
    return target;
}

int64_t OpenFeed::length() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_iLength;
}

int64_t OpenFeed::position() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_iPos;
}

void OpenFeed::cancel()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_bCancelled = true;
    }
    // A worker waiting on its own accessor's server gives it up, whatever the server does.
    if (m_pReader)
        m_pReader->abandon();
    m_changed.notify_all();
}

bool OpenFeed::cancelled() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_bCancelled;
}

std::exception_ptr OpenFeed::fetchError() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_fetchError;
}

bool OpenFeed::pump(ResAc& resource, bool mayWait)
{
    int64_t want = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_bCancelled || m_bFailed)
            return !m_bFailed;
        const int64_t end = m_iBase + static_cast<int64_t>(m_window.size());
        if (!m_bWanted || (m_iPos == end && m_bEnd))
            return true;
        want = wantedLocked();
    }
    std::vector<uint8_t> got;
    bool ended = false, failed = false;
    std::exception_ptr thrown;
    try {
        // Only what is there: a seek or a read of bytes still on their way waits for the network.
        if (resource.position() != want) {
            if (!mayWait && !resource.availableAt(want))
                return true;
            if (resource.seek(want, Resource::FROM_START) != want) {
                failed = true;
                // Inside the resource, a seek fails only for its transfer.
                if (!resource.isLengthKnown() || want < resource.length())
                    thrown = seekFailedAt(want);
            }
        }
        while (!failed && got.size() < kPumpBytes) {
            uint8_t chunk[65536];
            size_t ask = std::min(sizeof chunk, kPumpBytes - got.size());
            // Never a read at the end: an accessor that reads its end closes itself, and its
            // owner then sees it as changed (the clip was opened again at its loop point).
            const int64_t at = want + static_cast<int64_t>(got.size());
            if (resource.isLengthKnown() && resource.length() >= 0) {
                if (at >= resource.length()) {
                    ended = true;
                    break;
                }
                ask = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(ask), resource.length() - at));
            }
            // No more than has come: a network body's read of one byte more waits for it.
            if (!mayWait) {
                ask = resource.bytesHere(ask);
                if (ask == 0)
                    break;
            }
            const size_t n = resource.read(chunk, ask, false);
            if (n == 0 && resource.isLengthKnown() && resource.length() > at) {
                // Ended before the length its server gave: cut off, not the medium's end.
                failed = true;
                thrown = endedAt(at, resource.length());
                break;
            }
            if (n == 0) {
                ended = true;
                break;
            }
            got.insert(got.end(), chunk, chunk + n);
        }
    } catch (const std::exception&) {
        failed = true;
        thrown = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (failed)
            failLocked(std::move(thrown));
        if (resource.isLengthKnown() && resource.length() > 0)
            m_iLength = resource.length();
        m_window.insert(m_window.end(), got.begin(), got.end());
        keepWindowLocked();
        m_bEnd = m_bEnd || ended;
        if (!got.empty() || ended || failed)
            m_bWanted = false;
    }
    m_changed.notify_all();
    return !failed;
}

// ---- the workers ------------------------------------------------------------------------------

namespace {

// Every worker alive, so that the engine's stop can wait for them.
struct Workers {
    std::mutex lock;
    std::condition_variable changed;
    size_t alive = 0;
    std::vector<std::weak_ptr<OpenFeed>> feeds;
};

Workers& workersOf()
{
    static Workers* w = new Workers(); // never destroyed: a worker may end after the statics
    return *w;
}


bool isGIF(const std::string& mimeType)
{
    return mimeType == "image/gif";
}

} // namespace

struct SourceOpening::State {
    explicit State(std::shared_ptr<OpenFeed> f, Request r) : feed(std::move(f)), request(std::move(r)) {}
    const std::shared_ptr<OpenFeed> feed;
    const Request request;
    std::thread::id asker; // the thread that asked for the open: never the one it runs on
    std::atomic<bool> done{false};
    std::mutex lock; // guards source and alerts once done is false
    std::string alerts;
    MMSource2UPtr source; // goes before the feed it reads through
    RedirectionText text; // a redirection file's
    std::vector<uint8_t> head; // a look's first bytes
    ContentType served;        // the type a look's server gave
    bool looked = false;       // a look's fetch and reads succeeded
};

namespace {

// The look handed to this thread's next opening of its accessor (SourceOpening::Continuing).
struct Continued {
    const ResAc* resource = nullptr;
    std::shared_ptr<OpenFeed> feed;
};
thread_local Continued t_continued;

} // namespace

SourceOpening::Continuing::Continuing(std::shared_ptr<SourceOpening>& look, const ResAc* resource)
{
    if (t_continued.feed)
        t_continued.feed->cancel(); // not expected: one open at a time on a thread
    t_continued = Continued();
    if (!look || !look->m_pState || !look->m_pState->done || !look->m_pState->looked)
        return;
    t_continued.resource = resource;
    t_continued.feed = look->m_pState->feed;
    look->m_pState.reset(); // its feed is handed on, not cancelled with it
    look.reset();
}

SourceOpening::Continuing::~Continuing()
{
    // A look no opening took (the medium was no clip, or did not open through here) leaves
    // its copy: abandoned, as a dropped opening's.
    if (t_continued.feed)
        t_continued.feed->cancel();
    t_continued = Continued();
}

void SourceOpening::looked(std::vector<uint8_t>& head, ContentType& served, std::exception_ptr& failure)
{
    head.clear();
    served = ContentType();
    failure = nullptr;
    if (!m_pState || !m_pState->done)
        return;
    std::lock_guard<std::mutex> g(m_pState->lock);
    if (m_pState->looked) {
        head = m_pState->head;
        served = m_pState->served;
        return;
    }
    failure = m_pState->feed->fetchError();
    if (!failure)
        failure = std::make_exception_ptr(std::runtime_error("its first bytes could not be read"));
    // What the copy met is the accessor's own, as a failed open's (take).
    if (const auto& reader = m_pState->feed->reader())
        m_pResource->adoptNetworkCopy(reader, failure);
}

std::shared_ptr<ResAc> SourceOpening::handOnCopy(std::vector<uint8_t>& read)
{
    read.clear();
    if (!m_pState || !m_pState->done || !m_pState->looked || !m_pState->feed->readSoFar(read))
        return nullptr;
    std::shared_ptr<ResAc> copy = m_pState->feed->reader();
    m_pState.reset(); // its feed is handed on, not cancelled with it
    return copy;
}

bool SourceOpening::fromFile(const ResAc& resource)
{
    const ResAc::ResAcType kind = resource.type();
    return kind == ResAc::TYPE_FILE || kind == ResAc::TYPE_CACHED || kind == ResAc::TYPE_DATA;
}

bool SourceOpening::isRedirection(const std::string& mimeType)
{
    static const char* const kTypes[] = {"application/sdp", "video/x-ms-asx", "audio/vnd.rn-realaudio",
                                         "audio/x-pn-realaudio", "video/vnd.rn-realvideo", "video/x-pn-realvideo"};
    for (const char* type : kTypes)
        if (mimeType == type)
            return true;
    return false;
}

bool SourceOpening::suits(const ResAc& resource, const std::string& mimeType)
{
    fillFFMPEGTables();
    if (!fromFile(resource) && resource.type() != ResAc::TYPE_NET)
        return false;
    // A GIF has a source of its own, fed from a file or from the worker's copy of a network body.
    if (isGIF(mimeType))
        return true;
    // The factory's other branch: the redirection files, whose text opens here (isRedirection).
    if (isRedirection(mimeType))
        return false;
    return ffmpegDemuxerKnowsMimeType(mimeType);
}

SourceOpening::SourceOpening(const std::shared_ptr<ResAc>& resource, Request request) : m_pResource(resource)
{
    // The tables and FFmpeg's module are made here, on the asking thread, before any worker. A
    // GIF has a source of its own and needs no FFmpeg: mapping its libraries here held the first
    // frame of a page whose picture is a GIF for a tenth of a second, more on a loaded machine.
    fillFFMPEGTables();
    if (!isGIF(request.mimeType) && !request.lookOnly)
        ffmpegModule();
    std::shared_ptr<OpenFeed> feed;
    if (t_continued.feed && t_continued.resource == resource.get() && !request.lookOnly) {
        // The look's copy, fetched, with its first bytes in the window: no request of its own.
        feed = std::move(t_continued.feed);
        t_continued = Continued();
    } else {
        URI real = resource->effectiveURI();
        if (ResourceFactory* f = resource->factory())
            real = f->getRealURI(real);
        const int64_t length = resource->isLengthKnown() ? resource->length() : -1;
        feed = std::make_shared<OpenFeed>(resource->getURIUserStr(), real.toUserString(false), length);
        // Reads that wait on the network in any case are the worker's, through an accessor of
        // its own: the player thread keeps using the medium's.
        if (ResAcPtr reader = resource->networkCopy())
            feed->readItself(std::move(reader));
    }
    m_pState = std::make_shared<State>(std::move(feed), std::move(request));
    m_pState->asker = std::this_thread::get_id();
    m_bStarted = startWorker();
}

SourceOpening::~SourceOpening()
{
    if (m_pState)
        m_pState->feed->cancel();
}

bool SourceOpening::startWorker()
{
    Workers& w = workersOf();
    {
        std::lock_guard<std::mutex> g(w.lock);
        if (w.alive >= kMaxWorkers)
            return false;
        ++w.alive;
        std::erase_if(w.feeds, [](const std::weak_ptr<OpenFeed>& f) { return f.expired(); });
        w.feeds.push_back(m_pState->feed);
    }
    try {
        std::thread(&SourceOpening::run, m_pState).detach();
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> g(w.lock);
        --w.alive;
        m_pState->done = true; // no thread: the open fails
        w.changed.notify_all();
    }
    return true;
}

void SourceOpening::run(const std::shared_ptr<State>& state)
{
    assert(std::this_thread::get_id() != state->asker);
    {
        // No document here: the alerts go to the asking thread with the result.
        MediaAlertCapture capture(nullptr);
        const Request& r = state->request;
        if (isRedirection(r.mimeType)) {
            // Its text whole, as readWholeResource reads it on the player thread.
            RedirectionText text;
            text.read = !state->feed->readsItself() || state->feed->fetchReader();
            uint8_t block[8192];
            while (text.read) {
                const int64_t n = state->feed->read(block, sizeof block);
                if (n == 0)
                    break;
                if (n < 0 || text.text.size() + static_cast<size_t>(n) > kMaxRedirectionBytes) {
                    text = RedirectionText();
                    break;
                }
                text.text.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
            }
            std::lock_guard<std::mutex> g(state->lock);
            state->text = std::move(text);
        } else if (r.lookOnly) {
            lookAtFirstBytes(*state);
        } else {
            openSource(*state, capture);
        }
    }
    state->done = true;
    Workers& w = workersOf();
    std::lock_guard<std::mutex> g(w.lock);
    --w.alive;
    w.changed.notify_all();
}

void SourceOpening::lookAtFirstBytes(State& state)
{
    OpenFeed& feed = *state.feed;
    std::vector<uint8_t> head(kLookBytes);
    size_t got = 0;
    bool ok = feed.readsItself() && feed.fetchReader();
    while (ok && got < head.size()) {
        const int64_t n = feed.read(head.data() + got, head.size() - got);
        if (n < 0)
            ok = false; // failed or cancelled
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // Back at the start, inside the window that holds these bytes: the open that goes on from
    // here reads them again without asking the server.
    ok = ok && feed.seek(0, SEEK_SET) == 0;
    head.resize(ok ? got : 0);
    ContentType served;
    if (ok)
        served = feed.reader()->getContentType();
    std::lock_guard<std::mutex> g(state.lock);
    state.head = std::move(head);
    state.served = std::move(served);
    state.looked = ok;
}

void SourceOpening::openSource(State& state, MediaAlertCapture& capture)
{
    const Request& r = state.request;
    // The source factory's choice by type: a GIF has its own source, every other file FFmpeg's.
    const bool gif = isGIF(r.mimeType);
    MMSource2UPtr source(gif ? GIFSource2Factory() : FFMPEGSource2Factory());
    // A network accessor's bytes come through the worker's own copy of it (readsItself).
    bool ok = !state.feed->readsItself() || state.feed->fetchReader();
    if (ok && gif) {
        auto* g = static_cast<GIFSource2*>(source.get());
        ok = g && g->openFed(state.feed, r.deviceType, r.fpsNum, r.fpsDen, r.subtitles);
    } else if (ok) {
        auto* ffmpeg = static_cast<FFMPEGSource2*>(source.get());
        bool hasVideo = false, hasAudio = false;
        ok = ffmpeg && ffmpeg->openFed(state.feed, ContentType(r.mimeType), r.deviceType, hasVideo, hasAudio,
                                       r.audioDelay, r.fpsNum, r.fpsDen, r.program, r.audioPID, r.videoPID,
                                       r.subtitlesPID, r.audio, r.subtitles);
    }
    if (ok && state.feed->readsItself())
        ok = state.feed->placeReader();
    const std::string alerts = capture.take();
    // A body cut under the open fails it for its fetch, even where the demuxer opened on what
    // came before the cut: handed over, the source would read the cut as its end or its error,
    // and the cut would be told twice.
    if (!ok || state.feed->cancelled() || state.feed->fetchError())
        source.reset(); // freed here: the asking thread never saw it
    std::lock_guard<std::mutex> g(state.lock);
    state.source = std::move(source);
    state.alerts = alerts;
}

bool SourceOpening::downloading() const
{
    return m_pState && !m_pState->done && m_pState->feed->answered();
}

bool SourceOpening::pump(bool mayWait)
{
    if (!m_pState)
        return true;
    if (!m_bStarted)
        m_bStarted = startWorker();
    const bool itself = m_pState->feed->readsItself();
    if (!m_pState->done && m_bStarted && !itself)
        m_pState->feed->pump(*m_pResource, mayWait);
    if (!m_pState->done)
        return false;
    // The hand-over puts the accessor where the open stopped: not before that seek would not wait
    // (the worker put an accessor of its own there already).
    try {
        return !m_pState->source || mayWait || itself || m_pResource->availableAt(m_pState->feed->position());
    } catch (const std::exception&) {
        return true;
    }
}

bool SourceOpening::waitedFor(ResAc& resource)
{
    return ListVideoDecoder::ms_bRenderWaits.load() || resource.wholeHere();
}

bool SourceOpening::await()
{
    bool done = pump(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRenderOpenWaitMs);
    while (!done && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        done = pump(true);
    }
    return done;
}

MMSource2UPtr SourceOpening::take(std::string& alerts, std::exception_ptr* fetchError)
{
    alerts.clear();
    if (fetchError)
        *fetchError = nullptr;
    if (!m_pState || !m_pState->done)
        return nullptr;
    MMSource2UPtr source;
    {
        std::lock_guard<std::mutex> g(m_pState->lock);
        source = std::move(m_pState->source);
        alerts = m_pState->alerts;
    }
    const std::shared_ptr<OpenFeed>& feed = m_pState->feed;
    // The worker's own accessor, where it has one, goes on with the source from where it is:
    // taken in by the medium's accessor where it can (the cache's stream, whose error schedule
    // then takes what the copy met, and its later cuts), read on its own otherwise.
    std::shared_ptr<ResAc> input = m_pResource;
    if (feed->readsItself() && !m_pResource->adoptNetworkCopy(feed->reader(), feed->fetchError()))
        input = feed->reader();
    if (auto* gif = dynamic_cast<GIFSource2*>(source.get())) {
        if (!gif->handOver(input))
            source.reset();
    } else if (auto* ffmpeg = static_cast<FFMPEGSource2*>(source.get()); ffmpeg && !ffmpeg->handOver(input)) {
        source.reset();
    }
    if (!source && fetchError)
        *fetchError = feed->fetchError();
    m_pState.reset();
    return source;
}

RedirectionText SourceOpening::text()
{
    RedirectionText text;
    if (!m_pState || !m_pState->done)
        return text;
    {
        std::lock_guard<std::mutex> g(m_pState->lock);
        text = std::move(m_pState->text);
    }
    m_pState.reset();
    return text;
}

bool SourceOpening::start(std::unique_ptr<SourceOpening>& opening, bool& pending,
                          const std::shared_ptr<ResAc>& resource, Request request, MMSource2UPtr& source,
                          Container* container)
{
    opening = std::make_unique<SourceOpening>(resource, std::move(request));
    pending = true;
    if (!waitedFor(*resource) || !opening->await())
        return false; // taken by a later frame
    std::string alerts;
    std::exception_ptr fetchError;
    finish(opening, pending, source, alerts, &fetchError);
    if (fetchError)
        std::rethrow_exception(fetchError); // the caller's catch: a fetch that failed, retried
    if (!alerts.empty())
        mediaAlert(container, alerts); // the caller's capture keeps them as the reasons
    return true;
}

bool SourceOpening::startText(std::unique_ptr<SourceOpening>& opening, const std::shared_ptr<ResAc>& resource,
                              const std::string& mimeType)
{
    Request request;
    request.mimeType = mimeType;
    opening = std::make_unique<SourceOpening>(resource, std::move(request));
    return waitedFor(*resource) && opening->await();
}

bool SourceOpening::step(std::unique_ptr<SourceOpening>& opening, bool& pending, MMSource2UPtr& source,
                         std::string& alerts, std::string* fetchFailure)
{
    if (!opening || !opening->pump())
        return false;
    std::exception_ptr fetchError;
    finish(opening, pending, source, alerts, &fetchError);
    if (fetchFailure) {
        fetchFailure->clear();
        if (fetchError) {
            try {
                std::rethrow_exception(fetchError);
            } catch (const std::exception& e) {
                *fetchFailure = e.what()[0] ? e.what() : "the download failed";
            }
        }
    }
    return true;
}

void SourceOpening::finish(std::unique_ptr<SourceOpening>& opening, bool& pending, MMSource2UPtr& source,
                           std::string& alerts, std::exception_ptr* fetchError)
{
    source = opening->take(alerts, fetchError);
    opening.reset();
    pending = false;
}

void SourceOpening::stopAll()
{
    Workers& w = workersOf();
    std::unique_lock<std::mutex> g(w.lock);
    for (const auto& f : w.feeds)
        if (auto feed = f.lock())
            feed->cancel();
    w.feeds.clear();
    // A worker waits only on its feed, which now fails every read: FFmpeg gives up at once.
    w.changed.wait(g, [&] { return w.alive == 0; });
}

size_t SourceOpening::workers()
{
    Workers& w = workersOf();
    std::lock_guard<std::mutex> g(w.lock);
    return w.alive;
}

} // namespace svg
