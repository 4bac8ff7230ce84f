// svg::MultiMedia: the media element base of `image`, `animation`, `audio` and `video` (a graphic
// element, the media timing and the viewport): its href, initialVisibility and viewport fill,
// the per-frame media step, placing and painting the medium, boxes, hit test and traits; the
// element kind that serves a MIME type; and the media settings with the requests they make of
// the video and audio media factories (svg::Video, svg::Audio); the `audio` element itself
// (svg::Audio). Tables are constant; player thread otherwise.
#pragma once

#include "device/resac/ContentType.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/smil/ViewPort.h"
#include "device/svglib/style/PaintSpec.h"
#include "device/svglib/style/PropertyValues.h"
#include "device/svglib/media/VideoParams.h"

#include <cstdint>
#include <memory>
#include <string>

class ResAc;

namespace svg {

// Everything the video media factory takes, in its own order.
struct VideoMediaRequest {
    Container* container = nullptr;
    std::shared_ptr<ResAc> resource;
    ContentType type;
    bool flag = false;
    int64_t buffering = 0;  // nanoseconds; 0 when not given
    int64_t audioDelay = 0; // nanoseconds, may be negative; 0 when not given
    int32_t streamingEngine = 0;
    int32_t transport = 0;
    int32_t packetization = 0;
    bool option = false;
    uint32_t unsignedSettings[2] = {0, 0};
    int32_t intSettings[4] = {0, 0, 0, 0};
    // Audio track, subtitle track, subtitle format, sync variable.
    std::string audioTrack;
    std::string subtitleTrack;
    std::string subtitleFormat;
    std::string syncVariable;
    std::shared_ptr<ResAc> maskResource; // the mask video (the video element's qov:mask-href); may be empty
};

struct AudioMediaRequest {
    Container* container = nullptr;
    std::shared_ptr<ResAc> resource;
    ContentType type;
    bool flag = false;
    int64_t buffering = 0;
    int32_t streamingEngine = 0;
    int32_t transport = 0;
    int32_t packetization = 0;
    int32_t intSettings[2] = {0, 0};
    std::string stringSettings[2];
    bool openHere = false; // the asker is not the frame loop: the open runs on its thread, waiting
};

class MultiMedia : public Locatable, public MediaPlayer, public ViewPort {
public:
    // Set by play mode before any document is read: the first audio or video element parsed opens
    // FFmpeg's module, so its libraries are mapped before that document's clock starts (the
    // mixer's lead is shorter than the mapping) and a show without media never maps them.
    static bool ms_bOpenFFMPEGWhenParsed;

    // The media settings of a media element that its media factories read.
    struct MediaSettings {
        int64_t buffering = 0; // nanoseconds
        bool bufferingGiven = false;
        int64_t audioDelay = 0; // nanoseconds, may be negative
        bool audioDelayGiven = false;
        int32_t streamingEngine = 0;
        int32_t transport = 0;
        int32_t packetization = 0;
        bool option = false;
        uint32_t unsignedSettings[2] = {0, 0};
        int32_t intSettings[4] = {0, 0, 0, 0};
        std::string audioTrack;
        std::string subtitleTrack;
        std::string subtitleFormat;
        std::string syncVariable;

        // The video request of these settings: buffering and audio delay when given (else 0) and
        // the four text settings in the factory's own order, as the video element passes them.
        VideoMediaRequest videoRequest(Container* container, const std::shared_ptr<ResAc>& resource,
                                       const ContentType& type, bool flag) const;
        AudioMediaRequest audioRequest(Container* container, const std::shared_ptr<ResAc>& resource,
                                       const ContentType& type, bool flag) const;
    };

    // Trait numbers of the media element's own traits.
    enum TraitId : int32_t {
        TraitHref = 0,
        TraitCacheMaxAge = 1,
        TraitBuffering = 2,
        TraitAudioDelay = 3,
        TraitAccounting = 4,
        TraitType = 5,
        TraitSyncBehavior = 6,
        TraitSyncTolerance = 7,
        TraitSyncMaster = 8,
        TraitInitialVisibility = 9
    };

    MultiMedia(XMLElement* parent, const XMLAttributeMap& attributes, SVGElement kind, const XMLName& name,
               XMLDocument* document);
    // For clones: the bases' copies, the href and the initial visibility; nothing open.
    MultiMedia(const MultiMedia& other, XMLElement* parent, XMLDocument* document);
    ~MultiMedia() override;

    // href, initialVisibility, then the media attributes and timing, the viewport, the element.
    bool parseAttribute(const XMLName& name, const char* value) override;
    // `href` in XLink, or in SVG while the element has no XLink href; `time` is when it took effect.
    bool setHRef(const XMLName& name, const char* value, const ClockValue& time);
    AnimationTarget* findTarget(const char* attributeName) override;
    void clear() override;
    void trace(JSTracer* tracer) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    void notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    ClockValue getNativeFrameDur() override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;
    bool isPointIn(PaintCtx* ctx, InTest test, float x, float y, Document* document, const ClockValue& time) override;
    bool continuousChange() const override { return false; }
    // An `image` or `animation` whose medium is a video plays it like a `video` element; an
    // `animation` also while its nested document moves or its medium comes from the network.
    bool changesByItself() const override;
    // The resource is open but not yet available, and its medium neither opened nor failed; an
    // `animation` also while it is not active (its next begin shows its medium).
    bool waitsForMedia() const override;
    bool reopenedMedia() const override;
    // The box overlaps the document's visible region by 3 pixels each way (audio: always).
    bool isInViewport(const ClockValue& time, Document* document, PaintCtx* ctx);

    // The frame's media step (the document's animation step calls it once per frame; the
    // element's own animation step makes up for a frame whose walk did not).
    void applyTimeInMedia(const ClockValue& time, Document* document);
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    void applyAnimationAfterLight(const ClockValue& time, Document* document) override;
    void paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacity) override;
    void reapplyAnimationForStatic(const ClockValue& time, Document* document);
    void setMediaViewport(const ClockValue& time);

    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    using TraitAccess::getMatrixTrait;
    using TraitAccess::getNumberTrait;
    using TraitAccess::getPathTrait;
    using TraitAccess::getRectTrait;
    using TraitAccess::getRGBColorTrait;
    using TraitAccess::setMatrixTrait;
    using TraitAccess::setNumberTrait;
    using TraitAccess::setPathTrait;
    using TraitAccess::setRectTrait;
    using TraitAccess::setRGBColorTrait;

    // The settings the media factories take, from the media attributes.
    MediaSettings mediaSettings() const;
    // The same of any media timing (the SMIL references pass theirs as the media elements do).
    static MediaSettings mediaSettingsOf(const MediaPlayer& media);
    // The product of the element's and its ancestors' audio-level (0 while shown before begin).
    float audioLevel(const ClockValue& time, bool paused) const;

    // The element kind that serves a MIME type (first match wins): SVG_IFRAME for HTML, SVG_VIDEO
    // for video, GIF and the streaming types, SVG_AUDIO for audio, SVG_ANIMATION for XML,
    // calendars and SMIL, SVG_IMAGE for images and PDF, 0 for anything else.
    static SVGElement getElementForMimeTypeEx(const ContentType& type);
    // The same with SVG_ANIMATION for anything else.
    static SVGElement getElementForMimeType(const ContentType& type);
    // The MIME type of a resource that is not a local file, re-derived from its URI's last path
    // segment when it was served as one of the generic text types.
    static ContentType retypeFromUri(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                     bool textHtmlToo);

    String href;
    bool initialVisibilityAlways = false;
    float viewportFillOpacity = 1;
    PaintSpec viewportFill;
    ClockValue hrefTime{ClockValue::Indefinite, ticks(0)};

protected:
    // What the last painting drew, for the next frame's change detection; made at the first
    // painting (most media elements of a large document, and every parse-cache copy, are never
    // painted).
    struct PaintedViewport {
        float fillOpacity = 1;
        PaintSpec fill;
        float x = 0, y = 0, width = 0, height = 0;
        std::string aspect;
    };
    std::unique_ptr<PaintedViewport> m_pPainted;

    // x, y, width, height (user units) and the preserveAspectRatio text at the time.
    void viewportAt(const ClockValue& time, float& x, float& y, float& width, float& height, std::string& aspect);
    void resolveViewportFill(const ClockValue& time);
    // Drives a nested document to the media time (step of the full and light updates).
    void driveNestedDocument(const ClockValue& time, Document* document);
    bool isAudio() const { return kind() == SVG_AUDIO; }
    bool widthOrHeightAuto() const;

    ClockValue m_oMediaTimeApplied{ClockValue::Unresolved, ticks(0)}; // the frame already stepped
};

// svg::Audio: the `audio` element, a media element whose playing object is an svg::AudioMedia.
class Audio : public MultiMedia {
public:
    Audio(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Audio(const Audio& other, XMLElement* parent, XMLDocument* document);

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    Element* getDefaultEventsTarget(Container* container) override;
    // The element's audio media for the resource (its media settings), owned by the caller.
    MediaPlayer::Media* mediaFactory(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                     bool flag) override;

    // A test override of the factory; null (the default): the audio media of this engine.
    static MediaPlayer::Media* (*ms_pfnAudioMediaFactory)(const AudioMediaRequest& request);
    // The media of the request, owned by the caller, or null (a failed one when the request's
    // flag is set).
    static MediaPlayer::Media* audioMediaFactory(const AudioMediaRequest& request);
};

// svg::Video: the `video` element, a media element whose playing object is an svg::VideoMedia,
// with its transformBehavior (geometric, or pinned to device pixels at four turns) and overlay.
class Video : public MultiMedia {
public:
    enum TransformBehavior : int32_t { Geometric = 0, Pinned = 1, Pinned90 = 2, Pinned180 = 3, Pinned270 = 4 };
    enum Overlay : int32_t { OverlayNone = 0, OverlayTop = 1 };
    enum VideoTraitId : int32_t { TraitTransformBehavior = 0, TraitOverlay = 1 };

    // Keyword tables: the text of value v is row v.
    static const char* const ms_aStringToTransformBehavior[5];
    static const char* const ms_aStringToOverlay[2];
    // The row of `text` in a table; -1 when it has none.
    static int32_t parseKeyword(const char* const* table, int32_t rows, const char* text);

    Video(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Video(const Video& other, XMLElement* parent, XMLDocument* document);

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    Element* getDefaultEventsTarget(Container* container) override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value);
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);

    // Pinned videos: the picture's own size in device pixels, centred on the mapped (x, y).
    bool getDeviceBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document,
                              const ClockValue& time) override;
    bool getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                   const ClockValue& time, PaintCtx* ctx, Region* staticBox) override;
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time) override;

    // A video that begins, or whose effect goes, changes what the document shows: both set the
    // SVG document's thaw mark, so a frozen document walks its tree again.
    void notifyBegin(const ClockValue& time, Container* container, bool alreadyOver) override;
    void notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited) override;

    // The element's video media for the resource (its media settings and mask), owned by the caller.
    MediaPlayer::Media* mediaFactory(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                     bool flag) override;
    // The current video stream's parameters; null while no video media plays one.
    const VideoParams* getVideoParams() const;

    // A test override of the factory; null (the default): the video media of this engine.
    static MediaPlayer::Media* (*ms_pfnVideoMediaFactory)(const VideoMediaRequest& request);
    // The media of the request, owned by the caller, or null (a failed one when the request's
    // flag is set).
    static MediaPlayer::Media* videoMediaFactory(const VideoMediaRequest& request);

    int32_t transformBehavior = Geometric;
    int32_t overlay = OverlayNone;

private:
    // The device box of a pinned picture around the mapped anchor under `t`; false without size.
    bool pinnedBox(const Matrix& t, const ClockValue& time, float& x0, float& y0, float& x1, float& y1);
    void pushBehaviourToMedia();
};

} // namespace svg
