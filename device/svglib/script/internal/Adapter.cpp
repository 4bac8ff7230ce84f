// The adapter's helpers: classes, objects, texts, document realms, calls into documents.
#include "device/svglib/dom/Container.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Runtime.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "utils/APRPool.h"

#include <apr_strings.h>

#include <cstring>

namespace svg::jsa {

JSObject* initClass(JSContext* cx, JS::HandleObject global, JS::HandleObject parentProto, const JSClass* clasp,
                    JSNative constructor, unsigned nargs, const JSPropertySpec* properties,
                    const JSFunctionSpec* functions, const JSPropertySpec* staticProperties,
                    const JSFunctionSpec* staticFunctions)
{
    return JS_InitClass(cx, global, parentProto, clasp, constructor, nargs, properties, functions, staticProperties,
                        staticFunctions);
}

JSObject* newObject(JSContext* cx, const JSClass* clasp, JS::HandleObject proto)
{
    return JS_NewObjectWithGivenProto(cx, clasp, proto);
}

bool toUTF8(JSContext* cx, JSString* string, std::string& out)
{
    // Short texts (names, attribute values, arguments) are encoded straight into the result:
    // the engine's own encoding allocates its buffer and the copy measures it again.
    const size_t length = JS_GetStringLength(string);
    if (length <= kDirectUTF8Length && JS::StringHasLatin1Chars(string) &&
        JS::shadow::AsShadowString(string)->isLinear()) {
        // Latin-1 text (nearly every name and value) is widened here, with no call into the
        // engine: a byte below 0x80 stays, the others take two bytes.
        JS::AutoCheckCannotGC nogc;
        const JS::Latin1Char* chars =
            JS::GetLatin1LinearStringChars(nogc, reinterpret_cast<JSLinearString*>(string));
        size_t ascii = 0;
        while (ascii < length && chars[ascii] != 0 && chars[ascii] < 0x80)
            ++ascii;
        if (ascii == length || chars[ascii] == 0) {
            out.assign(reinterpret_cast<const char*>(chars), ascii);
            return true;
        }
        out.resize(length * 2);
        std::memcpy(out.data(), chars, ascii);
        char* to = out.data() + ascii;
        for (size_t i = ascii; i < length; ++i) {
            const JS::Latin1Char c = chars[i];
            if (c == 0)
                break;
            if (c < 0x80) {
                *to++ = static_cast<char>(c);
            } else {
                *to++ = static_cast<char>(0xC0 | (c >> 6));
                *to++ = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        out.resize(static_cast<size_t>(to - out.data()));
        return true;
    }
    if (length <= kDirectUTF8Length) {
        const size_t room = length * (JS::StringHasLatin1Chars(string) ? 2 : 3);
        out.resize(room);
        const auto done = JS_EncodeStringToUTF8BufferPartial(cx, string, mozilla::Span<char>(out.data(), room));
        if (done && mozilla::Get<0>(*done) == length) {
            const size_t written = mozilla::Get<1>(*done);
            // The text ends at its first NUL, as the engine's NUL-ended encoding gave it.
            const void* nul = std::memchr(out.data(), 0, written);
            out.resize(nul ? static_cast<size_t>(static_cast<const char*>(nul) - out.data()) : written);
            return true;
        }
    }
    JS::RootedString s(cx, string);
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, s);
    if (!chars)
        return false;
    out.assign(chars.get());
    return true;
}

bool toUTF8(JSContext* cx, JS::HandleValue value, std::string& out)
{
    JSString* s = value.isString() ? value.toString() : JS::ToString(cx, value);
    return s && toUTF8(cx, s, out);
}

const char* toPoolUTF8(JSContext* cx, JS::HandleValue value)
{
    std::string text;
    if (!toUTF8(cx, value, text))
        return nullptr;
    return apr_pstrmemdup(scriptCallPool()->pool(), text.data(), text.size());
}

bool utf8Value(JSContext* cx, const std::string& text, JS::MutableHandleValue out)
{
    return JS_NewStringValue(cx, text.data(), text.size(), out);
}

JSObject* documentGlobal(Container* container)
{
    return container ? refObject(container->globalObject()) : nullptr;
}

JSObject* resultGlobal(JSContext* cx)
{
    JSObject* global = documentGlobal(ms_cx.container);
    return global ? global : JS::CurrentGlobalOrNull(cx);
}

bool callInDocument(JSContext* cx, Container* container, const ClockValue& time, JS::HandleValue function,
                    JS::HandleValue self, const JS::HandleValueArray& args, JS::MutableHandleValue rval,
                    const char* method)
{
    JS::RootedObject global(cx, documentGlobal(container));
    if (!global)
        return false;
    ScriptRuntime* runtime = runtimeOf(container->topLevel());
    if (!runtime || runtime->disabled())
        return false;
    ScriptCallScope scope(container, time);
    JSAutoRealm realm(cx, global);
    bool ok;
    if (method) {
        if (!function.isObject())
            return false;
        JS::RootedObject target(cx, &function.toObject());
        JS::RootedValue callee(cx);
        ok = JS_GetProperty(cx, target, method, &callee);
        if (ok && !callee.isObject())
            return false;
        ok = ok && JS::Call(cx, function, callee, args, rval);
    } else {
        ok = JS::Call(cx, self, function, args, rval);
    }
    if (!ok)
        reportPending(cx);
    return ok;
}

} // namespace svg::jsa
