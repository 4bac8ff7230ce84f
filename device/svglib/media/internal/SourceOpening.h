// svg::SourceOpening: the open of one file source (FFmpeg's: container header, stream analysis,
// first packets; a GIF's: its header; a redirection file's: its text) on a worker thread, so that a slow or stalled link never holds the frame loop.
// The worker touches neither the accessor nor the document: its bytes come through a feed
// (svg::OpenFeed) that the player thread fills from the accessor with reads that do not wait
// (`pump`, once a frame), and the source is handed over to the player thread only once it is
// ready (or failed). An accessor whose every read waits on the network (a plain network
// accessor, the cache's stream of what it cannot keep: ResAc::networkCopy) is not read by the
// player thread at all: the worker reads a copy of it itself, fetched anew, and the source goes
// on with that copy from where the open left it (later seeks happen where the packets are read),
// taken in by the medium's accessor where it can (ResAc::adoptNetworkCopy), so that a failure of
// the copy is the accessor's own; where the medium's get left its fetch to the copy
// (ResAc::leaveFetchToCopy), the copy's is the open's one request. Dropping the opening cancels
// it without waiting for the worker (its network copy abandoned), which then ends at its next
// wait and frees what it made; the engine's stop joins every worker. A look (Request::lookOnly)
// fetches such a copy and reads only its first bytes, so that the player can tell from them what
// a medium of a generic type is; the open that follows goes on from the same copy and bytes
// (Continuing), so that the look costs no request of its own. A medium decoded on the player
// thread (a picture) needs no open here: its body is read whole by resac::BackgroundFetch, on
// from a look's copy where a look came first (handOnCopy).
#pragma once

#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/internal/Redirections.h"
#include "device/svglib/smil/Ticks.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ContentType;
class ResAc;

namespace svg {

class Container;
class MediaAlertCapture;

// The bytes of one accessor as a worker reads them: the worker asks for its position and waits;
// the player thread reads the accessor there without waiting and adds what it got. One lock.
class OpenFeed {
public:
    // Bytes kept around the worker's position (the header of a container with its index at the
    // end is read twice from two places); read from the accessor per pump at most.
    static constexpr size_t kMaxWindow = 4194304;
    static constexpr size_t kPumpBytes = 262144;
    // A feed that reads itself reads a step forward up to this past its window's end into the
    // window rather than starting the window again there: its network accessor reads such a
    // step through in any case (ResAcNet::kSeekSkipBytes), so the bytes cost no transfer more,
    // and a small body whose index is at its end stays whole in the window (placeReader).
    static constexpr int64_t kReadThroughBytes = 65536;

    // `label` and `url` name the input for the worker's messages and FFmpeg; `length` is the
    // accessor's (-1: unknown).
    OpenFeed(std::string label, std::string url, int64_t length);

    // Worker side. Up to `count` bytes at the position, waiting while none are there; 0 at the
    // end, -1 once the read failed or the open was cancelled.
    int64_t read(uint8_t* buffer, size_t count);
    // The new position, or -1 (an end not known, or cancelled).
    int64_t seek(int64_t offset, int whence);
    int64_t length() const;
    int64_t position() const;
    const std::string& label() const { return m_strLabel; }
    const std::string& url() const { return m_strUrl; }

    // Player side: reads `resource` without waiting (unless `mayWait`) where the worker wants
    // bytes; the next pump goes on where this one stopped. False once the accessor failed.
    bool pump(ResAc& resource, bool mayWait);
    // What the accessor threw under the open (a download cut off), or null: an open that then
    // fails failed for its fetch, not for its bytes.
    std::exception_ptr fetchError() const;
    // Wakes the worker for good: its reads fail from now on (an accessor it reads itself is
    // abandoned: ResAc::abandon).
    void cancel();
    bool cancelled() const;

    // An accessor whose reads wait on the network in any case (ResAc::networkCopy): the worker
    // reads it itself, the player thread never does. Set before the worker starts.
    void readItself(std::shared_ptr<ResAc> reader);
    bool readsItself() const { return m_pReader != nullptr; }
    // Worker side, for such a feed: fetches the accessor (its length comes with it; once: a feed
    // a look fetched is not fetched again), and at the end of a good open puts it at the worker's
    // position, so that its hand-over asks for nothing. False (the open fails) when the fetch or
    // that seek failed: what it met is the fetch's failure (fetchError), as a read of the feed's
    // that fails or ends inside the length. Where the window holds the whole body (an index at
    // the end read it all), the accessor is handed that body (ResAc::holdBody) rather than asked
    // for its start again: the bytes of this version are here, and a second request over a slow
    // link would start the same download again.
    bool fetchReader();
    bool placeReader();
    const std::shared_ptr<ResAc>& reader() const { return m_pReader; }
    // For such a feed: its fetch was answered and has neither failed nor been cancelled (its
    // body may still be coming).
    bool answered() const;
    // Once the worker ended, for such a feed: the bytes read of the accessor from its start up
    // to where it stands, into `bytes` (SourceOpening::handOnCopy); false where that is not what
    // the window holds (it failed, or moved on).
    bool readSoFar(std::vector<uint8_t>& bytes) const;

private:
    // Worker side, a feed that reads itself: one read of the accessor where the worker wants
    // bytes, with the lock released while it waits on the network.
    void readReader(std::unique_lock<std::mutex>& g);
    // The offset the next bytes read go to (the window starts again at the worker's position
    // when that lies outside it).
    int64_t wantedLocked();
    // Drops the oldest bytes past kMaxWindow.
    void keepWindowLocked();
    // Every read fails from now on; `thrown` (if any, and the first): the accessor's failure.
    void failLocked(std::exception_ptr thrown);

    std::shared_ptr<ResAc> m_pReader; // readItself; only the worker uses it until the hand-over
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    const std::string m_strLabel, m_strUrl;
    int64_t m_iLength;
    int64_t m_iPos = 0;       // the worker's position
    int64_t m_iBase = 0;      // offset of m_window's first byte
    std::vector<uint8_t> m_window;
    bool m_bWanted = false;   // the worker waits for bytes at m_iPos
    bool m_bEnd = false;      // the accessor ended at m_iBase + m_window.size()
    bool m_bFailed = false;
    bool m_bCancelled = false;
    bool m_bFetched = false;  // fetchReader's get succeeded
    std::exception_ptr m_fetchError;
};

class SourceOpening {
public:
    // Workers alive at most, cancelled ones that still run included: a document that opens and
    // drops clips over a stalled link makes no more threads; the next opening waits for a slot.
    static constexpr size_t kMaxWorkers = 8;
    // Where the document clock is not the wall clock, or the bytes are all here, a frame waits
    // this long at most for the open on its worker (the cache's own wait slice), then goes on
    // without it.
    static constexpr int64_t kRenderOpenWaitMs = 10000;

    struct Request {
        std::string mimeType;
        std::string deviceType;
        ticks audioDelay{0};
        uint32_t fpsNum = 0, fpsDen = 0;
        int32_t program = -1, audioPID = -1, videoPID = -1, subtitlesPID = -1;
        std::string audio, subtitles;
        // A look, not an open: the worker fetches the network copy and reads its first
        // kLookBytes (looked), for an open that goes on from them (Continuing).
        bool lookOnly = false;
    };

    // The first bytes a look reads: what every signature of a medium needs.
    static constexpr size_t kLookBytes = 1024;

    // A look's feed handed to the next opening of the same accessor on this thread while it
    // lives (the player's open of the medium the look told the type of): that opening reads the
    // look's copy, fetched and holding its first bytes, rather than fetching one of its own.
    // Taken from `look`, which is left empty; a feed no opening took is cancelled at the end.
    class Continuing {
    public:
        Continuing(std::shared_ptr<SourceOpening>& look, const ResAc* resource);
        ~Continuing();
        Continuing(const Continuing&) = delete;
        Continuing& operator=(const Continuing&) = delete;
    };

    // Whether `resource` opens through here: an FFmpeg or GIF file source (not a live stream, a
    // redirection file, a device).
    static bool suits(const ResAc& resource, const std::string& mimeType);
    // Whether the accessor is one a worker's open can be fed from: a file, a cache entry, data.
    static bool fromFile(const ResAc& resource);
    // Whether a medium of the type is a redirection file (SDP, ASX, RAM): its open on a worker
    // reads its text whole (text), the source factory then follows it on the player thread.
    static bool isRedirection(const std::string& mimeType);

    // Whether the asking frame waits for the open of `resource` (`await`): its document clock is
    // not the wall clock, so that what a frame shows does not depend on the machine's speed, or
    // its bytes are all here, which no link can hold up.
    static bool waitedFor(ResAc& resource);

    // Starts the worker (or, with every slot taken, waits for one at the next pump).
    SourceOpening(const std::shared_ptr<ResAc>& resource, Request request);
    // Cancels; never waits for the worker.
    ~SourceOpening();
    SourceOpening(const SourceOpening&) = delete;
    SourceOpening& operator=(const SourceOpening&) = delete;

    // Still under way, reading a network copy of its own whose fetch was answered
    // (OpenFeed::answered): the download of the version it opens is coming.
    bool downloading() const;

    // Player thread, once a frame: feeds the worker. True once the open ended: `take` then
    // gives its result.
    // `mayWait`: the asking thread may wait for the accessor's bytes (its clock is not the wall
    // clock, or no read waits for a source).
    bool pump(bool mayWait = false);
    // Pumps, reading the accessor as an open on this thread would, until the open ended or
    // kRenderOpenWaitMs passed; true once it ended.
    bool await();
    // The opened source (null: it failed) and the media alerts of the open ("; " between them);
    // `fetchError` (if given): what the accessor threw where the open failed because of it.
    MMSource2UPtr take(std::string& alerts, std::exception_ptr* fetchError = nullptr);
    // A redirection file's open ended: its text (read false: it could not be read whole within
    // kMaxRedirectionBytes).
    RedirectionText text();
    // A look ended (pump true): its first bytes (fewer only at the body's end), the type its
    // server gave, and what its fetch or reads met (null: nothing; else the bytes are empty and
    // the failure is handed to the accessor with the copy, ResAc::adoptNetworkCopy).
    void looked(std::vector<uint8_t>& head, ContentType& served, std::exception_ptr& failure);
    // A look that ended well, at a medium that is no clip, hands its copy on rather than cancel
    // it: the copy, fetched and standing just past `read`, the bytes read of it from its start,
    // for its body to be read on from there (resac::BackgroundFetch::wholeOn), so that the look
    // stays the medium's one request. The look is left empty. Null (the look kept) where it did
    // not end well or its bytes read are not all kept.
    std::shared_ptr<ResAc> handOnCopy(std::vector<uint8_t>& read);

    // A medium's open through here, keeping `opening` and the medium's `pending` flag together.
    // `start` begins the worker and, where the asking frame waits for it (waitedFor), waits
    // (await), sending the open's alerts to `container`; `step` feeds it once a frame and gives
    // the alerts in `alerts`. Both: true once the open ended, with its source in `source` (null:
    // it failed), `opening` dropped and `pending` cleared. An open that failed because its
    // accessor did is the fetch's failure, as on the asking thread: `start` throws what the
    // accessor threw, `step` gives its text in `fetchFailure` (if given).
    static bool start(std::unique_ptr<SourceOpening>& opening, bool& pending,
                      const std::shared_ptr<ResAc>& resource, Request request, MMSource2UPtr& source,
                      Container* container);
    static bool step(std::unique_ptr<SourceOpening>& opening, bool& pending, MMSource2UPtr& source,
                     std::string& alerts, std::string* fetchFailure = nullptr);
    // A redirection file's text read here (isRedirection): begins the worker and, where the asking
    // frame waits for it (waitedFor), waits; true once its text is here (text).
    static bool startText(std::unique_ptr<SourceOpening>& opening, const std::shared_ptr<ResAc>& resource,
                          const std::string& mimeType);

    // Cancels every opening and waits for the workers to end (the engine's stop).
    static void stopAll();
    // Workers alive (tests).
    static size_t workers();

private:
    struct State;
    static void finish(std::unique_ptr<SourceOpening>& opening, bool& pending, MMSource2UPtr& source,
                       std::string& alerts, std::exception_ptr* fetchError);
    bool startWorker();
    static void run(const std::shared_ptr<State>& state);
    static void openSource(State& state, MediaAlertCapture& capture);
    static void lookAtFirstBytes(State& state);

    std::shared_ptr<ResAc> m_pResource;
    std::shared_ptr<State> m_pState;
    bool m_bStarted = false;
};

} // namespace svg
