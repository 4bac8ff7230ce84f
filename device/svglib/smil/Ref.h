// svg::Ref: the SMIL media reference, the element class of "ref", "animation", "audio", "img",
// "text", "textstream" and "video" in SMIL documents: the animatable `src` with the decision
// whether the medium is a still picture, the playing object chosen by the opened resource's MIME
// kind (audio, video, picture, a nested SVG document or SMIL presentation, nothing for HTML), its
// placement in the region box each frame (fit, registration point, alignment, background), the
// advance of a nested document and the hyperlinks it asks for, and the clipped paint. Opening,
// closing, accounting and the media time are the media player part's (svg::MediaPlayer). Player
// thread.
#pragma once

#include "device/resac/ContentType.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/smil/MediaObject.h"

#include <memory>
#include <string>
#include <vector>

class ResAc;

namespace svg {

struct HeldPicture;

class Ref : public MediaObject {
public:
    // The registration point of a reference that plays in no region.
    static const std::string ms_strRegPointCenter; // "center"

    // Keeps the qualified name it was written with; element kind `ref`.
    Ref(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document);
    // src takes the other's specified text (stale, no animations); nothing is open.
    Ref(const Ref& other, XMLElement* parent, XMLDocument* document);
    ~Ref() override;

    // Closes the playing object, then the element's own clear.
    void clear() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    // "src"; any other name the media object's.
    AnimationTarget* findTarget(const char* attributeName) override;

    // Consumes only "src" in the SMIL namespace: the text becomes the specified value, the static
    // flag is decided again and `time` is kept as the time of the change.
    bool setSrc(const XMLName& name, const char* text, const ClockValue& time);
    // Static (a still picture) by the "type" attribute's major type "image", else by the MIME
    // type of the src extension, else when the element is an `img`.
    void setStatic(const std::string& src);

    // The playing object of the opened resource (owned by the caller), or null; the audio and
    // video factories get the media settings of the reference's media attributes.
    MediaPlayer::Media* mediaFactory(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                                     bool flag) override;

    // Each frame while active: the media object's update, a hyperlink out of a nested
    // document, src at the time, the media timing's step (opens, reopens or closes the medium),
    // then the placement of the playing object in the region box, the advance of a nested
    // document and the medium's natural end.
    void applyAnimationAfter(const ClockValue& time, SMILPlayer* player) override;
    // The playing object at the time in media, clipped to the region where it can overflow;
    // while it waits for its medium, the picture the item before it left in its region
    // (handOverPicture).
    void paint(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer* player) override;
    // Removed: the picture it shows is left in its region first (handOverPicture).
    void notifyRemove(const ClockValue& time, Container* container, std::set<SMILTiming*>& visited) override;
    // Closed: a picture it was holding for the item before it goes too.
    void notifyInvisible(SMILPlayer* player) override;
    bool hasVisualMedia() const override { return media() && media()->kind() != MediaPlayer::MEDIA_AUDIO; }
    void clearMediaCache(PaintCtx* ctx) override;

    // Nanoseconds into the medium for the current frame; negative before it starts.
    int64_t timeInMedia() const { return mediaTime(); }

    String src;
    int32_t effectiveFit = FitNone;
    ClockValue srcChangeTime{ClockValue::Indefinite, ticks(0)};

private:
    bool htmlWarned = false; // an HTML page it named was refused in the content log
    // The pictures the items before it left in its region, in their paint order (HeldPictures).
    std::vector<std::unique_ptr<HeldPicture>> m_vHeldPictures;

    // The item of its seq that begins where this one ends at `end`: the next element child, or
    // for the last one the first, when the seq begins its next pass there (`wrapBegin`, when
    // given, gets that begin); null when that is not a reference, or none comes, or it is this
    // one (`alone`, when given, says so).
    Ref* seqSuccessor(const ClockValue& end, int64_t* wrapBegin, bool* alone = nullptr) const;
    // As it leaves its region, the picture on screen (its own last one, else the ones it was
    // holding) is left there (SMILPlayer::leavePicture) for the item that begins in the region at
    // that moment, in whatever time container (the next of a seq, the first again at its wrap,
    // an excl's next, a group's next group's), so that a medium not ready at its begin (a slow
    // server) leaves the last picture in the region rather than its background. A sound leaves
    // nothing; a nested document (whose elements may refer to this one) leaves a snapshot.
    void handOverPicture(const ClockValue& time, SMILPlayer* player);
    // The nested document's last picture, painted once more at its media time under the
    // transform of its last paint into pixels of their own (SnapshotMedia) over the item's clip
    // box; null when none could be made.
    std::unique_ptr<HeldPicture> snapshotOfDocument(MediaPlayer::Media& document, int64_t mediaTime,
                                                    SMILPlayer* player);
    // Begun, it takes the pictures left in its region at its begin (every item that ended there
    // then), which it shows while it waits for its medium (paintHeldPicture).
    void takeLeftPicture(const ClockValue& time, SMILPlayer* player);
    // The begin of the interval it shows: its current one, else the one it is frozen at the end
    // of; indefinite when none.
    ClockValue shownBegin() const;
    void paintOwnMedium(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer* player);
    // Paints the held picture while this item waits for its medium, else lets it go.
    void paintHeldPicture(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer* player);

    // Whether the clip must be pushed before painting.
    bool needsClip() const;
    // While this item plays: the next item of its `seq`, when this one ends within
    // MediaPlayer::kItemPreroll (smil_limits::kPagePreroll for one that mayHoldPages), and every
    // item of its `excl` whose begin is known and as near, opens its medium, so that its first
    // frame is there at its begin.
    void openNextItem(const ClockValue& time, SMILPlayer* player);
    // A video medium found to hold sound alone once its open on a worker ended is replaced by
    // the sound medium mediaFactory makes for such a clip.
    void soundAloneInVideo(const ClockValue& time, Container* container);
    // The box placement of the open medium at the time: registration point, alignment, fit and
    // background.
    void placeMedium(const ClockValue& time, SMILPlayer* player);
    // Before its begin, the next item's nested SVG document that holds pages (iframe,
    // foreignObject) is placed and advanced to its first moment without sound, so that its
    // pages are made, loaded and painted off screen by its begin.
    void preparePages(const ClockValue& time, SMILPlayer* player);
    // preparePages for the nearest item of the parent whose medium is open ahead of its begin.
    void preparePagesAhead(const ClockValue& time, SMILPlayer* player);
    // Whether its medium may be a document that holds pages: it held some when prepared before,
    // or its `type` (else its src's extension) names an SVG document. Such a next item of a seq
    // opens within smil_limits::kPagePreroll of its begin, not kItemPreroll.
    bool mayHoldPages() const;

    // The items openNextItem opens at the time; `begins`, when given, gets for each the begin the
    // item before it announces (the first of the seq's next pass; one after items refused ahead,
    // which begins where they end), or -1 where its own timing knows it. In a seq, an item refused
    // ahead (endsAtItsBegin) is passed over to the one after it, for at most
    // smil_limits::kMaxRefusedAhead in a row and never back to this item; none in this item's
    // first frame, where the item that ended at its begin lets its medium go.
    std::vector<Ref*> itemsAhead(const ClockValue& time, std::vector<int64_t>* begins = nullptr) const;
    // Opened ahead of its begin and refused (MediaPlayer::endUnplayableItem, or a medium whose
    // every stream is refused: Media::refusedStreams), its duration its
    // medium's: it ends at its begin, with zero length, and the item after it begins there too.
    bool endsAtItsBegin() const;
    // Each frame this item paints: the items opened ahead (openNextItem) get their media ready
    // on `ctx` (MediaPlayer::Media::prepare), so that each shows its first picture at its begin.
    void prepareNextItems(PaintCtx* ctx, const ClockValue& time, SMILPlayer* player);

    bool m_bPagesAhead = false; // its pages were prepared ahead of its begin, which has not come
    bool m_bHeldPages = false;  // its pages were once prepared ahead (mayHoldPages)
    // The transform a held picture is drawn with under `ctm`: its region's box when it was left
    // mapped onto the region's box now (a layout resized or moved since), else `ctm` itself.
    Matrix heldPictureTransform(const HeldPicture& held, const Matrix& ctm, SMILPlayer* player) const;

    Matrix m_oPaintCtm;         // the transform of its medium's last paint
    uint64_t m_uPaintOrder = 0; // the place of its medium's last paint in the player's paint sequence
    bool m_bPaintCtmKnown = false; // its medium has painted
};

} // namespace svg
