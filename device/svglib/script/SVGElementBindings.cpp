// The uDOM members of SVGElement wrappers: `id`, `isPaused`, trait access by name and type (base
// and presentation values, the namespaced forms, "#text"), timing control, and the geometry
// queries (boxes, transformation matrices, path length).
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/Path.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/EventTargets.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/script/internal/ValueObjects.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/text/Text.h"
#include "device/svglib/text/TextArea.h"
#include "utils/XMLNamespaces.h"

#include <cmath>

namespace svg {

namespace {

constexpr int32_t kNotSupportedErr = 9;
constexpr int32_t kInvalidAccessErr = 15;
constexpr int32_t kTypeMismatchErr = 17;
constexpr int32_t kNotAPlainColour = 1000;
constexpr float kTextNarrowing = 0.029411765f; // 1/34 of the extent, each side

Element* thisElement(const JS::CallArgs& args)
{
    XMLElement* e = args.thisv().isObject() ? elementOf(&args.thisv().toObject()) : nullptr;
    return e && e->isEngineElement() ? static_cast<Element*>(e) : nullptr;
}

void markModified(Element* e)
{
    if (e->document())
        e->document()->setModified(true);
}

// --- id, isPaused ----------------------------------------------------------------------------

bool idGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = args.thisv().isObject() ? elementOf(&args.thisv().toObject()) : nullptr;
    if (!e) {
        args.rval().setUndefined();
        return true;
    }
    if (e->id().empty()) {
        const bool dedup = ms_cx.container && (ms_cx.container->documentFlags() & Container::FLAG_DEDUP_SCRIPT);
        if (!dedup) {
            args.rval().setNull();
            return true;
        }
    }
    JSString* s = JS_NewStringCopyN(cx, e->id().data(), e->id().size());
    if (!s)
        return false;
    args.rval().setString(s);
    return true;
}

bool idSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    XMLElement* e = args.thisv().isObject() ? elementOf(&args.thisv().toObject()) : nullptr;
    if (!e || args.length() < 1)
        return true;
    JS::RootedString str(cx, JS::ToString(cx, args[0]));
    if (!str) {
        JS_ClearPendingException(cx);
        return true;
    }
    std::string text;
    if (!jsa::toUTF8(cx, str, text)) {
        JS_ClearPendingException(cx);
        text.clear();
    }
    e->setAttributeNS(XMLName(XML::ID, XMLNamespaces::XML), text.c_str(), ms_cx.time);
    e->setId(text, e->document());
    if (e->document())
        e->document()->setModified(true);
    return true;
}

bool isPausedGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Element* e = thisElement(args);
    args.rval().setBoolean(e && e->isInRenderingTree() && e->timing() && e->timing()->isPausedAt(ms_cx.time));
    return true;
}

// --- timing ----------------------------------------------------------------------------------

enum TimingCall { BEGIN, END, PAUSE, RESUME };

bool timingCall(JSContext* cx, const JS::CallArgs& args, TimingCall call, bool withOffset)
{
    args.rval().setUndefined();
    Element* e = thisElement(args);
    if (!e || !e->inRenderingTree() || !e->timing())
        return true;
    int64_t offset = 0;
    if (withOffset) {
        double seconds = 0;
        if (args.length() < 1 || !JS::ToNumber(cx, args[0], &seconds) || !std::isfinite(seconds) ||
            std::fabs(seconds) > 9.2e9) {
            JS_ClearPendingException(cx);
            return true;
        }
        offset = static_cast<int64_t>(seconds * 1e9);
    }
    const ClockValue now = ms_cx.time;
    const ClockValue delta{ticks(offset)};
    Container* container = ms_cx.container;
    auto apply = [&](SMILTiming* timing) {
        switch (call) {
        case BEGIN:
            timing->beginElementAt(now, delta, container);
            break;
        case END:
            timing->endElementAt(now, delta, container);
            break;
        case PAUSE:
            timing->pauseElementAt(now, container);
            break;
        case RESUME:
            timing->resumeElementAt(now, container);
            break;
        }
    };
    apply(e->timing());
    for (Element* copy : e->instances())
        if (copy->timing())
            apply(copy->timing());
    return true;
}

bool beginElementAt(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return timingCall(cx, JS::CallArgsFromVp(argc, vp), BEGIN, true);
}
bool beginElement(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return timingCall(cx, JS::CallArgsFromVp(argc, vp), BEGIN, false);
}
bool endElementAt(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return timingCall(cx, JS::CallArgsFromVp(argc, vp), END, true);
}
bool endElement(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return timingCall(cx, JS::CallArgsFromVp(argc, vp), END, false);
}
bool pauseElement(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return timingCall(cx, JS::CallArgsFromVp(argc, vp), PAUSE, false);
}
bool resumeElement(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return timingCall(cx, JS::CallArgsFromVp(argc, vp), RESUME, false);
}

// --- geometry --------------------------------------------------------------------------------

Document* currentDocument()
{
    Container* c = ms_cx.container;
    return c && c->type() == Container::TYPE_DOCUMENT ? static_cast<Document*>(c) : nullptr;
}

bool returnBox(JSContext* cx, const JS::CallArgs& args, bool ok, float x0, float y0, float x1, float y1)
{
    if (!ok) {
        args.rval().setNull();
        return true;
    }
    SVGRect rect;
    rect.x = x0;
    rect.y = y0;
    rect.width = x1 - x0;
    rect.height = y1 - y0;
    args.rval().setObjectOrNull(newRectObject(cx, rect, nullptr));
    return true;
}

bool getBBox(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Element* e = thisElement(args);
    Document* document = currentDocument();
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool ok = false;
    if (e && document) {
        if (Locatable* g = e->graphic())
            ok = g->getSelfBoundingBox(x0, y0, x1, y1, document, ms_cx.time);
        if (!ok && e->kind() == SVG_SVG)
            ok = static_cast<SVG*>(e)->getSelfBoundingBox(x0, y0, x1, y1, document, ms_cx.time);
    }
    return returnBox(cx, args, ok, x0, y0, x1, y1);
}

// A text laid out again for the measurement (its cached layout would answer the last frame's).
void relayout(TextLayout& layout, internal::RevisionPair& revision)
{
    layout.TextLayout::clear();
    revision.makeStale();
}

bool getScreenBBox(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Element* e = thisElement(args);
    Document* document = currentDocument();
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool ok = false;
    // Which axes of the client box are narrowed: a text's client box includes its line boxes,
    // the screen box is the glyphs' narrower one; a textArea's only on its automatic sides.
    bool narrowX = false, narrowY = false;
    if (e && document) {
        if (e->kind() == SVG_TEXT) {
            if (auto* text = dynamic_cast<Text*>(e)) {
                relayout(*text, text->layoutRevision);
                narrowX = narrowY = true;
            }
        } else if (e->kind() == SVG_TEXT_AREA) {
            if (auto* area = dynamic_cast<TextArea*>(e)) {
                if (ms_cx.time.isResolved())
                    for (Number* n : {&area->width, &area->height})
                        n->bringUpToDate(ms_cx.time);
                narrowX = area->width.m_oAnimated < 0;
                narrowY = area->height.m_oAnimated < 0;
                if (narrowX || narrowY)
                    relayout(*area, area->layoutRevision);
            }
        }
        if (Locatable* g = e->graphic())
            ok = g->getClientBoundingBox(x0, y0, x1, y1, document, ms_cx.time);
        if (!ok && e->kind() == SVG_SVG)
            ok = static_cast<SVG*>(e)->getClientBoundingBox(x0, y0, x1, y1, document, ms_cx.time);
    }
    if (ok && narrowX) {
        const float dx = (x1 - x0) * kTextNarrowing;
        x0 += dx;
        x1 -= dx;
    }
    if (ok && narrowY) {
        const float dy = (y1 - y0) * kTextNarrowing;
        y0 += dy;
        y1 -= dy;
    }
    return returnBox(cx, args, ok, x0, y0, x1, y1);
}

bool getScreenCTM(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    Element* e = thisElement(args);
    if (!e)
        return true;
    Matrix m;
    bool ok = false;
    if (Locatable* g = e->graphic())
        ok = g->getClientCTM(m, ms_cx.time);
    if (!ok && e->kind() == SVG_SVG) {
        m = Matrix();
        ok = static_cast<SVG*>(e)->getClientCTM(m, ms_cx.time);
    }
    if (ok)
        args.rval().setObjectOrNull(newMatrixObject(cx, m));
    return true;
}

bool getDeviceCTM(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Element* e = thisElement(args);
    if (!e) {
        args.rval().setUndefined();
        return true;
    }
    const bool staticOnly = args.length() > 0 && JS::ToBoolean(args[0]);
    args.rval().setObjectOrNull(newMatrixObject(cx, staticOnly ? e->static_ctm(ms_cx.time) : e->ctm(ms_cx.time)));
    return true;
}

bool getTotalLength(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Element* e = thisElement(args);
    auto* path = e && e->kind() == SVG_PATH ? dynamic_cast<Path*>(e) : nullptr;
    if (!path)
        return throwDOMException(cx, kNotSupportedErr);
    const PathSpec& spec = path->pathAt(ms_cx.time);
    args.rval().setNumber(static_cast<double>(spec.computeLength(0.01f, nullptr, nullptr)));
    return true;
}

// --- traits ----------------------------------------------------------------------------------

// What a trait call names: the element, the qualified name, and (unless "#text") its trait.
struct TraitTarget {
    Element* element = nullptr;
    XMLName name;
    bool text = false;
    TraitAccess::TraitInfo info;
};

// The common steps: element, name (after the namespace in the NS forms), lookup and type bit.
// False with the DOMException raised.
bool findTrait(JSContext* cx, const JS::CallArgs& args, bool ns, unsigned needed, uint32_t bit, bool textAllowed,
               TraitTarget& target)
{
    target.element = thisElement(args);
    const unsigned nameArg = ns ? 1 : 0;
    std::string local;
    if (!target.element || args.length() < needed || !jsa::toUTF8(cx, args[nameArg], local)) {
        JS_ClearPendingException(cx);
        return throwDOMException(cx, kInvalidAccessErr);
    }
    Quark space = target.element->name().ns;
    if (ns && !args[0].isNull()) {
        std::string text;
        if (jsa::toUTF8(cx, args[0], text))
            space = Quark(text);
        else
            JS_ClearPendingException(cx);
    }
    if (textAllowed && local == "#text") {
        target.text = true;
        return true;
    }
    target.name = XMLName(Quark(local), space);
    if (!target.element->lookupTrait(target.name, target.info))
        return throwDOMException(cx, kNotSupportedErr);
    if (!(target.info.flags & bit))
        return throwDOMException(cx, kTypeMismatchErr);
    return true;
}

// A set that succeeded on the element goes to its instances (their failures ignored), then the
// document is marked modified.
template <class Set> void setOnInstances(TraitTarget& target, uint32_t bit, Set set)
{
    for (Element* copy : target.element->instances()) {
        TraitAccess::TraitInfo info;
        if (copy->lookupTrait(target.name, info) && (info.flags & bit))
            set(info, copy->document());
    }
    markModified(target.element);
}

bool textContent(JSContext* cx, Element* e, JS::MutableHandleValue out)
{
    bool trim = ms_cx.container && (ms_cx.container->documentFlags() & Container::FLAG_GENERATOR);
    std::string text;
    e->getTextContent(text, trim);
    return jsa::utf8Value(cx, text, out);
}

bool stringTrait(JSContext* cx, unsigned argc, JS::Value* vp, bool ns, bool presentation)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TraitTarget t;
    if (!findTrait(cx, args, ns, ns ? 2 : 1, TraitAccess::STRING, true, t))
        return false;
    if (t.text)
        return textContent(cx, t.element, args.rval());
    std::string value;
    if (int32_t code = t.info.proxy->getStringTrait(t.info.object, t.info.id, presentation, ms_cx.time, value))
        return throwDOMException(cx, code);
    return jsa::utf8Value(cx, value, args.rval());
}

template <bool P> bool getTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return stringTrait(cx, argc, vp, false, P);
}
template <bool P> bool getTraitNS(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return stringTrait(cx, argc, vp, true, P);
}

template <bool P> bool getFloatTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TraitTarget t;
    if (!findTrait(cx, args, false, 1, TraitAccess::NUMBER, false, t))
        return false;
    float value = 0;
    if (int32_t code = t.info.proxy->getNumberTrait(t.info.object, t.info.id, P, ms_cx.time, value))
        return throwDOMException(cx, code);
    args.rval().setNumber(static_cast<double>(value));
    return true;
}

bool resultObject(JSContext* cx, const JS::CallArgs& args, JSObject* object)
{
    if (!object)
        return throwDOMException(cx, 0);
    args.rval().setObject(*object);
    return true;
}

template <bool P> bool getMatrixTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TraitTarget t;
    if (!findTrait(cx, args, false, 1, TraitAccess::MATRIX, false, t))
        return false;
    Matrix m;
    if (int32_t code = t.info.proxy->getMatrixTrait(t.info.object, t.info.id, P, ms_cx.time, m))
        return throwDOMException(cx, code);
    return resultObject(cx, args, newMatrixObject(cx, m));
}

template <bool P> bool getRectTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TraitTarget t;
    if (!findTrait(cx, args, false, 1, TraitAccess::RECT, false, t))
        return false;
    SVGRect r;
    if (int32_t code = t.info.proxy->getRectTrait(t.info.object, t.info.id, P, ms_cx.time, r))
        return throwDOMException(cx, code);
    return resultObject(cx, args, newRectObject(cx, r, nullptr));
}

template <bool P> bool getRGBColorTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TraitTarget t;
    if (!findTrait(cx, args, false, 1, TraitAccess::RGBCOLOR, false, t))
        return false;
    ColorSpec c(0, 0, 0);
    int32_t code = t.info.proxy->getRGBColorTrait(t.info.object, t.info.id, P, ms_cx.time, c);
    if (code == kNotAPlainColour) {
        args.rval().setNull();
        return true;
    }
    if (code)
        return throwDOMException(cx, code);
    return resultObject(cx, args, newColorObject(cx, c));
}

template <bool P> bool getPathTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TraitTarget t;
    if (!findTrait(cx, args, false, 1, TraitAccess::PATH, false, t))
        return false;
    PathSpec path;
    if (int32_t code = t.info.proxy->getPathTrait(t.info.object, t.info.id, P, ms_cx.time, path))
        return throwDOMException(cx, code);
    return resultObject(cx, args, newPathObject(cx, path));
}

bool setStringValue(JSContext* cx, const JS::CallArgs& args, bool ns)
{
    args.rval().setUndefined();
    TraitTarget t;
    if (!findTrait(cx, args, ns, ns ? 3 : 2, TraitAccess::STRING, true, t))
        return false;
    JS::HandleValue value = args[ns ? 2 : 1];
    if (value.isNull())
        return throwDOMException(cx, kInvalidAccessErr);
    if (ns && value.isObject())
        return throwDOMException(cx, kTypeMismatchErr);
    std::string text;
    if (!jsa::toUTF8(cx, value, text)) {
        JS_ClearPendingException(cx);
        return throwDOMException(cx, kTypeMismatchErr);
    }
    if (t.text) {
        int code = t.element->setTextContent(text, ms_cx.container, ms_cx.time);
        for (Element* copy : t.element->instances())
            copy->setTextContent(text, ms_cx.container, ms_cx.time);
        markModified(t.element);
        return code ? throwDOMException(cx, code) : true;
    }
    if (int32_t code = t.info.proxy->setStringTrait(t.info.object, t.info.id, text.c_str(), t.element->document()))
        return throwDOMException(cx, code);
    setOnInstances(t, TraitAccess::STRING, [&](const TraitAccess::TraitInfo& info, XMLDocument* d) {
        info.proxy->setStringTrait(info.object, info.id, text.c_str(), d);
    });
    return true;
}

bool setTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return setStringValue(cx, JS::CallArgsFromVp(argc, vp), false);
}
bool setTraitNS(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return setStringValue(cx, JS::CallArgsFromVp(argc, vp), true);
}

// The value of a typed setter: present and not null, else INVALID_ACCESS_ERR.
bool setterValue(JSContext* cx, const JS::CallArgs& args, uint32_t bit, TraitTarget& t)
{
    args.rval().setUndefined();
    if (!findTrait(cx, args, false, 2, bit, false, t))
        return false;
    if (args[1].isNull())
        return throwDOMException(cx, kInvalidAccessErr);
    return true;
}

bool setFloatTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TraitTarget t;
    if (!setterValue(cx, args, TraitAccess::NUMBER, t))
        return false;
    float value = 0;
    const bool empty = args[1].isString() && JS_GetStringLength(args[1].toString()) == 0;
    if (empty || !JS_ValueToSVGNumber(cx, args[1], value)) {
        JS_ClearPendingException(cx);
        return throwDOMException(cx, kTypeMismatchErr);
    }
    if (int32_t code = t.info.proxy->setNumberTrait(t.info.object, t.info.id, value, t.element->document()))
        return throwDOMException(cx, code);
    setOnInstances(t, TraitAccess::NUMBER, [&](const TraitAccess::TraitInfo& info, XMLDocument* d) {
        info.proxy->setNumberTrait(info.object, info.id, value, d);
    });
    return true;
}

bool setMatrixTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TraitTarget t;
    if (!setterValue(cx, args, TraitAccess::MATRIX, t))
        return false;
    Matrix* m = args[1].isObject() ? matrixOfObject(&args[1].toObject()) : nullptr;
    if (!m)
        return throwDOMException(cx, kTypeMismatchErr);
    const Matrix value = *m;
    if (int32_t code = t.info.proxy->setMatrixTrait(t.info.object, t.info.id, value, t.element->document()))
        return throwDOMException(cx, code);
    setOnInstances(t, TraitAccess::MATRIX, [&](const TraitAccess::TraitInfo& info, XMLDocument* d) {
        info.proxy->setMatrixTrait(info.object, info.id, value, d);
    });
    return true;
}

bool setRectTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TraitTarget t;
    if (!setterValue(cx, args, TraitAccess::RECT, t))
        return false;
    SVGRect value;
    if (!args[1].isObject() || !rectOfObject(&args[1].toObject(), value))
        return throwDOMException(cx, kTypeMismatchErr);
    value.owner = nullptr;
    if (int32_t code = t.info.proxy->setRectTrait(t.info.object, t.info.id, value, t.element->document()))
        return throwDOMException(cx, code);
    setOnInstances(t, TraitAccess::RECT, [&](const TraitAccess::TraitInfo& info, XMLDocument* d) {
        info.proxy->setRectTrait(info.object, info.id, value, d);
    });
    return true;
}

bool setPathTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TraitTarget t;
    if (!setterValue(cx, args, TraitAccess::PATH, t))
        return false;
    PathSpec* path = args[1].isObject() ? pathOfObject(&args[1].toObject()) : nullptr;
    if (!path)
        return throwDOMException(cx, kTypeMismatchErr);
    const PathSpec value = *path;
    if (int32_t code = t.info.proxy->setPathTrait(t.info.object, t.info.id, value, t.element->document()))
        return throwDOMException(cx, code);
    setOnInstances(t, TraitAccess::PATH, [&](const TraitAccess::TraitInfo& info, XMLDocument* d) {
        info.proxy->setPathTrait(info.object, info.id, value, d);
    });
    return true;
}

bool setRGBColorTrait(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    TraitTarget t;
    if (!setterValue(cx, args, TraitAccess::RGBCOLOR, t))
        return false;
    ColorSpec* c = args[1].isObject() ? colorOfObject(&args[1].toObject()) : nullptr;
    if (!c)
        return throwDOMException(cx, kTypeMismatchErr);
    const ColorSpec value = *c;
    if (int32_t code = t.info.proxy->setRGBColorTrait(t.info.object, t.info.id, value, t.element->document()))
        return throwDOMException(cx, code);
    // The attribute's text follows, so that getAttribute reads the colour that is drawn.
    std::string text;
    if (t.info.proxy->getStringTrait(t.info.object, t.info.id, false, ms_cx.time, text) == 0)
        t.element->setAttributeNS(t.name, text.c_str(), ms_cx.time);
    setOnInstances(t, TraitAccess::RGBCOLOR, [&](const TraitAccess::TraitInfo& info, XMLDocument* d) {
        info.proxy->setRGBColorTrait(info.object, info.id, value, d);
    });
    return true;
}

constexpr unsigned kAttrs = JSPROP_PERMANENT;

const JSPropertySpec kProperties[] = {JS_PSGS("id", idGet, idSet, kAttrs), JS_PSG("isPaused", isPausedGet, kAttrs),
                                      JS_PS_END};

const JSFunctionSpec kFunctions[] = {JS_FN("getTrait", getTrait<false>, 1, 0),
                                     JS_FN("getTraitNS", getTraitNS<false>, 2, 0),
                                     JS_FN("getFloatTrait", getFloatTrait<false>, 1, 0),
                                     JS_FN("getMatrixTrait", getMatrixTrait<false>, 1, 0),
                                     JS_FN("getRectTrait", getRectTrait<false>, 1, 0),
                                     JS_FN("getPathTrait", getPathTrait<false>, 1, 0),
                                     JS_FN("getRGBColorTrait", getRGBColorTrait<false>, 1, 0),
                                     JS_FN("getPresentationTrait", getTrait<true>, 1, 0),
                                     JS_FN("getPresentationTraitNS", getTraitNS<true>, 2, 0),
                                     JS_FN("getFloatPresentationTrait", getFloatTrait<true>, 1, 0),
                                     JS_FN("getMatrixPresentationTrait", getMatrixTrait<true>, 1, 0),
                                     JS_FN("getRectPresentationTrait", getRectTrait<true>, 1, 0),
                                     JS_FN("getPathPresentationTrait", getPathTrait<true>, 1, 0),
                                     JS_FN("getRGBColorPresentationTrait", getRGBColorTrait<true>, 1, 0),
                                     JS_FN("setTrait", setTrait, 2, 0),
                                     JS_FN("setTraitNS", setTraitNS, 3, 0),
                                     JS_FN("setFloatTrait", setFloatTrait, 2, 0),
                                     JS_FN("setMatrixTrait", setMatrixTrait, 2, 0),
                                     JS_FN("setRectTrait", setRectTrait, 2, 0),
                                     JS_FN("setPathTrait", setPathTrait, 2, 0),
                                     JS_FN("setRGBColorTrait", setRGBColorTrait, 2, 0),
                                     JS_FN("beginElementAt", beginElementAt, 1, 0),
                                     JS_FN("beginElement", beginElement, 0, 0),
                                     JS_FN("endElementAt", endElementAt, 1, 0),
                                     JS_FN("endElement", endElement, 0, 0),
                                     JS_FN("pauseElement", pauseElement, 0, 0),
                                     JS_FN("resumeElement", resumeElement, 0, 0),
                                     JS_FN("getBBox", getBBox, 0, 0),
                                     JS_FN("getScreenCTM", getScreenCTM, 0, 0),
                                     JS_FN("getDeviceCTM", getDeviceCTM, 0, 0),
                                     JS_FN("getScreenBBox", getScreenBBox, 0, 0),
                                     JS_FN("getTotalLength", getTotalLength, 0, 0),
                                     JS_FS_END};

// --- SVGElementInstance ----------------------------------------------------------------------

Element* thisInstance(const JS::CallArgs& args)
{
    if (!args.thisv().isObject() || JS::GetClass(&args.thisv().toObject()) != svgElementInstanceClass())
        return nullptr;
    XMLElement* e = elementOf(&args.thisv().toObject());
    return e && e->isEngineElement() ? static_cast<Element*>(e) : nullptr;
}

template <bool Use> bool correspondingElement(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Element* copy = thisInstance(args);
    Element* other = copy ? (Use ? copy->correspondingUse() : copy->source()) : nullptr;
    JSObject* object = other ? getElementObject(cx, other) : nullptr;
    if (!object)
        JS_ClearPendingException(cx);
    args.rval().setObjectOrNull(object);
    return true;
}

const JSPropertySpec kInstanceProperties[] = {
    JS_PSG("correspondingElement", correspondingElement<false>, kAttrs),
    JS_PSG("correspondingUseElement", correspondingElement<true>, kAttrs), JS_PS_END};

const JSFunctionSpec kInstanceFunctions[] = {JS_FN("addEventListener", eventtarget_addEventListener, 2, 0),
                                             JS_FN("removeEventListener", eventtarget_removeEventListener, 2, 0),
                                             JS_FN("addEventListenerNS", eventtarget_addEventListenerNS, 3, 0),
                                             JS_FN("removeEventListenerNS", eventtarget_removeEventListenerNS, 3, 0),
                                             JS_FS_END};

} // namespace

JSObject* getSVGElementInstanceProto(JSContext* cx, JS::HandleObject global)
{
    // Copies in use trees get this class from here on (their listener methods find the copy).
    static const bool s_bRegistered =
        (registerElementClass(svgElementInstanceClass(), 0, SLOT_ELEMENTINSTANCE_PROTO), true);
    (void)s_bRegistered;
    return jsa::initClass(cx, global, nullptr, svgElementInstanceClass(), &no_constructor, 0, kInstanceProperties,
                          kInstanceFunctions);
}

bool defineSVGElementMembers(JSContext* cx, JS::HandleObject proto)
{
    return JS_DefineProperties(cx, proto, kProperties) && JS_DefineFunctions(cx, proto, kFunctions);
}

} // namespace svg
