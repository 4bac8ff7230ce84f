/*
 * Implements the outermost svg element, which is at once viewport, property holder, focus target
 * and top time container. Attribute text goes through parseAttribute into plain fields, and
 * scripts reach the same fields through numbered traits that lookupTrait finds and the typed
 * getters and setters switch on. For drawing, computeViewportTransform picks a view box, applies
 * user zoom and leaves two results behind: the current transform and the static matrix. The ctm
 * methods and getClientCTM only read those results, so they reflect the last
 * computeViewportTransform call. SVG::init must run before names are compared, and the switches
 * and the profiling context are static, thus shared by all svg elements.
 */
#include "device/svglib/dom/SVG.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/MultiScreen.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVGRect.h"
#include "device/svglib/dom/TopLevel.h"
#include "utils/ProcessTimer.h"
#include "utils/QOVSerial.h"
#include "utils/XMLNamespaces.h"
#include "utils/qovlog.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace svg {

// Definition and initialisation expand the same QOV_SVG_NAMES list, so a name added there gets
// both its object and its text. The quarks defined here have no text until SVG::init runs.
#define QOV_DEFINE_QUARK(id, text) Quark SVG::id;
QOV_SVG_NAMES(QOV_DEFINE_QUARK)
#undef QOV_DEFINE_QUARK

void SVG::init()
{
// Called explicitly and not by static constructors, so the moment the names get their text does
// not depend on the order in which translation units are initialised.
#define QOV_INIT_QUARK(id, text) id.init(text);
    QOV_SVG_NAMES(QOV_INIT_QUARK)
#undef QOV_INIT_QUARK
}

namespace {

// Must equal the value the display property yields for "none", because descend compares the result
// of getChoice with it.
constexpr int kDisplayNone = 16;

// Root attribute names the shared name lists do not hold.
const Quark gs_qOverflow("overflow");
const Quark gs_qContentScriptType("contentScriptType");

// Stands in for a time where a value has to be resolved outside any animation sample, as in
// parseAttribute and setViewport. One shared constant is enough since nobody may change it.
const ClockValue& unresolvedTimeValue()
{
    static const ClockValue s_time(ClockValue::Unresolved, ticks(0));
    return s_time;
}

// The static local delays the logger lookup to the first message, which keeps it out of static
// initialisation; later calls reuse the same pointer.
const qovlog::LoggerPtr& multiScreenLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(MULTISCREEN));
    return s_log;
}

const qovlog::LoggerPtr& profilingLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PROFILING));
    return s_log;
}

// Gives the Properties bases their parent to inherit from. The kind test must come before the
// static_cast, which checks nothing itself: an element of kind SVG_NONE is treated like a missing
// parent and yields null.
Properties* parentProperties(XMLElement* parent)
{
    if (!parent || parent->kind() == SVG_NONE)
        return nullptr;
    return static_cast<Element*>(parent)->properties();
}

// Exact, case-sensitive match without trimming, so " on" is not "on". A null value matches
// nothing.
bool is(const char* value, const char* text)
{
    return value && std::strcmp(value, text) == 0;
}

// Compares characters, since value is raw attribute text and not a quark. With the version table
// "1.2" gives 3, while "1.3" gives the fallback; the caller chooses a fallback it can tell from a
// real entry when that matters.
int32_t choiceOf(const StringToChoiceMap::Entry* entries, int count, const char* value, int32_t fallback)
{
    if (!value)
        return fallback;
    for (int i = 0; i < count; ++i)
        if (entries[i].quark.c_str() && std::strcmp(entries[i].quark.c_str(), value) == 0)
            return entries[i].value;
    return fallback;
}

// Reverse of choiceOf. A value without an entry, such as version 0, gives an empty string and not
// null, so the result can be assigned to a std::string directly. The text belongs to the table's
// quark.
const char* nameOf(const StringToChoiceMap::Entry* entries, int count, int32_t value)
{
    for (int i = 0; i < count; ++i)
        if (entries[i].value == value)
            return entries[i].quark.c_str();
    return "";
}

TraitAccess::TraitMap<SVG>& svgTraitMap()
{
    // Filled on first use, after svg::init interned the names; player thread.
    static TraitAccess::TraitMap<SVG> s_map;
    // The comma expression makes the fill part of a static initialiser, which the language runs
    // once, on the first call. It has to stand after s_map, which it fills.
    static const bool s_filled = (s_map.fill(SVG::ms_aSVGTraits), true);
    (void)s_filled;
    return s_map;
}

// The caller supplies the word for everything outside 1 to 3, because the two attributes differ
// there: the default attribute says "inherit" (stored as 4), the plain one "default" (stored as
// 0).
const char* syncWord(int32_t v, const char* other)
{
    switch (v) {
    case 1:
        return "canSlip";
    case 2:
        return "locked";
    case 3:
        return "independent";
    default:
        return other;
    }
}

} // namespace

// --- static data ---------------------------------------------------------------------------

bool SVG::ms_bEnableCaching = true;
bool SVG::ms_bDebugCacheGroups = false;
bool SVG::ms_bPlainOpacityManager = false;
bool SVG::ms_bShowTimestamp = false;
bool SVG::ms_bShowFPS = false;
bool SVG::ms_bEnableEchoCancellation = false;
int32_t SVG::ms_eParallelDecoding = 1;
SVG::ProfilingContext SVG::ms_oProfiling;

// Value 0 is left free for "not recognised". The entry counts of this table and the next are
// written as literals 3 and 4 at each choiceOf and nameOf call, so a new row needs those calls
// changed as well.
const StringToChoiceMap::Entry SVG::ms_aStringToVersion[3] = {{Quark("1.0"), 1}, {Quark("1.1"), 2}, {Quark("1.2"), 3}};
const StringToChoiceMap::Entry SVG::ms_aStringToBaseProfile[4] = {
    {Quark("none"), 0}, {Quark("tiny"), 1}, {Quark("basic"), 2}, {Quark("full"), 3}};

// The first column is the case number in the trait getters and setters below, so the two must
// change together. Both spellings of the sync names share an id. Id 5 serves two names, kept apart
// by type: snapshotTime goes through the number accessors, viewBox through the rect and string
// ones. Rows hold addresses of quarks and not their text, so the table can exist before SVG::init.
// The -1 row ends it and is counted in the 14.
const TraitAccess::TraitRecord SVG::ms_aSVGTraits[14] = {
    {0, &SVG::VERSION, &XMLNamespaces::SVG, TraitAccess::STRING},
    {1, &SVG::BASEPROFILE, &XMLNamespaces::SVG, TraitAccess::STRING},
    {2, &SVG::SYNCBEHAVIORDEFAULT, &XMLNamespaces::SVG, TraitAccess::STRING},
    {2, &SVG::SYNCBEHAVIOURDEFAULT, &XMLNamespaces::SVG, TraitAccess::STRING},
    {3, &SVG::SYNCBEHAVIOR, &XMLNamespaces::SVG, TraitAccess::STRING},
    {3, &SVG::SYNCBEHAVIOUR, &XMLNamespaces::SVG, TraitAccess::STRING},
    {4, &SVG::SYNCTOLERANCEDEFAULT, &XMLNamespaces::SVG, TraitAccess::STRING},
    {5, &SVG::SNAPSHOTTIME, &XMLNamespaces::SVG, TraitAccess::NUMBER},
    {5, &SVG::VIEWBOX, &XMLNamespaces::SVG, TraitAccess::RECT | TraitAccess::STRING | TraitAccess::ANIMATABLE},
    {6, &SVG::TIMELINEBEGIN, &XMLNamespaces::SVG, TraitAccess::STRING},
    {7, &gs_qOverflow, &XMLNamespaces::SVG, TraitAccess::STRING},
    {8, &gs_qContentScriptType, &XMLNamespaces::SVG, TraitAccess::STRING},
    {9, &SVG::ZOOMANDPAN, &XMLNamespaces::SVG, TraitAccess::STRING},
    {-1, &TraitAccess::TraitRecord::QNULL, &TraitAccess::TraitRecord::QNULL, 0},
};

// --- construction --------------------------------------------------------------------------

SVG::SVG(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document, int32_t line)
    : Element(parent, XMLName(_SVG, XMLNamespaces::SVG), attributes, SVG_SVG, nullptr, document),
      Properties(parentProperties(parent)), Focusable(this), SMILTiming(this, SemanticsPar)
{
    // The defaults are set before parseAttributes, so that a written attribute overrides them; in
    // the opposite order they would wipe out what was parsed.
    m_pProperties = this;
    m_pTiming = this;
    m_iLine = line;
    m_fill = m_fillAttr = 1;  // freeze
    m_fillDefaultAttr = 0;    // remove
    parseAttributes();
}

SVG::SVG(const SVG& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), ViewPort(other), Properties(other, parentProperties(parent)),
      Focusable(other, this), SMILTiming(this, other), m_eVersion(other.m_eVersion),
      m_eBaseProfile(other.m_eBaseProfile), m_ePlaybackOrder(other.m_ePlaybackOrder),
      m_tSnapshotTime(other.m_tSnapshotTime), m_oSnapshotViewBox(other.m_oSnapshotViewBox),
      m_bClipToViewport(other.m_bClipToViewport), m_bTimelineOnStart(other.m_bTimelineOnStart),
      m_bMagnify(other.m_bMagnify), m_bStartAtRandomTime(other.m_bStartAtRandomTime),
      m_strTimeZone(other.m_strTimeZone), m_bHasOwnPreserveAspectRatio(other.m_bHasOwnPreserveAspectRatio)
{
    // Copies keep the script type: documents from the parse cache are copies.
    m_strContentScriptType = other.m_strContentScriptType;
    // These must point at the copy's own bases. Pointing at the source would tie the copy to an
    // object with its own lifetime and state.
    m_pProperties = this;
    m_pTiming = this;
}

SVG::~SVG() = default;

XMLElement* SVG::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new SVG(*this, parent, document);
}

void SVG::clear()
{
    SMILTiming::clear();
    Element::clear();
}

// --- attributes ----------------------------------------------------------------------------

void SVG::parseSystemBegin(const char* value)
{
    // Rewrites a compact time stamp into the dashed and colon form: "20240315T093000Z" builds
    // "2024-03-15T09:30:00Z". A date alone or a time alone also works, "T093000" giving
    // "09:30:00". Text that starts with neither a digit nor "T" is ignored.
    std::string built;
    const char* p = value ? value : "";
    bool date = false;
    if (std::isdigit(static_cast<unsigned char>(*p))) {
        // Returns at the first non-digit. The terminating null is one, so a text shorter than
        // eight characters is never read past its end, and the appends below can rely on eight
        // digits.
        for (int i = 0; i < 8; ++i)
            if (!std::isdigit(static_cast<unsigned char>(p[i])))
                return;
        built.append(p, 4).append("-").append(p + 4, 2).append("-").append(p + 6, 2);
        p += 8;
        date = true;
    } else if (*p != 'T') {
        return;
    }
    if (*p == 'T') {
        bool six = true;
        // Stops at the first non-digit: the text may end right after the "T".
        for (int i = 1; i <= 6 && six; ++i)
            if (!std::isdigit(static_cast<unsigned char>(p[i])))
                six = false;
        // Without six digits the time part is dropped and p stays on the "T". So "20240315T0930Z"
        // keeps only the date, and its "Z" is not seen below; "T0930" leaves nothing built and the
        // method returns.
        if (six) {
            if (date)
                built += "T";
            built.append(p + 1, 2).append(":").append(p + 3, 2).append(":").append(p + 5, 2);
            p += 7;
        }
    }
    if (built.empty())
        return;
    if (*p == 'Z')
        built += "Z";
    std::string text = "wallclock(" + built + "X)";
    // Goes in as an ordinary begin attribute in the SVG namespace, so the timing base handles it
    // exactly like one written in the document.
    SMILTiming::parseAttribute(XMLName(SVG::BEGIN, XMLNamespaces::SVG), text.c_str(), document());
}

bool SVG::parseAttribute(const XMLName& name, const char* value)
{
    // Later comparisons and most base parsers get this non-null text; only Element::parseAttribute
    // is handed the original pointer.
    const char* v = value ? value : "";
    // Two separate answers: consumed is what the caller is told, decided stops the base classes
    // from being asked. A branch that stores something but leaves decided false, such as
    // playbackOrder or the time zone id, still passes the attribute on, and the bases then
    // determine the result.
    bool consumed = false;
    bool decided = false;
    if (name.ns == XMLNamespaces::SVG) {
        decided = true;
        if (name.name == SVG::VERSION) {
            m_eVersion = choiceOf(ms_aStringToVersion, 3, v, 0);
            consumed = true;
        } else if (name.name == SVG::BASEPROFILE) {
            m_eBaseProfile = choiceOf(ms_aStringToBaseProfile, 4, v, 0);
            consumed = true;
        } else if (name.name == SVG::PLAYBACKORDER) {
            // Anything but the two known words, including an empty value, selects 1.
            m_ePlaybackOrder = is(v, "forwardOnly") ? 0 : is(v, "all") ? 2 : 1;
            decided = false;
        } else if (name.name == SVG::SNAPSHOTTIME) {
            ClockValue t;
            // Only a resolved time above zero is kept. Bad text, "0" and indefinite all end as
            // Indefinite, which also removes an earlier value.
            if (t.parse(v, false, false) && t.isResolved() && t.ticks.count() > 0)
                m_tSnapshotTime = t;
            else
                m_tSnapshotTime = ClockValue(ClockValue::Indefinite, ticks(0));
            consumed = true;
        } else if (name.name == SVG::SNAPSHOTVIEWBOX) {
            ViewBoxSpec box;
            m_oSnapshotViewBox = box.parse(v) ? box : ViewBoxSpec();
            consumed = true;
        } else if (name.name == SVG::TIMELINEBEGIN) {
            m_bTimelineOnStart = is(v, "onStart");
            consumed = true;
        } else if (name.name == gs_qOverflow) {
            // Only "visible" turns clipping off; unknown words clip.
            m_bClipToViewport = !is(v, "visible");
            consumed = true;
        } else if (name.name == gs_qContentScriptType) {
            m_strContentScriptType = v;
            consumed = true;
        } else if (name.name == SVG::ZOOMANDPAN) {
            m_bMagnify = !is(v, "disable");
            consumed = true;
        } else {
            decided = false;
        }
    } else if (name.ns == XMLNamespaces::MORVANEL) {
        if (name.name == QOV::START_AT_RANDOM_TIME) {
            m_bStartAtRandomTime = is(v, "on");
        } else if (name.name == QOV::TZID) {
            m_strTimeZone = v;
        } else if (name.name == QOV::BEGIN) {
            parseSystemBegin(v);
            consumed = decided = true;
        }
    }
    if (!decided) {
        // Recorded before the bases see the attribute, because setViewport uses the flag to decide
        // whether the embedder's aspect ratio may replace the document's own.
        if (name.ns == XMLNamespaces::SVG && name.name == SVG::PRESERVEASPECTRATIO)
            m_bHasOwnPreserveAspectRatio = true;
        // The first base that accepts the attribute ends the chain, so this order decides who gets
        // a name that more than one base would take.
        if (ViewPort::parseAttribute(name, v, document()))
            consumed = true;
        else if (Properties::parseAttribute(name, v, document()))
            consumed = true;
        else if (Element::parseAttribute(name, value))
            consumed = true;
        else if (Focusable::parseAttribute(name, v, document()))
            consumed = true;
        else
            consumed = SMILTiming::parseAttribute(name, v, document());
    }
    // The root element is always placed at (0, 0), whatever its x and y say.
    for (Number* n : {&m_x, &m_y}) {
        // Runs after each attribute and not just x and y, so it also undoes a position set earlier
        // by setViewportAndFill. Both the specified and the animated value are reset, since either
        // may be read.
        n->m_oSpecified = n->m_oAnimated = 0;
        n->m_bSpecifiedInherit = n->m_bAnimatedInherit = false;
        n->markStale();
        n->resolve(unresolvedTimeValue());
    }
    return consumed;
}

// First match wins, in the order viewport, property, focus.
AnimationTarget* SVG::findTarget(const char* attributeName)
{
    if (AnimationTarget* t = ViewPort::findTarget(attributeName))
        return t;
    if (AnimationTarget* t = Properties::findTarget(attributeName))
        return t;
    return Focusable::findTarget(attributeName);
}

// Each base that holds script objects has to be traced here; the garbage collector would otherwise
// take them for unreachable.
void SVG::trace(JSTracer* tracer)
{
    Element::trace(tracer);
    SMILTiming::trace(tracer);
}

// The own table is asked first, so its ids win for names a base also knows, and the call then
// arrives at the accessors of this class.
bool SVG::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    if (svgTraitMap().lookup(this, name, info))
        return true;
    if (ViewPort::lookupTrait(name, info))
        return true;
    if (Properties::lookupTrait(name, info))
        return true;
    return Element::lookupTrait(name, info);
}

// --- traits --------------------------------------------------------------------------------

int32_t SVG::getNumberTrait(int32_t id, bool, const ClockValue&, float& value)
{
    if (id != 5)
        return NOT_SUPPORTED_ERR;
    // Ticks are nanoseconds here: 1500000000 reads back as 1.5. An indefinite snapshot time reads
    // as 0, the same as a real 0 set through the trait.
    value = m_tSnapshotTime.isResolved() ? static_cast<float>(m_tSnapshotTime.ticks.count() * 1e-9) : 0.0f;
    return TRAIT_OK;
}

int32_t SVG::setNumberTrait(int32_t id, float value, XMLDocument*)
{
    if (id != 5)
        return NOT_SUPPORTED_ERR;
    // Written as a negated comparison so that NaN is refused along with negative numbers. Zero is
    // accepted here, whereas the attribute parser turns it into Indefinite.
    if (!(value >= 0))
        return INVALID_ACCESS_ERR;
    m_tSnapshotTime = ClockValue(ticks(static_cast<int64_t>(static_cast<double>(value) * 1e9)));
    return TRAIT_OK;
}

int32_t SVG::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value)
{
    switch (id) {
    case 0:
        value = nameOf(ms_aStringToVersion, 3, m_eVersion);
        return TRAIT_OK;
    case 1:
        value = nameOf(ms_aStringToBaseProfile, 4, m_eBaseProfile);
        return TRAIT_OK;
    case 2:
        value = syncWord(m_syncBehaviorDefaultAttr, "inherit");
        return TRAIT_OK;
    case 3:
        // Inside the rendering tree the effective behaviour is reported, outside it the specified
        // one, because effective values are computed in enterRenderingTree.
        value = syncWord(Element::inRenderingTree() ? m_syncBehavior : m_syncBehaviorAttr, "default");
        return TRAIT_OK;
    case 4:
        // Indefinite is the stored form of "inherit", matching what setStringTrait writes for that
        // word.
        value = m_syncToleranceDefaultAttr.kind == ClockValue::Indefinite ? "inherit"
                                                                          : m_syncToleranceDefaultAttr.unparse("s");
        return TRAIT_OK;
    case 6:
        value = m_bTimelineOnStart ? "onStart" : "onLoad";
        return TRAIT_OK;
    case 7:
        value = m_bClipToViewport ? "auto" : "visible";
        return TRAIT_OK;
    case 8:
        value = m_strContentScriptType;
        return TRAIT_OK;
    case 9:
        value = m_bMagnify ? "magnify" : "disable";
        return TRAIT_OK;
    default:
        return NOT_SUPPORTED_ERR;
    }
}

int32_t SVG::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    const char* v = value ? value : "";
    switch (id) {
    case 0:
        // An unknown version stores 0 as well as reporting the error, and 0 reads back as an empty
        // string.
        m_eVersion = choiceOf(ms_aStringToVersion, 3, v, 0);
        return m_eVersion ? TRAIT_OK : INVALID_ACCESS_ERR;
    case 1: {
        // The fallback is -1 because 0 is a real result here, "none"; with 0 an unknown word could
        // not be told from it.
        int32_t p = choiceOf(ms_aStringToBaseProfile, 4, v, -1);
        m_eBaseProfile = p < 0 ? 0 : p;
        return p < 0 ? INVALID_ACCESS_ERR : TRAIT_OK;
    }
    case 2: {
        int32_t s = is(v, "canSlip") ? 1 : is(v, "locked") ? 2 : is(v, "independent") ? 3 : is(v, "inherit") ? 4 : 0;
        if (!s)
            return INVALID_ACCESS_ERR;
        m_syncBehaviorDefaultAttr = s;
        return TRAIT_OK;
    }
    case 3: {
        int32_t s = is(v, "canSlip") ? 1 : is(v, "locked") ? 2 : is(v, "independent") ? 3 : is(v, "default") ? 0 : -1;
        if (s < 0)
            return INVALID_ACCESS_ERR;
        m_syncBehaviorAttr = s;
        return TRAIT_OK;
    }
    case 4: {
        if (is(v, "inherit")) {
            m_syncToleranceDefaultAttr = ClockValue(ClockValue::Indefinite, ticks(0));
            return TRAIT_OK;
        }
        ClockValue t;
        // Zero and negative tolerances are refused, and the local t keeps the old setting intact
        // when the check fails.
        if (!t.parse(v, false, false) || !t.isResolved() || t.ticks.count() <= 0)
            return INVALID_ACCESS_ERR;
        m_syncToleranceDefaultAttr = t;
        return TRAIT_OK;
    }
    // As a string the view box only takes "none"; actual rectangles come through setRectTrait.
    // Afterwards getRectTrait reports the element's own size, as it does whenever no box is set.
    case 5:
        if (!is(v, "none"))
            return INVALID_ACCESS_ERR;
        m_viewBox.m_oSpecified = m_viewBox.m_oAnimated = ViewBoxSpec();
        m_viewBox.m_bSpecifiedInherit = m_viewBox.m_bAnimatedInherit = false;
        m_viewBox.markStale();
        return TRAIT_OK;
    case 6:
        if (!is(v, "onStart") && !is(v, "onLoad"))
            return INVALID_ACCESS_ERR;
        m_bTimelineOnStart = is(v, "onStart");
        return TRAIT_OK;
    case 7:
        // "hidden" and "inherit" are accepted but share one flag with "auto", so both read back as
        // "auto".
        if (is(v, "visible"))
            m_bClipToViewport = false;
        else if (is(v, "auto") || is(v, "hidden") || is(v, "inherit"))
            m_bClipToViewport = true;
        else
            return INVALID_ACCESS_ERR;
        return TRAIT_OK;
    case 8:
        // An empty string is allowed and clears the type. Other types are refused without touching
        // the stored one.
        if (!*v || is(v, "application/ecmascript") || is(v, "text/ecmascript") || is(v, "application/javascript") ||
            is(v, "text/javascript")) {
            m_strContentScriptType = v;
            return TRAIT_OK;
        }
        return INVALID_ACCESS_ERR;
    case 9:
        if (!is(v, "magnify") && !is(v, "disable"))
            return INVALID_ACCESS_ERR;
        m_bMagnify = is(v, "magnify");
        return TRAIT_OK;
    default:
        return NOT_SUPPORTED_ERR;
    }
}

int32_t SVG::getRectTrait(int32_t id, bool animated, const ClockValue& time, SVGRect& value)
{
    if (id != 5)
        return NOT_SUPPORTED_ERR;
    // Only the animated value depends on time, so the specified one is read without an update.
    if (animated)
        m_viewBox.bringUpToDate(time);
    const ViewBoxSpec& box = animated ? m_viewBox.m_oAnimated : m_viewBox.m_oSpecified;
    value.owner = nullptr;
    if (!box.none) {
        value.x = box.x;
        value.y = box.y;
        value.width = box.width;
        value.height = box.height;
        return TRAIT_OK;
    }
    // Without a view box the rectangle starts at the origin and has the size from ownSizeBox, so
    // the caller gets a usable rectangle and no error.
    ViewBoxSpec own = ownSizeBox(animated ? time : unresolvedTimeValue());
    value.x = value.y = 0;
    value.width = own.width;
    value.height = own.height;
    return TRAIT_OK;
}

int32_t SVG::setRectTrait(int32_t id, const SVGRect& value, XMLDocument* document)
{
    // The id is passed on unchanged, so the number given to viewBox in ms_aSVGTraits has to agree
    // with the one ViewPort tests.
    return ViewPort::setRectTrait(id, value, document);
}

// --- timing and rendering tree ---------------------------------------------------------------

bool SVG::descend(const ClockValue& time)
{
    return Properties::getChoice(this, PROP_DISPLAY, time) != kDisplayNone;
}

void SVG::applyAnimationAfter(const ClockValue& time, Document* document)
{
    Element::applyAnimationAfter(time, document);
    // The previous time must be saved before the new one is stored. Going from 1000000000 to
    // 1040000000 ticks gives a delta of 40000000. An unresolved time keeps the old value, so the
    // delta becomes 0; a jump backwards makes it negative.
    m_tPrevAnimTime = m_tAnimTime;
    m_tAnimTime = time.isResolved() ? time.ticks.count() : m_tAnimTime;
    m_tAnimDelta = m_tAnimTime - m_tPrevAnimTime;
}

void SVG::notifyDocumentRestart(const ClockValue& time, Container* container)
{
    Element::notifyDocumentRestart(time, container);
    // The top time container starts over as a body does: the instance times of the whole
    // timing tree anew, then its own life cycle from document time 0.
    reinitInstanceTimes(time, container);
    Visited visited;
    reschedule(container, elementLifeCycle(ClockValue(ticks(0)), container, visited, false));
}

void SVG::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    computeEffectiveValues();
    // State from an earlier stay in a tree is dropped. After this the multi-screen child is
    // unknown until checkMultiScreen runs, and computeViewportTransform uses the element's own
    // view box till then.
    m_pMultiScreen = nullptr;
    m_oFreezerDocRegion = Region{};
    m_oFreezerCtxRegion = Region{};
    if (container && container->getRootElement() == this)
        container->setTimeZoneName(m_strTimeZone);
    // The root is the document's top time container: its children are timed against it.
    SMILTiming::enterRenderingTree(container, time);
}

// Drops the cached child pointer, which is not owned, and thaws, so nothing tied to this container
// outlives the stay in the tree.
void SVG::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    SMILTiming::leaveRenderingTree(container, time);
    m_pMultiScreen = nullptr;
    thaw();
}

// Looks at direct children only and takes the first match. The result is cached, and
// computeViewportTransform uses it without searching, so this has to run again after the children
// change. Null means there is none.
MultiScreen* SVG::checkMultiScreen()
{
    m_pMultiScreen = nullptr;
    for (XMLNode* n = firstChild(); n; n = n->rawNextSibling()) {
        if (n->isElement() && static_cast<XMLElement*>(n)->kind() == SVG_MULTI_SCREEN) {
            // The kind test above is what makes this unchecked downcast valid. It goes through
            // Element step by step so that the compiler can adjust the pointer at each level.
            m_pMultiScreen = static_cast<MultiScreen*>(static_cast<Element*>(static_cast<XMLElement*>(n)));
            break;
        }
    }
    return m_pMultiScreen;
}

// --- matrices ------------------------------------------------------------------------------

Matrix SVG::ctm(const ClockValue&)
{
    return currentTransform();
}

Matrix SVG::ctm_fast(const ClockValue&)
{
    return currentTransform();
}

Matrix SVG::static_ctm(const ClockValue&)
{
    return m_oStaticCTM;
}

Matrix SVG::static_ctm_fast(const ClockValue&)
{
    return m_oStaticCTM;
}

// --- viewport ------------------------------------------------------------------------------

ViewBoxSpec SVG::ownSizeBox(const ClockValue& time)
{
    ViewBoxSpec box;
    box.none = false;
    // The width and height attributes as written win when both are positive user-unit numbers;
    // an embedder's request may have replaced the values since.
    LengthSpec w, h;
    std::string wt = getAttributeNS(XMLName(SVG::WIDTH, XMLNamespaces::SVG));
    std::string ht = getAttributeNS(XMLName(SVG::HEIGHT, XMLNamespaces::SVG));
    // With width="640" and height="360" written, an embedder that called setViewport(1280, 720)
    // still gets a 640 by 360 box, which can then be scaled up to the viewport. A percentage,
    // another unit, a missing attribute or a zero falls through to the resolved lengths.
    if (!wt.empty() && !ht.empty() && w.parse(wt.c_str()) && h.parse(ht.c_str()) && w.unit == LengthSpec::UnitUser &&
        h.unit == LengthSpec::UnitUser && w.value > 0 && h.value > 0) {
        box.width = w.value;
        box.height = h.value;
        return box;
    }
    m_width.bringUpToDate(time);
    m_height.bringUpToDate(time);
    box.width = m_width.m_oAnimated.value;
    box.height = m_height.m_oAnimated.value;
    return box;
}

// Works in three steps: choose m_oScreenViewBox, fold the user zoom into both incoming matrices,
// then run the ViewPort computation once per matrix. A null document is allowed and means no
// screen id and no alignment override.
const Matrix& SVG::computeViewportTransform(const Matrix& frame, const Matrix& parentMatrix, Matrix* out,
                                            Document* document, const ClockValue& time, bool* fromMultiScreen)
{
    if (fromMultiScreen)
        *fromMultiScreen = false;
    TopLevel* root = document ? document->topLevel() : nullptr;
    bool useOwn = true;
    if (m_pMultiScreen && m_pMultiScreen->multiOutputMode() != MultiOutputMirroring) {
        // The previous error state is remembered so that a failure is logged once and not on every
        // frame. Any success, or a switch to mirroring, clears the flag, and the next failure is
        // logged again.
        bool wasError = m_bMultiScreenError;
        m_bMultiScreenError = false;
        std::string id = root ? root->screenId() : std::string();
        // The id "fullscreen" bypasses the lookup and shows the whole document through its own
        // view box. Any other id, the empty one included, must be found by id or serial number.
        if (id != "fullscreen") {
            useOwn = false;
            const std::string& serial = QOVSerial::ms_strSerialNumber;
            ViewBoxSpec box = m_pMultiScreen->getViewboxById(document, time, id, serial);
            if (!box.none) {
                m_oScreenViewBox = box;
                if (fromMultiScreen)
                    *fromMultiScreen = true;
            } else {
                m_bMultiScreenError = true;
                if (!wasError) {
                    const char* kind = m_pMultiScreen->multiOutputMode() == MultiOutputSingle ? "single" : "multi";
                    std::string uri = document ? document->resourceUserString() : std::string();
                    if (!id.empty())
                        QOVLOG_WARN(multiScreenLogger(),
                                    "Multiscreen id '%s' or serial number '%s' not found in %s output multiscreen "
                                    "document '%s'",
                                    id.c_str(), serial.c_str(), kind, uri.c_str());
                    else
                        QOVLOG_WARN(multiScreenLogger(),
                                    "Multiscreen id not set but document is %s output multiscreen document '%s'",
                                    kind, uri.c_str());
                }
            }
        }
    } else {
        m_bMultiScreenError = false;
    }
    if (useOwn) {
        // An unresolved time cannot be sampled, so the last animated view box is used as it is.
        if (time.isResolved())
            m_viewBox.bringUpToDate(time);
        m_oScreenViewBox = m_viewBox.m_oAnimated;
    }
    // Covers both an element without a view box and a failed screen lookup, in which case
    // m_oScreenViewBox may still hold the box of an earlier call.
    if (m_oScreenViewBox.none || m_bMultiScreenError)
        m_oScreenViewBox = ownSizeBox(time);

    Matrix current = frame, base = parentMatrix;
    if (m_bMagnify && (m_fCurrentScale != 1 || m_fCurrentTranslateX != 0 || m_fCurrentTranslateY != 0 ||
                       m_fCurrentRotate != 0)) {
        // Zoom and rotation are multiplied on the right, so they act inside the frame and leave
        // the frame's own placement alone. Both matrices get the same factors, which keeps the
        // static one comparable with the current one. With zoomAndPan "disable" the values are
        // kept but have no effect.
        Matrix z(m_fCurrentScale, 0, 0, m_fCurrentScale, m_fCurrentTranslateX, m_fCurrentTranslateY);
        current = frame * z;
        base = parentMatrix * z;
        if (m_fCurrentRotate != 0) {
            Matrix r = Matrix::rotation(m_fCurrentRotate);
            current = current * r;
            base = base * r;
        }
    }
    AlignPoint align = document ? document->alignOverride() : AlignNone;
    // The document is dereferenced only when align is set, and align can differ from AlignNone
    // only with a document, so null is never reached.
    auto compute = [&](const Matrix& b) {
        if (align != AlignNone)
            ViewPort::computeViewportTransform(b, m_oScreenViewBox, time, align, document->alignX(),
                                               document->alignY(), document->alignFit());
        else
            ViewPort::computeViewportTransform(b, m_oScreenViewBox, time);
    };
    // The order matters: each run overwrites the current transform. The static result is copied
    // out first, and the run with the frame matrix comes last so that its result is the one that
    // stays.
    compute(base);
    m_oStaticCTM = currentTransform();
    compute(current);
    if (out)
        *out = currentTransform();
    return currentTransform();
}

void SVG::setViewport(float width, float height, const std::string& preserveAspectRatio, const std::string& fill)
{
    for (Length* l : {&m_width, &m_height}) {
        // Specified and animated value are set together, so no earlier animated size survives, and
        // the resolve below makes the new size readable at once.
        l->m_oSpecified = l->m_oAnimated = LengthSpec{l == &m_width ? width : height, LengthSpec::UnitUser};
        l->m_bSpecifiedInherit = l->m_bAnimatedInherit = false;
        l->markStale();
        l->resolve(unresolvedTimeValue());
    }
    // The document's own preserveAspectRatio outranks the embedder's; the flag is set in
    // parseAttribute and carried over by the copy constructor.
    if (!m_bHasOwnPreserveAspectRatio) {
        m_preserveAspectRatio.m_oSpecified = m_preserveAspectRatio.m_oAnimated = preserveAspectRatio;
        m_preserveAspectRatio.markStale();
    }
    PaintSpec paint;
    // Empty or unparsable fill text gives a default PaintSpec, so a fill from an earlier call does
    // not linger.
    if (fill.empty() || !paint.parse(fill.c_str()))
        paint = PaintSpec();
    m_oExternalFill = paint;
}

// Unlike setViewport this also sets the position, writes the fill into the element's own
// properties, and only marks values stale without resolving them here.
void SVG::setViewportAndFill(float x, float y, float width, float height, const std::string& preserveAspectRatio,
                             const PaintSpec& fill, float fillOpacity)
{
    for (Number* n : {&m_x, &m_y}) {
        n->m_oSpecified = n->m_oAnimated = n == &m_x ? x : y;
        n->m_bSpecifiedInherit = n->m_bAnimatedInherit = false;
        n->markStale();
    }
    for (Length* l : {&m_width, &m_height}) {
        l->m_oSpecified = l->m_oAnimated = LengthSpec{l == &m_width ? width : height, LengthSpec::UnitUser};
        l->m_bSpecifiedInherit = l->m_bAnimatedInherit = false;
        l->markStale();
    }
    // "defer" has to be a whole word: "defer xMidYMid" counts, "deferred" does not. Index 5 is
    // read only when the first five characters matched and the text is longer than that.
    bool defer = preserveAspectRatio.compare(0, 5, "defer") == 0 &&
                 (preserveAspectRatio.size() == 5 || std::isspace(static_cast<unsigned char>(preserveAspectRatio[5])));
    // With "defer" the element's existing value stays; the given one is used only if the element
    // has none.
    if (!defer || m_preserveAspectRatio.m_oSpecified.empty()) {
        m_preserveAspectRatio.m_oSpecified = m_preserveAspectRatio.m_oAnimated = preserveAspectRatio;
        m_preserveAspectRatio.markStale();
    }
    if (PropertyBase* p = addProperty(PROP_VIEWPORT_FILL)) {
        auto* paint = static_cast<PaintProperty*>(p);
        paint->m_oSpecified = paint->m_oAnimated = fill;
        paint->m_bSpecifiedInherit = paint->m_bAnimatedInherit = false;
        paint->markStale();
    }
    if (PropertyBase* p = addProperty(PROP_VIEWPORT_FILL_OPACITY)) {
        auto* o = static_cast<OpacityValue*>(p);
        o->m_oSpecified = o->m_oAnimated = fillOpacity;
        o->m_bSpecifiedInherit = o->m_bAnimatedInherit = false;
        o->markStale();
    }
}

// Unites the boxes of the direct graphic children, each mapped through m and its own transform.
// Boxes (0, 0, 10, 10) and (5, -5, 20, 8) give (0, -5, 20, 10). When no child has a box the result
// is false and the outputs are left unwritten, so callers must test it first.
bool SVG::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                         Document* document, const ClockValue& time)
{
    bool any = false;
    for (XMLNode* n = firstChild(); n; n = n->rawNextSibling()) {
        if (!n->isElement())
            continue;
        Locatable* g = graphicOf(static_cast<XMLElement*>(n));
        float a, b, c, d;
        if (!g || !g->getBoundingBox(m * g->transformProperty.m_oAnimated, withStroke, a, b, c, d, document, time))
            continue;
        if (!any) {
            x0 = a, y0 = b, x1 = c, y1 = d;
            any = true;
        } else {
            x0 = std::min(x0, a), y0 = std::min(y0, b), x1 = std::max(x1, c), y1 = std::max(y1, d);
        }
    }
    return any;
}

bool SVG::getClientCTM(Matrix& out, const ClockValue&)
{
    Container* c = document() ? document()->asContainer() : nullptr;
    if (!c || !Element::inRenderingTree())
        return false;
    bool invertible = false;
    // The current transform includes the frame matrix given to computeViewportTransform.
    // Multiplying by the inverse from the left takes the container's frame out again, leaving zoom
    // and viewport mapping. A frame that cannot be inverted, such as one with scale 0, gives
    // false, and out must then not be used.
    out = c->frameMatrix().inv(&invertible);
    if (!invertible)
        return false;
    out = out * currentTransform();
    return true;
}

bool SVG::getSelfBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document, const ClockValue& time)
{
    if (!document)
        return false;
    // The identity matrix keeps the box in the element's own user space, before view box and zoom;
    // getClientBoundingBox passes the client matrix instead.
    return getBoundingBox(Matrix::identity, false, x0, y0, x1, y1, document, time);
}

bool SVG::getClientBoundingBox(float& x0, float& y0, float& x1, float& y1, Document* document,
                               const ClockValue& time)
{
    Matrix m;
    if (!document || !getClientCTM(m, time))
        return false;
    return getBoundingBox(m, false, x0, y0, x1, y1, document, time);
}

// --- profiling -----------------------------------------------------------------------------

void SVG::ProfilingContext::start(int32_t lvl)
{
    level = lvl;
    report.clear();
}

std::string SVG::ProfilingContext::stop()
{
    // The report text stays stored after stopping and is discarded by the next start.
    level = 0;
    return report;
}

void SVG::startProfiling(int32_t level)
{
    ms_oProfiling.start(level);
}

std::string SVG::stopProfiling()
{
    return ms_oProfiling.stop();
}

void SVG::addToProfilingReport(const std::string& line)
{
    // The line is passed as an argument and not as the format, so a percent sign in it is printed
    // literally. Nothing here tests the level: a line added while it is 0 is still appended.
    QOVLOG_TRACE(profilingLogger(), "%s", line.c_str());
    ms_oProfiling.report += line;
    ms_oProfiling.report += '\n';
}

bool SVG::useParallelDecoding()
{
    // 2 forces parallel decoding on, 1 leaves it to the processor count and needs at least two,
    // and other values turn it off.
    return ms_eParallelDecoding == 2 || (ms_eParallelDecoding == 1 && availableProcessors() > 1);
}

} // namespace svg
