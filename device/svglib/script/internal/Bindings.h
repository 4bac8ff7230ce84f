// The node bindings' entry points for the other files of the script folders: wrappers of
// elements, character data and documents (made on first use, one per node, in the runtime
// root's shared realm), the native behind a wrapper, the prototypes the global-object builder
// makes, and the host's serialiser and collections. Folder-private; player thread.
#pragma once

#include "device/svglib/script/internal/Runtime.h"

#include <memory>
#include <string>

namespace svg {

struct HIDDevice;
class HIDReport;

class CharacterData;
class Element;
class Event;
class XMLDocument;
class XMLElement;
class XMLNode;

// What the bindings take from the global-object host (scripthost): the markup of an element
// (with the element itself when `outer`), and a live collection of elements by tag name
// (`ns` null: any namespace) below `element` or in `document`.
struct HostHooks {
    static bool (*ms_pfnMarkup)(XMLElement* element, bool outer, std::string& out);
    static JSObject* (*ms_pfnElementsByTagName)(JSContext* cx, JS::HandleObject self, XMLDocument* document,
                                                XMLElement* element, const std::string& local,
                                                const std::string* ns);
    // The script object of a HID device (one per device while it lives) and a new one for a
    // received HID report; null while the host has no HID classes or none can be made.
    static JSObject* (*ms_pfnGetHID)(JSContext* cx, TopLevel* root, const std::shared_ptr<HIDDevice>& device);
    static JSObject* (*ms_pfnGetHIDReport)(JSContext* cx, TopLevel* root, const std::shared_ptr<const HIDReport>& report);
};

// The wrapper of a node (elements of every kind, text nodes), made when missing; null for null
// or when the engine cannot make one.
JSObject* getNodeObject(JSContext* cx, XMLNode* node);
JSObject* getElementObject(JSContext* cx, XMLElement* element);
JSObject* getCharacterDataObject(JSContext* cx, CharacterData* node);
// The wrapper of a document that is not a container (one a script parsed); a container's is
// its document object.
JSObject* getXMLDocumentObject(JSContext* cx, XMLDocument* document);
// The document object of a container (its `document`, made with its global).
JSObject* getDocumentObject(JSContext* cx, Container* container);
JSObject* newSVGDocumentObject(JSContext* cx);
// The document a Document or SVGDocument object stands for: a Document's own, the current
// container for any other object; null without a current container.
XMLDocument* getXMLDocument(JSContext* cx, JS::HandleObject object, Container** container);
bool isDocumentObject(JSObject* object);
bool isSVGDocumentObject(JSObject* object);
// The node behind a wrapper (null for other objects and detached wrappers).
XMLNode* nodeOf(JSObject* object);
XMLElement* elementOf(JSObject* object);
// An element class of a later binding: its wrappers count as elements; `which` 0 makes it the
// class of use-tree copies, 1 of `svg` elements, 2 of `canvas` elements (with prototype slot
// `slot`), -1 none of these.
void registerElementClass(const JSClass* clasp, int which, ScriptSlot slot);
// The uDOM members of SVGElement (id, isPaused, traits, timing, geometry) on its prototype.
bool defineSVGElementMembers(JSContext* cx, JS::HandleObject proto);
// The wrapper class of root `svg` elements (node finaliser, tracing and move hook).
const JSClass* svgSVGElementClass();
// The wrapper class of `canvas` elements (node finaliser, tracing and move hook); the script host
// registers it with its prototype.
const JSClass* htmlCanvasElementClass();
// The wrapper class of use-tree copies (node finaliser and move hook), and the
// SVGElementInstance class on `global` (correspondingElement, correspondingUseElement, the
// listener methods); its prototype, or null.
const JSClass* svgElementInstanceClass();
JSObject* getSVGElementInstanceProto(JSContext* cx, JS::HandleObject global);
// The SVGSVGElement class on `global` over the SVGElement prototype; its prototype, or null.
JSObject* getSVGSVGElementProto(JSContext* cx, JS::HandleObject global, JS::HandleObject svgElementProto);

// The prototypes (the global-object builder keeps them in the runtime root's slots).
JSObject* getElementProto(JSContext* cx, JS::HandleObject global);
JSObject* getSVGElementProto(JSContext* cx, JS::HandleObject global, JS::HandleObject elementProto);
JSObject* getCharacterDataProto(JSContext* cx, JS::HandleObject global);
JSObject* getDocumentProto(JSContext* cx, JS::HandleObject global);
JSObject* getSVGDocumentProto(JSContext* cx, JS::HandleObject global);
bool setNodeConstants(JSContext* cx, JS::HandleObject global);

// The script object of an event (made on first use), null when none can be made.
JSObject* getEventObject(JSContext* cx, Container* container, Event* event);
JSObject* getEventProto(JSContext* cx, JS::HandleObject global);
// The event subclasses (TimeEvent to HIDEvent) over the Event prototype kept in the runtime's
// slots; their prototypes go into the slots after it.
void defineEventSubclasses(JSContext* cx, ScriptRuntime* runtime, JS::HandleObject global);
// Makes the wrapper of `event` with script class `eventClass` (Event::ms_pfnCreateEventObject).
ScriptRef* createEventObject(JSContext* cx, Container* container, Event* event, int32_t eventClass);
// A later binding's event class `eventClass` (1 to 9), its prototype in SLOT_EVENT_PROTO + eventClass.
void registerEventClass(int32_t eventClass, const JSClass* clasp);

} // namespace svg
