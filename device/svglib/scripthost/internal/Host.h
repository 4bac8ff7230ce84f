// The global-object host's pieces shared by its files: the shared global's builder, the
// document global, the constructor of classes scripts may not construct. Folder-private.
#pragma once

#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/Runtime.h"

#include <string>

namespace ical {
class Calendar;
}

namespace svg {

class Blob;
class FormData;
class HTMLImageElement;
class XMLDocument;
class XMLElement;

// The runtime root's out-of-memory tolerance while a data parser builds script objects (set for
// the scope's life; nothing for a null root).
struct FeedParseScope {
    TopLevel* root;
    explicit FeedParseScope(TopLevel* r) : root(r)
    {
        if (root)
            root->setFeedParseRunning(true);
    }
    ~FeedParseScope()
    {
        if (root)
            root->setFeedParseRunning(false);
    }
    FeedParseScope(const FeedParseScope&) = delete;
    FeedParseScope& operator=(const FeedParseScope&) = delete;
};

// Makes String(object) name `name` for the objects of a prototype (proxies and host classes
// alike); failures are cleared.
void defineToStringTag(JSContext* cx, JS::HandleObject proto, const char* name);
// Fills the shared "ECMAScript" global of a runtime root (the host classes' prototypes go into
// the root's slots); false only when nothing could be made.
bool buildSharedGlobal(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject shared);
// A document's "SVGGlobal" object in its own realm of the root's compartment.
JSObject* newSVGGlobal(JSContext* cx, ScriptRuntime* runtime, Container* container);
// What a document global gets on top of its realm: its `document` object and the rest.
bool finishDocumentGlobal(JSContext* cx, ScriptRuntime* runtime, Container* container, JS::HandleObject global);

// The HTMLCollection class on `global`; its prototype, or null.
JSObject* getHTMLCollectionProto(JSContext* cx, JS::HandleObject global);
// The Storage class (StorageObject.cpp): its prototype, detaching an object from its area, and
// the container seams that make and detach the objects.
JSObject* getStorageProto(JSContext* cx, JS::HandleObject global);
void nullify_storage(JSObject* object);
void installStorageClass();
// A live collection of the elements named `local` (in namespace `ns`, null: any) below
// `element` or in `document`; `owner` (the object it was asked of) lives as long as it. Null
// for an empty name or when no object can be made.
JSObject* newElementsByTagName(JSContext* cx, JS::HandleObject owner, XMLDocument* document, XMLElement* element,
                               const std::string& local, const std::string* ns);
// The Timer class on `global`; its prototype, or null.
JSObject* getTimerProto(JSContext* cx, JS::HandleObject global);
// The Image class on `global` (and the image loads' handler seam); its prototype, or null.
JSObject* getImageProto(JSContext* cx, JS::HandleObject global);
// The image behind a script Image object; null for other objects.
HTMLImageElement* imageOfObject(JSObject* object);
// setTimeout, setInterval, clearTimeout, clearInterval and createTimer on `global`.
bool defineTimerFunctions(JSContext* cx, JS::HandleObject global);
// The iCalendar class on `global`; its prototype, or null. An object owning `calendar` (null:
// the caller keeps it).
JSObject* getiCalendarProto(JSContext* cx, JS::HandleObject global);
JSObject* getiCalendarObject(JSContext* cx, TopLevel* root, ical::Calendar* calendar);
// The HTMLCanvasElement class on `global` over the SVGElement prototype (registered as the class
// of `canvas` wrappers) and the CanvasRenderingContext2D class; their prototypes, or null.
JSObject* getHTMLCanvasElementProto(JSContext* cx, JS::HandleObject global, JS::HandleObject svgElementProto);
JSObject* getCanvas2DProto(JSContext* cx, JS::HandleObject global);
// The CanvasGradient class (addColorStop); its prototype, or null.
JSObject* getCanvasGradientProto(JSContext* cx, JS::HandleObject global);
// The ImageData class on `global` (constructor (width, height)); its prototype, or null.
JSObject* getImageDataProto(JSContext* cx, JS::HandleObject global);
// A transparent ImageData of width × height (both > 0, width × height × 4 within 32 bits);
// null otherwise or when it cannot be made.
JSObject* newImageData(JSContext* cx, int32_t width, int32_t height);
bool isImageData(JSObject* object);
// A new ImageData of width × height holding the raster's pixels at (x, y) (32-bit premultiplied
// B, G, R, A with `stride` bytes a row, rasterWidth × rasterHeight), unpremultiplied; pixels
// outside the raster stay transparent. Null when it cannot be made.
JSObject* newImageData(JSContext* cx, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* raster,
                       int32_t stride, int32_t rasterWidth, int32_t rasterHeight);
// The ImageData's pixels (with `dirty`, only the dirty rectangle, a negative size turned round)
// premultiplied into the raster at (dx, dy), clipped to it; the written rectangle in out*. False
// when nothing was written or the object is no ImageData.
bool putImageData(JSObject* object, int32_t dx, int32_t dy, bool dirty, int32_t dirtyX, int32_t dirtyY,
                  int32_t dirtyWidth, int32_t dirtyHeight, uint8_t* raster, int32_t stride, int32_t rasterWidth,
                  int32_t rasterHeight, int32_t& outX, int32_t& outY, int32_t& outWidth, int32_t& outHeight);
// The width and height at args[first] and args[first + 1] into a new ImageData in `out`: fewer
// arguments or values that do not convert raise NOT_SUPPORTED_ERR, a size ≤ 0 or one that
// cannot be made INDEX_SIZE_ERR (false: an exception is pending).
bool checkedImageData(JSContext* cx, const JS::CallArgs& args, unsigned first, JS::MutableHandleValue out);
// The Blob class on `global`; its prototype, or null.
JSObject* getBlobProto(JSContext* cx, JS::HandleObject global);
// A new Blob object holding a copy of the bytes (null when none can be made).
JSObject* newBlobObject(JSContext* cx, const uint8_t* bytes, int32_t length);
// The blob behind a script Blob object; null for other objects.
Blob* blobOfObject(JSObject* object);
// The FormData class on `global`; its prototype, or null.
JSObject* getFormDataProto(JSContext* cx, JS::HandleObject global);
// The form behind a script FormData object; null for other objects.
FormData* formDataOfObject(JSObject* object);
// The XMLHttpRequest and XMLHttpRequestUpload classes on `global`; their prototypes, or null.
JSObject* getXMLHttpRequestProto(JSContext* cx, JS::HandleObject global);
JSObject* getXMLHttpRequestUploadProto(JSContext* cx, JS::HandleObject global);
// The six HID classes on `global` (their prototypes into the runtime's slots); the runtime's
// HIDList object (made on first use, kept in its slot; null when none can be made); the HID
// event hooks.
void defineHIDClasses(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject global);
JSObject* getHIDListObject(JSContext* cx, ScriptRuntime* runtime, TopLevel* root);
void installHIDClasses();
// The AudioPlayer class on `global` (with its state constants); its prototype, or null. The
// AudioPlayer object of a document (made on first use; null when none can be made).
JSObject* getAudioPlayerProto(JSContext* cx, JS::HandleObject global);
JSObject* getAudioPlayerObject(JSContext* cx, Container* container);
// Whether a document may name `uri`: a document the device does not trust only http, https
// and data addresses.
bool schemeAllowedFor(const URI& uri, bool trusted);
// getURL, postURL, propFindURL, sendComPort and writeCOMPort on `global`.
bool defineRequestFunctions(JSContext* cx, JS::HandleObject global);
// parseXML, parseICAL, parseCSV and parseCSV2 on `global`.
bool defineDataFeedFunctions(JSContext* cx, JS::HandleObject global);
// The fixed-offset zone forms of Date.localTime and Date.timeLocal ("UTC", "UTC/UTC+1",
// "UTC/UTC-05.30"): true with the offset in minutes.
bool parseFixedZone(const char* text, int32_t& minutes);

} // namespace svg
