#include "device/svglib/dom/internal/RuntimeSeams.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Discard.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/Focusable.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/NestedDocumentMedia.h"
#include "device/svglib/smil/AnimateBase.h"
#include "device/svglib/smil/ContainerSeam.h"
#include "device/svglib/smil/SMILPlayer.h"
#include "device/svglib/smil/TimedSMIL.h"
#include "device/svglib/style/Properties.h"
#include "device/svglib/text/TextEditable.h"

namespace svg {

void installRuntimeSeams()
{
    ContainerSeam::ms_pfnRootElement = [](Container* c) { return c->getRootElement(); };
    ContainerSeam::ms_pfnTimeZone = [](Container* c) { return c->timeZoneName(); };
    ContainerSeam::ms_pfnSetTimeZone = [](Container* c, const std::string& tzid) { c->setTimeZoneName(tzid); };
    ContainerSeam::ms_pfnWallClock = [](Container* c) -> int64_t {
        return c->topLevel() ? c->topLevel()->wallClock().count() : 0;
    };
    ContainerSeam::ms_pfnNextWallClock = [](Container* c) { return c->reevaluationDeadline(); };
    ContainerSeam::ms_pfnSetNextWallClock = [](Container* c, int64_t next) { c->setReevaluationDeadline(next); };
    ContainerSeam::ms_pfnIgnoresAbsBeginTime = [](Container* c) {
        TopLevel* root = c->topLevel();
        return root && root->topContainer() == c && root->ignoreAbsBeginTime();
    };
    ContainerSeam::ms_pfnKeyIdentifierFromString = [](const char* name) {
        return getKeyIdentifierFromString(name ? name : "");
    };
    ContainerSeam::ms_pfnKeyIdentifierString = [](int32_t code) { return getKeyIdentifierString(code); };
    // Animations tell their document when they run; a discard's begin removes its target.
    AnimateBase::ms_pfnRunning = [](Container* c, SMILTiming* timing, bool running) {
        c->setAnimationRunning(timing, running);
    };
    AnimateBase::ms_pfnAnimationChanged = [](Container* c) { c->setAnimationsChanged(); };
    TimedSMIL::ms_pfnApplyDiscard = [](Container* c, Element* e, const ClockValue& time) {
        if (e && e->kind() == SVG_DISCARD)
            static_cast<Discard*>(e)->begin(c, time);
    };
    // SVG documents play in svg::Document, SMIL documents in svg::SMILPlayer.
    if (!TopLevel::ms_pfnMakeContainer)
        TopLevel::ms_pfnMakeContainer = [](TopLevel* root, Container::Type type) -> Container* {
            if (type == Container::TYPE_SMIL)
                return new SMILPlayer(root, nullptr, nullptr);
            return new Document(root, nullptr, nullptr);
        };
    // A SMIL presentation in an `animation` element plays in a nested svg::SMILPlayer.
    NestedDocumentMedia::ms_pfnMakeSMILPlayer = [](TopLevel* root, Container* parent, Element* owner) -> Container* {
        return new SMILPlayer(root, parent, owner);
    };
    // The animation walk's culling and the regions of filtered subtrees come from the document.
    Locatable::ms_pfnCullingRect = [](Document* document, Region& out) {
        if (!document)
            return false;
        out = document->cullingRect();
        return true;
    };
    Locatable::ms_pfnInsideFilteredSubtree = [](Document* document) {
        return document && document->insideFilteredSubtree();
    };
    Locatable::ms_pfnPushFilterRegions = [](Document* document, FilterEngine* engine) {
        if (document)
            document->pushFilterRegions(engine);
    };
    // A focused element that no longer accepts focus (hidden, made unfocusable) loses it at the
    // end of the frame; an insertion asks the same of the elements it brings in. The root `svg`
    // element is its own focusable part, other elements have theirs in the graphic part.
    Container::ms_pfnAcceptsFocus = [](Element* e, const ClockValue& time) {
        Focusable* part = !e ? nullptr
                          : e->kind() == SVG_SVG ? static_cast<Focusable*>(static_cast<SVG*>(e))
                                                 : static_cast<Focusable*>(e->graphic());
        return part && part->acceptsFocus(time);
    };
    // The matrix the container was handed for the frame (the output's orientation and pixel
    // aspect, or the embedding element's place): screen transforms leave it out, and a stroke
    // that does not scale is measured against it.
    Properties::PaintParams::ms_pfnFrameTransform = [](XMLDocument* document, Matrix& out) {
        Container* c = document ? document->asContainer() : nullptr;
        if (!c)
            return false;
        out = c->frameMatrix();
        return true;
    };
    // Text made editable keeps the frame step going, as a listener does: a frozen document would
    // stop the caret's blink and the typing's redraw.
    TextEditable::ms_pfnSetInteractiveContent = [](Document* document) {
        if (document)
            document->setFrameStep();
    };
    Locatable::ms_pfnViewportTransform = [](XMLDocument* document, Matrix& out) {
        Container* c = document ? document->asContainer() : nullptr;
        if (!c || c->type() != Container::TYPE_DOCUMENT || !static_cast<Document*>(c)->root())
            return false;
        out = static_cast<Document*>(c)->root()->currentTransform();
        return true;
    };
}

} // namespace svg
