/*
 * Holds the attribute tables of the element classes as static data and turns them into searchable
 * maps at start-up. Each record ties a name quark and a namespace quark to a class-local id and a
 * set of TraitFlags bits. fillAll walks ms_aClasses and has each map index its own array;
 * afterwards lookup on a map yields the object, proxy, id and flags needed for a typed get or set.
 * The quarks must hold their values before fillAll runs, because the map keys are built from them
 * at that moment.
 */
#include "device/svglib/dom/TraitTables.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/GLOBAL.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/XLINK.h"
#include "device/svglib/dom/XMLEVENTS.h"
#include "utils/XMLNamespaces.h"

namespace svg {

namespace {
// fill stops at the first negative id, so each array has to finish with this record; without it
// the loop would run past the end of the array. Only addresses are stored, which lets the record
// be constexpr although QNULL is defined in another source file.
constexpr TraitAccess::TraitRecord kEnd{-1, &TraitAccess::TraitRecord::QNULL, &TraitAccess::TraitRecord::QNULL, 0};
} // namespace

// The link attribute is listed under two namespaces with one id, so either form reaches the
// accessors as id 0 while the map holds a key for each. Flags 0x10002 are ANIMATABLE (0x10000)
// plus STRING (0x2). Ids count only within a class: 1 is TARGET here and CY in the circle table.
const TraitAccess::TraitRecord TraitTables::ms_aATraits[] = {
    {0, &XLINK::HREF, &XMLNamespaces::XLINK, 0x10002},
    {0, &SVG::HREF, &XMLNamespaces::SVG, 0x10002},
    {1, &SVG::TARGET, &XMLNamespaces::SVG, 0x10002},
    kEnd,
};

// Thirteen records share twelve ids, because HREF appears in two namespaces. No record carries
// ANIMATABLE, so the attributes that describe an animation are not marked as targets of one. 0x102
// is CHOICE (0x100) plus STRING (0x2): the value is exchanged as a string but marked as a choice.
const TraitAccess::TraitRecord TraitTables::ms_aAnimateTraits[] = {
    {0, &XLINK::HREF, &XMLNamespaces::XLINK, 0x2},
    {0, &SVG::HREF, &XMLNamespaces::SVG, 0x2},
    {1, &SVG::ATTRIBUTENAME, &XMLNamespaces::SVG, 0x2},
    {2, &SVG::ATTRIBUTETYPE, &XMLNamespaces::SVG, 0x102},
    {3, &SVG::CALCMODE, &XMLNamespaces::SVG, 0x102},
    {4, &SVG::VALUES, &XMLNamespaces::SVG, 0x2},
    {5, &SVG::KEYTIMES, &XMLNamespaces::SVG, 0x2},
    {6, &SVG::KEYSPLINES, &XMLNamespaces::SVG, 0x2},
    {7, &SVG::FROM, &XMLNamespaces::SVG, 0x2},
    {8, &SVG::TO, &XMLNamespaces::SVG, 0x2},
    {9, &SVG::BY, &XMLNamespaces::SVG, 0x2},
    {10, &SVG::ADDITIVE, &XMLNamespaces::SVG, 0x102},
    {11, &SVG::ACCUMULATE, &XMLNamespaces::SVG, 0x102},
    kEnd,
};

// 0x10041 is ANIMATABLE (0x10000), LENGTH (0x40) and NUMBER (0x1), so these go through the float
// accessors. As an example, looking up CX in the SVG namespace gives id 0 and a proxy for Circle,
// whose getNumberTrait then receives that 0.
const TraitAccess::TraitRecord TraitTables::ms_aCircleTraits[] = {
    {0, &SVG::CX, &XMLNamespaces::SVG, 0x10041},
    {1, &SVG::CY, &XMLNamespaces::SVG, 0x10041},
    {2, &SVG::R, &XMLNamespaces::SVG, 0x10041},
    kEnd,
};

// ROTATE has both NUMBER and STRING set (0x3), which opens two pairs of accessors for the same id.
const TraitAccess::TraitRecord TraitTables::ms_aMotionTraits[] = {
    {0, &SVG::ROTATE, &XMLNamespaces::SVG, 0x3},
    {1, &SVG::PATH, &XMLNamespaces::SVG, 0x1},
    {2, &SVG::KEYPOINTS, &XMLNamespaces::SVG, 0x2},
    {3, &SVG::ORIGIN, &XMLNamespaces::SVG, 0x2},
    kEnd,
};

// Both HREF forms map to id 0 as in the A table, but with 0x2 alone: the reference is not marked
// animatable here.
const TraitAccess::TraitRecord TraitTables::ms_aMPathTraits[] = {
    {0, &XLINK::HREF, &XMLNamespaces::XLINK, 0x2},
    {0, &SVG::HREF, &XMLNamespaces::SVG, 0x2},
    kEnd,
};

// TYPE is a choice in this table, while the multimedia and script container tables list the same
// key as a plain string. The flags belong to the class's record, not to the attribute name.
const TraitAccess::TraitRecord TraitTables::ms_aTransformTraits[] = {
    {0, &SVG::TYPE, &XMLNamespaces::SVG, 0x102},
    kEnd,
};

// Ids need not start at 0, since fill only tests for a negative one and passes the rest through
// unchanged. TARGET is id 9 here and id 1 in the A table, so an id means nothing without the proxy
// that came with it.
const TraitAccess::TraitRecord TraitTables::ms_aAuxCmdTraits[] = {
    {9, &SVG::TARGET, &XMLNamespaces::SVG, 0x10002},
    {10, &SVG::COMMAND, &XMLNamespaces::SVG, 0x10002},
    kEnd,
};

// 0x10102 is ANIMATABLE, CHOICE and STRING, the usual form for an animatable keyword value.
const TraitAccess::TraitRecord TraitTables::ms_aClipPathTraits[] = {
    {0, &SVG::CLIPPATHUNITS, &XMLNamespaces::SVG, 0x10102},
    kEnd,
};

// BEGIN is id 1 here but id 0 in the timing table; each map hands out its own id for the same key.
const TraitAccess::TraitRecord TraitTables::ms_aDiscardTraits[] = {
    {0, &XLINK::HREF, &XMLNamespaces::XLINK, 0x2},
    {0, &SVG::HREF, &XMLNamespaces::SVG, 0x2},
    {1, &SVG::BEGIN, &XMLNamespaces::SVG, 0x2},
    kEnd,
};

// RX and RY are ids 2 and 3 here but 4 and 5 in the rectangle table, so the two classes cannot
// share accessor code by id.
const TraitAccess::TraitRecord TraitTables::ms_aEllipseTraits[] = {
    {0, &SVG::CX, &XMLNamespaces::SVG, 0x10041},
    {1, &SVG::CY, &XMLNamespaces::SVG, 0x10041},
    {2, &SVG::RX, &XMLNamespaces::SVG, 0x10041},
    {3, &SVG::RY, &XMLNamespaces::SVG, 0x10041},
    kEnd,
};

// The order of records does not matter to the map, only the ids do: the ten navigation attributes
// hold 0 to 9, and the two focus attributes listed first hold 10 and 11. FOCUSHIGHLIGHT is the one
// record without ANIMATABLE.
const TraitAccess::TraitRecord TraitTables::ms_aFocusableTraits[] = {
    {10, &SVG::FOCUSABLE, &XMLNamespaces::SVG, 0x10102},
    {11, &SVG::FOCUSHIGHLIGHT, &XMLNamespaces::SVG, 0x102},
    {0, &SVG::NAV_NEXT, &XMLNamespaces::SVG, 0x10002},
    {1, &SVG::NAV_PREV, &XMLNamespaces::SVG, 0x10002},
    {2, &SVG::NAV_UP, &XMLNamespaces::SVG, 0x10002},
    {3, &SVG::NAV_UP_RIGHT, &XMLNamespaces::SVG, 0x10002},
    {4, &SVG::NAV_RIGHT, &XMLNamespaces::SVG, 0x10002},
    {5, &SVG::NAV_DOWN_RIGHT, &XMLNamespaces::SVG, 0x10002},
    {6, &SVG::NAV_DOWN, &XMLNamespaces::SVG, 0x10002},
    {7, &SVG::NAV_DOWN_LEFT, &XMLNamespaces::SVG, 0x10002},
    {8, &SVG::NAV_LEFT, &XMLNamespaces::SVG, 0x10002},
    {9, &SVG::NAV_UP_LEFT, &XMLNamespaces::SVG, 0x10002},
    kEnd,
};

// Ids here overlap with those of the linear and radial gradient tables: 0 is GRADIENTUNITS here,
// X1 in one and CX in the other. They do not clash, because a lookup result carries the proxy and
// object of the map that matched. GRADIENTTRANSFORM has 0x10012, that is ANIMATABLE, MATRIX (0x10)
// and STRING.
const TraitAccess::TraitRecord TraitTables::ms_aGradientTraits[] = {
    {0, &SVG::GRADIENTUNITS, &XMLNamespaces::SVG, 0x10102},
    {1, &SVG::GRADIENTTRANSFORM, &XMLNamespaces::SVG, 0x10012},
    {2, &XLINK::HREF, &XMLNamespaces::XLINK, 0x10002},
    {2, &SVG::HREF, &XMLNamespaces::SVG, 0x10002},
    kEnd,
};

// The key uses the XMLEVENTS namespace, so an EVENT name looked up in the SVG namespace is not
// found here.
const TraitAccess::TraitRecord TraitTables::ms_aHandlerTraits[] = {
    {0, &XMLEVENTS::EVENT, &XMLNamespaces::XMLEVENTS, 0x2},
    kEnd,
};

// The four end point coordinates are animatable lengths read and written as floats.
const TraitAccess::TraitRecord TraitTables::ms_aLineTraits[] = {
    {0, &SVG::X1, &XMLNamespaces::SVG, 0x10041},
    {1, &SVG::Y1, &XMLNamespaces::SVG, 0x10041},
    {2, &SVG::X2, &XMLNamespaces::SVG, 0x10041},
    {3, &SVG::Y2, &XMLNamespaces::SVG, 0x10041},
    kEnd,
};

// The records equal those of the line table, yet the array and map are separate because the map's
// type decides which class the proxy casts the object to.
const TraitAccess::TraitRecord TraitTables::ms_aLinearGradientTraits[] = {
    {0, &SVG::X1, &XMLNamespaces::SVG, 0x10041},
    {1, &SVG::Y1, &XMLNamespaces::SVG, 0x10041},
    {2, &SVG::X2, &XMLNamespaces::SVG, 0x10041},
    {3, &SVG::Y2, &XMLNamespaces::SVG, 0x10041},
    kEnd,
};

// All names are in the XMLEVENTS namespace, so TARGET here is a different key from the SVG TARGET
// of the A table. The last three are choices, the first four plain strings, and none is
// animatable.
const TraitAccess::TraitRecord TraitTables::ms_aListenerTraits[] = {
    {0, &XMLEVENTS::EVENT, &XMLNamespaces::XMLEVENTS, 0x2},
    {1, &XMLEVENTS::OBSERVER, &XMLNamespaces::XMLEVENTS, 0x2},
    {2, &XMLEVENTS::TARGET, &XMLNamespaces::XMLEVENTS, 0x2},
    {3, &XMLEVENTS::HANDLER, &XMLNamespaces::XMLEVENTS, 0x2},
    {4, &XMLEVENTS::PHASE, &XMLNamespaces::XMLEVENTS, 0x102},
    {5, &XMLEVENTS::PROPAGATE, &XMLNamespaces::XMLEVENTS, 0x102},
    {6, &XMLEVENTS::DEFAULTACTION, &XMLNamespaces::XMLEVENTS, 0x102},
    kEnd,
};

// TRANSFORM can be exchanged as a matrix or as a string, since 0x10012 sets both MATRIX and
// STRING.
const TraitAccess::TraitRecord TraitTables::ms_aLocatableTraits[] = {
    {0, &SVG::TRANSFORM, &XMLNamespaces::SVG, 0x10012},
    kEnd,
};

// Twelve records cover ten ids: HREF has two namespaces, and SYNCBEHAVIOUR and SYNCBEHAVIOR are
// two spellings of id 6. Dropping either spelling would make lookup fail for documents that use
// it. 0x402 is CLOCK (0x400) plus STRING and 0x802 is BOOLEAN (0x800) plus STRING, so times and
// truth values also pass through the string accessors.
const TraitAccess::TraitRecord TraitTables::ms_aMultiMediaTraits[] = {
    {0, &XLINK::HREF, &XMLNamespaces::XLINK, 0x10002},
    {0, &SVG::HREF, &XMLNamespaces::SVG, 0x10002},
    {1, &QOV::CACHEMAXAGE, &XMLNamespaces::MORVANEL, 0x402},
    {2, &QOV::BUFFERING, &XMLNamespaces::MORVANEL, 0x402},
    {3, &QOV::AUDIODELAY, &XMLNamespaces::MORVANEL, 0x402},
    {4, &QOV::ACCOUNTING, &XMLNamespaces::MORVANEL, 0x2},
    {5, &SVG::TYPE, &XMLNamespaces::SVG, 0x2},
    {6, &SVG::SYNCBEHAVIOUR, &XMLNamespaces::SVG, 0x102},
    {6, &SVG::SYNCBEHAVIOR, &XMLNamespaces::SVG, 0x102},
    {7, &SVG::SYNCTOLERANCE, &XMLNamespaces::SVG, 0x402},
    {8, &SVG::SYNCMASTER, &XMLNamespaces::SVG, 0x802},
    {9, &SVG::INITIALVISIBILITY, &XMLNamespaces::SVG, 0x102},
    kEnd,
};

// Only the XLINK form of HREF is listed, so a lookup with the SVG namespace returns false.
const TraitAccess::TraitRecord TraitTables::ms_aMultiScreenTraits[] = {
    {0, &XLINK::HREF, &XMLNamespaces::XLINK, 0x10002},
    kEnd,
};

// D has PATH (0x8) without STRING, which marks it for the path accessors and not the string ones.
// PATHLENGTH is an ordinary animatable length.
const TraitAccess::TraitRecord TraitTables::ms_aPathTraits[] = {
    {0, &SVG::D, &XMLNamespaces::SVG, 0x10008},
    {1, &SVG::PATHLENGTH, &XMLNamespaces::SVG, 0x10041},
    kEnd,
};

// The point list is flagged as a string and not as a path, unlike D in the path table.
const TraitAccess::TraitRecord TraitTables::ms_aPolyTraits[] = {
    {0, &SVG::POINTS, &XMLNamespaces::SVG, 0x10002},
    kEnd,
};

// The 41 records use each id from 0 to 40 once, though not in order: AUDIO_LEVEL is 28 and stands
// first. A new property needs an unused id, and its position in the list is free. 0x10086 is
// ANIMATABLE, PAINT (0x80), RGBCOLOR (0x4) and STRING; COLOR has 0x10006, the same without PAINT.
// DIRECTION and UNICODE_BIDI are the only two records without ANIMATABLE.
const TraitAccess::TraitRecord TraitTables::ms_aPropertiesTraits[] = {
    {28, &SVG::AUDIO_LEVEL, &XMLNamespaces::SVG, 0x10001},
    {0, &SVG::COLOR, &XMLNamespaces::SVG, 0x10006},
    {1, &SVG::COLOR_RENDERING, &XMLNamespaces::SVG, 0x10102},
    {2, &SVG::DIRECTION, &XMLNamespaces::SVG, 0x102},
    {3, &SVG::DISPLAY_ALIGN, &XMLNamespaces::SVG, 0x10102},
    {4, &SVG::FILL, &XMLNamespaces::SVG, 0x10086},
    {5, &SVG::FILL_OPACITY, &XMLNamespaces::SVG, 0x10001},
    {6, &SVG::FILL_RULE, &XMLNamespaces::SVG, 0x10102},
    {31, &SVG::FILTER, &XMLNamespaces::SVG, 0x10002},
    {7, &SVG::FONT_FAMILY, &XMLNamespaces::SVG, 0x10002},
    {8, &SVG::FONT_SIZE, &XMLNamespaces::SVG, 0x10043},
    {9, &SVG::FONT_STYLE, &XMLNamespaces::SVG, 0x10102},
    {10, &SVG::FONT_VARIANT, &XMLNamespaces::SVG, 0x10102},
    {11, &SVG::FONT_WEIGHT, &XMLNamespaces::SVG, 0x10102},
    {12, &SVG::IMAGE_RENDERING, &XMLNamespaces::SVG, 0x10102},
    {13, &SVG::LINE_INCREMENT, &XMLNamespaces::SVG, 0x10003},
    {14, &SVG::POINTER_EVENTS, &XMLNamespaces::SVG, 0x10102},
    {15, &SVG::SHAPE_RENDERING, &XMLNamespaces::SVG, 0x10102},
    {16, &SVG::STROKE, &XMLNamespaces::SVG, 0x10086},
    {17, &SVG::STROKE_DASHARRAY, &XMLNamespaces::SVG, 0x10002},
    {18, &SVG::STROKE_DASHOFFSET, &XMLNamespaces::SVG, 0x10001},
    {19, &SVG::STROKE_LINECAP, &XMLNamespaces::SVG, 0x10102},
    {20, &SVG::STROKE_LINEJOIN, &XMLNamespaces::SVG, 0x10102},
    {21, &SVG::STROKE_MITERLIMIT, &XMLNamespaces::SVG, 0x10001},
    {22, &SVG::STROKE_OPACITY, &XMLNamespaces::SVG, 0x10001},
    {23, &SVG::STROKE_WIDTH, &XMLNamespaces::SVG, 0x10041},
    {24, &SVG::TEXT_ALIGN, &XMLNamespaces::SVG, 0x10102},
    {25, &SVG::TEXT_ANCHOR, &XMLNamespaces::SVG, 0x10102},
    {26, &SVG::TEXT_RENDERING, &XMLNamespaces::SVG, 0x10102},
    {27, &SVG::VISIBILITY, &XMLNamespaces::SVG, 0x10102},
    {29, &SVG::CLIP_PATH, &XMLNamespaces::SVG, 0x10002},
    {30, &SVG::DISPLAY, &XMLNamespaces::SVG, 0x10102},
    {32, &SVG::OPACITY, &XMLNamespaces::SVG, 0x10001},
    {33, &SVG::SOLID_COLOR, &XMLNamespaces::SVG, 0x10086},
    {34, &SVG::SOLID_OPACITY, &XMLNamespaces::SVG, 0x10001},
    {35, &SVG::STOP_COLOR, &XMLNamespaces::SVG, 0x10086},
    {36, &SVG::STOP_OPACITY, &XMLNamespaces::SVG, 0x10001},
    {37, &SVG::UNICODE_BIDI, &XMLNamespaces::SVG, 0x102},
    {38, &SVG::VECTOR_EFFECT, &XMLNamespaces::SVG, 0x10102},
    {39, &SVG::VIEWPORT_FILL, &XMLNamespaces::SVG, 0x10086},
    {40, &SVG::VIEWPORT_FILL_OPACITY, &XMLNamespaces::SVG, 0x10001},
    kEnd,
};

// CX, CY and R have the same ids as in the circle table, followed by FX and FY as 3 and 4. The
// attributes common to gradients are in the gradient table.
const TraitAccess::TraitRecord TraitTables::ms_aRadialGradientTraits[] = {
    {0, &SVG::CX, &XMLNamespaces::SVG, 0x10041}, {1, &SVG::CY, &XMLNamespaces::SVG, 0x10041},
    {2, &SVG::R, &XMLNamespaces::SVG, 0x10041},  {3, &SVG::FX, &XMLNamespaces::SVG, 0x10041},
    {4, &SVG::FY, &XMLNamespaces::SVG, 0x10041}, kEnd,
};

// WIDTH and HEIGHT are ids 2 and 3, as in the viewport, text area, foreign object, canvas and
// IFrame tables.
const TraitAccess::TraitRecord TraitTables::ms_aRectTraits[] = {
    {0, &SVG::X, &XMLNamespaces::SVG, 0x10041},
    {1, &SVG::Y, &XMLNamespaces::SVG, 0x10041},
    {2, &SVG::WIDTH, &XMLNamespaces::SVG, 0x10041},
    {3, &SVG::HEIGHT, &XMLNamespaces::SVG, 0x10041},
    {4, &SVG::RX, &XMLNamespaces::SVG, 0x10041},
    {5, &SVG::RY, &XMLNamespaces::SVG, 0x10041},
    kEnd,
};

// This VIEWBOX comes from QOV and has its own namespace, so it is a different key from
// SVG::VIEWBOX. 0x10020 is ANIMATABLE plus RECT (0x20), with no string form flagged.
const TraitAccess::TraitRecord TraitTables::ms_aScreenTraits[] = {
    {0, &QOV::VIEWBOX, &XMLNamespaces::MORVANEL, 0x10020},
    kEnd,
};

// No record is animatable, so the script source and its type are not marked as animation targets.
const TraitAccess::TraitRecord TraitTables::ms_aScriptContainerTraits[] = {
    {0, &XLINK::HREF, &XMLNamespaces::XLINK, 0x2},
    {0, &SVG::HREF, &XMLNamespaces::SVG, 0x2},
    {1, &SVG::TYPE, &XMLNamespaces::SVG, 0x2},
    kEnd,
};

// BEGIN, END and REPEATCOUNT are plain strings, while DUR, MIN, MAX and REPEATDUR add CLOCK. FILL
// is the same key as the paint property in the properties table but a choice here, so for an
// object with both parts the result depends on which map is asked.
const TraitAccess::TraitRecord TraitTables::ms_aSMILTraits[] = {
    {0, &SVG::BEGIN, &XMLNamespaces::SVG, 0x2},       {1, &SVG::END, &XMLNamespaces::SVG, 0x2},
    {2, &SVG::DUR, &XMLNamespaces::SVG, 0x402},       {3, &SVG::MIN, &XMLNamespaces::SVG, 0x402},
    {4, &SVG::MAX, &XMLNamespaces::SVG, 0x402},       {5, &SVG::FILL, &XMLNamespaces::SVG, 0x102},
    {6, &SVG::REPEATCOUNT, &XMLNamespaces::SVG, 0x2}, {7, &SVG::REPEATDUR, &XMLNamespaces::SVG, 0x402},
    {8, &SVG::RESTART, &XMLNamespaces::SVG, 0x102},   kEnd,
};

// OFFSET is a plain animatable number: 0x10001 has no LENGTH bit.
const TraitAccess::TraitRecord TraitTables::ms_aStopTraits[] = {
    {0, &SVG::OFFSET, &XMLNamespaces::SVG, 0x10001},
    kEnd,
};

// Ids 2 and 3 each have two records, one for each spelling, so both spellings arrive at the
// accessors as the same trait. VIEWBOX is the only animatable record and the only rectangle.
const TraitAccess::TraitRecord TraitTables::ms_aSVGTraits[] = {
    {0, &SVG::VERSION, &XMLNamespaces::SVG, 0x102},
    {1, &SVG::BASEPROFILE, &XMLNamespaces::SVG, 0x102},
    {2, &SVG::SYNCBEHAVIOURDEFAULT, &XMLNamespaces::SVG, 0x102},
    {2, &SVG::SYNCBEHAVIORDEFAULT, &XMLNamespaces::SVG, 0x102},
    {3, &SVG::SYNCBEHAVIOUR, &XMLNamespaces::SVG, 0x102},
    {3, &SVG::SYNCBEHAVIOR, &XMLNamespaces::SVG, 0x102},
    {4, &SVG::SYNCTOLERANCEDEFAULT, &XMLNamespaces::SVG, 0x402},
    {5, &SVG::SNAPSHOTTIME, &XMLNamespaces::SVG, 0x1},
    {6, &SVG::TIMELINEBEGIN, &XMLNamespaces::SVG, 0x102},
    {7, &SVG::__OVERFLOW, &XMLNamespaces::SVG, 0x102},
    {8, &SVG::CONTENTTYPESCRIPT, &XMLNamespaces::SVG, 0x2},
    {9, &SVG::ZOOMANDPAN, &XMLNamespaces::SVG, 0x102},
    {5, &SVG::VIEWBOX, &XMLNamespaces::SVG, 0x10020},
    kEnd,
};

// 0x10003 sets NUMBER and STRING but not LENGTH, so X and Y differ here from the 0x10041 they have
// in the shape tables.
const TraitAccess::TraitRecord TraitTables::ms_aTextTraits[] = {
    {0, &SVG::X, &XMLNamespaces::SVG, 0x10003},
    {1, &SVG::Y, &XMLNamespaces::SVG, 0x10003},
    {2, &SVG::ROTATE, &XMLNamespaces::SVG, 0x10003},
    kEnd,
};

// WIDTH and HEIGHT have 0x10043, which adds STRING to the usual length flags, so they can be
// exchanged as text as well as floats. X and Y are numbers only.
const TraitAccess::TraitRecord TraitTables::ms_aTextAreaTraits[] = {
    {0, &SVG::X, &XMLNamespaces::SVG, 0x10041},
    {1, &SVG::Y, &XMLNamespaces::SVG, 0x10041},
    {2, &SVG::WIDTH, &XMLNamespaces::SVG, 0x10043},
    {3, &SVG::HEIGHT, &XMLNamespaces::SVG, 0x10043},
    kEnd,
};

const TraitAccess::TraitRecord TraitTables::ms_aTextEditableTraits[] = {
    {0, &SVG::EDITABLE, &XMLNamespaces::SVG, 0x10102},
    kEnd,
};

// HREF takes id 0, so X and Y move to 1 and 2, unlike the tables where X is 0.
const TraitAccess::TraitRecord TraitTables::ms_aUseTraits[] = {
    {0, &XLINK::HREF, &XMLNamespaces::XLINK, 0x10002},
    {0, &SVG::HREF, &XMLNamespaces::SVG, 0x10002},
    {1, &SVG::X, &XMLNamespaces::SVG, 0x10041},
    {2, &SVG::Y, &XMLNamespaces::SVG, 0x10041},
    kEnd,
};

const TraitAccess::TraitRecord TraitTables::ms_aVideoTraits[] = {
    {0, &SVG::TRANSFORMBEHAVIOR, &XMLNamespaces::SVG, 0x102},
    {1, &SVG::OVERLAY, &XMLNamespaces::SVG, 0x102},
    kEnd,
};

// PRESERVEASPECTRATIO has 0x10202: ANIMATABLE, ASPECT (0x200) and STRING.
const TraitAccess::TraitRecord TraitTables::ms_aViewportTraits[] = {
    {0, &SVG::X, &XMLNamespaces::SVG, 0x10041},
    {1, &SVG::Y, &XMLNamespaces::SVG, 0x10041},
    {2, &SVG::WIDTH, &XMLNamespaces::SVG, 0x10041},
    {3, &SVG::HEIGHT, &XMLNamespaces::SVG, 0x10041},
    {4, &SVG::PRESERVEASPECTRATIO, &XMLNamespaces::SVG, 0x10202},
    {5, &SVG::VIEWBOX, &XMLNamespaces::SVG, 0x10020},
    kEnd,
};

// The first four records of the viewport table are repeated for a class with a map of its own.
const TraitAccess::TraitRecord TraitTables::ms_aForeignObjectTraits[] = {
    {0, &SVG::X, &XMLNamespaces::SVG, 0x10041},
    {1, &SVG::Y, &XMLNamespaces::SVG, 0x10041},
    {2, &SVG::WIDTH, &XMLNamespaces::SVG, 0x10041},
    {3, &SVG::HEIGHT, &XMLNamespaces::SVG, 0x10041},
    kEnd,
};

// These keep ids 2 and 3 although 0 and 1 are not used. 0x1 is NUMBER alone: neither a length nor
// animatable.
const TraitAccess::TraitRecord TraitTables::ms_aCanvasTraits[] = {
    {2, &SVG::WIDTH, &XMLNamespaces::SVG, 0x1},
    {3, &SVG::HEIGHT, &XMLNamespaces::SVG, 0x1},
    kEnd,
};

const TraitAccess::TraitRecord TraitTables::ms_aIFrameTraits[] = {
    {0, &SVG::X, &XMLNamespaces::SVG, 0x10041},
    {1, &SVG::Y, &XMLNamespaces::SVG, 0x10041},
    {2, &SVG::WIDTH, &XMLNamespaces::SVG, 0x10041},
    {3, &SVG::HEIGHT, &XMLNamespaces::SVG, 0x10041},
    kEnd,
};

// The maps start empty, and lookup returns false on them until fillAll has run. Most class types
// are only declared at this point, which is enough as long as lookup is not instantiated here. The
// maps are constructed during static initialisation, so fillAll must not be called from another
// file's static initialiser.
TraitAccess::TraitMap<A> TraitTables::ms_mapATraits;
TraitAccess::TraitMap<AnimateCommon> TraitTables::ms_mapAnimateTraits;
TraitAccess::TraitMap<Circle> TraitTables::ms_mapCircleTraits;
TraitAccess::TraitMap<MotionInterpolator> TraitTables::ms_mapMotionTraits;
TraitAccess::TraitMap<MPath> TraitTables::ms_mapMPathTraits;
TraitAccess::TraitMap<TransformInterpolator> TraitTables::ms_mapTransformTraits;
TraitAccess::TraitMap<AuxCmd> TraitTables::ms_mapAuxCmdTraits;
TraitAccess::TraitMap<ClipPath> TraitTables::ms_mapClipPathTraits;
TraitAccess::TraitMap<Discard> TraitTables::ms_mapDiscardTraits;
TraitAccess::TraitMap<Ellipse> TraitTables::ms_mapEllipseTraits;
TraitAccess::TraitMap<Focusable> TraitTables::ms_mapFocusableTraits;
TraitAccess::TraitMap<Gradient> TraitTables::ms_mapGradientTraits;
TraitAccess::TraitMap<Handler> TraitTables::ms_mapHandlerTraits;
TraitAccess::TraitMap<Line> TraitTables::ms_mapLineTraits;
TraitAccess::TraitMap<LinearGradient> TraitTables::ms_mapLinearGradientTraits;
TraitAccess::TraitMap<Listener> TraitTables::ms_mapListenerTraits;
TraitAccess::TraitMap<Locatable> TraitTables::ms_mapLocatableTraits;
TraitAccess::TraitMap<MultiMedia> TraitTables::ms_mapMultiMediaTraits;
TraitAccess::TraitMap<MultiScreen> TraitTables::ms_mapMultiScreenTraits;
TraitAccess::TraitMap<Path> TraitTables::ms_mapPathTraits;
TraitAccess::TraitMap<PolyCommon> TraitTables::ms_mapPolyTraits;
TraitAccess::TraitMap<Properties> TraitTables::ms_mapPropertiesTraits;
TraitAccess::TraitMap<RadialGradient> TraitTables::ms_mapRadialGradientTraits;
TraitAccess::TraitMap<Rect> TraitTables::ms_mapRectTraits;
TraitAccess::TraitMap<Screen> TraitTables::ms_mapScreenTraits;
TraitAccess::TraitMap<ScriptContainer> TraitTables::ms_mapScriptContainerTraits;
TraitAccess::TraitMap<SMILTiming> TraitTables::ms_mapSMILTraits;
TraitAccess::TraitMap<Stop> TraitTables::ms_mapStopTraits;
TraitAccess::TraitMap<SVG> TraitTables::ms_mapSVGTraits;
TraitAccess::TraitMap<Text> TraitTables::ms_mapTextTraits;
TraitAccess::TraitMap<TextArea> TraitTables::ms_mapTextAreaTraits;
TraitAccess::TraitMap<TextEditable> TraitTables::ms_mapTextEditableTraits;
TraitAccess::TraitMap<Use> TraitTables::ms_mapUseTraits;
TraitAccess::TraitMap<Video> TraitTables::ms_mapVideoTraits;
TraitAccess::TraitMap<ViewPort> TraitTables::ms_mapViewportTraits;
TraitAccess::TraitMap<ForeignObject> TraitTables::ms_mapForeignObjectTraits;
TraitAccess::TraitMap<Canvas> TraitTables::ms_mapCanvasTraits;
TraitAccess::TraitMap<IFrame> TraitTables::ms_mapIFrameTraits;

// Each row must pair an array with the map of the same class. The map pointer is converted to the
// untyped base, so the compiler would accept a mismatched pair and the map would hand out another
// class's ids. Fewer than kClassCount rows would leave null map pointers for fillAll to call
// through; more would not compile.
const TraitTables::Entry TraitTables::ms_aClasses[kClassCount] = {
    {"A", ms_aATraits, &ms_mapATraits},
    {"AnimateCommon", ms_aAnimateTraits, &ms_mapAnimateTraits},
    {"Circle", ms_aCircleTraits, &ms_mapCircleTraits},
    {"MotionInterpolator", ms_aMotionTraits, &ms_mapMotionTraits},
    {"MPath", ms_aMPathTraits, &ms_mapMPathTraits},
    {"TransformInterpolator", ms_aTransformTraits, &ms_mapTransformTraits},
    {"AuxCmd", ms_aAuxCmdTraits, &ms_mapAuxCmdTraits},
    {"ClipPath", ms_aClipPathTraits, &ms_mapClipPathTraits},
    {"Discard", ms_aDiscardTraits, &ms_mapDiscardTraits},
    {"Element", Element::ms_aElementTraits, &Element::ms_mapElementTraits},
    {"Ellipse", ms_aEllipseTraits, &ms_mapEllipseTraits},
    {"Focusable", ms_aFocusableTraits, &ms_mapFocusableTraits},
    {"Gradient", ms_aGradientTraits, &ms_mapGradientTraits},
    {"Handler", ms_aHandlerTraits, &ms_mapHandlerTraits},
    {"Line", ms_aLineTraits, &ms_mapLineTraits},
    {"LinearGradient", ms_aLinearGradientTraits, &ms_mapLinearGradientTraits},
    {"Listener", ms_aListenerTraits, &ms_mapListenerTraits},
    {"Locatable", ms_aLocatableTraits, &ms_mapLocatableTraits},
    {"MultiMedia", ms_aMultiMediaTraits, &ms_mapMultiMediaTraits},
    {"MultiScreen", ms_aMultiScreenTraits, &ms_mapMultiScreenTraits},
    {"Path", ms_aPathTraits, &ms_mapPathTraits},
    {"PolyCommon", ms_aPolyTraits, &ms_mapPolyTraits},
    {"Properties", ms_aPropertiesTraits, &ms_mapPropertiesTraits},
    {"RadialGradient", ms_aRadialGradientTraits, &ms_mapRadialGradientTraits},
    {"Rect", ms_aRectTraits, &ms_mapRectTraits},
    {"Screen", ms_aScreenTraits, &ms_mapScreenTraits},
    {"ScriptContainer", ms_aScriptContainerTraits, &ms_mapScriptContainerTraits},
    {"SMILTiming", ms_aSMILTraits, &ms_mapSMILTraits},
    {"Stop", ms_aStopTraits, &ms_mapStopTraits},
    {"SVG", ms_aSVGTraits, &ms_mapSVGTraits},
    {"Text", ms_aTextTraits, &ms_mapTextTraits},
    {"TextArea", ms_aTextAreaTraits, &ms_mapTextAreaTraits},
    {"TextEditable", ms_aTextEditableTraits, &ms_mapTextEditableTraits},
    {"Use", ms_aUseTraits, &ms_mapUseTraits},
    {"Video", ms_aVideoTraits, &ms_mapVideoTraits},
    {"ViewPort", ms_aViewportTraits, &ms_mapViewportTraits},
    {"ForeignObject", ms_aForeignObjectTraits, &ms_mapForeignObjectTraits},
    {"Canvas", ms_aCanvasTraits, &ms_mapCanvasTraits},
    {"IFrame", ms_aIFrameTraits, &ms_mapIFrameTraits},
};

// Must finish before other threads look names up, since filling is not synchronised. A second run
// with unchanged quarks assigns the same keys again and returns the same total.
int TraitTables::fillAll()
{
    int records = 0;
    for (const Entry& e : ms_aClasses)
        records += e.map->fill(e.records);
    // Counts records, not distinct ids: the multimedia table adds 12 for its 10 ids.
    return records;
}

} // namespace svg
