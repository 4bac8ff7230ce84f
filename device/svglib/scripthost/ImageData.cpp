// The ImageData script class: width, height and a Uint8ClampedArray of width × height × 4 bytes
// (R, G, B, A per pixel, row by row, not premultiplied), made by its constructor and by the 2D
// context's createImageData. Sizes whose byte count does not fit in 32 bits are refused.
// Player thread.
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/JSAdapter.h"
#include "device/svglib/scripthost/internal/Host.h"

#include <js/experimental/TypedData.h>

#include <algorithm>
#include <cstdint>

namespace svg {

namespace {

// Gives scripts pixel buffers in R, G, B, A order and converts between them and a premultiplied
// raster stored as B, G, R, A. Script construction runs through checkedImageData, which validates
// the arguments, and newImageData, which allocates the size record and the pixel array. The
// newImageData overload with a raster copies a rectangle out and divides by alpha; putImageData
// writes one back and multiplies by alpha. Both conversions read tables that getImageDataProto
// fills, so the prototype has to be set up first.
constexpr int32_t kIndexSizeError = 1;

// Unpremultiply (65280 / a) and premultiply (a * 256 / 255, rounded down) factors by alpha.
uint16_t s_unpremultiply[256];
uint16_t s_premultiply[256];

void fillConversionTables()
{
    // Avoids the division by zero; fully transparent raster pixels come out as transparent black.
    s_unpremultiply[0] = 0;
    // 256 is a factor of one after the later shift by 8, so putImageData passes the colour bytes
    // of a fully transparent pixel through unchanged.
    s_premultiply[0] = 256;
    for (uint32_t a = 1; a < 256; ++a) {
        // Both factors are fixed point with 8 fraction bits. Alpha 128 gives 510 (about 1.99) here
        // and 128 (about 0.5) below; alpha 255 gives 256, exactly one, in both tables. The
        // multiplication and shift below stand in for a division by 255.
        s_unpremultiply[a] = static_cast<uint16_t>(65280 / a);
        s_premultiply[a] = static_cast<uint16_t>((uint64_t(a) * 0x80808081ull) >> 31);
    }
}

constexpr int32_t kNotSupportedError = 9;

// Allocated by newImageData and owned by the script object. The pixel array is not part of it:
// that belongs to the garbage collector, which reaches it through slot 1.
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

// Hands out the stored array itself, not a copy, so what a script writes to it is what
// putImageData later reads.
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

// The RGBA bytes of an ImageData object and its size; false when they cannot be reached.
bool pixelsOf(JSObject* object, uint8_t*& data, int32_t& width, int32_t& height)
{
    // A wrapper from another compartment has its own class and is refused here as well.
    if (!object || JS::GetClass(object) != &kImageDataClass)
        return false;
    const auto* size = jsa::privateOf<ImageSize>(object, &kImageDataClass);
    const JS::Value slot = JS::GetReservedSlot(object, 1);
    if (!size || !slot.isObject())
        return false;
    size_t length = 0;
    bool shared = false;
    uint8_t* bytes = nullptr;
    // The length is checked against the recorded size because a script can detach the array's
    // buffer, which leaves it with length 0 while the width and height stay as they were.
    if (!JS_GetObjectAsUint8ClampedArray(&slot.toObject(), &length, &shared, &bytes) || !bytes ||
        length < size_t(size->width) * size_t(size->height) * 4)
        return false;
    // The pointer holds only until the next garbage collection, since small typed arrays keep
    // their bytes inside the object. Callers must not allocate script objects while using it.
    data = bytes;
    width = size->width;
    height = size->height;
    return true;
}

// new ImageData(width, height): the checks of createImageData, then the object.
bool imagedata_construct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return checkedImageData(cx, args, 0, args.rval());
}

} // namespace

// Returns null for a refused size, a missing prototype or a failed allocation. 23170 by 23170
// needs 2147395600 bytes and passes; 23171 by 23171 needs 2147580964 and is refused.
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
    // The engine fills the new array with zeros, so a fresh image is transparent black. It is
    // rooted because creating the object next may trigger a collection.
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

// Copies the rectangle at (x, y) of the raster. It may reach outside the raster; pixels there, or
// all of them when there is no raster, keep the zeros of the new array.
JSObject* newImageData(JSContext* cx, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* raster,
                       int32_t stride, int32_t rasterWidth, int32_t rasterHeight)
{
    JS::RootedObject object(cx, newImageData(cx, width, height));
    uint8_t* data = nullptr;
    int32_t w = 0, h = 0;
    if (!object || !pixelsOf(object, data, w, h))
        return nullptr;
    if (!raster)
        return object;
    // The part of the rectangle inside the raster. With x = -2, width = 5 and a raster 10 wide,
    // columns 0 to 2 are read and land in image columns 2 to 4.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + width, rasterWidth);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + height, rasterHeight);
    for (int64_t ry = y0; ry < y1; ++ry) {
        const uint8_t* in = raster + ry * stride + x0 * 4;
        uint8_t* out = data + ((ry - y) * width + (x0 - x)) * 4;
        for (int64_t rx = x0; rx < x1; ++rx, in += 4, out += 4) {
            // A stored 64 at alpha 128 gives 64 * 510 >> 8 = 127. The clamp matters when a colour
            // exceeds its alpha: 200 at alpha 100 would give 509.
            const uint32_t u = s_unpremultiply[in[3]];
            out[0] = static_cast<uint8_t>(std::min<uint32_t>(in[2] * u >> 8, 255));
            out[1] = static_cast<uint8_t>(std::min<uint32_t>(in[1] * u >> 8, 255));
            out[2] = static_cast<uint8_t>(std::min<uint32_t>(in[0] * u >> 8, 255));
            out[3] = in[3];
        }
    }
    return object;
}

// Returns true with the rectangle written, in raster coordinates. On false nothing was written and
// the out parameters are untouched.
bool putImageData(JSObject* object, int32_t dx, int32_t dy, bool dirty, int32_t dirtyX, int32_t dirtyY,
                  int32_t dirtyWidth, int32_t dirtyHeight, uint8_t* raster, int32_t stride, int32_t rasterWidth,
                  int32_t rasterHeight, int32_t& outX, int32_t& outY, int32_t& outWidth, int32_t& outHeight)
{
    uint8_t* data = nullptr;
    int32_t w = 0, h = 0;
    if (!raster || !pixelsOf(object, data, w, h))
        return false;
    // The source rectangle in the image, 64-bit so that hostile offsets cannot wrap.
    int64_t sx0 = 0, sy0 = 0, sx1 = w, sy1 = h;
    if (dirty) {
        int64_t x = dirtyX, y = dirtyY, dw = dirtyWidth, dh = dirtyHeight;
        // A negative size extends to the left or upward: x = 10 with width -4 becomes x = 6 with
        // width 4.
        if (dw < 0)
            x += dw, dw = -dw;
        if (dh < 0)
            y += dh, dh = -dh;
        sx0 = std::max<int64_t>(x, 0), sy0 = std::max<int64_t>(y, 0);
        sx1 = std::min<int64_t>(x + dw, w), sy1 = std::min<int64_t>(y + dh, h);
    }
    if (sx1 <= sx0 || sy1 <= sy0)
        return false;
    // Placed at (dx, dy) and clipped to the raster.
    const int64_t x0 = std::max<int64_t>(sx0 + dx, 0), y0 = std::max<int64_t>(sy0 + dy, 0);
    const int64_t x1 = std::min<int64_t>(sx1 + dx, rasterWidth), y1 = std::min<int64_t>(sy1 + dy, rasterHeight);
    if (x1 <= x0 || y1 <= y0)
        return false;
    for (int64_t ry = y0; ry < y1; ++ry) {
        // Maps the raster position back into the image: with dx = -3, raster column 0 reads image
        // column 3.
        const uint8_t* in = data + ((ry - dy) * w + (x0 - dx)) * 4;
        uint8_t* out = raster + ry * stride + x0 * 4;
        for (int64_t rx = x0; rx < x1; ++rx, in += 4, out += 4) {
            // Colour 200 at alpha 128 is stored as 200 * 128 >> 8 = 100. Reading it back gives
            // 199, so a round trip is not exact.
            const uint32_t p = s_premultiply[in[3]];
            out[0] = static_cast<uint8_t>(std::min<uint32_t>(in[2] * p >> 8, 255));
            out[1] = static_cast<uint8_t>(std::min<uint32_t>(in[1] * p >> 8, 255));
            out[2] = static_cast<uint8_t>(std::min<uint32_t>(in[0] * p >> 8, 255));
            out[3] = in[3];
        }
    }
    outX = static_cast<int32_t>(x0);
    outY = static_cast<int32_t>(y0);
    outWidth = static_cast<int32_t>(x1 - x0);
    outHeight = static_cast<int32_t>(y1 - y0);
    return true;
}

bool isImageData(JSObject* object)
{
    return object && JS::GetClass(object) == &kImageDataClass;
}

// Reads width and height from argument `first` on. Missing or unconvertible arguments throw one
// error code; a size that is not positive, or that newImageData turns down, throws the other.
// Fractions are cut, and NaN becomes 0 and is refused.
bool checkedImageData(JSContext* cx, const JS::CallArgs& args, unsigned first, JS::MutableHandleValue out)
{
    int32_t width = 0, height = 0;
    if (args.length() < first + 2)
        return throwDOMException(cx, kNotSupportedError);
    if (!JS::ToInt32(cx, args[first], &width) || !JS::ToInt32(cx, args[first + 1], &height)) {
        // The conversion's own exception is dropped so that the DOM exception takes its place.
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
    // Runs again for a further global, which rewrites the same values.
    fillConversionTables();
    return jsa::initClass(cx, global, nullptr, &kImageDataClass, imagedata_construct, 3, kImageDataProperties,
                          nullptr);
}

} // namespace svg
