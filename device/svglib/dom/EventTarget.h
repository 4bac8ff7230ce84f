// svg::EventTarget: the registry of everything that reacts to the events of one object (element,
// container, script timer, image, HTTP request), with script-object rooting that follows the
// rendering tree. Player thread only.
#pragma once

#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/EventArc.h"
#include "device/svglib/dom/LazySet.h"
#include "device/svglib/dom/ScriptRef.h"

#include <cstdint>
#include <set>

struct JSContext;
class JSTracer;

namespace svg {

class Container;

class EventTarget {
public:
    enum TargetKind : int32_t {
        TARGET_CONTAINER = 0,
        TARGET_ELEMENT = 1,
        TARGET_TIMER = 2,
        TARGET_IMAGE = 3,
        TARGET_HTTP_REQUEST = 4,
        TARGET_HTTP_UPLOAD = 5,
    };

    explicit EventTarget(TargetKind kind) : m_eTargetKind(kind) {}
    EventTarget(const EventTarget&) = delete;
    EventTarget& operator=(const EventTarget&) = delete;
    // Erases the arcs without deleting attribute listeners: owners call clear first.
    virtual ~EventTarget();

    // A second registration of the same object for the same type is ignored. The arc holds the
    // handle while it exists.
    virtual void addEventListener(Container* container, JSContext* cx, Event::Type type, ScriptRef* object);
    virtual void removeEventListener(JSContext* cx, Event::Type type, ScriptRef* object);

    // Script listeners (kind 4) only.
    bool hasEventListener(Event::Type type) const;
    // Deletes attribute listeners, unroots script listeners of a container, erases every arc.
    void clear();
    void trace(JSTracer* tracer);
    void enterRenderingTree(Container* container);
    void leaveRenderingTree(Container* container);
    // Script listeners go; every other arc's last fired time becomes indefinite.
    void notifyDocumentRestart(Container* container);

    // The attribute-listener arc of a type, if any (there is at most one).
    const EventArc* attributeArc(Event::Type type) const;
    // Removes the type's attribute listener (unrooted first when `cx` is given) and, when
    // `listener` is not null, registers it (owned by the arc from then on).
    void setAttributeListener(Event::Type type, AttributeListener* listener, JSContext* cx);
    // Registrations of timing models, handler and listener elements (kinds 1 to 3).
    void addArc(Event::Type type, EventArc::Kind kind, void* handler);
    void removeArc(Event::Type type, EventArc::Kind kind, void* handler);

    TargetKind targetKind() const { return m_eTargetKind; }
    const LazySet<EventArc>& arcs() const { return m_setArcs; }
    // The document whose scripts listen on a target that is neither a node nor a container
    // (script requests); null for the others.
    virtual Container* eventContainer() const { return nullptr; }

    // Script-engine seam, filled by the script bindings; while null, nothing is rooted, traced or
    // unrooted (registrations are still kept). The context of a container is null when it has
    // no script global object or the script runtime is gone.
    static JSContext* (*ms_pfnScriptContext)(Container* container);
    static void (*ms_pfnRoot)(JSContext* cx, ScriptRef* object, const char* rootName);
    static void (*ms_pfnUnroot)(JSContext* cx, ScriptRef* object);
    static void (*ms_pfnTrace)(JSTracer* tracer, ScriptRef* object, const char* debugName);
    // A timing model drops its registrations on a target that left the rendering tree.
    static void (*ms_pfnBackunlink)(void* timing, Container* container, EventTarget* target);

protected:
    // True while registered script objects must be rooted: a container, or an element in the
    // rendering tree.
    virtual bool rootsListeners() const { return m_eTargetKind == TARGET_CONTAINER; }
    // A container's target unsubscribes from the reports whose last script listener went.
    virtual void scriptListenersDropped(Container* container, bool storage, bool hid, bool com);

    static JSContext* scriptContext(Container* container);
    static void root(JSContext* cx, ScriptRef* object);
    static void unroot(JSContext* cx, ScriptRef* object);

private:
    // Unroots (when rooted and `cx`) and erases every script arc; notes the report types.
    void dropScriptListeners(JSContext* cx, bool& storage, bool& hid, bool& com);

    const TargetKind m_eTargetKind;
    LazySet<EventArc> m_setArcs; // most targets have none
};

} // namespace svg
