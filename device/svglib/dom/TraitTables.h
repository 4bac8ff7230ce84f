// svg::TraitTables: the trait record arrays and trait maps of the element classes and parts
// (all but svg::Element's own), in the order svg::init fills them. The classes they describe
// refer to these (e.g. `static inline auto& ms_mapRectTraits = TraitTables::ms_mapRectTraits;`)
// and complete the type where they call the map's lookup. Filled once at start-up, then
// read-only from any thread.
#pragma once

#include "device/svglib/dom/TraitAccess.h"

namespace svg {

// Declarations are enough here because a map stores only names and record pointers, and uses its
// class only inside lookup and the proxy. This keeps the element headers out, so those headers can
// include this one without a cycle.
class A;
class AnimateCommon;
class Circle;
class MotionInterpolator;
class MPath;
class TransformInterpolator;
class AuxCmd;
class ClipPath;
class Discard;
class Ellipse;
class Focusable;
class Gradient;
class Handler;
class Line;
class LinearGradient;
class Listener;
class Locatable;
class MultiMedia;
class MultiScreen;
class Path;
class PolyCommon;
class Properties;
class RadialGradient;
class Rect;
class Screen;
class ScriptContainer;
class SMILTiming;
class Stop;
class SVG;
class Text;
class TextArea;
class TextEditable;
class Use;
class Video;
class ViewPort;
class ForeignObject;
class Canvas;
class IFrame;

// Pairs a constant record array with a typed map for each class. The arrays give the attributes
// and their flags; the maps answer lookups and supply the proxy for the right class. Everything is
// static, so one set of tables serves all objects of a class, and the object pointer is passed in
// at each lookup.
class TraitTables {
public:
    // One row of the fill list. It owns nothing: all three pointers refer to static data.
    struct Entry {
        // A label for the row; fillAll does not read it.
        const char* className;
        // Must end with a negative id, as no length is stored beside it.
        const TraitAccess::TraitRecord* records;
        // The base type lets maps of different classes sit in one array. It offers fill and find
        // but not lookup, which needs the class type.
        TraitAccess::TraitMapBase* map;
    };
    // Has to equal the number of rows: the 38 classes declared above plus Element.
    static constexpr int kClassCount = 39;
    // Every class with a trait array, svg::Element included, in fill order.
    static const Entry ms_aClasses[kClassCount];

    // Fills every map from its array (quarks must exist); returns the number of records read.
    static int fillAll();

    // Declared without a size, so other files cannot take sizeof of it and depend on the
    // terminating record to find the end. The same holds for the other arrays.
    static const TraitAccess::TraitRecord ms_aATraits[];
    // Not const because fill writes to it; code other than fillAll should only read it. The same
    // holds for the other maps.
    static TraitAccess::TraitMap<A> ms_mapATraits;
    static const TraitAccess::TraitRecord ms_aAnimateTraits[];
    // lookup takes a pointer to the map's class, so a derived object's pointer is converted to
    // that part before it is stored as void*. The proxy can then cast it back to exactly the same
    // type.
    static TraitAccess::TraitMap<AnimateCommon> ms_mapAnimateTraits;
    static const TraitAccess::TraitRecord ms_aCircleTraits[];
    static TraitAccess::TraitMap<Circle> ms_mapCircleTraits;
    static const TraitAccess::TraitRecord ms_aMotionTraits[];
    static TraitAccess::TraitMap<MotionInterpolator> ms_mapMotionTraits;
    static const TraitAccess::TraitRecord ms_aMPathTraits[];
    static TraitAccess::TraitMap<MPath> ms_mapMPathTraits;
    static const TraitAccess::TraitRecord ms_aTransformTraits[];
    static TraitAccess::TraitMap<TransformInterpolator> ms_mapTransformTraits;
    static const TraitAccess::TraitRecord ms_aAuxCmdTraits[];
    static TraitAccess::TraitMap<AuxCmd> ms_mapAuxCmdTraits;
    static const TraitAccess::TraitRecord ms_aClipPathTraits[];
    static TraitAccess::TraitMap<ClipPath> ms_mapClipPathTraits;
    static const TraitAccess::TraitRecord ms_aDiscardTraits[];
    static TraitAccess::TraitMap<Discard> ms_mapDiscardTraits;
    static const TraitAccess::TraitRecord ms_aEllipseTraits[];
    static TraitAccess::TraitMap<Ellipse> ms_mapEllipseTraits;
    static const TraitAccess::TraitRecord ms_aFocusableTraits[];
    static TraitAccess::TraitMap<Focusable> ms_mapFocusableTraits;
    static const TraitAccess::TraitRecord ms_aGradientTraits[];
    // Separate from the linear and radial gradient maps, so finding all attributes of a gradient
    // takes a lookup in more than one map.
    static TraitAccess::TraitMap<Gradient> ms_mapGradientTraits;
    static const TraitAccess::TraitRecord ms_aHandlerTraits[];
    static TraitAccess::TraitMap<Handler> ms_mapHandlerTraits;
    static const TraitAccess::TraitRecord ms_aLineTraits[];
    static TraitAccess::TraitMap<Line> ms_mapLineTraits;
    static const TraitAccess::TraitRecord ms_aLinearGradientTraits[];
    // Cannot be replaced by ms_mapLineTraits despite equal records, because that map's proxy would
    // cast the object to Line.
    static TraitAccess::TraitMap<LinearGradient> ms_mapLinearGradientTraits;
    static const TraitAccess::TraitRecord ms_aListenerTraits[];
    static TraitAccess::TraitMap<Listener> ms_mapListenerTraits;
    static const TraitAccess::TraitRecord ms_aLocatableTraits[];
    static TraitAccess::TraitMap<Locatable> ms_mapLocatableTraits;
    static const TraitAccess::TraitRecord ms_aMultiMediaTraits[];
    static TraitAccess::TraitMap<MultiMedia> ms_mapMultiMediaTraits;
    static const TraitAccess::TraitRecord ms_aMultiScreenTraits[];
    static TraitAccess::TraitMap<MultiScreen> ms_mapMultiScreenTraits;
    static const TraitAccess::TraitRecord ms_aPathTraits[];
    static TraitAccess::TraitMap<Path> ms_mapPathTraits;
    static const TraitAccess::TraitRecord ms_aPolyTraits[];
    static TraitAccess::TraitMap<PolyCommon> ms_mapPolyTraits;
    static const TraitAccess::TraitRecord ms_aPropertiesTraits[];
    // The largest table here, with 41 records. It shares the key SVG::FILL with ms_mapSMILTraits,
    // where the flags and id differ.
    static TraitAccess::TraitMap<Properties> ms_mapPropertiesTraits;
    static const TraitAccess::TraitRecord ms_aRadialGradientTraits[];
    static TraitAccess::TraitMap<RadialGradient> ms_mapRadialGradientTraits;
    static const TraitAccess::TraitRecord ms_aRectTraits[];
    static TraitAccess::TraitMap<Rect> ms_mapRectTraits;
    static const TraitAccess::TraitRecord ms_aScreenTraits[];
    static TraitAccess::TraitMap<Screen> ms_mapScreenTraits;
    static const TraitAccess::TraitRecord ms_aScriptContainerTraits[];
    static TraitAccess::TraitMap<ScriptContainer> ms_mapScriptContainerTraits;
    static const TraitAccess::TraitRecord ms_aSMILTraits[];
    static TraitAccess::TraitMap<SMILTiming> ms_mapSMILTraits;
    static const TraitAccess::TraitRecord ms_aStopTraits[];
    static TraitAccess::TraitMap<Stop> ms_mapStopTraits;
    static const TraitAccess::TraitRecord ms_aSVGTraits[];
    // Its class name is also the scope of the SVG name quarks, so the source file includes that
    // class's header.
    static TraitAccess::TraitMap<SVG> ms_mapSVGTraits;
    static const TraitAccess::TraitRecord ms_aTextTraits[];
    static TraitAccess::TraitMap<Text> ms_mapTextTraits;
    static const TraitAccess::TraitRecord ms_aTextAreaTraits[];
    static TraitAccess::TraitMap<TextArea> ms_mapTextAreaTraits;
    static const TraitAccess::TraitRecord ms_aTextEditableTraits[];
    static TraitAccess::TraitMap<TextEditable> ms_mapTextEditableTraits;
    static const TraitAccess::TraitRecord ms_aUseTraits[];
    static TraitAccess::TraitMap<Use> ms_mapUseTraits;
    static const TraitAccess::TraitRecord ms_aVideoTraits[];
    static TraitAccess::TraitMap<Video> ms_mapVideoTraits;
    static const TraitAccess::TraitRecord ms_aViewportTraits[];
    static TraitAccess::TraitMap<ViewPort> ms_mapViewportTraits;
    static const TraitAccess::TraitRecord ms_aForeignObjectTraits[];
    // This map and ms_mapIFrameTraits have equal records and differ only in the class their
    // proxies call.
    static TraitAccess::TraitMap<ForeignObject> ms_mapForeignObjectTraits;
    static const TraitAccess::TraitRecord ms_aCanvasTraits[];
    static TraitAccess::TraitMap<Canvas> ms_mapCanvasTraits;
    static const TraitAccess::TraitRecord ms_aIFrameTraits[];
    static TraitAccess::TraitMap<IFrame> ms_mapIFrameTraits;
};

} // namespace svg
