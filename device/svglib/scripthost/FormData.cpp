// The FormData class and its multipart encoding.
#include "device/svglib/scripthost/internal/FormData.h"

#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/scripthost/Blob.h"
#include "device/svglib/scripthost/ByteBuffer.h"
#include "device/svglib/scripthost/XHRSendJob.h"
#include "device/svglib/scripthost/internal/Host.h"

#include <sys/random.h>

#include <cstring>
#include <random>

namespace svg {

std::string FormData::sanitise(const char* text)
{
    std::string out;
    for (const char* p = text; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 0x01 && c <= 0x1F) || c == 0x7F)
            out += ' ';
        else if (c == '"')
            out += "\"\"";
        else
            out += *p;
    }
    return out;
}

void FormData::append(const char* name, const JS::Value& value, const char* fileName)
{
    Entry entry;
    entry.name = sanitise(name);
    entry.value = value;
    if (fileName)
        entry.fileName = sanitise(fileName);
    m_vEntries.push_back(std::move(entry));
}

void FormData::trace(JSTracer* tracer)
{
    for (Entry& e : m_vEntries)
        if (e.value.get().isString() || e.value.get().isObject())
            JS::TraceEdge(tracer, &e.value, "FormData value");
}

namespace {

void appendText(ByteBuffer& b, const char* text)
{
    b.append(text, std::strlen(text));
}

void appendText(ByteBuffer& b, const std::string& text)
{
    b.append(text.data(), text.size());
}

// The UTF-8 bytes of a string value.
bool stringBytes(JSContext* cx, JS::HandleValue value, std::string& out)
{
    JS::RootedString s(cx, JS::ToString(cx, value));
    if (!s) {
        JS_ClearPendingException(cx);
        return false;
    }
    return jsa::toUTF8(cx, s, out);
}

} // namespace

char* FormData::encodeMultipart(JSContext* cx, const char* boundary, uint32_t& length)
{
    ByteBuffer b;
    for (Entry& e : m_vEntries) {
        JS::RootedValue value(cx, e.value.get());
        Blob* blob = value.isObject() ? blobOfObject(&value.toObject()) : nullptr;
        if (blob) {
            appendText(b, "--");
            appendText(b, boundary);
            appendText(b, "\r\nContent-Disposition: form-data; name=\"");
            appendText(b, e.name);
            appendText(b, "\"; filename=\"");
            appendText(b, e.fileName.empty() ? std::string("blob") : e.fileName);
            appendText(b, "\"\r\n");
            std::string mime, charset;
            if (!blob->type().empty() && validateContentType(blob->type().c_str(), mime, charset))
                appendText(b, "Content-Type: " + blob->type() + "\r\n");
            else
                appendText(b, "Content-Type: application/octet-stream\r\n");
            appendText(b, "\r\n");
            if (blob->size() > 0)
                b.append(reinterpret_cast<const char*>(blob->data()), static_cast<size_t>(blob->size()));
            appendText(b, "\r\n");
            continue;
        }
        std::string text;
        if (!stringBytes(cx, value, text)) {
            JS_ClearPendingException(cx);
            continue;
        }
        appendText(b, "--");
        appendText(b, boundary);
        appendText(b, "\r\nContent-Disposition: form-data; name=\"");
        appendText(b, e.name);
        appendText(b, "\"\r\nContent-Type: text/plain;charset=UTF-8\r\n\r\n");
        appendText(b, text);
        appendText(b, "\r\n");
    }
    appendText(b, "--");
    appendText(b, boundary);
    appendText(b, "--\r\n");
    if (b.failed())
        return nullptr;
    return b.detach(length);
}

std::string boundaryLetters(uint64_t h)
{
    std::string out;
    for (int i = 0; i < 16; ++i) {
        const uint64_t d = h >> (4 * i);
        char letter = (d & 16) ? static_cast<char>('a' + (d & 15)) : static_cast<char>('A' + (d & 15));
        if (d & 32)
            letter = static_cast<char>(letter + 10);
        out += letter;
    }
    return out;
}

std::string FormData::chooseBoundary(JSContext* cx)
{
    // The texts the body will hold: a boundary that none of them contains cannot be forged.
    std::vector<std::string> texts;
    for (Entry& e : m_vEntries) {
        texts.push_back(e.name);
        texts.push_back(e.fileName);
        JS::RootedValue value(cx, e.value.get());
        if (Blob* blob = value.isObject() ? blobOfObject(&value.toObject()) : nullptr) {
            texts.emplace_back(reinterpret_cast<const char*>(blob->data() ? blob->data() : nullptr),
                               blob->data() ? static_cast<size_t>(blob->size()) : 0);
            texts.push_back(blob->type());
        } else {
            std::string text;
            if (stringBytes(cx, value, text))
                texts.push_back(std::move(text));
            JS_ClearPendingException(cx);
        }
    }
    for (;;) {
        uint64_t h = 0;
        if (getrandom(&h, sizeof h, 0) != static_cast<ssize_t>(sizeof h))
            h = std::random_device()() * 0x9E3779B97F4A7C15ull ^ std::random_device()();
        std::string boundary = std::string(16, '-') + boundaryLetters(h);
        bool clash = false;
        for (const std::string& t : texts)
            if (t.find(boundary.c_str() + 16) != std::string::npos) {
                clash = true;
                break;
            }
        if (!clash)
            return boundary;
    }
}

namespace {

void formdata_finalize(JS::GCContext*, JSObject* object)
{
    delete jsa::privateOf<FormData>(object);
}

void formdata_trace(JSTracer* tracer, JSObject* object)
{
    if (auto* form = jsa::privateOf<FormData>(object))
        form->trace(tracer);
}

const JSClassOps kFormDataOps = {nullptr, nullptr,           nullptr, nullptr, nullptr,
                                 nullptr, formdata_finalize, nullptr, nullptr, formdata_trace};
const JSClass kFormDataClass = {"FormData", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                                &kFormDataOps, nullptr, nullptr, nullptr};

bool formDataConstruct(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    ScriptRuntime* runtime = currentRuntime();
    JS::RootedObject proto(cx, runtime ? runtime->slot(SLOT_FORMDATA_PROTO) : nullptr);
    JS::RootedObject object(cx, proto ? jsa::newObject(cx, &kFormDataClass, proto) : nullptr);
    if (!object) {
        JS_ClearPendingException(cx);
        args.rval().setNull();
        return true;
    }
    jsa::setPrivate(object, new FormData());
    args.rval().setObject(*object);
    return true;
}

bool formDataAppend(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    FormData* form =
        args.thisv().isObject() ? jsa::privateOf<FormData>(&args.thisv().toObject(), &kFormDataClass) : nullptr;
    if (!form || args.length() < 2)
        return true;
    std::string name, fileName;
    if (!jsa::toUTF8(cx, args[0], name)) {
        JS_ClearPendingException(cx);
        return true;
    }
    bool hasFile = args.length() > 2 && jsa::toUTF8(cx, args[2], fileName);
    JS_ClearPendingException(cx);
    form->append(name.c_str(), args[1], hasFile ? fileName.c_str() : nullptr);
    return true;
}

const JSFunctionSpec kFormDataFunctions[] = {JS_FN("append", formDataAppend, 3, 0), JS_FS_END};

} // namespace

JSObject* getFormDataProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kFormDataClass, &formDataConstruct, 2, nullptr, kFormDataFunctions);
}

FormData* formDataOfObject(JSObject* object)
{
    return jsa::privateOf<FormData>(object, &kFormDataClass);
}

} // namespace svg
