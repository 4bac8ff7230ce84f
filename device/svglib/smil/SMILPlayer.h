// svg::SMILPlayer: the container that plays SMIL documents, as far as it exists yet: the keyword
// tables of the SMIL layout attributes, the region record every region and media object carries
// (svg::SMILPlayer::Region with its box, clip, sound, z-index, background and registration point),
// and the player's layout tables (regions by name and id, the stacking and activation sets, the
// root box, the layout-changed flag, activation and the media begin/end bookkeeping). The document
// playing itself (opening, the frame step, painting, pointer routing) belongs to a subclass that
// joins later; until then the class stays abstract. Tables are built before main and read from any
// thread; everything else runs on the player thread.
#pragma once

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/smil/RegionValues.h"
#include "device/svglib/smil/SMILLayout.h"
#include "device/svglib/style/PropertyValues.h"
#include "device/svglib/style/StringToChoiceMap.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace svg {

class Element;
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

    SMILPlayer(TopLevel* root, Container* parent, Element* owner);
    ~SMILPlayer() override;

    // The player behind a container: the SMIL player when it is one, else null.
    static SMILPlayer* of(Container* container);

    // Files a region by its regionName (after earlier ones of the same name), else by its id (the
    // first one wins); a region with neither is not filed.
    void addRegion(const std::string& regionName, const std::string& id, SMILRegion* region);
    // By regionName first, then by id; null for the empty text and for no match.
    SMILRegion* findRegion(const std::string& name) const;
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

    Element* body = nullptr;           // not owned
    Element* head = nullptr;           // not owned
    Element* layout = nullptr;         // the active layout element; not owned
    TopRootLayout* rootLayout = nullptr; // not owned
    bool layoutChanged = false;
    Matrix layoutTransform;
    DisplaySet displaySet{DisplayOrderLess{this}};
    AnimationSet animationSet;
    std::multimap<std::string, SMILRegion*> regionsByName;
    std::map<std::string, SMILRegion*> regionsById;
    BoundingBox rootBox;
    uint64_t activationCounter = 0;

    // Whether a layout element is the SMIL basic layout (its type absent or
    // "text/smil-basic-layout"); exposed for the layout element's owner.
    static bool isBasicLayout(const Element* layoutElement);
};

} // namespace svg
