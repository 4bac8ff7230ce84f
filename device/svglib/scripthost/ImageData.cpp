// The ImageData script class: width, height and a Uint8ClampedArray of width × height × 4 bytes
// (R, G, B, A per pixel, row by row, not premultiplied), made by its constructor and by the 2D
// context's createImageData. Sizes whose byte count does not fit in 32 bits are refused.
// Player thread.
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/JSAdapter.h"
#include "device/svglib/scripthost/internal/Host.h"

#include <js/experimental/TypedData.h>

#include <cstdint>

namespace svg {

namespace {

constexpr int32_t kIndexSizeError = 1;
constexpr int32_t kNotSupportedError = 9;

struct ImageSize {
    int32_t width = 0, height = 0;
};

void imagedata_finalize(JS::GCContext*, JSObject* object)
{
    delete jsa::privateOf<ImageSize>(object);
}

// Slot 0: the size record; slot 1: the pixel array.
const JSClassOps kImageDataOps = {nullptr, nullptr,            nullptr, nullptr, nullptr,
                                  nullptr, imagedata_finalize, nullptr, nullptr, nullptr};
const JSClass kImageDataClass = {"ImageData", JSCLASS_HAS_RESERVED_SLOTS(2) | JSCLASS_FOREGROUND_FINALIZE,
                                 &kImageDataOps, nullptr, nullptr, nullptr};

const ImageSize* sizeOf(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? jsa::privateOf<ImageSize>(&args.thisv().toObject(), &kImageDataClass)
                                   : nullptr;
}

bool get_width(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const ImageSize* size = sizeOf(args);
    if (size)
        args.rval().setInt32(size->width);
    else
        args.rval().setUndefined();
    return true;
}

bool get_height(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const ImageSize* size = sizeOf(args);
    if (size)
        args.rval().setInt32(size->height);
    else
        args.rval().setUndefined();
    return true;
}

bool get_data(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (sizeOf(args))
        args.rval().set(JS::GetReservedSlot(&args.thisv().toObject(), 1));
    else
        args.rval().setUndefined();
    return true;
}

const JSPropertySpec kImageDataProperties[] = {JS_PSG("width", get_width, JSPROP_PERMANENT),
                                               JS_PSG("height", get_height, JSPROP_PERMANENT),
                                               JS_PSG("data", get_data, JSPROP_PERMANENT), JS_PS_END};

// new ImageData(width, height): the checks of createImageData, then the object.
bool imagedata_construct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return checkedImageData(cx, args, 0, args.rval());
}

} // namespace

JSObject* newImageData(JSContext* cx, int32_t width, int32_t height)
{
    // The byte count must fit in 32 bits (the conversions index the array with 32-bit products).
    if (width <= 0 || height <= 0 || int64_t(width) * height * 4 > INT32_MAX)
        return nullptr;
    ScriptRuntime* runtime = runtimeOf(ms_cx.topLevel);
    JSObject* proto = runtime ? runtime->slot(SLOT_IMAGEDATA_PROTO) : nullptr;
    if (!proto)
        return nullptr;
    JS::RootedObject p(cx, proto);
    JS::RootedObject pixels(cx, JS_NewUint8ClampedArray(cx, size_t(width) * size_t(height) * 4));
    if (!pixels) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    JS::RootedObject object(cx, JS_NewObjectWithGivenProto(cx, &kImageDataClass, p));
    if (!object)
        return nullptr;
    jsa::setPrivate(object, new ImageSize{width, height});
    JS::SetReservedSlot(object, 1, JS::ObjectValue(*pixels));
    return object;
}

bool isImageData(JSObject* object)
{
    return object && JS::GetClass(object) == &kImageDataClass;
}

bool checkedImageData(JSContext* cx, const JS::CallArgs& args, unsigned first, JS::MutableHandleValue out)
{
    int32_t width = 0, height = 0;
    if (args.length() < first + 2)
        return throwDOMException(cx, kNotSupportedError);
    if (!JS::ToInt32(cx, args[first], &width) || !JS::ToInt32(cx, args[first + 1], &height)) {
        JS_ClearPendingException(cx);
        return throwDOMException(cx, kNotSupportedError);
    }
    if (width <= 0 || height <= 0)
        return throwDOMException(cx, kIndexSizeError);
    JSObject* object = newImageData(cx, width, height);
    if (!object)
        return throwDOMException(cx, kIndexSizeError);
    out.setObject(*object);
    return true;
}

JSObject* getImageDataProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kImageDataClass, imagedata_construct, 3, kImageDataProperties,
                          nullptr);
}

} // namespace svg
