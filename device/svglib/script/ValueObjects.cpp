// The uDOM value objects: SVGMatrix, SVGPoint, SVGRect and SVGRGBColor (single precision, exact
// quarter turns), with the live point and the read-only live rectangle of the root element.
#include "device/svglib/script/internal/ValueObjects.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/style/ColorSpec.h"

#include <cmath>
#include <cstdio>

namespace svg {

namespace {

constexpr int32_t kIndexSizeErr = 1;
constexpr int32_t kNoModificationAllowedErr = 7;
// The SVG codes go to throwSVGException and the two above to throwDOMException, so the 1 here and
// the 1 of kIndexSizeErr are different errors.
constexpr int32_t kSVGInvalidValueErr = 1;
constexpr int32_t kSVGMatrixNotInvertable = 2;
constexpr float kByteScale = 0.0039215684f; // just below 1/255 in single precision

// A live point or rectangle reaches the root element through the root's wrapper, which it keeps
// alive (traced): when the element goes, the wrapper's native pointer is cleared, and the live
// object reads as a free one from then on.
struct LiveOwner {
    ScriptRef* wrapper = nullptr; // held

    // Looked up anew at each use and not to be kept: the element can go while the wrapper lives.
    // The kind is checked before the downcast, so a wrapper of another element counts as no owner.
    SVG* element() const
    {
        XMLElement* e = elementOf(jsa::refObject(wrapper));
        return e && e->isEngineElement() && e->kind() == SVG_SVG ? static_cast<SVG*>(e) : nullptr;
    }
    // Meant for one call on a fresh record, as an earlier wrapper is not released. The hold is
    // paired with the release in the destructor, so a record must not be copied either: the copy
    // would release the same wrapper again.
    void set(ScriptRef* ref)
    {
        if (ref)
            jsa::holdRef(ref);
        wrapper = ref;
    }
    ~LiveOwner()
    {
        if (wrapper)
            jsa::releaseRef(wrapper);
    }
};

// With an owner, the current translation of the root is the point and x and y only keep the last
// values set through this object. Without one, or once the root is gone, x and y are the point.
struct PointRecord {
    float x = 0, y = 0;
    LiveOwner owner;
};

// `rect` is the value of a free rectangle and, for a live one, the last values that rectValues
// read from the root.
struct RectRecord {
    SVGRect rect;
    LiveOwner owner;
};

// Deletes the record with its script object; for points and rectangles that also releases the
// wrapper. An object that never got a record has null here, which delete accepts.
template <class T> void record_finalize(JS::GCContext*, JSObject* object)
{
    delete jsa::privateOf<T>(object);
}

// Keeps the wrapper alive for as long as the value object is reachable. The null test matters
// because newValue sets the record only after the object exists, and a collection may come in
// between.
template <class T> void live_trace(JSTracer* tracer, JSObject* object)
{
    if (auto* record = jsa::privateOf<T>(object))
        if (record->owner.wrapper)
            jsa::traceRef(tracer, record->owner.wrapper, "live value owner");
}

// The seventh entry is the finalizer and the tenth the tracer. Matrices and colors have no tracer
// because their records hold no script references.
const JSClassOps kMatrixOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, record_finalize<Matrix>,
                               nullptr, nullptr, nullptr};
const JSClassOps kPointOps = {nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              record_finalize<PointRecord>,
                              nullptr,
                              nullptr,
                              live_trace<PointRecord>};
const JSClassOps kRectOps = {nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             record_finalize<RectRecord>,
                             nullptr,
                             nullptr,
                             live_trace<RectRecord>};
const JSClassOps kColorOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, record_finalize<ColorSpec>,
                              nullptr, nullptr, nullptr};

// Foreground finalization keeps the deletion of records, and with it the release of wrappers, on
// the script thread instead of a background sweep.
constexpr uint32_t kRecordFlags = JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE;
const JSClass kMatrixClass = {"SVGMatrix", kRecordFlags, &kMatrixOps, nullptr, nullptr, nullptr};
const JSClass kPointClass = {"SVGPoint", kRecordFlags, &kPointOps, nullptr, nullptr, nullptr};
const JSClass kRectClass = {"SVGRect", kRecordFlags, &kRectOps, nullptr, nullptr, nullptr};
const JSClass kColorClass = {"SVGRGBColor", kRecordFlags, &kColorOps, nullptr, nullptr, nullptr};

// A new object of `clasp` owning `record` (deleted when the object cannot be made).
template <class T> JSObject* newValue(JSContext* cx, const JSClass* clasp, ScriptSlot slot, T* record)
{
    ScriptRuntime* runtime = currentRuntime();
    // Without a runtime or a prototype in its slot no object is made: the record is deleted, and
    // the caller gets null with no exception pending. The record belongs to this function from the
    // call on, whatever the outcome.
    JS::RootedObject proto(cx, runtime ? runtime->slot(slot) : nullptr);
    JSObject* object = proto ? jsa::newObject(cx, clasp, proto) : nullptr;
    if (!object) {
        delete record;
        JS_ClearPendingException(cx);
        return nullptr;
    }
    jsa::setPrivate(object, record);
    return object;
}

// The record behind `this`, or null when `this` is not an object of `clasp`. Script can call a
// getter or method on any object, so the native functions test for null before they use the
// record.
template <class T> T* recordOf(const JS::CallArgs& args, const JSClass* clasp)
{
    return args.thisv().isObject() ? jsa::privateOf<T>(&args.thisv().toObject(), clasp) : nullptr;
}

// The same check for an argument; a point or a plain object passed as a matrix gives null.
Matrix* matrixOf(JS::HandleValue value)
{
    return value.isObject() ? jsa::privateOf<Matrix>(&value.toObject(), &kMatrixClass) : nullptr;
}

// A number argument: false (target untouched) unless it converts to a finite number.
bool number(JSContext* cx, JS::HandleValue value, float& out)
{
    if (JS_ValueToSVGNumber(cx, value, out))
        return true;
    // An exception thrown by the value's own conversion, such as a valueOf method, is dropped
    // here, so a bad argument is ignored and the script goes on.
    JS_ClearPendingException(cx);
    return false;
}

// Widening to double shows the single precision to script: a stored 0.1 reads back as
// 0.10000000149011612.
bool setFloat(JS::MutableHandleValue rval, float value)
{
    rval.setNumber(static_cast<double>(value));
    return true;
}

bool setText(JSContext* cx, const JS::CallArgs& args, const char* text)
{
    JSString* s = JS_NewStringCopyZ(cx, text);
    if (!s)
        return false;
    args.rval().setString(s);
    return true;
}

// When the matrix object cannot be made, script receives null and no exception.
bool returnMatrix(JSContext* cx, const JS::CallArgs& args, const Matrix& m)
{
    args.rval().setObjectOrNull(newMatrixObject(cx, m));
    return true;
}

// --- SVGMatrix -------------------------------------------------------------------------------

bool matrixConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix m;
    // Arguments fill a to f in order. One that is missing or no finite number leaves the
    // default-constructed value of its part.
    float* parts[] = {&m.a, &m.b, &m.c, &m.d, &m.e, &m.f};
    for (unsigned i = 0; i < 6 && i < args.length(); ++i)
        number(cx, args[i], *parts[i]);
    return returnMatrix(cx, args, m);
}

template <int I> bool matrixGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    if (!m) {
        args.rval().setUndefined();
        return true;
    }
    const float parts[] = {m->a, m->b, m->c, m->d, m->e, m->f};
    return setFloat(args.rval(), parts[I]);
}

// An assignment that does not convert to a finite number is ignored and the old value stays.
template <int I> bool matrixSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    float v = 0;
    if (m && args.length() > 0 && number(cx, args[0], v)) {
        float* parts[] = {&m->a, &m->b, &m->c, &m->d, &m->e, &m->f};
        *parts[I] = v;
    }
    return true;
}

bool getComponent(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    int32_t i = -1;
    // JS_ValueToInt is strict about fractions, so getComponent(1.5) raises the index error just as
    // 6 or a missing argument does. The exception of a failed conversion is cleared first to make
    // way for the DOM one.
    if (!m || args.length() < 1 || !JS_ValueToInt(cx, args[0], &i) || i < 0 || i > 5) {
        JS_ClearPendingException(cx);
        return throwDOMException(cx, kIndexSizeErr);
    }
    const float parts[] = {m->a, m->b, m->c, m->d, m->e, m->f};
    return setFloat(args.rval(), parts[i]);
}

// This matrix is the left operand. A missing or foreign argument gives a plain copy of it.
bool multiply(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    if (!m) {
        args.rval().setUndefined();
        return true;
    }
    Matrix* other = args.length() > 0 ? matrixOf(args[0]) : nullptr;
    return returnMatrix(cx, args, other ? *m * *other : *m);
}

bool mMultiply(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Set before any check, so the call returns `this` even when it changes nothing, and calls can
    // be chained.
    args.rval().set(args.thisv());
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    if (Matrix* other = m && args.length() > 0 ? matrixOf(args[0]) : nullptr)
        *m = *m * *other;
    return true;
}

bool inverse(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    bool invertible = false;
    Matrix result = m ? m->inv(&invertible) : Matrix();
    // A `this` that is no matrix ends here too, since `invertible` then keeps its initial false.
    if (!invertible)
        return throwSVGException(cx, kSVGMatrixNotInvertable);
    return returnMatrix(cx, args, result);
}

// The product of m and a translation, written out: only e and f change. For (2,0,0,2,10,10) moved
// by 3, 4 they become 2*3 + 10 = 16 and 2*4 + 10 = 18.
Matrix translated(const Matrix& m, float tx, float ty)
{
    return Matrix(m.a, m.b, m.c, m.d, m.a * tx + m.c * ty + m.e, m.b * tx + m.d * ty + m.f);
}

bool translate(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    if (!m) {
        args.rval().setUndefined();
        return true;
    }
    float tx = 0, ty = 0; // a failed conversion keeps 0
    // Both distances are needed: with a single argument the result is an unmoved copy.
    if (args.length() >= 2) {
        number(cx, args[0], tx);
        number(cx, args[1], ty);
    }
    return returnMatrix(cx, args, translated(*m, tx, ty));
}

bool mTranslate(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().set(args.thisv());
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    if (!m || args.length() < 2)
        return true;
    float tx = 0, ty = 0;
    number(cx, args[0], tx);
    number(cx, args[1], ty);
    *m = translated(*m, tx, ty);
    return true;
}

// The product of m and a scale: sx goes into a and b, sy into c and d, and the translation stays.
// (1,2,3,4,5,6) by 2 and 10 gives (2,4,30,40,5,6).
Matrix scaled(const Matrix& m, float sx, float sy)
{
    return Matrix(m.a * sx, m.b * sx, m.c * sy, m.d * sy, m.e, m.f);
}

bool scale(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    if (!m) {
        args.rval().setUndefined();
        return true;
    }
    float s = 1;
    if (args.length() > 0 && !number(cx, args[0], s))
        s = 1;
    return returnMatrix(cx, args, scaled(*m, s, s));
}

bool mScale(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().set(args.thisv());
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    float s = 1;
    // An argument that is no finite number leaves the matrix as it was, while scale above returns
    // a copy scaled by 1.
    if (m && args.length() > 0 && number(cx, args[0], s))
        *m = scaled(*m, s, s);
    return true;
}

bool scaleNonUniform(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    if (!m) {
        args.rval().setUndefined();
        return true;
    }
    float sx = 1, sy = 1;
    // A single argument is not used for both axes; it leaves the factors at 1 and returns a copy.
    if (args.length() >= 2) {
        if (!number(cx, args[0], sx))
            sx = 1;
        if (!number(cx, args[1], sy))
            sy = 1;
    }
    return returnMatrix(cx, args, scaled(*m, sx, sy));
}

bool rotate(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    if (!m) {
        args.rval().setUndefined();
        return true;
    }
    float angle = 0;
    if (args.length() > 0 && !number(cx, args[0], angle))
        angle = 0;
    // The angle is in degrees, as rotateFromVector shows by converting before it calls the same
    // function. The rotation is the right operand, so it acts in the coordinate system this matrix
    // sets up.
    return returnMatrix(cx, args, *m * Matrix::rotation(angle));
}

bool mRotate(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().set(args.thisv());
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    float angle = 0;
    if (m && args.length() > 0 && number(cx, args[0], angle))
        *m = *m * Matrix::rotation(angle);
    return true;
}

bool rotateFromVector(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    // The arguments are checked before `this`, so too few of them throw even on an object that is
    // no matrix.
    if (args.length() < 2)
        return throwSVGException(cx, kSVGInvalidValueErr);
    float x = 0, y = 0;
    if (!number(cx, args[0], x))
        x = 0;
    if (!number(cx, args[1], y))
        y = 0;
    // The zero vector has no direction. A component that fails to convert counts as 0, so two bad
    // arguments end here as well.
    if (x == 0 && y == 0)
        return throwSVGException(cx, kSVGInvalidValueErr);
    if (!m) {
        args.rval().setUndefined();
        return true;
    }
    // From radians to degrees: the vector (0, 1) gives about 90.
    const float angle = std::atan2(y, x) * 57.29578f;
    return returnMatrix(cx, args, *m * Matrix::rotation(angle));
}

bool flipX(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    if (!m) {
        args.rval().setUndefined();
        return true;
    }
    // The same as scaling by -1 along x: only a and b change sign, the translation stays. flipY
    // does this to c and d.
    return returnMatrix(cx, args, Matrix(-m->a, -m->b, m->c, m->d, m->e, m->f));
}

bool flipY(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    if (!m) {
        args.rval().setUndefined();
        return true;
    }
    return returnMatrix(cx, args, Matrix(m->a, m->b, -m->c, -m->d, m->e, m->f));
}

// One body for both directions, chosen at compile time; the angle is handled as in rotate, with 0
// for a missing or bad one.
template <bool X> bool skew(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    if (!m) {
        args.rval().setUndefined();
        return true;
    }
    float angle = 0;
    if (args.length() > 0 && !number(cx, args[0], angle))
        angle = 0;
    return returnMatrix(cx, args, *m * (X ? Matrix::skewX(angle) : Matrix::skewY(angle)));
}

bool matrixToString(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Matrix* m = recordOf<Matrix>(args, &kMatrixClass);
    char text[200] = "";
    // %g prints six significant digits, so the text can be less exact than the properties. An
    // object that is no matrix gives the empty string.
    if (m)
        std::snprintf(text, sizeof text, "SVGMatrix(%g,%g,%g,%g,%g,%g)", double(m->a), double(m->b), double(m->c),
                      double(m->d), double(m->e), double(m->f));
    return setText(cx, args, text);
}

// The properties cannot be deleted or redefined by script, and without the enumerate flag they do
// not show up in a for-in loop.
constexpr unsigned kAttrs = JSPROP_PERMANENT;

const JSPropertySpec kMatrixProperties[] = {JS_PSGS("a", matrixGet<0>, matrixSet<0>, kAttrs),
                                            JS_PSGS("b", matrixGet<1>, matrixSet<1>, kAttrs),
                                            JS_PSGS("c", matrixGet<2>, matrixSet<2>, kAttrs),
                                            JS_PSGS("d", matrixGet<3>, matrixSet<3>, kAttrs),
                                            JS_PSGS("e", matrixGet<4>, matrixSet<4>, kAttrs),
                                            JS_PSGS("f", matrixGet<5>, matrixSet<5>, kAttrs),
                                            JS_PS_END};

// mMultiply, mTranslate, mScale and mRotate change the matrix they are called on and return it;
// the other transforms leave it alone and return a new one.
const JSFunctionSpec kMatrixFunctions[] = {JS_FN("getComponent", getComponent, 1, 0),
                                           JS_FN("multiply", multiply, 1, 0),
                                           JS_FN("mMultiply", mMultiply, 1, 0),
                                           JS_FN("inverse", inverse, 0, 0),
                                           JS_FN("mTranslate", mTranslate, 2, 0),
                                           JS_FN("translate", translate, 2, 0),
                                           JS_FN("mScale", mScale, 1, 0),
                                           JS_FN("scale", scale, 1, 0),
                                           JS_FN("scaleNonUniform", scaleNonUniform, 2, 0),
                                           JS_FN("mRotate", mRotate, 1, 0),
                                           JS_FN("rotate", rotate, 1, 0),
                                           JS_FN("rotateFromVector", rotateFromVector, 1, 0),
                                           JS_FN("flipX", flipX, 0, 0),
                                           JS_FN("flipY", flipY, 0, 0),
                                           JS_FN("skewX", skew<true>, 1, 0),
                                           JS_FN("skewY", skew<false>, 1, 0),
                                           JS_FN("toString", matrixToString, 0, 0),
                                           JS_FS_END};

// --- SVGPoint --------------------------------------------------------------------------------

bool pointConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    float x = 0, y = 0;
    if (args.length() > 0)
        number(cx, args[0], x);
    if (args.length() > 1)
        number(cx, args[1], y);
    // Made without a root wrapper, so points from the constructor are free ones.
    args.rval().setObjectOrNull(newPointObject(cx, x, y, nullptr));
    return true;
}

template <bool X> bool pointGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PointRecord* p = recordOf<PointRecord>(args, &kPointClass);
    if (!p) {
        args.rval().setUndefined();
        return true;
    }
    // As long as the root exists its current translation is the answer, so a script sees changes
    // made elsewhere. Afterwards the last values kept in the record are read.
    if (SVG* root = p->owner.element())
        return setFloat(args.rval(), X ? root->m_fCurrentTranslateX : root->m_fCurrentTranslateY);
    return setFloat(args.rval(), X ? p->x : p->y);
}

template <bool X> bool pointSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    PointRecord* p = recordOf<PointRecord>(args, &kPointClass);
    float v = 0;
    if (!p || args.length() < 1 || !number(cx, args[0], v))
        return true;
    (X ? p->x : p->y) = v;
    // The root is looked up after the conversion, which may have run script. Writing the record as
    // well keeps the value readable once the root has gone.
    if (SVG* root = p->owner.element())
        (X ? root->m_fCurrentTranslateX : root->m_fCurrentTranslateY) = v;
    return true;
}

bool matrixTransform(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    PointRecord* p = recordOf<PointRecord>(args, &kPointClass);
    Matrix* m = p && args.length() > 0 ? matrixOf(args[0]) : nullptr;
    // Null is the answer, not an exception, when there is no current container or the argument is
    // no matrix.
    if (!ms_cx.container || !m)
        return true;
    float x = p->x, y = p->y;
    if (SVG* root = p->owner.element()) {
        x = root->m_fCurrentTranslateX;
        y = root->m_fCurrentTranslateY;
    }
    float ox = 0, oy = 0;
    m->apply(x, y, &ox, &oy);
    // The result is a free point even when this one is live, so changing it does not move the
    // document.
    args.rval().setObjectOrNull(newPointObject(cx, ox, oy, nullptr));
    return true;
}

bool pointToString(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PointRecord* p = recordOf<PointRecord>(args, &kPointClass);
    char text[100] = "";
    if (p) {
        float x = p->x, y = p->y;
        if (SVG* root = p->owner.element()) {
            x = root->m_fCurrentTranslateX;
            y = root->m_fCurrentTranslateY;
        }
        std::snprintf(text, sizeof text, "SVGPoint(%g,%g)", double(x), double(y));
    }
    return setText(cx, args, text);
}

const JSPropertySpec kPointProperties[] = {JS_PSGS("x", pointGet<true>, pointSet<true>, kAttrs),
                                           JS_PSGS("y", pointGet<false>, pointSet<false>, kAttrs), JS_PS_END};
const JSFunctionSpec kPointFunctions[] = {JS_FN("matrixTransform", matrixTransform, 1, 0),
                                          JS_FN("toString", pointToString, 0, 0), JS_FS_END};

// --- SVGRect ---------------------------------------------------------------------------------

// The values of a rectangle as its getters give them: a live one's from the root's animated
// viewport, brought to the script time when that is resolved.
SVGRect rectValues(RectRecord* r)
{
    SVG* root = r->owner.element();
    if (!root)
        return r->rect;
    const ClockValue& time = ms_cx.time;
    if (time.isResolved()) {
        root->m_height.bringUpToDate(time);
        root->m_width.bringUpToDate(time);
        root->m_y.bringUpToDate(time);
        root->m_x.bringUpToDate(time);
    }
    SVGRect out;
    out.x = root->m_x.m_oAnimated;
    out.y = root->m_y.m_oAnimated;
    out.width = root->m_width.m_oAnimated.value;
    out.height = root->m_height.m_oAnimated.value;
    // Remembered so that the rectangle keeps its last read values when the root goes away and the
    // record is all that is left.
    r->rect.x = out.x;
    r->rect.y = out.y;
    r->rect.width = out.width;
    r->rect.height = out.height;
    return out;
}

bool rectConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    SVGRect rect;
    // Filled in the order x, y, width, height; a missing or bad argument leaves the default of its
    // field.
    float* parts[] = {&rect.x, &rect.y, &rect.width, &rect.height};
    for (unsigned i = 0; i < 4 && i < args.length(); ++i)
        number(cx, args[i], *parts[i]);
    args.rval().setObjectOrNull(newRectObject(cx, rect, nullptr));
    return true;
}

template <int I> bool rectGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    RectRecord* r = recordOf<RectRecord>(args, &kRectClass);
    if (!r) {
        args.rval().setUndefined();
        return true;
    }
    // All four values are brought up to date even though one is returned.
    SVGRect v = rectValues(r);
    const float parts[] = {v.x, v.y, v.width, v.height};
    return setFloat(args.rval(), parts[I]);
}

template <int I> bool rectSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    RectRecord* r = recordOf<RectRecord>(args, &kRectClass);
    if (!r)
        return true;
    // A live rectangle refuses the assignment before looking at the value. Once its root is gone
    // it can be written like a free one.
    if (r->owner.element())
        return throwDOMException(cx, kNoModificationAllowedErr);
    float v = 0;
    if (args.length() > 0 && number(cx, args[0], v)) {
        float* parts[] = {&r->rect.x, &r->rect.y, &r->rect.width, &r->rect.height};
        *parts[I] = v;
    }
    return true;
}

bool rectToString(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    RectRecord* r = recordOf<RectRecord>(args, &kRectClass);
    char text[200] = "";
    if (r) {
        SVGRect v = rectValues(r);
        std::snprintf(text, sizeof text, "SVGRect(x=%g,y=%g,w=%g,h=%g)", double(v.x), double(v.y), double(v.width),
                      double(v.height));
    }
    return setText(cx, args, text);
}

const JSPropertySpec kRectProperties[] = {
    JS_PSGS("x", rectGet<0>, rectSet<0>, kAttrs), JS_PSGS("y", rectGet<1>, rectSet<1>, kAttrs),
    JS_PSGS("width", rectGet<2>, rectSet<2>, kAttrs), JS_PSGS("height", rectGet<3>, rectSet<3>, kAttrs), JS_PS_END};
const JSFunctionSpec kRectFunctions[] = {JS_FN("toString", rectToString, 0, 0), JS_FS_END};

// --- SVGRGBColor -----------------------------------------------------------------------------

bool colorConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setObjectOrNull(newRGBColorObject(cx, args));
    return true;
}

template <int I> bool colorGet(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    ColorSpec* c = recordOf<ColorSpec>(args, &kColorClass);
    if (!c) {
        args.rval().setUndefined();
        return true;
    }
    // Components are stored as fractions of 1 and read as whole numbers from 0 to 255: 0.5 reads
    // as 128 and 2.0 as 255.
    float v = 255.0f * (*c)[I];
    // Rounds to the nearest whole number by adding almost a half and truncating. With a full 0.5,
    // a value just under a half could be rounded up to 1 by the float addition itself.
    v = v < 0 ? v - 0.49999997f : v + 0.49999997f;
    // Limited before the conversion, since turning a float outside the int32 range into an integer
    // is undefined; infinities and NaN become 0.
    int32_t n = static_cast<int32_t>(std::trunc(std::isfinite(v) ? std::fmax(std::fmin(v, 1e6f), -1e6f) : 0.0f));
    args.rval().setInt32(n < 0 ? 0 : n > 255 ? 255 : n);
    return true;
}

template <int I> bool colorSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    ColorSpec* c = recordOf<ColorSpec>(args, &kColorClass);
    float n = 0;
    if (!c || args.length() < 1 || !number(cx, args[0], n))
        return true;
    // The fraction is kept unrounded: after setting 12.25, the property reads 12 while toString
    // prints 12.25. Negative input is stored as 0 and input such as 300 as exactly 1.
    const float v = n * kByteScale;
    (*c)[I] = v < 0 ? 0.0f : n > 255.00002f ? 1.0f : v;
    return true;
}

bool colorToString(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    ColorSpec* c = recordOf<ColorSpec>(args, &kColorClass);
    char text[200] = "";
    // Prints the stored components times 255 without the rounding and limits that the getters
    // apply.
    if (c)
        std::snprintf(text, sizeof text, "SVGRGBColor(%g,%g,%g)", double((*c)[0] * 255), double((*c)[1] * 255),
                      double((*c)[2] * 255));
    return setText(cx, args, text);
}

const JSPropertySpec kColorProperties[] = {JS_PSGS("red", colorGet<0>, colorSet<0>, kAttrs),
                                           JS_PSGS("green", colorGet<1>, colorSet<1>, kAttrs),
                                           JS_PSGS("blue", colorGet<2>, colorSet<2>, kAttrs), JS_PS_END};
const JSFunctionSpec kColorFunctions[] = {JS_FN("toString", colorToString, 0, 0), JS_FS_END};

} // namespace

JSObject* newMatrixObject(JSContext* cx, const Matrix& m)
{
    return newValue(cx, &kMatrixClass, SLOT_SVGMATRIX_PROTO, new Matrix(m));
}

// With a wrapper of the root element the point is live, with null it is free. The wrapper is held
// before newValue allocates, and if that fails, deleting the record releases it again.
JSObject* newPointObject(JSContext* cx, float x, float y, ScriptRef* rootWrapper)
{
    auto* record = new PointRecord;
    record->x = x;
    record->y = y;
    record->owner.set(rootWrapper);
    return newValue(cx, &kPointClass, SLOT_SVGPOINT_PROTO, record);
}

JSObject* newRectObject(JSContext* cx, const SVGRect& rect, ScriptRef* rootWrapper)
{
    auto* record = new RectRecord;
    record->rect = rect;
    // The copied rectangle drops the owner it came with; whether this object is live depends on
    // the wrapper in the record alone.
    record->rect.owner = nullptr;
    record->owner.set(rootWrapper);
    return newValue(cx, &kRectClass, SLOT_SVGRECT_PROTO, record);
}

// Reads up to three components on the 0 to 255 scale, with 0 for a missing or bad one, and scales
// them as the setters do, but applies no limits here.
JSObject* newRGBColorObject(JSContext* cx, const JS::CallArgs& args)
{
    float rgb[3] = {0, 0, 0};
    for (unsigned i = 0; i < 3 && i < args.length(); ++i)
        number(cx, args[i], rgb[i]);
    return newColorObject(cx, ColorSpec::from(CSS_SRGB, rgb[0] * kByteScale, rgb[1] * kByteScale, rgb[2] * kByteScale));
}

JSObject* newColorObject(JSContext* cx, const ColorSpec& color)
{
    return newValue(cx, &kColorClass, SLOT_SVGRGBCOLOR_PROTO, new ColorSpec(color));
}

// Null for an object of another class. The matrix still belongs to the script object, so the
// pointer is good only while that object is alive, and writing through it changes what script
// sees.
Matrix* matrixOfObject(JSObject* object)
{
    return jsa::privateOf<Matrix>(object, &kMatrixClass);
}

// Copies the values out, read from the root first for a live rectangle. False, with `out`
// untouched, when the object is no rectangle.
bool rectOfObject(JSObject* object, SVGRect& out)
{
    auto* r = jsa::privateOf<RectRecord>(object, &kRectClass);
    if (!r)
        return false;
    out = rectValues(r);
    return true;
}

ColorSpec* colorOfObject(JSObject* object)
{
    return jsa::privateOf<ColorSpec>(object, &kColorClass);
}

// Sets up the class on the global and returns its prototype. newValue takes the prototype from the
// runtime's slot, so until it is stored there newMatrixObject returns null; the same holds for the
// three classes below.
JSObject* getSVGMatrixProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kMatrixClass, &matrixConstruct, 0, kMatrixProperties, kMatrixFunctions);
}

JSObject* getSVGPointProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kPointClass, &pointConstruct, 0, kPointProperties, kPointFunctions);
}

JSObject* getSVGRectProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kRectClass, &rectConstruct, 0, kRectProperties, kRectFunctions);
}

JSObject* getSVGRGBColorProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kColorClass, &colorConstruct, 0, kColorProperties, kColorFunctions);
}

} // namespace svg
