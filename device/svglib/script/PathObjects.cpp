// The SVGPath value class (path commands with the end point of curves stored first) and the
// TextMetrics snapshot of a laid-out text.
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/script/internal/ValueObjects.h"
#include "device/svglib/text/TextLayout.h"

namespace svg {

namespace {

constexpr int32_t kIndexSizeErr = 1;

template <class T> void record_finalize(JS::GCContext*, JSObject* object)
{
    delete jsa::privateOf<T>(object);
}

const JSClassOps kPathOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, record_finalize<PathSpec>,
                             nullptr, nullptr, nullptr};
const JSClass kPathClass = {
    "SVGPath", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_BACKGROUND_FINALIZE, &kPathOps, nullptr, nullptr, nullptr};

PathSpec* thisPath(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? jsa::privateOf<PathSpec>(&args.thisv().toObject(), &kPathClass) : nullptr;
}

// All of the first `n` arguments as numbers, or false (nothing to append).
bool numbers(JSContext* cx, const JS::CallArgs& args, unsigned n, float* out)
{
    if (args.length() < n)
        return false;
    for (unsigned i = 0; i < n; ++i)
        if (!JS_ValueToSVGNumber(cx, args[i], out[i])) {
            JS_ClearPendingException(cx);
            return false;
        }
    return true;
}

bool pathConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setObjectOrNull(newPathObject(cx, PathSpec()));
    return true;
}

bool numberOfSegments(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PathSpec* p = thisPath(args);
    if (p)
        args.rval().setInt32(static_cast<int32_t>(p->commands().size()));
    else
        args.rval().setUndefined();
    return true;
}

bool segmentIndex(JSContext* cx, const JS::CallArgs& args, PathSpec* p, int32_t& i)
{
    if (!p || args.length() < 1 || !JS_ValueToInt(cx, args[0], &i) || i < 0 ||
        static_cast<uint64_t>(i) >= p->commands().size()) {
        JS_ClearPendingException(cx);
        return false;
    }
    return true;
}

bool getSegment(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PathSpec* p = thisPath(args);
    int32_t i = 0;
    if (!segmentIndex(cx, args, p, i))
        return throwDOMException(cx, kIndexSizeErr);
    args.rval().setInt32(p->commands()[i]);
    return true;
}

bool getSegmentParam(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PathSpec* p = thisPath(args);
    int32_t i = 0, param = -1;
    if (args.length() < 2 || !segmentIndex(cx, args, p, i) || !JS_ValueToInt(cx, args[1], &param) || param < 0) {
        JS_ClearPendingException(cx);
        return throwDOMException(cx, kIndexSizeErr);
    }
    uint64_t j = 0;
    for (int32_t k = 0; k < i; ++k)
        j += PathSpec::coordinateCount(p->commands()[k]);
    const uint64_t count = p->coordinates().size();
    if (j + param >= count)
        return throwDOMException(cx, kIndexSizeErr);
    int64_t at = -1;
    switch (p->commands()[i]) {
    case PathSpec::MOVE_TO:
    case PathSpec::LINE_TO:
        if (param <= 1)
            at = j + param;
        break;
    case PathSpec::QUAD_TO: // script order x1 y1 x y, stored x y x1 y1
        if (param <= 3)
            at = param <= 1 ? j + param + 2 : j + param - 2;
        break;
    case PathSpec::CURVE_TO: // script order x1 y1 x2 y2 x y, stored x y x1 y1 x2 y2
        if (param <= 5)
            at = param <= 3 ? j + param + 2 : j + param - 4;
        break;
    case PathSpec::ARC_TO:
        if (param <= 6)
            at = j + param;
        break;
    default:
        break;
    }
    if (at < 0 || static_cast<uint64_t>(at) >= count)
        return throwDOMException(cx, kIndexSizeErr);
    args.rval().setNumber(static_cast<double>(p->coordinates()[at]));
    return true;
}

bool moveTo(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    float v[2];
    if (PathSpec* p = thisPath(args); p && numbers(cx, args, 2, v))
        p->moveTo(v[0], v[1]);
    return true;
}

bool lineTo(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    float v[2];
    if (PathSpec* p = thisPath(args); p && numbers(cx, args, 2, v))
        p->lineTo(v[0], v[1]);
    return true;
}

bool quadTo(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    float v[4];
    if (PathSpec* p = thisPath(args); p && numbers(cx, args, 4, v))
        p->quadTo(v[2], v[3], v[0], v[1]);
    return true;
}

bool curveTo(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    float v[6];
    if (PathSpec* p = thisPath(args); p && numbers(cx, args, 6, v))
        p->curveTo(v[4], v[5], v[0], v[1], v[2], v[3]);
    return true;
}

bool arcTo(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    float v[7];
    PathSpec* p = thisPath(args);
    if (!p || !numbers(cx, args, 7, v))
        return true;
    vector<PathSpec::Command> commands = p->commands();
    commands.push_back(PathSpec::ARC_TO);
    p->setCommands(commands);
    for (float f : v)
        p->mutableCoordinates().push_back(f);
    return true;
}

bool close(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (PathSpec* p = thisPath(args))
        p->closePath();
    return true;
}

bool pathToString(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PathSpec* p = thisPath(args);
    return jsa::utf8Value(cx, p ? "SVGPath(" + p->unparse() + ")" : std::string(), args.rval());
}

const JSPropertySpec kPathProperties[] = {JS_PSG("numberOfSegments", numberOfSegments, JSPROP_PERMANENT), JS_PS_END};
const JSFunctionSpec kPathFunctions[] = {
    JS_FN("getSegment", getSegment, 1, 0), JS_FN("getSegmentParam", getSegmentParam, 2, 0),
    JS_FN("moveTo", moveTo, 2, 0),         JS_FN("lineTo", lineTo, 2, 0),
    JS_FN("quadTo", quadTo, 4, 0),         JS_FN("curveTo", curveTo, 6, 0),
    JS_FN("arcTo", arcTo, 7, 0),           JS_FN("close", close, 0, 0),
    JS_FN("toString", pathToString, 0, 0), JS_FS_END};
const JSConstIntSpec kPathConstants[] = {{"MOVE_TO", 77}, {"LINE_TO", 76}, {"CURVE_TO", 67}, {"QUAD_TO", 81},
                                         {"ARC_TO", 65},  {"CLOSE", 90},   {nullptr, 0}};

// --- TextMetrics -----------------------------------------------------------------------------

struct MetricsRecord {
    TextLayout::Rect ink;
    TextLayout::Rect logical;
    float em = 0;
    float baseline = 0;
};

const JSClassOps kMetricsOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, record_finalize<MetricsRecord>,
                                nullptr, nullptr, nullptr};
const JSClass kMetricsClass = {"TextMetrics", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_BACKGROUND_FINALIZE,
                               &kMetricsOps,  nullptr,
                               nullptr,       nullptr};

enum Metric {
    WIDTH,
    BOX_LEFT,
    BOX_RIGHT,
    FONT_ASCENT,
    FONT_DESCENT,
    BOX_ASCENT,
    BOX_DESCENT,
    EM_ASCENT,
    EM_DESCENT,
    HANGING,
    ALPHABETIC,
    IDEOGRAPHIC
};

template <Metric M> bool metric(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* r =
        args.thisv().isObject() ? jsa::privateOf<MetricsRecord>(&args.thisv().toObject(), &kMetricsClass) : nullptr;
    if (!r) {
        args.rval().setUndefined();
        return true;
    }
    const float b = r->baseline, e = r->em;
    float v = 0;
    switch (M) {
    case WIDTH:
        v = r->logical.maxX - r->logical.minX;
        break;
    case BOX_LEFT:
        v = -r->logical.minX;
        break;
    case BOX_RIGHT:
        v = r->logical.maxX;
        break;
    case FONT_ASCENT:
        v = -(r->logical.minY + b);
        break;
    case FONT_DESCENT:
    case BOX_DESCENT:
        v = r->logical.maxY + b;
        break;
    case BOX_ASCENT:
        v = -(r->ink.minY + b);
        break;
    case EM_ASCENT:
        v = 0.8f * e - b;
        break;
    case EM_DESCENT:
        v = 0.2f * e + b;
        break;
    case HANGING:
        v = 0.7f * e - b;
        break;
    case ALPHABETIC:
    case IDEOGRAPHIC:
        v = -b;
        break;
    }
    // A double, -0 kept (setNumber would make it the integer 0).
    args.rval().setDouble(static_cast<double>(v));
    return true;
}

const JSPropertySpec kMetricsProperties[] = {JS_PSG("width", metric<WIDTH>, JSPROP_PERMANENT),
                                             JS_PSG("actualBoundingBoxLeft", metric<BOX_LEFT>, JSPROP_PERMANENT),
                                             JS_PSG("actualBoundingBoxRight", metric<BOX_RIGHT>, JSPROP_PERMANENT),
                                             JS_PSG("fontBoundingBoxAscent", metric<FONT_ASCENT>, JSPROP_PERMANENT),
                                             JS_PSG("fontBoundingBoxDescent", metric<FONT_DESCENT>, JSPROP_PERMANENT),
                                             JS_PSG("actualBoundingBoxAscent", metric<BOX_ASCENT>, JSPROP_PERMANENT),
                                             JS_PSG("actualBoundingBoxDescent", metric<BOX_DESCENT>, JSPROP_PERMANENT),
                                             JS_PSG("emHeightAscent", metric<EM_ASCENT>, JSPROP_PERMANENT),
                                             JS_PSG("emHeightDescent", metric<EM_DESCENT>, JSPROP_PERMANENT),
                                             JS_PSG("hangingBaseline", metric<HANGING>, JSPROP_PERMANENT),
                                             JS_PSG("alphabeticBaseline", metric<ALPHABETIC>, JSPROP_PERMANENT),
                                             JS_PSG("ideographicBaseline", metric<IDEOGRAPHIC>, JSPROP_PERMANENT),
                                             JS_PS_END};

} // namespace

JSObject* newPathObject(JSContext* cx, const PathSpec& path)
{
    ScriptRuntime* runtime = currentRuntime();
    JS::RootedObject proto(cx, runtime ? runtime->slot(SLOT_SVGPATH_PROTO) : nullptr);
    JSObject* object = proto ? jsa::newObject(cx, &kPathClass, proto) : nullptr;
    if (!object) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    jsa::setPrivate(object, new PathSpec(path));
    return object;
}

PathSpec* pathOfObject(JSObject* object)
{
    return jsa::privateOf<PathSpec>(object, &kPathClass);
}

JSObject* getSVGPathProto(JSContext* cx, JS::HandleObject global)
{
    JS::RootedObject proto(
        cx, jsa::initClass(cx, global, nullptr, &kPathClass, &pathConstruct, 0, kPathProperties, kPathFunctions));
    if (!proto)
        return nullptr;
    JS::RootedObject constructor(cx, JS_GetConstructor(cx, proto));
    if (constructor)
        JS_DefineConstInts(cx, constructor, kPathConstants);
    JS_ClearPendingException(cx);
    return proto;
}

JSObject* newTextMetrics(JSContext* cx, const TextLayout& layout, float baseline, float em)
{
    ScriptRuntime* runtime = currentRuntime();
    JS::RootedObject proto(cx, runtime ? runtime->slot(SLOT_TEXTMETRICS_PROTO) : nullptr);
    JSObject* object = proto ? jsa::newObject(cx, &kMetricsClass, proto) : nullptr;
    if (!object) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    auto* record = new MetricsRecord;
    record->ink = layout.inkBox;
    record->logical = layout.logicalBox;
    record->em = em;
    record->baseline = baseline;
    jsa::setPrivate(object, record);
    return object;
}

JSObject* getTextMetricsProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kMetricsClass, &no_constructor, 0, kMetricsProperties, nullptr);
}

} // namespace svg
