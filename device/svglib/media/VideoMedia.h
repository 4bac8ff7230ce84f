// svg::VideoMedia: the playing object of a video resource (the video element, pictures that turn
// out to be videos, SMIL references and animations). It opens a demux source (and optionally a
// second one on a mask video), connects the first video stream to its video sink, the chosen
// audio stream to its audio sink and, when asked for, a subtitle stream; once per rendered frame
// it demultiplexes up to the frame time, mixes the sound, learns the natural duration of files
// and paints the sink's picture placed in its viewport (or the not-found picture, or a waiting
// indicator while it connects). A file's container is opened on a worker (SourceOpening). Player
// thread only; the learnt durations are shared by all (locked, bounded like the audio media's).
#pragma once

#include "device/resac/ContentType.h"
#include "device/svglib/media/AudioMedia.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/VideoSink2.h"
#include "device/svglib/smil/SMILLayout.h"
#include "device/svglib/style/PaintSpec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ResAc;

namespace svg {

class PaintCtx;
class SourceOpening;
class SubtitleSink2;
class VideoSurface;
struct VideoParams;

class VideoMedia : public MediaPlayer::Media {
public:
    // Resources whose learnt durations are kept at most (least recently used go first).
    static constexpr size_t kMaxLearntDurations = 1024;
    static constexpr int64_t kReconnectPeriod = 30000000000; // live sources are reopened at most this often

    explicit VideoMedia(Container* container);
    ~VideoMedia() override;

    // The next pass: a file is rewound (rewindFile) or opened anew; a clip read from the network
    // as it plays (ResAc::leaveFetchToCopy holds) is asked again from its start by the open's
    // worker, never on this thread. The last picture stays until the new pass has its first; a
    // pass that cannot be fetched keeps it until a later one can (holdForNextPass).
    bool restart() override;
    void setViewportAndFill(float x, float y, float width, float height, const std::string& aspect,
                            const PaintSpec& fill, float fillOpacity, AlignPoint align, float alignX, float alignY,
                            Fit fit) override;
    void renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix& staticCtm, float opacity,
                  const vector<Region>& regions, Container* container, float soundLevel, SoundAlign align) override;
    // A file connected and demultiplexed to its start, so that its first picture is decoded by
    // the begin; its sound is held for the begin.
    void prepare(PaintCtx* ctx, Container* container) override;
    void openStep() override;
    void tellStep(int64_t time) override;
    bool showsPicture() const override { return m_bPictureShown; }
    bool heldForNextPass() const override { return m_bHeldForNextPass; }
    int64_t getNativeFrameDur() override;
    void clearAllCache(PaintCtx* ctx) override;
    void setMaxDemuxingBufferSize(int64_t size) override;

    bool open(const std::shared_ptr<ResAc>& resource, const ContentType& type, bool fileSourcesOnly,
              ticks buffering, ticks audioDelay, StreamingEngine engine, StreamingTransport transport,
              StreamingPacketization packetization, bool silent, uint32_t fpsNum, uint32_t fpsDen, int32_t program,
              int32_t audioPID, int32_t videoPID, int32_t subtitlesPID, const std::string& audio,
              const std::string& subtitles, const std::string& subtitlesFormat, const std::string& syncVar,
              const std::shared_ptr<ResAc>& mask);
    bool connect(PaintCtx* ctx);
    void closeSource();
    // The chosen video stream's size (exchanged for rotations 90 and 270); false without one.
    bool getMediaSize(float& width, float& height) const;
    const VideoParams* getVideoParams() const;

    // Stream choice of connect: video, audio and subtitle indices, and the subtitle selector.
    void chooseStreams(int32_t& video, int32_t& audio, int32_t& subtitle, int32_t& page) const;

    MMSource2* source() const { return m_pSource.get(); }
    MMSource2* maskSource() const { return m_pMaskSource.get(); }
    const VideoSink2& videoSink() const { return m_oVideoSink; }
    bool needsConnect() const { return m_bNeedsConnect; }
    // The open's worker receives the download of the version it opens (SourceOpening::downloading).
    bool downloading() const;
    int32_t videoIndex() const { return m_iVideoIdx; }
    int32_t audioIndex() const { return m_iAudioIdx; }
    int32_t subtitleIndex() const { return m_iSubtitleIdx; }
    // Transform behaviour of the video element (0 geometric when another element made it).
    void setTransformBehavior(int32_t behaviour) { m_iTransformBehavior = behaviour; }
    int32_t transformBehavior() const { return m_iTransformBehavior; }

    // The learnt duration of a resource (tests and tools); false when none is kept.
    static bool learntDuration(const std::string& uri, ticks& duration);
    static void rememberDuration(const std::string& uri, ticks duration);
    static void forgetLearntDurations();
    static size_t learntDurationCount();

    // The factory behind svg::Video::videoMediaFactory.
    static MediaPlayer::Media* make(const VideoMediaRequest& request);
    // Opened, and its source holds sound but no picture (a program stream of music): it is
    // played as sound by a SMIL item (svg::Ref), which lasts its length.
    bool soundOnly() const;
    // Such a medium is left to its owner (it makes a sound medium in its place): opened on a
    // worker, it is neither connected nor ended, and shows nothing.
    void setSoundAlonePlayedElsewhere(bool on) { m_bSoundAloneElsewhere = on; }
    // The natural size of a video resource (the script `Image` object, as
    // HTMLImageElement::ms_pfnVideoSize): its first video stream's height, and its width times
    // the pixel aspect ratio; 0 when the resource does not open as a file source or has no video
    // stream of a size. A file's source opens on a worker (SourceOpening), held in `lookup`.
    static bool naturalSize(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                            std::shared_ptr<void>& lookup, float& width, float& height);

private:
    friend struct VideoMediaTestAccess; // tests put a source double in place of the opened source

    // restart's way for a file whose source is connected: back to its start, everything kept;
    // false when it cannot seek (restart then opens it anew).
    bool rewindFile();
    std::string uriKey() const;
    std::string uriUser() const;
    void learnDuration();
    void paintPicture(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, float opacity,
                      const vector<Region>& clip, Container* container, int32_t state);
    void paintWaiting(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, float opacity,
                      const vector<Region>& clip, int32_t state);
    void dropMaskSource(Container* container, const char* alert);
    // The frame's step without painting: (re)connection, demultiplexing to `time`, sound mixed
    // at `volume`; the source state paintPicture shows.
    int32_t advance(const ClockValue& time, PaintCtx* ctx, Container* container, float volume, SoundAlign align);
    // The one place a file whose medium cannot be played (no stream connects) goes: the source
    // closed, the item told that the medium lasts nothing.
    void mediumFailed(Container* container);
    // After the source opened: the duration it tells, the mask's checks.
    void sourceOpened();
    // The worker's source is this thread's: what it could not learn there.
    void sourceHere(Container* where);
    // The worker's opens fed (once a frame); true once the source (and its mask's) is here and
    // opened.
    bool takeOpened(Container* container);
    // The mask's open ended (its source in m_pMaskSource, null: failed, and the video plays alone).
    void maskTaken(Container* where, const std::string& alerts);
    bool opening() const { return m_pOpening || m_pMaskOpening; }
    // A redirection file's text is here (m_pOpening ended): the stream it names opened (the
    // source factory, on this thread); false when none opens.
    bool followRedirection();
    // The source closed, and a file's last picture given up (VideoSink2::takeShown; none under
    // a mask, whose picture goes with its own source, nor of a live stream).
    std::unique_ptr<VideoSurface> takePicture();
    // The fetch of a new pass failed (its server down, its answer cut, its retry not yet due):
    // the source closes, the last picture stays (m_pHeld) and the next pass asks again
    // (restart). False, and nothing changed, when there is no picture to keep.
    bool holdForNextPass();

    ticks m_tBuffering{0};
    ticks m_tAudioDelay{0};
    int32_t m_iTransformBehavior = 0;
    AudioSink2 m_oAudioSink;
    VideoSink2 m_oVideoSink;
    // The last picture before restart opened the file anew, shown until the new source has its
    // first (paintPicture); closeSource drops it.
    std::unique_ptr<VideoSurface> m_pHeld;
    bool m_bHeldForNextPass = false; // no source: m_pHeld stands until the next pass (holdForNextPass)
    std::unique_ptr<VideoSink2> m_pMaskSink;
    std::unique_ptr<SubtitleSink2> m_pSubtitleSink;
    MMSource2UPtr m_pSource;
    // The open of a file on a worker, until advance takes its source (closeSource cancels it).
    std::unique_ptr<SourceOpening> m_pOpening;
    std::unique_ptr<SourceOpening> m_pMaskOpening; // the mask's, beside it
    int64_t m_iStepTime = -1;     // the document time of the step under way (tellStep); -1: untold
    int64_t m_iOpenBegunAt = -1;  // the step m_pOpening began in; -1: untold
    bool m_bRedirecting = false; // m_pOpening reads a redirection file's text
    std::string m_strOpenAlerts; // the video's open ended before its mask's: its alerts, kept
    bool m_bSoundAloneElsewhere = false;
    int64_t m_iMaxDemux = -1; // the read-ahead bound given while no source was there; -1: none
    std::shared_ptr<ResAc> m_pResAc;
    ContentType m_oType;
    // The viewport, its fill and the SMIL region alignment.
    float m_fX = 0, m_fY = 0, m_fWidth = 0, m_fHeight = 0;
    std::string m_strAspect;
    float m_fVbWidth = 0, m_fVbHeight = 0; // the viewBox connect sets; 0: unset
    PaintSpec m_oFill;
    float m_fFillOpacity = 1;
    bool m_bNeedsConnect = false;
    bool m_bLearntAhead = false; // prepare learnt a duration that renderAt reports at the begin
    bool m_bPictureShown = false; // the last paintPicture drew more than the background
    bool m_bSourcePictured = false; // a picture of the current source's pass was painted
    int64_t m_iLastReconnect = 0; // UTC ns of the last attempt; 0: none
    int32_t m_iVideoIdx = -1, m_iAudioIdx = -1, m_iSubtitleIdx = -1, m_iMaskIdx = -1;
    AlignPoint m_eAlign = AlignNone;
    float m_fAlignX = 0, m_fAlignY = 0;
    Fit m_eFit = FitNone;
    std::unique_ptr<PaintCtx> m_pDot;
    ClockValue m_oWaitingStart{ClockValue::Indefinite, ticks(0)};
    StreamingEngine m_iEngine = 0;
    StreamingTransport m_iTransport = 0;
    StreamingPacketization m_iPacketization = 0;
    bool m_bSilent = false;
    uint32_t m_nFpsNum = 0, m_nFpsDen = 0;
    int32_t m_iProgram = -1, m_iAudioPID = -1, m_iVideoPID = -1, m_iSubtitlesPID = -1;
    std::string m_strAudio, m_strSubtitles, m_strSubtitlesFormat, m_strSyncVar;
    MMSource2UPtr m_pMaskSource;
    std::shared_ptr<ResAc> m_pMaskResAc;
};

} // namespace svg
