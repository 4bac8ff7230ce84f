/*
 * Keeps the layout state of a SMIL presentation: which regions and media objects are active, where
 * their boxes lie and in which order they stack. initRegions rebuilds the tables from the
 * document's layout and reattaches the active media, while beginMedia and endMedia add and remove
 * single media objects. For each time, applyAnimationAfter derives a record's box from its
 * parent's box and restacks it when its z-index has changed. The display set is sorted by fields
 * stored in the records themselves, so a record must leave the set before those fields change.
 * Pictures left behind by ended media are kept per region until a successor beginning at the same
 * moment takes them.
 */
#include "device/svglib/smil/SMILPlayer.h"

#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/smil/HeldPicture.h"
#include "device/svglib/smil/RegPoint.h"
#include "device/svglib/smil/SMIL.h"
#include "device/svglib/smil/SMILRegion.h"
#include "device/svglib/smil/TopRootLayout.h"
#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace svg {

// The quarks are interned by these initialisers, before the maps below (same unit, later) read them.
const StringToChoiceMap::Entry SMILPlayer::ms_aszStringToFit[7] = {
    {Quark(""), FitNone},  {Quark("hidden"), FitHidden},     {Quark("fill"), FitFill},   {Quark("meet"), FitMeet},
    {Quark("meetBest"), FitMeetBest}, {Quark("scroll"), FitScroll}, {Quark("slice"), FitSlice},
};
const StringToChoiceMap SMILPlayer::ms_mapStringToFit(ms_aszStringToFit, 7);

const StringToChoiceMap::Entry SMILPlayer::ms_aszStringToAlignPoint[10] = {
    {Quark(""), AlignNone},
    {Quark("topLeft"), AlignTopLeft},
    {Quark("topMid"), AlignTopMid},
    {Quark("topRight"), AlignTopRight},
    {Quark("midLeft"), AlignMidLeft},
    {Quark("center"), AlignCenter},
    {Quark("midRight"), AlignMidRight},
    {Quark("bottomLeft"), AlignBottomLeft},
    {Quark("bottomMid"), AlignBottomMid},
    {Quark("bottomRight"), AlignBottomRight},
};
// Not const, unlike the two other maps, as init_ht is called on it below. That initialiser has to
// stay after this definition, because a unit's dynamic initialisers run in order of definition.
StringToChoiceMap SMILPlayer::ms_mapStringToAlignPoint(ms_aszStringToAlignPoint, 10);

const StringToChoiceMap::Entry SMILPlayer::ms_aszStringToSoundAlign[4] = {
    {Quark(""), SoundAlignNone},
    {Quark("both"), SoundAlignBoth},
    {Quark("left"), SoundAlignLeft},
    {Quark("right"), SoundAlignRight},
};
const StringToChoiceMap SMILPlayer::ms_mapStringToSoundAlign(ms_aszStringToSoundAlign, 4);

namespace {

// The alignment table is hashed at start whatever its size says (ten rows hash anyway).
[[maybe_unused]] const bool gs_bAlignIndexed = (SMILPlayer::ms_mapStringToAlignPoint.init_ht(), true);

const std::string gs_strEmpty;

ClockValue resolvedAt(int64_t ns)
{
    return ClockValue(ticks(ns));
}

// Specified value as both values, specified inherit flag as both flags, stale, no animations.
template <class P> void copySpecified(P& to, const P& from)
{
    // The copy starts from the specified value, not from the source's momentary animated one. A
    // width specified as 10 and currently animated to 25 is copied as 10 in both fields.
    to.m_oSpecified = from.m_oSpecified;
    to.m_oAnimated = from.m_oSpecified;
    to.m_bSpecifiedInherit = to.m_bAnimatedInherit = from.m_bSpecifiedInherit;
    to.markStale();
}

void setInherit(PropertyBase& value)
{
    value.m_bSpecifiedInherit = value.m_bAnimatedInherit = true;
    value.markStale();
}

// User units and percentages are set; auto and absolute units are not.
bool lengthIsSet(const LengthSpec& l)
{
    return l.unit == LengthSpec::UnitUser || l.unit == LengthSpec::UnitPercent;
}

float lengthValue(const LengthSpec& l, float parentSize)
{
    // Percentages are taken of the parent's size: 25 percent of 400 gives 0.01 * 25 * 400 = 100.
    return l.unit == LengthSpec::UnitPercent ? 0.01f * l.value * parentSize : l.value;
}

// The two edges along one axis relative to the parent's start edge.
void edges(const LengthSpec& start, const LengthSpec& size, const LengthSpec& end, float parentSize, float& a,
           float& b)
{
    // When start, size and end are all set, the end is ignored. In a parent 200 wide, start 10 and
    // size 50 give 10 to 60, while start 10 and end 20 give 10 to 180. The result may be reversed:
    // start 150 and end 100 give a = 150 and b = 100, which calc puts in order.
    if (lengthIsSet(start)) {
        a = lengthValue(start, parentSize);
        if (lengthIsSet(size))
            b = a + lengthValue(size, parentSize);
        else if (lengthIsSet(end))
            b = parentSize - lengthValue(end, parentSize);
        else
            b = parentSize;
    } else if (lengthIsSet(size)) {
        // With size and end the box hangs from the far edge: size 50 and end 20 in 200 give b =
        // 180 and a = 130.
        if (lengthIsSet(end)) {
            b = parentSize - lengthValue(end, parentSize);
            a = b - lengthValue(size, parentSize);
        } else {
            a = 0;
            b = lengthValue(size, parentSize);
        }
    } else {
        // Neither start nor size is set, so the box fills the parent, less the end offset when
        // there is one.
        a = 0;
        b = lengthIsSet(end) ? parentSize - lengthValue(end, parentSize) : parentSize;
    }
}

float clampInto(float v, float lo, float hi)
{
    // A box wholly outside collapses to zero width: edges 250 and 300 clamped into 0 to 200 both
    // become 200.
    return v < lo ? lo : std::min(v, hi);
}

bool isSMILName(const XMLName& name)
{
    return name.ns == XMLNamespaces::SMIL;
}

SMILPlayer::Region* asRegion(SMILRegion* r)
{
    // An implicit upcast, which adjusts the pointer where the base class is not at offset zero and
    // keeps null as null. It needs the complete SMILRegion type.
    return r;
}

// Erases the region from the set, also when the set's order no longer finds it by key.
template <class S> void eraseRegion(S& set, SMILPlayer::Region* region)
{
    // The lookup compares by sort key, so it can miss the region after a key change or land on
    // another one with an equivalent key. The pointer check and the scan below cover both cases; a
    // region that is not in the set changes nothing.
    auto it = set.find(region);
    if (it != set.end() && *it == region) {
        set.erase(it);
        return;
    }
    for (it = set.begin(); it != set.end(); ++it) {
        if (*it == region) {
            set.erase(it);
            return;
        }
    }
}

} // namespace

// --- the region record ---

SMILPlayer::Region::Region()
{
    initDefaults();
}

// Copies the property values only. The box starts empty of the source's geometry, and the parent
// and activation state are not taken over, so the copy has to be placed and activated on its own.
SMILPlayer::Region::Region(const Region& other) : BoundingBox()
{
    initDefaults();
    copySpecified(left, other.left);
    copySpecified(top, other.top);
    copySpecified(right, other.right);
    copySpecified(bottom, other.bottom);
    copySpecified(width, other.width);
    copySpecified(height, other.height);
    copySpecified(zIndex, other.zIndex);
    copySpecified(backgroundColor, other.backgroundColor);
    copySpecified(backgroundOpacity, other.backgroundOpacity);
    copySpecified(fit, other.fit);
    copySpecified(regPoint, other.regPoint);
    copySpecified(regAlign, other.regAlign);
    copySpecified(mediaAlign, other.mediaAlign);
    copySpecified(soundLevel, other.soundLevel);
    copySpecified(soundAlign, other.soundAlign);
    copySpecified(motion, other.motion);
}

SMILPlayer::Region::~Region() = default;

void SMILPlayer::Region::initDefaults()
{
    // Auto counts as not set in edges, so a region without any offsets or sizes fills its parent.
    for (Length* l : {&left, &top, &right, &bottom, &width, &height})
        l->m_oSpecified = l->m_oAnimated = LengthSpec::Auto;
    backgroundOpacity.m_oSpecified = backgroundOpacity.m_oAnimated = 1.0f;
}

const std::string& SMILPlayer::Region::mediaRegionName() const
{
    return gs_strEmpty;
}

bool SMILPlayer::Region::parseAttribute(const XMLName& name, const char* value)
{
    if (!isSMILName(name))
        return false;
    const char* v = value ? value : "";
    const Quark& n = name.name;
    Length* length = n == SMIL::LEFT     ? &left
                     : n == SMIL::TOP    ? &top
                     : n == SMIL::RIGHT  ? &right
                     : n == SMIL::BOTTOM ? &bottom
                     : n == SMIL::WIDTH  ? &width
                     : n == SMIL::HEIGHT ? &height
                                         : nullptr;
    Choice* choice = n == SMIL::FIT          ? &fit
                     : n == SMIL::REGALIGN   ? &regAlign
                     : n == SMIL::MEDIAALIGN ? &mediaAlign
                     : n == SMIL::SOUNDALIGN ? &soundAlign
                                             : nullptr;
    // The casts give all branches one common pointer type. The two spellings of the background
    // colour name lead to the same property.
    PropertyBase* target = length   ? static_cast<PropertyBase*>(length)
                           : choice ? static_cast<PropertyBase*>(choice)
                           : n == SMIL::Z_INDEX ? static_cast<PropertyBase*>(&zIndex)
                           : n == SMIL::BACKGROUNDCOLOR || n == SMIL::BACKGROUND_COLOR
                               ? static_cast<PropertyBase*>(&backgroundColor)
                           : n == SMIL::BACKGROUNDOPACITY ? static_cast<PropertyBase*>(&backgroundOpacity)
                           : n == SMIL::REGPOINT          ? static_cast<PropertyBase*>(&regPoint)
                           : n == SMIL::SOUNDLEVEL        ? static_cast<PropertyBase*>(&soundLevel)
                                                          : nullptr;
    if (!target)
        return false;
    // Handled once for every property, before the type-specific parsing and its failure rules.
    if (std::strcmp(v, "inherit") == 0) {
        setInherit(*target);
        return true;
    }
    if (length) {
        // An unreadable length is specified as Auto, so it has the effect of an absent one in
        // edges.
        if (!length->setSpecifiedValue(v))
            length->m_oSpecified = LengthSpec::Auto;
    } else if (target == &backgroundOpacity) {
        if (!backgroundOpacity.setSpecifiedValue(v))
            backgroundOpacity.setDefault(1.0f);
    } else {
        // Keywords that miss change nothing; z-index and soundLevel keep their failure values;
        // colours and regPoint texts are never refused.
        static_cast<PropertyBase*>(target)->setSpecifiedValue(v);
    }
    // True means that the name was recognised, even when the text was refused.
    return true;
}

AnimationTarget* SMILPlayer::Region::findTarget(const char* attributeName)
{
    const char* n = attributeName ? attributeName : "";
    struct Row {
        const char* name;
        AnimationTarget* target;
    };
    // Built on each call because the rows hold addresses of this record's own members. Both
    // background colour spellings share one target, so animations of either act on the same
    // property.
    const Row rows[] = {
        {"", &motion},
        {"left", &left},
        {"top", &top},
        {"right", &right},
        {"bottom", &bottom},
        {"width", &width},
        {"height", &height},
        {"z-index", &zIndex},
        {"backgroundColor", &backgroundColor},
        {"background-color", &backgroundColor},
        {"backgroundOpacity", &backgroundOpacity},
        {"fit", &fit},
        {"regPoint", &regPoint},
        {"regAlign", &regAlign},
        {"mediaAlign", &mediaAlign},
        {"soundLevel", &soundLevel},
        {"soundAlign", &soundAlign},
    };
    for (const Row& r : rows) {
        if (std::strcmp(r.name, n) == 0)
            return r.target;
    }
    return nullptr;
}

void SMILPlayer::Region::enterRenderingTree(XMLElement* parent, Container*, const ClockValue&)
{
    // Under a parent of another kind parentRegion is left as it is; while it is null, parentBox
    // uses the player's root box.
    if (parent && parent->kind() == SMIL_REGION)
        parentRegion = static_cast<SMILRegion*>(parent);
}

void SMILPlayer::Region::leaveRenderingTree(Container*, const ClockValue&)
{
    parentRegion = nullptr;
}

const SMILPlayer::BoundingBox& SMILPlayer::Region::parentBox(const SMILPlayer* player) const
{
    if (parentRegion)
        return *asRegion(parentRegion);
    // Returned by reference, so it must outlive the call; being static, it does.
    static const BoundingBox empty;
    return player ? player->rootBox : empty;
}

// Reads the parent's box, clip and sound values as they stand, so the parent must have been
// calculated for the same time first. In a parent spanning 100 to 500, left 10 percent and width
// 50 give a = 40 and b = 90, hence x0 = 140 and x1 = 190 when there is no motion.
void SMILPlayer::Region::calc(const ClockValue& time, SMILPlayer* player)
{
    for (Length* l : {&left, &width, &right, &top, &height, &bottom})
        l->bringUpToDate(time);
    const BoundingBox& p = parentBox(player);
    const float pw = p.x1 - p.x0;
    const float ph = p.y1 - p.y0;
    float a = 0, b = 0, c = 0, d = 0;
    edges(left.m_oAnimated, width.m_oAnimated, right.m_oAnimated, pw, a, b);
    edges(top.m_oAnimated, height.m_oAnimated, bottom.m_oAnimated, ph, c, d);
    // Only the translation part of the motion matrix is used; any rotation or scaling in it does
    // not affect the box.
    motion.bringUpToDate(time);
    const float tx = motion.m_oAnimated.e;
    const float ty = motion.m_oAnimated.f;
    // Reversed edges are sorted here, so x0 never exceeds x1 for ordinary numbers.
    x0 = std::min(a, b) + tx + p.x0;
    x1 = tx + p.x0 + std::max(a, b);
    y0 = p.y0 + ty + std::min(c, d);
    y1 = ty + p.y0 + std::max(c, d);
    // Clamping to the parent's clip, not to its box, carries the limits of all ancestors down. The
    // unclipped box is kept for alignment and for placing children.
    clipX0 = clampInto(x0, p.clipX0, p.clipX1);
    clipX1 = clampInto(x1, p.clipX0, p.clipX1);
    clipY0 = clampInto(y0, p.clipY0, p.clipY1);
    clipY1 = clampInto(y1, p.clipY0, p.clipY1);
    soundLevel.bringUpToDate(time);
    // Levels multiply down the tree: 0.5 inside a parent at 0.5 gives 0.25. The alignment below is
    // not combined; the nearest one that is set wins.
    effectiveSoundLevel = p.effectiveSoundLevel * soundLevel.m_oAnimated;
    soundAlign.bringUpToDate(time);
    effectiveSoundAlign = soundAlign.m_oAnimated != SoundAlignNone ? soundAlign.m_oAnimated : p.effectiveSoundAlign;
}

void SMILPlayer::Region::applyAnimationAfter(const ClockValue& time, SMILPlayer* player)
{
    calc(time, player);
    zIndex.bringUpToDate(time);
    // Skips rebuilding the display set when the order cannot have changed through this value.
    if (zIndex.m_oAnimated == activeZIndex)
        return;
    // With a player, restack has to do the assignment, because activeZIndex is a sort key of the
    // display set.
    if (player)
        player->restack(this, zIndex.m_oAnimated);
    else
        activeZIndex = zIndex.m_oAnimated;
}

void SMILPlayer::Region::paint(PaintCtx* ctx, const ClockValue& time, const Matrix& ctm, SMILPlayer*)
{
    backgroundColor.bringUpToDate(time);
    if (backgroundColor.m_oAnimated.state != TransparentColorSpec::Color)
        return;
    backgroundOpacity.bringUpToDate(time);
    // Written as a negated comparison so that NaN is rejected along with zero and negative
    // opacities.
    if (!(backgroundOpacity.m_oAnimated > 0))
        return;
    if (!ctx)
        return;
    // The label names the rectangle only in profiling runs, which this engine does not have yet.
    const PaintServer server(backgroundColor.m_oAnimated.color);
    // The rectangle is the clip box from calc, already cut to the ancestors, so calc must have run
    // before painting.
    ctx->fillViewPort(clipX0, clipY0, clipX1 - clipX0, clipY1 - clipY0, ctm, server, backgroundOpacity.m_oAnimated,
                      ClipList(), std::string());
}

void SMILPlayer::Region::alignPointIn(int32_t align, float& x, float& y) const
{
    const float mx = (x0 + x1) * 0.5f;
    const float my = (y0 + y1) * 0.5f;
    switch (align) {
    case AlignTopMid: x = mx, y = y0; break;
    case AlignTopRight: x = x1, y = y0; break;
    case AlignMidLeft: x = x0, y = my; break;
    case AlignCenter: x = mx, y = my; break;
    case AlignMidRight: x = x1, y = my; break;
    case AlignBottomLeft: x = x0, y = y1; break;
    case AlignBottomMid: x = mx, y = y1; break;
    case AlignBottomRight: x = x1, y = y1; break;
    // Covers AlignTopLeft and also AlignNone or an unknown number, so x and y are set in every
    // case.
    default: x = x0, y = y0; break;
    }
}

bool SMILPlayer::Region::namedRegPoint(SMILPlayer* player, const ClockValue& time, const std::string& id, float& x,
                                       float& y, int32_t& align) const
{
    // Set before any check, so that a caller ignoring a false result still has the top left
    // corner. align is written only when the element specifies one.
    x = x0;
    y = y0;
    XMLElement* e = player ? player->getElementById(id) : nullptr;
    if (!e || e->kind() != SMIL_REG_POINT)
        return false;
    auto* rp = static_cast<RegPoint*>(e);
    // The element counts only as a direct child of the layout currently in use.
    if (!rp->inRenderingTree() || !player->layout || rp->parent() != player->layout)
        return false;
    // One axis: the start offset when usable, else the end offset, else the start edge.
    auto axis = [&time](Length& start, Length& end, float lo, float hi) {
        // A negative percentage is not usable and passes on to the end offset, while negative user
        // units are accepted. For a box from 100 to 300, a start of 25 percent gives 150; with no
        // usable start, an end of 25 percent gives 250.
        start.bringUpToDate(time);
        const LengthSpec& s = start.m_oAnimated;
        if (s.unit == LengthSpec::UnitUser)
            return lo + s.value;
        if (s.unit == LengthSpec::UnitPercent && s.value >= 0)
            return (hi - lo) * 0.01f * s.value + lo;
        end.bringUpToDate(time);
        const LengthSpec& e2 = end.m_oAnimated;
        if (e2.unit == LengthSpec::UnitUser)
            return hi - e2.value;
        if (e2.unit == LengthSpec::UnitPercent && e2.value >= 0)
            return (lo - hi) * 0.01f * e2.value + hi;
        return lo;
    };
    y = axis(rp->top, rp->bottom, y0, y1);
    x = axis(rp->left, rp->right, x0, x1);
    rp->regAlign.bringUpToDate(time);
    if (rp->regAlign.m_oAnimated != AlignNone)
        align = rp->regAlign.m_oAnimated;
    return true;
}

void SMILPlayer::Region::calcRegPoint(SMILPlayer* player, const ClockValue& time, int32_t regionMediaAlign,
                                      const std::string& regionRegPoint, int32_t regionRegAlign,
                                      int32_t mediaAlignValue, const std::string& regPointValue,
                                      int32_t regAlignValue, float& x, float& y, int32_t& align) const
{
    align = AlignNone;
    int32_t named = AlignNone;
    // A regPoint text: an alignment keyword, else the id of a regPoint element.
    auto fromText = [&](const std::string& text) {
        int32_t keyword = AlignNone;
        // Keywords are tried first, so a regPoint element whose id is "center" cannot be reached
        // by that text.
        if (ms_mapStringToAlignPoint.lookup(text.c_str(), keyword))
            alignPointIn(keyword, x, y);
        else
            namedRegPoint(player, time, text, x, y, named);
    };
    // The media object's own settings come before the region's, and within each pair regPoint
    // comes before mediaAlign. Only the first one present is used.
    if (!regPointValue.empty())
        fromText(regPointValue);
    else if (mediaAlignValue != AlignNone)
        alignPointIn(mediaAlignValue, x, y);
    else if (!regionRegPoint.empty())
        fromText(regionRegPoint);
    else if (regionMediaAlign != AlignNone)
        alignPointIn(regionMediaAlign, x, y);
    else
        alignPointIn(AlignTopLeft, x, y);
    // Chosen separately from the point. A regPoint of "center" with nothing else set puts the
    // point in the middle but leaves the alignment at top left, because a keyword does not fill
    // named. An alignment from a named element outranks both region values.
    align = regAlignValue != AlignNone      ? regAlignValue
            : mediaAlignValue != AlignNone  ? mediaAlignValue
            : named != AlignNone            ? named
            : regionRegAlign != AlignNone   ? regionRegAlign
            : regionMediaAlign != AlignNone ? regionMediaAlign
                                            : static_cast<int32_t>(AlignTopLeft);
}

// --- the stacking order ---

bool SMILPlayer::DisplayOrderLess::operator()(const Region* a, const Region* b) const
{
    // A strict ordering must answer false for equal arguments.
    if (a == b)
        return false;
    if (a->parentRegion != b->parentRegion) {
        // A region is below everything placed in it.
        for (const SMILRegion* r = a->parentRegion; r; r = asRegion(const_cast<SMILRegion*>(r))->parentRegion) {
            if (static_cast<const Region*>(r) == b)
                return false;
        }
        for (const SMILRegion* r = b->parentRegion; r; r = asRegion(const_cast<SMILRegion*>(r))->parentRegion) {
            if (static_cast<const Region*>(r) == a)
                return true;
        }
        // Compare the two subtrees that differ first from the top down.
        std::vector<const Region*> ca, cb;
        // The chains run from the record up to its outermost region and are therefore walked
        // backwards. For a inside R1 and R2, and b inside R1 and R3, the common R1 is skipped and
        // R2 is compared with R3, so whole subtrees stack together whatever z-index their contents
        // have.
        for (const Region* r = a; r; r = r->parentRegion ? asRegion(r->parentRegion) : nullptr)
            ca.push_back(r);
        for (const Region* r = b; r; r = r->parentRegion ? asRegion(r->parentRegion) : nullptr)
            cb.push_back(r);
        auto ia = ca.rbegin();
        auto ib = cb.rbegin();
        while (ia != ca.rend() && ib != cb.rend() && *ia == *ib) {
            ++ia;
            ++ib;
        }
        if (ia != ca.rend() && ib != cb.rend()) {
            a = *ia;
            b = *ib;
        }
    }
    // A higher z-index is on top; at equal z-index the later activation is, and at equal times the
    // player's comparison of the two elements decides.
    if (a->activeZIndex != b->activeZIndex)
        return a->activeZIndex < b->activeZIndex;
    if (a->activationTime != b->activationTime)
        return a->activationTime < b->activationTime;
    if (a->activatingElement == b->activatingElement || !player)
        return false;
    if (!a->activatingElement || !b->activatingElement)
        return !a->activatingElement; // an element-less record (none in practice) goes first
    return player->compare(a->activatingElement, b->activatingElement) < 0;
}

// --- the player's layout tables ---

SMILPlayer::SMILPlayer(TopLevel* root, Container* parent, Element* owner) : Container(TYPE_SMIL, root, parent, owner)
{
}

SMILPlayer::~SMILPlayer()
{
    // The qualified call names exactly the version that runs; a virtual call in a destructor could
    // not reach a further derived class anyway.
    SMILPlayer::close();
}

SMILPlayer* SMILPlayer::of(Container* container)
{
    if (!container || container->type() != TYPE_SMIL)
        return nullptr;
    // The type tag alone does not prove the class, so the result can still be null for a container
    // tagged TYPE_SMIL.
    return dynamic_cast<SMILPlayer*>(container);
}

void SMILPlayer::addRegion(const std::string& regionName, const std::string& id, SMILRegion* region)
{
    // The hint puts a repeated name behind its equals, so findRegion returns the first one
    // registered. A region with a name is entered under that name only; the id serves when there
    // is no name.
    if (!regionName.empty())
        regionsByName.emplace_hint(regionsByName.upper_bound(regionName), regionName, region);
    else if (!id.empty())
        regionsById.emplace(id, region);
}

SMILRegion* SMILPlayer::findRegion(const std::string& name) const
{
    if (name.empty())
        return nullptr;
    // Names take precedence over ids when a text matches both.
    auto it = regionsByName.lower_bound(name);
    if (it != regionsByName.end() && it->first == name)
        return it->second;
    auto id = regionsById.find(name);
    return id != regionsById.end() ? id->second : nullptr;
}

SMILRegion* SMILPlayer::findMediaRegion(const std::string& name, Element* item)
{
    SMILRegion* found = findRegion(name);
    if (found || name.empty() || !item)
        return found;
    const std::string what =
        "<" + item->name().name.str() + "> " + (item->id().empty() ? item->getPath(nullptr) : "'" + item->id() + "'");
    // The pair of region name and item is recorded at the first miss, so a repeated lookup stays
    // silent. Null then makes the item use the root box.
    if (!unknownRegionsWarned.insert(name + "\n" + what).second)
        return nullptr;
    // The content log is where an author looks (it reaches the player's log as a warning too).
    log(6, ClockValue(), strfmt("Region '%s' of %s is not in the layout: the item is shown in the root layout",
                                name.c_str(), what.c_str()));
    return nullptr;
}

// Also serves records that are already active: these get a new time and place in the stacking
// order but keep their activation number. An activeState of 0 means active.
void SMILPlayer::activate(Region* region, int64_t time, Element* element)
{
    const bool wasInactive = region->activeState != 0;
    // Must come before the assignments below, which change the keys by which the display set is
    // sorted.
    if (!wasInactive)
        eraseRegion(displaySet, region);
    region->activationTime = time;
    region->activeState = 0;
    region->activatingElement = element;
    // The z-index is evaluated at the activation time, so the first insertion already uses the
    // animated value.
    region->zIndex.bringUpToDate(resolvedAt(time));
    region->activeZIndex = region->zIndex.m_oAnimated;
    if (wasInactive) {
        region->activationOrder = ++activationCounter;
        animationSet.insert(region);
    }
    displaySet.insert(region);
}

void SMILPlayer::deactivate(Region* region)
{
    // Both removals precede the resets, because the display set is searched by fields that are
    // cleared below.
    eraseRegion(displaySet, region);
    eraseRegion(animationSet, region);
    region->activeState = 1;
    region->activationTime = 0;
    region->activatingElement = nullptr;
    region->activationOrder = 0;
}

void SMILPlayer::restack(Region* region, int32_t newZIndex)
{
    // One z-index can move a whole subtree, since nested records are compared through their
    // ancestors; hence the set is emptied, the key changed and every member inserted again. This
    // invalidates iterators into displaySet, so no caller may be walking it.
    std::vector<Region*> members(displaySet.begin(), displaySet.end());
    displaySet.clear();
    region->activeZIndex = newZIndex;
    for (Region* r : members)
        displaySet.insert(r);
}

bool SMILPlayer::isBasicLayout(const Element* layoutElement)
{
    if (!layoutElement || layoutElement->kind() != SMIL_LAYOUT)
        return false;
    // The attribute is looked up in the SMIL namespace first and then without one. A layout with
    // no type at all counts as basic.
    const char* type = layoutElement->attributes().get(XMLName(SMIL::TYPE, XMLNamespaces::SMIL));
    if (!type)
        type = layoutElement->attributes().get(XMLName(SMIL::TYPE));
    return !type || std::strcmp(type, "text/smil-basic-layout") == 0;
}

namespace {

// Adds or removes a media object in the media sets of its region and every region above it.
void forEachRegionUp(SMILPlayer::Region* media, bool add)
{
    // A media object in a region nested in another is entered in both sets. Removal follows the
    // same parent links, so parentRegion must not change between adding and removing.
    for (SMILRegion* r = media->parentRegion; r; r = asRegion(r)->parentRegion) {
        if (add)
            r->mediaObjects.insert(media);
        else
            r->mediaObjects.erase(media);
    }
}

Element* firstChildOfKind(XMLElement* parent, SVGElement kind)
{
    if (!parent)
        return nullptr;
    for (XMLNode* n = parent->firstChild(); n; n = n->rawNextSibling()) {
        if (n->isElement() && static_cast<XMLElement*>(n)->kind() == kind)
            return static_cast<Element*>(static_cast<XMLElement*>(n));
    }
    return nullptr;
}

// Pre-order successor of `node` inside `root` (children first).
XMLNode* nextInside(XMLNode* node, XMLNode* root)
{
    // Visiting a region before the regions inside it makes initRegions register and activate outer
    // ones first.
    if (node->isElement()) {
        if (XMLNode* child = static_cast<XMLElement*>(node)->firstChild())
            return child;
    }
    // Climbs until some ancestor has a next sibling, and stops at root so that the walk never
    // leaves the layout.
    while (node && node != root) {
        if (XMLNode* next = node->rawNextSibling())
            return next;
        node = node->parent();
    }
    return nullptr;
}

} // namespace

// Rebuilds everything from the document while keeping active media alive. The order matters: save
// the media, reset and empty the sets, find the layout, register and activate its regions, then
// look up a region for each saved media object.
void SMILPlayer::initRegions()
{
    layoutChanged = false;
    layout = nullptr;
    rootLayout = nullptr;
    regionsByName.clear();
    regionsById.clear();
    activationCounter = 0;
    if (!documentElement())
        return;
    std::vector<Region*> media;
    for (Region* r : animationSet) {
        // Saved before the sets are emptied. The regions' media sets are cleared here and filled
        // again by forEachRegionUp at the end.
        if (r->hasMedia())
            media.push_back(r);
        else if (auto* e = dynamic_cast<SMILRegion*>(r))
            e->mediaObjects.clear();
    }
    // The fields are reset directly because deactivate would erase from the set this loop is
    // walking.
    for (Region* r : animationSet) {
        r->activeState = 1;
        r->activationTime = 0;
        r->activatingElement = nullptr;
        r->activationOrder = 0;
    }
    animationSet.clear();
    displaySet.clear();

    if (head) {
        for (XMLNode* n = head->firstChild(); n; n = n->rawNextSibling()) {
            // The first basic layout in the head is used and later ones are ignored.
            if (n->isElement() && static_cast<XMLElement*>(n)->isEngineElement() &&
                isBasicLayout(static_cast<Element*>(static_cast<XMLElement*>(n)))) {
                layout = static_cast<Element*>(static_cast<XMLElement*>(n));
                break;
            }
        }
    }
    if (layout) {
        // A root-layout child takes precedence over a topLayout child, wherever each stands.
        Element* rl = firstChildOfKind(layout, SMIL_ROOT_LAYOUT);
        if (!rl)
            rl = firstChildOfKind(layout, SMIL_TOP_LAYOUT);
        rootLayout = static_cast<TopRootLayout*>(rl);
        for (XMLNode* n = layout->firstChild(); n; n = nextInside(n, layout)) {
            if (!n->isElement() || static_cast<XMLElement*>(n)->kind() != SMIL_REGION)
                continue;
            auto* e = static_cast<SMILRegion*>(static_cast<XMLElement*>(n));
            addRegion(e->label(), e->id(), e);
            // Without a root element every region is open. With a root-layout only regions outside
            // any window are open, and with a topLayout only those belonging to that window.
            if (!rootLayout)
                e->isOpen = true;
            else if (rootLayout->kind() == SMIL_ROOT_LAYOUT)
                e->isOpen = e->windowLayout == nullptr;
            else
                e->isOpen = e->windowLayout == rootLayout;
            // The lowest possible time sorts a region below later activations that share its
            // parent and z-index.
            if (e->isOpen)
                activate(e, std::numeric_limits<int64_t>::min(), e);
        }
    }
    for (Region* m : media) {
        // The parent has to be set before activate inserts the record, as the display order
        // depends on it.
        m->parentRegion = findMediaRegion(m->mediaRegionName(), m->mediaElement());
        activate(m, m->mediaEffectBegin(), m->mediaElement());
        forEachRegionUp(m, true);
    }
}

bool SMILPlayer::beginMedia(Region* media)
{
    // Refused before anything is changed. A media object without a parent region is not refused
    // and is placed in the root box.
    if (media->parentRegion && !media->parentRegion->isOpen)
        return false;
    activate(media, media->mediaClippedBegin(), media->mediaElement());
    forEachRegionUp(media, true);
    return true;
}

void SMILPlayer::endMedia(Region* media)
{
    // Makes a second call harmless, as well as one after beginMedia refused the object.
    if (media->activeState == 1)
        return;
    deactivate(media);
    forEachRegionUp(media, false);
}

// Takes ownership of the picture. The region pointer serves only as a key and is never
// dereferenced here.
void SMILPlayer::leavePicture(const SMILRegion* region, std::unique_ptr<HeldPicture> held)
{
    if (!held)
        return;
    auto left =
        std::find_if(leftPictures.begin(), leftPictures.end(), [&](const auto& l) { return l.first == region; });
    if (left == leftPictures.end()) {
        leftPictures.emplace_back(region, HeldPictures{});
        left = leftPictures.end() - 1;
    }
    HeldPictures& pictures = left->second;
    // All pictures in a list share one end time. A picture ending at 8 thus discards a list that
    // ended at 5 before it is added.
    if (!pictures.empty() && pictures.front()->until != held->until)
        pictures.clear();
    // Keeps the list in paint order, with equal orders in order of arrival: after 1, 3, 3 another
    // 3 goes to the end.
    const auto after = std::upper_bound(pictures.begin(), pictures.end(), held->paintOrder,
                                        [](uint64_t order, const auto& p) { return order < p->paintOrder; });
    pictures.insert(after, std::move(held));
}

// Hands over the pictures only when they ended exactly at begin, and removes the entry, so a
// second request gets an empty list. With any other time the entry stays.
HeldPictures SMILPlayer::takeLeftPicture(const SMILRegion* region, int64_t begin)
{
    for (auto it = leftPictures.begin(); it != leftPictures.end(); ++it)
        if (it->first == region && !it->second.empty() && it->second.front()->until == begin) {
            HeldPictures held = std::move(it->second);
            leftPictures.erase(it);
            return held;
        }
    return {};
}

} // namespace svg
