// svg::Element::factory: element name or kind to the object of the right class.
#include "device/svglib/dom/Element.h"

#include "device/svglib/dom/ElementNames.h"
#include "device/svglib/dom/Discard.h"
#include "device/svglib/dom/Handler.h"
#include "device/svglib/dom/Listener.h"
#include "device/svglib/dom/MultiScreen.h"
#include "device/svglib/dom/NakedElement.h"
#include "device/svglib/dom/PlaceholderElement.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/Screen.h"
#include "device/svglib/filters/Filter.h"
#include "device/svglib/filters/FilterPrimitives.h"
#include "device/svglib/graphics/A.h"
#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/graphics/Circle.h"
#include "device/svglib/graphics/ClipPath.h"
#include "device/svglib/graphics/Defs.h"
#include "device/svglib/graphics/Ellipse.h"
#include "device/svglib/graphics/ForeignObject.h"
#include "device/svglib/graphics/Font.h"
#include "device/svglib/graphics/G.h"
#include "device/svglib/graphics/Gradient.h"
#include "device/svglib/graphics/Glyph.h"
#include "device/svglib/graphics/HKern.h"
#include "device/svglib/graphics/IFrame.h"
#include "device/svglib/graphics/Image.h"
#include "device/svglib/graphics/Layout.h"
#include "device/svglib/graphics/Line.h"
#include "device/svglib/graphics/MissingGlyph.h"
#include "device/svglib/graphics/Path.h"
#include "device/svglib/graphics/PolyCommon.h"
#include "device/svglib/graphics/Rect.h"
#include "device/svglib/media/Prefetch.h"
#include "device/svglib/smil/Animate.h"
#include "device/svglib/smil/AnimateColor.h"
#include "device/svglib/smil/AnimateMotion.h"
#include "device/svglib/smil/AnimateTransform.h"
#include "device/svglib/smil/Animation.h"
#include "device/svglib/smil/AuxCmd.h"
#include "device/svglib/smil/Brush.h"
#include "device/svglib/smil/MPath.h"
#include "device/svglib/smil/PriorityClass.h"
#include "device/svglib/smil/Ref.h"
#include "device/svglib/smil/RegPoint.h"
#include "device/svglib/smil/SMIL.h"
#include "device/svglib/smil/SMILRegion.h"
#include "device/svglib/smil/Set.h"
#include "device/svglib/smil/Switch.h"
#include "device/svglib/smil/TimeContainer.h"
#include "device/svglib/smil/TopRootLayout.h"
#include "device/svglib/smil/Use.h"
#include "device/svglib/text/TBreak.h"
#include "device/svglib/text/TSpan.h"
#include "device/svglib/text/Text.h"
#include "device/svglib/text/TextArea.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

namespace {

using Maker = XMLElement* (*)(SVGElement kind, const XMLName& name, XMLElement* parent,
                              const XMLAttributeMap& attributes, XMLDocument* document);

// The requested kind is ignored and the node is stamped SVG_NONE, so a row that points here, such
// as SMIL_TEV or SMIL_SPAN, yields a bare XMLElement and not an svg::Element. The name stays as
// the document wrote it.
XMLElement* makePlain(SVGElement, const XMLName& name, XMLElement* parent, const XMLAttributeMap& attributes,
                      XMLDocument* document)
{
    auto* e = new XMLElement(parent, name, attributes, document, SVG_NONE);
    // Parsing is a separate step here, after the constructor has returned. The makeParsing classes
    // do it inside their constructor, so a new maker has to know which of the two its class
    // expects.
    e->parseAttributes();
    return e;
}

// The incoming name is dropped and rebuilt from aElementToString and the SVG namespace, so the
// kind alone decides what the node is called. The kind indexes that array unchecked; factory()
// reaches the table rows only with a kind above SVG_NONE and below SVG_ELEMENT_COUNT.
XMLElement* makeNaked(SVGElement kind, const XMLName&, XMLElement* parent, const XMLAttributeMap& attributes,
                      XMLDocument* document)
{
    return new NakedElement(parent, XMLName(Quark(aElementToString[kind]), XMLNamespaces::SVG), attributes, kind,
                            document);
}

XMLElement* makeHead(SVGElement, const XMLName&, XMLElement* parent, const XMLAttributeMap& attributes,
                     XMLDocument* document)
{
    // Head does not fit makeParsing: parseAttributes() has to follow the constructor, and that
    // template makes no such call.
    auto* e = new Head(parent, attributes, document);
    e->parseAttributes();
    return e;
}

XMLElement* makeSVG(SVGElement, const XMLName&, XMLElement* parent, const XMLAttributeMap& attributes,
                    XMLDocument* document)
{
    // The extra fourth argument keeps this class out of makeParsing, which passes exactly three.
    return new SVG(parent, attributes, document, 0);
}

XMLElement* makeSMIL(SVGElement, const XMLName&, XMLElement* parent, const XMLAttributeMap& attributes,
                     XMLDocument* document)
{
    return new SMIL(parent, attributes, document);
}

// Classes whose constructor takes the parent, the attributes and the document and parses.
template <class C>
XMLElement* makeParsing(SVGElement, const XMLName&, XMLElement* parent, const XMLAttributeMap& attributes,
                        XMLDocument* document)
{
    return new C(parent, attributes, document);
}

// Classes that keep the name the document wrote (the same element in SVG and SMIL documents).
template <class C>
XMLElement* makeNamed(SVGElement, const XMLName& name, XMLElement* parent, const XMLAttributeMap& attributes,
                      XMLDocument* document)
{
    // The name matters where several names share a kind: img and video in a SMIL document both
    // resolve to SMIL_REF, so the kind no longer tells them apart and the name handed on here
    // still does.
    return new C(parent, name, attributes, document);
}

XMLElement* makeHandler(SVGElement, const XMLName&, XMLElement* parent, const XMLAttributeMap& attributes,
                        XMLDocument* document)
{
    return new Handler(parent, attributes, document);
}

XMLElement* makeListener(SVGElement, const XMLName&, XMLElement* parent, const XMLAttributeMap& attributes,
                         XMLDocument* document)
{
    return new Listener(parent, attributes, document);
}

// Kinds whose class belongs to a later part of the engine keep the name they were written with.
XMLElement* makePlaceholder(SVGElement kind, const XMLName& name, XMLElement* parent, const XMLAttributeMap& attributes,
                            XMLDocument* document)
{
    // The kind goes to the constructor together with the name, where makePlain would discard it
    // and pass SVG_NONE.
    return new PlaceholderElement(parent, name, attributes, kind, document);
}

// One maker per kind. A class that joins the engine replaces its row.
struct MakerTable {
    // Indexed by the SVGElement value. No row may be null, because factory() calls through the
    // pointer without a test; the constructor fills the whole array and setFactoryMaker turns a
    // null into makePlaceholder.
    Maker makers[SVG_ELEMENT_COUNT];
    MakerTable()
    {
        // This fill has to come first: it writes the whole array, so run later it would undo the
        // specific makers below. A kind without an assignment below, SMIL_SCRIPT for one, stays
        // with makePlaceholder.
        for (Maker& m : makers)
            m = makePlaceholder;
        // A recognised name can still end as a bare node: tev resolves to SMIL_TEV, whose row is
        // makePlain, so the result is the same sort of object as for an unknown name.
        for (SVGElement k : {SVG_NONE, SVG_FOCUS_HIGHLIGHT, SVG_FONT_FACE, SVG_FONT_FACE_SRC, SVG_FONT_FACE_URI, SMIL_A,
                             SMIL_SMIL_TEXT, SMIL_TEV, SMIL_CLEAR, SMIL_BR, SMIL_DIV, SMIL_P, SMIL_SPAN,
                             SMIL_TEXT_STYLE, SMIL_TEXT_STYLING})
            makers[k] = makePlain;
        for (SVGElement k : {SVG_DESC, SVG_METADATA, SVG_TITLE})
            makers[k] = makeNaked;
        makers[SMIL_HEAD] = makeHead;
        makers[SVG_SVG] = makeSVG;
        makers[SMIL_SMIL] = makeSMIL;
        makers[SVG_FONT] = makeParsing<Font>;
        makers[SVG_GLYPH] = makeParsing<Glyph>;
        makers[SVG_MISSING_GLYPH] = makeParsing<MissingGlyph>;
        makers[SVG_HKERN] = makeParsing<HKern>;
        makers[SVG_LINEAR_GRADIENT] = makeParsing<LinearGradient>;
        makers[SVG_RADIAL_GRADIENT] = makeParsing<RadialGradient>;
        makers[SVG_STOP] = makeParsing<Stop>;
        makers[SVG_FE_BLEND] = makeParsing<FeBlend>;
        makers[SVG_FE_COLOR_MATRIX] = makeParsing<FeColorMatrix>;
        makers[SVG_FE_COMPOSITE] = makeParsing<FeComposite>;
        makers[SVG_FE_FLOOD] = makeParsing<FeFlood>;
        makers[SVG_FE_GAUSSIAN_BLUR] = makeParsing<FeGaussianBlur>;
        makers[SVG_FE_IMAGE] = makeParsing<FeImage>;
        makers[SVG_FE_MERGE] = makeParsing<FeMerge>;
        makers[SVG_FE_MERGE_NODE] = makeParsing<FeMergeNode>;
        makers[SVG_FE_OFFSET] = makeParsing<FeOffset>;
        makers[SVG_FILTER] = makeParsing<Filter>;
        makers[SVG_SOLID_COLOR] = makeParsing<SolidColor>;
        makers[SVG_TBREAK] = makeParsing<TBreak>;
        makers[SVG_TSPAN] = makeParsing<TSpan>;
        makers[SVG_TEXT] = makeParsing<Text>;
        makers[SVG_TEXT_AREA] = makeParsing<TextArea>;
        makers[SVG_PATH] = makeParsing<Path>;
        makers[SVG_RECT] = makeParsing<Rect>;
        makers[SVG_CIRCLE] = makeParsing<Circle>;
        makers[SVG_ELLIPSE] = makeParsing<Ellipse>;
        makers[SVG_LINE] = makeParsing<Line>;
        makers[SVG_POLYLINE] = makeParsing<Polyline>;
        makers[SVG_POLYGON] = makeParsing<Polygon>;
        makers[SVG_G] = makeParsing<G>;
        makers[SVG_DEFS] = makeParsing<Defs>;
        makers[SMIL_LAYOUT] = makeParsing<Layout>;
        makers[SVG_CLIP_PATH] = makeParsing<ClipPath>;
        makers[SVG_A] = makeParsing<A>;
        makers[SVG_USE] = makeParsing<Use>;
        makers[SVG_SWITCH] = makeParsing<Switch>;
        makers[SVG_HANDLER] = makeHandler;
        makers[SVG_LISTENER] = makeListener;
        makers[SVG_MULTI_SCREEN] = makeParsing<MultiScreen>;
        makers[SVG_SCREEN] = makeParsing<Screen>;
        makers[SVG_DISCARD] = makeParsing<Discard>;
        // The SMIL name table maps animate, animateColor, animateMotion and set to these SVG kinds
        // as well, so makeNamed is needed to keep the namespace the element was written in.
        makers[SVG_ANIMATE] = makeNamed<Animate>;
        makers[SVG_ANIMATE_COLOR] = makeNamed<AnimateColor>;
        makers[SVG_ANIMATE_MOTION] = makeNamed<AnimateMotion>;
        makers[SVG_ANIMATE_TRANSFORM] = makeNamed<AnimateTransform>;
        makers[SVG_SET] = makeNamed<Set>;
        makers[SVG_MPATH] = makeParsing<MPath>;
        makers[SMIL_REGION] = makeParsing<SMILRegion>;
        makers[SMIL_REG_POINT] = makeParsing<RegPoint>;
        makers[SMIL_ROOT_LAYOUT] = makeParsing<RootLayout>;
        makers[SMIL_TOP_LAYOUT] = makeParsing<TopLayout>;
        makers[SMIL_BODY] = makeParsing<Body>;
        makers[SMIL_PAR] = makeParsing<Par>;
        makers[SMIL_SEQ] = makeParsing<Seq>;
        makers[SMIL_EXCL] = makeParsing<Excl>;
        makers[SMIL_REF] = makeNamed<Ref>;
        makers[SMIL_PRIORITY_CLASS] = makeParsing<PriorityClass>;
        makers[SVG_AUXCMD] = makeParsing<AuxCmd>;
        makers[SMIL_BRUSH] = makeParsing<Brush>;
        makers[SVG_IMAGE] = makeParsing<Image>;
        makers[SVG_AUDIO] = makeParsing<Audio>;
        makers[SVG_VIDEO] = makeParsing<Video>;
        makers[SVG_PREFETCH] = makeParsing<Prefetch>;
        makers[SVG_ANIMATION] = makeParsing<Animation>;
        makers[SVG_IFRAME] = makeParsing<IFrame>;
        makers[SVG_FOREIGN_OBJECT] = makeParsing<ForeignObject>;
        makers[SVG_CANVAS] = makeNamed<Canvas>;
    }
};

MakerTable& makerTable()
{
    // Built on the first call, and the language makes that construction thread-safe. Later writes
    // through setFactoryMaker take no lock, so they must not overlap with element creation on
    // another thread.
    static MakerTable table;
    return table;
}

} // namespace

// Replaces the row for one kind; a kind out of range is ignored. Null installs makePlaceholder and
// does not bring back the built-in class: after setFactoryMaker(SVG_RECT, nullptr) a new rect is a
// PlaceholderElement, not a Rect. To undo a change, read factoryMaker() first and set that value
// again. The maker must return a node, as factory() dereferences the result at once.
void Element::setFactoryMaker(SVGElement kind, FactoryMaker maker)
{
    if (kind > SVG_NONE && kind < SVG_ELEMENT_COUNT)
        makerTable().makers[kind] = maker ? maker : makePlaceholder;
}

// Returns the row in force now, replaced or built in. Out of range it gives makePlaceholder, so
// the result can be called without a null test; factory() itself uses makePlain for such a kind.
Element::FactoryMaker Element::factoryMaker(SVGElement kind)
{
    return kind > SVG_NONE && kind < SVG_ELEMENT_COUNT ? makerTable().makers[kind] : makePlaceholder;
}

// A caller that knows the kind passes it and the name is not looked at here. With SVG_NONE the
// namespace picks the lookup and the local name picks the kind. For example, par in the SMIL
// namespace becomes SMIL_PAR, whose row builds a Par.
XMLElement* Element::factory(SVGElement kind, const XMLName& name, XMLElement* parent,
                             const XMLAttributeMap& attributes, XMLDocument* document, int32_t line)
{
    if (kind == SVG_NONE) {
        // strcmp needs a real string, and c_str() is tested because it may be null; the empty
        // literal matches none of the names compared below.
        const char* local = name.name.c_str() ? name.name.c_str() : "";
        // The result of parseElement can be dropped because a miss leaves `kind` at SVG_NONE,
        // which leads to makePlain. A namespace outside this chain ends the same way.
        if (name.ns == XMLNamespaces::SVG) {
            ElementNames::parseElement(name.name, kind);
        } else if (name.ns == XMLNamespaces::XMLEVENTS) {
            // This is how a listener is found by name: svgTable leaves its kind out, so the name
            // counts in this namespace and not through the SVG lookup. The comparison is
            // case-sensitive.
            if (strcmp(local, "listener") == 0)
                kind = SVG_LISTENER;
        } else if (name.ns == XMLNamespaces::MORVANEL) {
            if (strcmp(local, "multiScreen") == 0)
                kind = SVG_MULTI_SCREEN;
            else if (strcmp(local, "screen") == 0)
                kind = SVG_SCREEN;
        } else if (name.ns == XMLNamespaces::SMIL) {
            ElementNames::parseSmilElement(name.name, kind);
        } else if (name.ns == XMLNamespaces::XHTML) {
            if (strcmp(local, "canvas") == 0)
                kind = SVG_CANVAS;
        }
    }
    // The range test guards the array index, and it also routes names that resolved to nothing to
    // makePlain.
    Maker make = kind > SVG_NONE && kind < SVG_ELEMENT_COUNT ? makerTable().makers[kind] : makePlain;
    XMLElement* node = make(kind, name, parent, attributes, document);
    // The node is asked, not the local `kind`, because makePlain returns a bare XMLElement even
    // for a known kind such as SMIL_TEV, and the cast to Element would then be invalid. A maker
    // set from outside must keep this rule: a node whose kind is not SVG_NONE has to derive from
    // Element.
    if (node->kind() != SVG_NONE)
        static_cast<Element*>(node)->setLine(line);
    return node;
}

} // namespace svg
