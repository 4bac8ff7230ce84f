// svg::MediaPlayer: the timing and resource side of every element that plays a medium (image,
// animation, audio, video, the SMIL references): its media attributes, opening and closing the
// referenced resource and the playing object (svg::MediaPlayer::Media, which pictures, PDF
// pages, videos, sounds and nested documents implement), the accounting lines of each medium,
// the media time of each frame and the formats this build plays. Player thread; nothing locked.
#pragma once

#include "device/resac/ContentType.h"
#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/dom/Vector.h"
#include "device/svglib/smil/SMILLayout.h"
#include "device/svglib/smil/SMILTiming.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/URI.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class ResAc;

namespace svg {

class AudioContext;
class ClockValue;
class Container;
class Element;
class PaintCtx;
class PaintSpec;
class SourceOpening;

} // namespace svg

namespace resac {
class BackgroundFetch;
}

namespace svg {

class MediaPlayer : public SMILTiming {
public:
    enum MediaKind : int32_t {
        MEDIA_PICTURE = 0,
        MEDIA_AUDIO = 1,
        MEDIA_VIDEO = 2,
        MEDIA_SVG_DOCUMENT = 3,
        MEDIA_SMIL_DOCUMENT = 4,
        MEDIA_PDF_PAGE = 6
    };

    class Media {
    public:
        Media(int32_t kind, Container* container) : m_nKind(kind), m_pContainer(container) {}
        virtual ~Media() = default;
        Media(const Media&) = delete;
        Media& operator=(const Media&) = delete;

        // Starts the media again from its beginning; true when it could.
        virtual bool restart() { return true; }
        // The size the media would like its viewport to have; the defaults when it has none.
        virtual void getSuggestedViewPortSize(float& width, float& height, float defaultWidth, float defaultHeight)
        {
            width = defaultWidth;
            height = defaultHeight;
        }
        // The element's viewport (user space), its preserveAspectRatio text, its viewport fill and
        // the SMIL region's alignment point (0: the aspect text applies), registration point and fit.
        virtual void setViewportAndFill(float, float, float, float, const std::string&, const PaintSpec&, float,
                                        AlignPoint, float, float, Fit)
        {
        }
        // Paints at the time: ctm is the element's transform to device space, staticCtm the same
        // chain from the base values of animated transforms; regions are the dirty device regions.
        virtual void renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix& staticCtm,
                              float opacity, const vector<Region>& regions, Container* container, float soundLevel,
                              SoundAlign soundAlign) = 0;
        // Plays the sound at the time into `audio` without painting (frameTime and frameDuration:
        // the frame's wall-clock time and length, utc the present UTC time); media without sound
        // do nothing.
        virtual void renderAt(const ClockValue&, AudioContext*, ticks, ticks, const UTCClockValue&, float, SoundAlign)
        {
        }
        // Before its begin: made ready to show its first picture at once (a video connected and
        // its first picture decoded), nothing painted or heard; `ctx` is the device it will paint
        // on. Player thread; media with nothing to get ready do nothing.
        virtual void prepare(PaintCtx*, Container*) {}
        // Whether the last paint drew what the medium shows (its picture, a stream's waiting
        // sign, the stock picture): false while its open is pending, or before a clip's first
        // picture is decoded, when it paints nothing but its background.
        virtual bool showsPicture() const { return !openPending; }
        // Nanoseconds of one frame; -1: none.
        virtual int64_t getNativeFrameDur() { return -1; }
        // Drops what was prepared for the paint device.
        virtual void clearAllCache(PaintCtx*) {}
        virtual void setMaxDemuxingBufferSize(int64_t) {}
        // A nested document with listeners or other content that changes by itself.
        virtual bool isDynamic() const { return false; }
        // A nested document whose picture can change without an outside edit (an animation
        // running, a timed item to come, moving media in it); false for every other media.
        virtual bool isAnimated() const { return false; }
        // A nested document's snapshot time (ns), -1 when it has none.
        virtual int64_t snapshotTime() const { return -1; }
        // The nested document this media is, null for every other media.
        virtual Container* nestedContainer() { return nullptr; }

        // The media time as H:MM:SS.mmm in the stock digits over the media, scaled to its width
        // (width / 853; 1 for 0), when the engine shows timestamps and the runtime root has stock
        // pictures; a missing glyph is skipped.
        static void showTimestamp(int64_t mediaTime, PaintCtx* ctx, const Matrix& ctm, Container* container,
                                  float width, const vector<Region>& clip);

        int32_t kind() const { return m_nKind; }
        const std::string& label() const { return m_strLabel; }
        void setLabel(const std::string& label) { m_strLabel = label; }
        Container* container() const { return m_pContainer; }

        // Filled by media that know their length: the natural duration (indefinite until known),
        // whether it is known, and whether the media played to its natural end.
        ClockValue naturalDuration{ClockValue::Indefinite, ticks(0)};
        bool durationKnown = false;
        bool ended = false;

        // The kind of the media's current demux source (1 file, 2 live; 0 before one is open).
        int32_t sourceType = 0;
        // Set by media that open on another thread when that open failed, with its reasons:
        // the item then ends as one whose medium does not open here (endUnplayableItem).
        std::string openFailure;
        // Set instead where that open failed because its accessor did (a download cut off
        // under it): the item waits for the cache's retry, as a fetch that fails here does.
        std::string fetchFailure;
        // Set by media whose file opened but holds no stream they play (each refused): the item
        // is said to be unplayable and ends as one that does not open, its medium kept to show
        // what a missing picture shows for a time of the item's own.
        std::string refusedStreams;
        bool openPending = false; // such an open has not ended yet
        // The open fetches for a restart (fetchAgain left it to the open): its fetch failing
        // opens the item anew, as a restart whose fetch fails.
        bool fetchLeftAtRestart = false;
        // Once a frame while openPending, whether or not the media paints: the open goes on.
        virtual void openStep() {}
        // Told by the timing (MediaPlayer) at each frame step, and right after it made the medium:
        // the document time of the step (ns). Media that open on a worker date their opens by it.
        virtual void tellStep(int64_t) {}
        // Told by the timing before each restart: the document time (ns) the pass it starts
        // began; -1 when untold (a medium played outside a timing).
        int64_t passBegin = -1;
        // The fetch of its new pass failed and it shows the pass before's last picture until
        // its next pass asks again (restart): a change its accessor tells meanwhile (the failure
        // itself, told by a cache) is that next pass's to fetch, not a reason to close it.
        virtual bool heldForNextPass() const { return false; }

        // Fetches `resource` again for a restart without waiting for a check of its server or
        // for its bytes (a server that takes the request and never answers would hold the frame
        // loop as long as the transfer waits): the newest copy that is whole (the one before a
        // check still unanswered, or the one a new version replaces while it comes), else, with
        // none whole, its first bytes. Where every read may wait on the network
        // (ResAc::networkCopy) and the medium's open reads through a copy of its own
        // (`opensItself`: SourceOpening), the get asks nothing and leaves the fetch to that open
        // (ResAc::leaveFetchToCopy), `left` says so, and the medium must be opened anew. True
        // when there is data or the open will fetch it; throws what the get throws.
        static bool fetchAgain(ResAc& resource, bool opensItself, bool& left);

    protected:
        int32_t m_nKind;
        std::string m_strLabel; // names the media's paint operations in profiling reports
        Container* m_pContainer; // not owned
    };

    // Accounting words.
    static constexpr int32_t kAccountingOpen = 1;
    static constexpr int32_t kAccountingClose = 2;
    static constexpr int32_t kAccountingExtended = 4;

    // Mutes the audio of every medium (the player configuration's "mute").
    static bool ms_bAudioMute;

    // The timing of a leaf element that plays media; `dur="media"` is accepted.
    explicit MediaPlayer(Element* element);
    // For clones: the media attributes; no medium, no resources.
    MediaPlayer(Element* element, const MediaPlayer& other);
    ~MediaPlayer() override;

    // `type` and the media attributes of the system's own namespace (each consumed even when its
    // value is refused, which then gives the default), then the timing attributes.
    bool parseAttribute(const XMLName& name, const char* value, XMLDocument* document);

    void notifyParentRestart(const ClockValue& time, Container* container) override;
    void notifyRepeat(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited) override;
    Element* getDefaultEventsTarget(Container* container) override;
    // The playing object for the open resource, owned by the caller; null: nothing plays.
    virtual Media* mediaFactory(const std::shared_ptr<ResAc>& resource, const ContentType& type, bool flag) = 0;

    void enterRenderingTree(Container* container, const ClockValue& time);
    void leaveRenderingTree(Container* container, const ClockValue& time);
    // The element is no longer shown: medium and resources closed, the last reference forgotten.
    void notifyInvisible(Container* container);

    void openResAc(const std::string& href, Container* container);
    void closeResAc();
    void openMedia(bool flag, Container* container);
    void closeMedia();
    bool restartMedia();
    // Closes the medium as closeMedia does (the Close line written, its times forgotten) but
    // hands it to the caller, or null when none is open.
    std::unique_ptr<Media> releaseMedium();

    // The frame's media step: closes everything when not shown, else computeTimeInMedia. True
    // only on the frame a medium was (re)opened.
    bool applyTimeInMedia(const ClockValue& time, bool shown, const std::string& href, const ClockValue& hrefTime,
                          Container* container);
    bool computeTimeInMedia(const ClockValue& time, Container* container, const std::string& href,
                            const ClockValue& hrefTime);
    // The media time at `time` without opening or closing anything.
    bool computeTimeInMediaLight(const ClockValue& time);
    void checkMediaFinishTime(const ClockValue& time, Container* container);
    bool setImplicitDuration(const ClockValue& time, Container* container);

    // The URI of an accounting line: escaped text without secrets (the password of the user
    // information and the values of secret-named query parameters masked), since accounting
    // files travel to reports.
    static std::string accountingText(const URI& uri);
    // Whether this build plays the MIME type (with its codec parameter for the two container
    // types that carry one).
    static bool checkFormat(const std::string& mimeType);
    // The SHA-256 (hex) of what `res` holds from its position to its end, read with waiting.
    // Throws what the accessor throws.
    static std::string contentDigest(ResAc& res);
    // The format test of media playback's demuxers, null until it joins: MIME types it maps.
    static bool (*ms_pfnDemuxerKnowsMimeType)(const std::string& mimeType);

    // The resources whose served type and bytes were said to disagree ("'<uri>' was served as
    // '<type>'; played as ..."), each with what was said: said once a resource for the process's
    // log, whatever number of items, passes or documents name it, and again when its server's type
    // or its bytes change. The most recently met kMaxRetypedResources are kept (addresses with
    // cache-busting queries are new resources each time).
    static constexpr size_t kMaxRetypedResources = 1024;
    // The most bytes a body read whole off the frame loop keeps (fetchedWhole): the largest
    // picture decoded (Pixbuf::kMaxFileSize) and document parsed; one byte more tells a larger one.
    static constexpr size_t kMaxWholeBytes = size_t(64) << 20;
    // Forgets them (tests).
    static void forgetRetypedResources();

    // Whether the element is in play at `time` (its current interval, or frozen at its end).
    bool inPlay(const ClockValue& time) const;

    // An `audio` element's medium is opened this long before the element begins and fed from
    // there, its sound stamped for the begin: the frame that begins it may come late and the
    // medium take a while to open, and the output writes its sound ahead (ns).
    static constexpr int64_t kAudioPreroll = 500000000;
    // A SMIL item is opened this long before its known begin (by the item before it, Ref), so
    // that its first frame is there at its begin: one opened at its begin over HTTP left its
    // region empty for the frames its fetch and open took (ns).
    static constexpr int64_t kItemPreroll = 1000000000;
    // How long before its begin the element was at the last media step while its medium is
    // opened ahead of it (positive ns), or 0.
    int64_t prerollLead() const;
    // A SMIL item's next begin (ns) as the item before it knows it, where the item's own timing
    // does not yet (the first item of a seq that begins its next pass when its last item ends):
    // upcomingBeginFor counts it as known. Forgotten once the item plays.
    void expectBegin(int64_t begin) { play().m_iExpectedBegin = begin; }
    // A SMIL item is opened ahead within `lead` of its begin where the item before it gives a
    // longer window than kItemPreroll (a document that holds pages); forgotten once it plays.
    void allowLead(int64_t lead) { play().m_iAllowedLead = lead; }
    // The medium is open ahead of the begin expectBegin gave.
    bool openedForExpectedBegin() const
    {
        const PlayState& ps = playView();
        return ps.m_pMedia && ps.m_iExpectedBegin >= 0 && ps.m_iPrerollBegin == ps.m_iExpectedBegin;
    }

    Media* media() const { return play().m_pMedia.get(); }
    const std::shared_ptr<ResAc>& resource() const { return play().m_pResource; }
    int64_t mediaTime() const { return play().m_iMediaTime; }
    bool openFailed() const { return play().m_bOpenFailed; }
    bool reopened() const { return play().m_bReopened; }
    // Whether the element ever played (its play state was made).
    bool hasPlayState() const { return m_pPlay != nullptr; }

    // Media attributes and state, in the order the media element describes them.
    RareString typeHint;
    ClockValue cacheMaxAge{ClockValue::Indefinite, ticks(0)};
    ClockValue buffering{ClockValue::Indefinite, ticks(0)};
    ClockValue audioDelay{ClockValue::Indefinite, ticks(0)};
    uint32_t maxDemuxBuffer = 0;
    int32_t accounting = 0;
    RareString accountingTag;
    bool shownBeforeBegin = false;
    int32_t streamingEngine = 0;
    int32_t transport = 0;
    int32_t packetization = 0;
    bool silent = false;
    uint32_t overrideFPS[2] = {0, 0};
    int32_t program = -1, videoPID = -1, audioPID = -1, subtitlesPID = -1;
    RareString audioTrack, subtitleTrack, subtitleFormat, syncVariable, maskHref;
    RareString customHeaders;
    bool rangeRequests = true;
    int32_t accessKind = 2; // 1 timed media, 2 static content

protected:
    // The Open and Close lines of the accounting logger.
    void writeOpenLine();
    void writeCloseLine();
    // Clock values of the attributes.
    static ClockValue parseClock(const char* text, bool allowNegative);
    bool isImage() const;
    // The medium is a video: an `image` of an animated GIF (or of a video file) plays it from the
    // time it was first shown (timeSinceBegin), where a picture has one time.
    bool showsVideo() const;
    int64_t timeSinceBegin(const ClockValue& t);
    bool isAudioOrVideo() const;
    // The begin (ns) of an `audio` element (a SMIL item) that waits for it and begins within
    // kAudioPreroll (kItemPreroll, or the lead allowLead gave), and the longest recent gap
    // between its media steps, after `time`, or -1.
    int64_t upcomingBeginFor(const ClockValue& time) const;
    // The implicit duration matters for the simple duration.
    bool implicitDurationMatters() const;
    // A failed fetch the cache retries, in an element that loops for a time of its own: its
    // implicit duration stays unresolved, not 0, until the medium opens.
    bool waitsForRetry() const;
    // The fetch of the item's resource (`thrower`, or its mask's) failed: the item waits for its
    // accessor's retry, showing the stock picture, instead of ending as one that cannot be played.
    void fetchFailed(ResAc* thrower);
    // Whether a failed fetch of `resource` is asked again by the accessor itself on its error
    // schedule, so that keeping it open lets the item heal: the cache's accessor, and a plain
    // network one (the cache off, or a resource it does not keep). Null: false.
    static bool retriesOnError(const ResAc* resource);
    void forgetReference();
    // Called before the first get of a new resource (the animation element tells it its size).
    virtual void prepareResource(const std::shared_ptr<ResAc>& resource);
    // The resource could not be opened or read; the image element shows its stock picture.
    virtual void openFailedMedia(Container* container);
    // The medium of the open resource cannot be opened or decoded at all (`reason`): the item
    // ends as one whose resource is missing does (its implicit duration becomes 0 at the media
    // step, MediaPlayer::setImplicitDuration), with one warning naming the URI, the type it was
    // served as and the reason (once until it plays), and the cache asks for the resource again
    // on its error schedule. Player thread; an open on another thread reports here as well.
    void endUnplayableItem(Container* container, const std::string& served, const std::string& reason);
    // The one line that says the item's medium cannot be played (once per resource, until it
    // plays), and the cache told to ask again on its error schedule.
    void sayUnplayable(Container* container, const std::string& served, const std::string& reason);

    // A `type` on the element names the medium's type, which the server's then does not change.
    bool typeHinted() const;
    // The open resource is a download not yet whole whose served type names no kind of media
    // (and no `type` says one): whether its first bytes, as far as they have come, are a clip or
    // a sound, which then streams (the resource is left got from its first bytes). Otherwise the
    // whole copy is asked for again (`whole`: it is there now) and m_bKindFromBytes says whether
    // the bytes were too few to tell. Throws what the resource's get throws.
    bool streamsByItsBytes(bool& whole);
    // A clip whose medium opens on a worker (by its `type`, or the type its address names) from a
    // network or cache accessor: where the get would fetch it from the network (a plain network
    // accessor, the cache's stream of what it cannot keep: ResAc::leaveFetchToCopy), the
    // worker's copy makes the one fetch, so that its header round trip never holds the frame
    // loop and the clip is asked for once.
    bool fetchedByOpen(ResAc& resource) const;
    // A medium whose type (by its `type`, or the one its address names) says nothing of the
    // content, from an accessor whose get would fetch it from the network: its first bytes
    // are read by a look on a worker (SourceOpening::Request::lookOnly) that makes the one fetch,
    // the played type is told from them as for any sniffed medium (openMedia), and the medium's
    // open goes on from the look's copy (SourceOpening::Continuing), or, for a medium that is
    // no clip, its body is read whole on from it (SourceOpening::handOnCopy), so that the look
    // costs no request of its own and never holds the frame loop.
    bool looksFirst(ResAc& resource) const;
    // The look's first bytes (m_vFirstBytes, with the type its server gave) are a clip or a
    // sound, told as streamsByItsBytes tells them.
    bool lookedAtAClip() const;
    // A medium decoded on the player thread (a picture, an SVG image, a PDF page; a GIF over a
    // plain network accessor) from a network or cache accessor: where its get would fetch it
    // from the network, a background thread reads its body whole through a copy
    // (resac::BackgroundFetch::whole, up to kMaxWholeBytes), so that no frame waits for its
    // server; it opens once the body is all here.
    bool fetchedWhole(ResAc& resource) const;
    // The shown still medium's accessor changed: its new body is read whole off the loop (true),
    // the medium staying on screen meanwhile. False where the accessor has no network copy.
    bool startReplacementFetch();
    // What a body read whole came to (takeFetchedBody): held in memory; failed (`failure` is the
    // accessor's own failure, its error schedule took one step); past kMaxWholeBytes (the
    // accessor adopted a closed copy); or not taken in by the accessor, which fetched on its own.
    enum class FetchedBody { Held, Failed, TooLarge, NotAdopted };
    // The body fetch ended: the accessor adopts it (after the get it stands for, where the
    // accessor has not asked for it yet).
    FetchedBody takeFetchedBody(std::exception_ptr& failure);
    // Whether the medium may open on the bytes that have come: its first kChangeProbe bytes (or
    // all it has) are here, or it is a clip whose open reads them itself on a worker
    // (ResAc::networkCopy). Never waits.
    bool bytesReady(ResAc& resource) const;

    // What a playing element holds: the medium, its resources and media times. Made at the
    // first media update, so that an element of a parsed or cached tree that never played
    // carries only the pointer.
    struct PlayState {
        std::unique_ptr<Media> m_pMedia;
        int64_t m_iMediaTime = -1;
        int64_t m_iVideoShownSince = -1; // an image's video medium: document time of its first frame
        int64_t previousMediaTime = -1;  // the media time of the last paint
        int64_t mediaOffset = 0;
        int64_t m_iPrerollBegin = -1; // the begin the medium was opened ahead of (ns), or -1
        int64_t m_iPrerollLead = 0;   // how long before that begin the last media step was (ns)
        int64_t m_iExpectedBegin = -1; // a begin the item before it announced (expectBegin), ns, or -1
        int64_t m_iAllowedLead = 0;    // a window the item before it gave (allowLead), ns, or 0
        int64_t m_iLastStep = 0, m_iLongestStepGap = 0; // steady-clock ns of the media steps
        std::shared_ptr<ResAc> m_pResource;
        std::shared_ptr<ResAc> m_pMaskResource;
        bool m_bRestartPending = false;
        bool mediaAtLastPaint = false;
        bool m_bDisplayWasOff = false;
        bool m_bReopened = false;
        bool m_bOpenFailed = false;
        bool m_bUnplayable = false; // the open failure is the medium's own (its bytes), not its fetch
        // The served type names no kind of media and the download is not whole: its first bytes,
        // once there, tell whether it streams as a clip or waits to be whole (computeTimeInMedia).
        bool m_bKindFromBytes = false;
        // The medium's open fetches for its accessor on the open's worker (fetchedByOpen):
        // nothing asks the accessor whether it changed before that open's copy is adopted.
        bool m_bFetchedByOpen = false;
        // The accessor was got, and its first bytes had not come (bytesReady): looked at again
        // every frame until they have (a look never waits), as no change is told of them.
        bool m_bBytesComing = false;
        // The look at the first bytes of a medium that looksFirst, while it runs; then, until the
        // medium opened on them, what it read and the type its server gave.
        std::shared_ptr<SourceOpening> m_pFirstBytes;
        bool m_bFirstLooked = false;
        std::vector<uint8_t> m_vFirstBytes;
        ContentType m_oFirstServed;
        // The body read whole off the loop (fetchedWhole), or null; m_bBodyLeft: the accessor's
        // get left its fetch to the copy already (the first fetch), rather than at the end.
        std::shared_ptr<resac::BackgroundFetch> m_pBodyFetch;
        bool m_bBodyLeft = false;
        std::string m_strShownDigest; // the bytes of a document as it opened; empty: not known
        int64_t m_iFailedLookAt = -1; // document time (ns) a kept failed download was last looked at
    };
    // The play state, made on first call.
    PlayState& play()
    {
        if (!m_pPlay) [[unlikely]]
            m_pPlay = std::make_unique<PlayState>();
        return *m_pPlay;
    }
    // The play state, or the initial one when none was made.
    const PlayState& play() const { return playView(); }
    const PlayState& playView() const { return m_pPlay ? *m_pPlay : ms_initialPlay.value; }
    // What the player remembers of the reference it opened: made at the first media update, so
    // that the many media elements of a parsed or cached tree that never play cost nothing here.
    struct OpenRecord {
        std::string m_strLastHref;
        URI m_oLastBase;
        URI m_oLastResolved;
        std::string m_strTypeAtOpen;
        URI m_oDisplayedRef;
        UTCClockValue m_oOpenTime{0};
        ContentType m_oContentType;
        std::string m_strUnplayableWarned; // the URI last said to be unplayable, until it plays
        std::string m_strServed;           // the type the medium was served as at its last open
    };
    OpenRecord& opened()
    {
        if (!m_pOpened)
            m_pOpened = std::make_unique<OpenRecord>();
        return *m_pOpened;
    }
    std::unique_ptr<OpenRecord> m_pOpened;

private:
    // Never destroyed (an element torn down at exit may still read it), at a fixed address.
    union InitialPlay {
        InitialPlay() : value() {}
        ~InitialPlay() {}
        PlayState value;
    };
    static const InitialPlay ms_initialPlay;
    std::unique_ptr<PlayState> m_pPlay;
};

} // namespace svg
