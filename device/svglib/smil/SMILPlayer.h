// svg::SMILPlayer: the container that plays SMIL documents: the keyword tables of the SMIL layout
// attributes, the region record every region and media object carries (svg::SMILPlayer::Region
// with its box, clip, sound, z-index, background and registration point), the player's layout
// tables (regions by name and id, the stacking and activation sets, the root box, the
// layout-changed flag, activation and the media begin/end bookkeeping), and the document playing
// itself: opening, the frame step (timing, regions, media objects, auxiliary commands), the
// viewport and root-layout painting, the regions in stacking order and the pointer hit walk.
// Tables are built before main and read from any thread; everything else runs on the player
// thread.
#pragma once

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/smil/RegionValues.h"
#include "device/svglib/smil/SMILLayout.h"
#include "device/svglib/style/PaintSpec.h"
#include "device/svglib/style/PropertyValues.h"
#include "device/svglib/style/StringToChoiceMap.h"

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace svg {

class AuxCmd;
class Element;
struct HeldPicture;
class MouseEvent;
class PaintCtx;
class SMILRegion;
class TopRootLayout;

class SMILPlayer : public Container {
public:
    // Values of svg::Fit; the empty keyword (0) means not set. No index.
    static const StringToChoiceMap::Entry ms_aszStringToFit[7];
    static const StringToChoiceMap ms_mapStringToFit;
    // Values of svg::AlignPoint; hashed at start.
    static const StringToChoiceMap::Entry ms_aszStringToAlignPoint[10];
    static StringToChoiceMap ms_mapStringToAlignPoint;
    // Values of svg::SoundAlign, "both" before "left" and "right". No index.
    static const StringToChoiceMap::Entry ms_aszStringToSoundAlign[4];
    static const StringToChoiceMap ms_mapStringToSoundAlign;

    // A region's rectangle, its clip and its sound, in player coordinates (those of rootBox).
    struct BoundingBox {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        float clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
        float effectiveSoundLevel = 1.0f;
        int32_t effectiveSoundAlign = SoundAlignNone;

        bool isEmpty() const { return !(x0 < x1) || !(y0 < y1); }
    };

    // The layout record of a region element or a media object: the animatable SMIL layout
    // attributes, the box computed from the parent's, and the player's activation state.
    class Region : public BoundingBox {
    public:
        Region();
        // Specified values become both values, no animations, dirty; box and activation start at
        // their initial values (a copy is inactive and has no parent region).
        Region(const Region& other);
        Region& operator=(const Region&) = delete;
        virtual ~Region();

        // The owner's label: a region element's regionName, a media object's id.
        virtual const std::string& label() const = 0;
        // Paints the background rectangle (clip box) under `ctm` when it is a visible colour.
        virtual void paint(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer* player);
        // calc, then re-sorts the player's stacking set when the z-index changed.
        virtual void applyAnimationAfter(const ClockValue& time, SMILPlayer* player);
        virtual bool hasMedia() const { return false; }

        // What the layout rebuild asks of a media object (media objects override; a region
        // element answers the defaults): the region name last applied, the begin of the interval
        // whose effect is applied, its begin clipped to its parent's, and the element itself.
        virtual const std::string& mediaRegionName() const;
        virtual int64_t mediaEffectBegin() const { return 0; }
        virtual int64_t mediaClippedBegin() const { return 0; }
        virtual Element* mediaElement() { return nullptr; }
        // A media object's open playing object that is not audio (what a pointer can hit).
        virtual bool hasVisualMedia() const { return false; }
        // Lets a media object's open playing object drop what it prepared for the device.
        virtual void clearMediaCache(PaintCtx*) {}

        // The SMIL-namespace region attributes (consumed even when malformed); false otherwise.
        bool parseAttribute(const XMLName& name, const char* value);
        // The value animated under the name (the empty name: the motion); null for others.
        AnimationTarget* findTarget(const char* attributeName);
        // A `region` parent becomes the parent region; anything else leaves it alone.
        void enterRenderingTree(XMLElement* parent, Container* container, const ClockValue& time);
        void leaveRenderingTree(Container* container, const ClockValue& time);
        // Recomputes the box, clip and sound at the time from the parent's box.
        void calc(const ClockValue& time, SMILPlayer* player);
        // The point (player coordinates) and alignment a media object is placed with. The first
        // three inputs are the region's animated mediaAlign, regPoint and regAlign, the next three
        // the media object's own.
        void calcRegPoint(SMILPlayer* player, const ClockValue& time, int32_t regionMediaAlign,
                          const std::string& regionRegPoint, int32_t regionRegAlign, int32_t mediaAlignValue,
                          const std::string& regPointValue, int32_t regAlignValue, float& x, float& y,
                          int32_t& align) const;

        // The parent box: the parent region's, else the player's root box.
        const BoundingBox& parentBox(const SMILPlayer* player) const;

        Length left;
        Length top;
        Length right;
        Length bottom;
        Length width;
        Length height;
        Integer zIndex;
        TransparentColor backgroundColor;
        Number backgroundOpacity;
        Choice fit{&SMILPlayer::ms_mapStringToFit};
        String regPoint;
        Choice regAlign{&SMILPlayer::ms_mapStringToAlignPoint};
        Choice mediaAlign{&SMILPlayer::ms_mapStringToAlignPoint};
        SoundLevel soundLevel;
        Choice soundAlign{&SMILPlayer::ms_mapStringToSoundAlign};
        Motion motion;

        SMILRegion* parentRegion = nullptr; // not owned; null: the player's root box
        int32_t activeZIndex = -1;
        int32_t activeState = 1; // 1 inactive, 0 active
        int64_t activationTime = 0;
        Element* activatingElement = nullptr; // not owned
        uint64_t activationOrder = 0;

    private:
        void initDefaults();
        // An alignment point of the own box; the top-left corner for anything else.
        void alignPointIn(int32_t align, float& x, float& y) const;
        // A regPoint element's point; false (and the top-left corner) when it is not usable.
        bool namedRegPoint(SMILPlayer* player, const ClockValue& time, const std::string& id, float& x, float& y,
                           int32_t& align) const;
    };

    // Stacking order: region hierarchy, then z-index, activation time and document order.
    struct DisplayOrderLess {
        const SMILPlayer* player;
        bool operator()(const Region* a, const Region* b) const;
    };
    struct AnimationOrderLess {
        bool operator()(const Region* a, const Region* b) const { return a->activationOrder < b->activationOrder; }
    };
    using DisplaySet = std::set<Region*, DisplayOrderLess>;
    using AnimationSet = std::set<Region*, AnimationOrderLess>;

    struct LessByDocOrder {
        const SMILPlayer* player;
        bool operator()(const AuxCmd* a, const AuxCmd* b) const;
    };
    using AuxCmdSet = std::set<AuxCmd*, LessByDocOrder>;

    // A player made with a parent container takes the parent's runtime root.
    SMILPlayer(TopLevel* root, Container* parent, Element* owner);
    // close first (failures ignored).
    ~SMILPlayer() override;

    // Parses the document; false (the resource dropped) when it does not parse, or when its root
    // is not `smil` or has no `body` (render-log entry 9 naming the resource). Regions are built
    // by the first animateAt.
    bool open(std::shared_ptr<ResAc> resource, const ContentType& type) override;
    // The tree leaves the rendering tree; body and head are forgotten.
    void close() override;
    void notifyConditionalChange() override {}
    // Begins the presentation on the first call, rebuilds a changed layout, places the
    // presentation in the viewport under `frame` and runs the timing, the regions, the media
    // objects and the auxiliary commands at the frame's document time until nothing more is due.
    void animateAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix& parentMatrix,
                   Container* parent, float audioLevel, SoundAlign align) override;
    // The viewport fill, then (inside the viewport region) the root-layout background and every
    // displayed region and media object, lowest first.
    void renderAt(const ClockValue& outer, PaintCtx* ctx, const Matrix& frame, const Matrix& parentMatrix,
                  float opacity, const vector<svg::Region>& dirty, Container* parent, float audioLevel,
                  SoundAlign align) override;
    // The viewport becomes (0, 0, width, height); a fill text that does not parse is no fill.
    bool setViewport(float width, float height, const std::string& aspect, const std::string& fill) override;
    // The root layout's numeric width and height replace the proposed ones.
    void getSuggestedViewPortSize(float& width, float& height, float defaultWidth, float defaultHeight,
                                  bool viewBoxOnly) override;
    ClockValue getSnapshotTime() override;
    bool hasRootElement() override { return body != nullptr; }
    // The open media of the active media objects drop what they prepared for the device.
    void clearAllCache(PaintCtx* ctx) override;
    // To the topmost displayed media object or region that is sensitive at the position.
    void dispatchPointerEvent(PaintCtx* ctx, MouseEvent* event) override;
    SMILTiming* topTimeContainer() override;
    bool startAtRandomTime() override;
    bool playbackOrderAll() override;
    // Every media object leaves the stacking and activation sets; regions stay.
    void doRestart(const ClockValue& time) override;
    // The viewport with its fill and, when `align` is not 0, the SMIL placement of the presentation.
    bool setViewportAndFill(float x, float y, float width, float height, const std::string& aspect,
                            const PaintSpec& fill, float fillOpacity, AlignPoint align, float regX, float regY,
                            Fit fit);
    // A SMIL presentation has no native frame rate: indefinite.
    ClockValue getNativeFrameDur();

    // The element a pointer at (px, py) in player coordinates reaches: the topmost content-
    // sensitive media object, else the topmost region or media object with a visible
    // background; null when none. Values are brought up to date at a resolved time.
    Element* hitTarget(float px, float py, const ClockValue& time);
    // Whether a media object shows content a pointer can hit: a brush with a colour, or open
    // media that is not audio.
    static bool contentSensitive(Region* media, const ClockValue& time);

    // The player behind a container: the SMIL player when it is one, else null.
    static SMILPlayer* of(Container* container);

    // Files a region by its regionName (after earlier ones of the same name), else by its id (the
    // first one wins); a region with neither is not filed.
    void addRegion(const std::string& regionName, const std::string& id, SMILRegion* region);
    // By regionName first, then by id; null for the empty text and for no match.
    SMILRegion* findRegion(const std::string& name) const;
    // findRegion for a media object's region attribute: a name the layout lacks leaves the item
    // on the root layout (as SMIL says) and is warned about once per item and name.
    SMILRegion* findMediaRegion(const std::string& name, Element* item);
    // Makes the region active at `time` (ns) for the element, or re-stacks an active one.
    void activate(Region* region, int64_t time, Element* element);
    void deactivate(Region* region);
    // Rebuilds the region tables from the head's layout, opens the regions of one window and
    // re-activates the media objects that were active.
    void initRegions();
    // A media object's interval began: it is stacked and added to its regions' media sets, unless
    // its region is not open. False when it was not displayed (the caller then skips its
    // visibility notice).
    bool beginMedia(Region* media);
    // A media object's interval ended (or it moved): unstacked and removed from its regions.
    void endMedia(Region* media);

    // Re-sorts displaySet after `region` took a new z-index (the region itself need not be in it).
    void restack(Region* region, int32_t newZIndex);

    // The picture an item showed as it left its region (null: the root layout) at `held->until`,
    // kept for the item that begins in that region at that moment, whatever time container either
    // lies in (takeLeftPicture). Items that leave one region at one moment (a par's children
    // ending together) leave every picture, kept in their paint order (`held->paintOrder`); a
    // later moment's take the place of an earlier one's. What no item took goes at the end of the
    // frame step (animateAt), or with the document (close).
    void leavePicture(const SMILRegion* region, std::unique_ptr<HeldPicture> held);
    // The pictures left in the region for an item that begins at `begin` (ns), the one painted
    // first first; empty when none.
    std::vector<std::unique_ptr<HeldPicture>> takeLeftPicture(const SMILRegion* region, int64_t begin);

    Element* body = nullptr;             // not owned
    Element* head = nullptr;             // not owned
    Element* layout = nullptr;           // the active layout element; not owned
    TopRootLayout* rootLayout = nullptr; // not owned
    bool layoutChanged = false;
    Matrix layoutTransform;
    DisplaySet displaySet{DisplayOrderLess{this}};
    AnimationSet animationSet;
    std::multimap<std::string, SMILRegion*> regionsByName;
    std::map<std::string, SMILRegion*> regionsById;
    // Items already warned about an unknown region ("name\nitem"); as many as the document has
    // items, which its element count bounds.
    std::set<std::string> unknownRegionsWarned;
    AuxCmdSet auxCmds{LessByDocOrder{this}};
    BoundingBox rootBox;
    float viewportX = 0, viewportY = 0, viewportWidth = 0, viewportHeight = 0;
    std::string viewportAspect;
    PaintSpec viewportFill;
    float viewportFillOpacity = 1;
    AlignPoint viewportAlign = AlignNone;
    float viewportRegX = 0, viewportRegY = 0;
    Fit viewportFit = FitNone;
    uint64_t activationCounter = 0;
    // The device pixels the viewport covers in the current frame.
    svg::Region viewportRegion;
    // The paint context of the current frame (not owned); nested documents advance with it.
    PaintCtx* frameContext = nullptr;
    // A frame step (animateAt) is running: frameContext is this frame's. Outside one (a close, an
    // edit between frames) it may name a context that has gone.
    bool frameStepRunning = false;
    // The pictures left in their regions during this frame step (leavePicture); mostly empty.
    std::vector<std::pair<const SMILRegion*, std::vector<std::unique_ptr<HeldPicture>>>> leftPictures;
    // Media painted so far by this player, counted as they paint: their order on screen.
    uint64_t paintCount = 0;
    // What the snapshots of outgoing nested documents, left or held, take (SnapshotMedia::kMaxBytes).
    std::shared_ptr<size_t> heldSnapshotBytes = std::make_shared<size_t>(0);

    // Whether a layout element is the SMIL basic layout (its type absent or
    // "text/smil-basic-layout"); exposed for the layout element's owner.
    static bool isBasicLayout(const Element* layoutElement);
};

} // namespace svg
