// The full and light animation passes the text and textArea elements share: whether the last
// layout still matches the element's inputs (compared by the element's inputsDiffer), the paint
// and change reports of its text nodes, spans and breaks, and the caret blink. E is svg::Text
// or svg::TextArea. Player thread only.
#pragma once

#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/text/TBreak.h"
#include "device/svglib/text/TSpan.h"
#include "device/svglib/text/internal/TextElementSupport.h"

namespace svg {
class Document;
}

namespace svg::internal {

template <class E> void fullTextPass(E& e, const ClockValue& time, Document* document, bool textArea)
{
    // The element's own paint reaches the layout through its text nodes, which compare it below.
    // The base compared the element's own single-colour state with the recorded one, which is
    // the text's (several colours, a caret): taken as it stands, that report would lay text out
    // again at every frame.
    e.frame().paintChanged = false;
    e.TextEditable::applyAnimationAfter(time, document);
    e.opacityFoldable = true;
    const RevisionPair revision = RevisionPair::of(e);
    bool keep = false;
    bool discardNow = false;
    // A layout a box query made ahead of this pass already holds the new inputs: still a change.
    const bool ahead = e.laidOutAhead;
    e.laidOutAhead = false;
    if (e.frame().visible) {
        if (e.frame().wasVisible && (ahead || e.inputsDiffer(time)))
            e.frame().paintChanged = true;
        bool firstNode = false, colourChange = false, spare = false;
        CharacterData::TextFrame frame;
        frame.singleColor = e.frame().singleColour;
        frame.color = e.frame().singleColourSpec;
        frame.opacity = e.frame().singleColourAlpha;
        frame.wasRendered = e.frame().wasVisible;
        frame.changed = e.frame().paintChanged;
        TextHostFrame host{e.frame().wasVisible, textArea, false};
        walkTextContent(
            &e, time, textArea,
            [&](CharacterData* cd) {
                cd->applyAnimationAfter(e, frame, time, &firstNode, &colourChange, &e.opacityFoldable, &spare);
            },
            [&](Element* child, int) {
                if (child->kind() == SVG_TSPAN)
                    static_cast<TSpan*>(child)->applyAnimationAfter(host, time);
                else
                    static_cast<TBreak*>(child)->applyAnimationAfter(host, time);
            },
            [](int) {});
        e.frame().singleColour = frame.singleColor;
        e.frame().singleColourSpec = frame.color;
        e.frame().singleColourAlpha = frame.opacity;
        e.frame().paintChanged = frame.changed || host.changed;
        if (!(revision == e.layoutRevision))
            e.frame().paintChanged = true;
        if (e.caretMark != -1)
            e.frame().singleColour = false; // a caret rules out the single-colour path
        if (e.frame().wasVisible) {
            if (e.frame().singleColour != e.frame().prevSingleColour) {
                e.frame().paintChanged = true;
                e.layoutRevision = revision;
                discardNow = true;
            } else if (e.frame().singleColour) {
                // A repaint, no new layout.
                e.frame().geometryChanged = e.frame().geometryChanged || colourChange;
                e.frame().drawingChanged = e.frame().drawingChanged || colourChange;
            } else {
                e.frame().paintChanged = e.frame().paintChanged || colourChange;
            }
        }
    }
    if (!discardNow) {
        e.layoutRevision = revision;
        if (e.frame().visible && !e.frame().paintChanged)
            keep = e.frame().wasVisible || !e.inputsDiffer(time);
    }
    if (keep && e.frame().singleColour && e.frame().geometryChanged)
        recolourRuns(e, e.frame().singleColourSpec, e.frame().singleColourAlpha);
    if (!keep) {
        e.TextLayout::clear();
        if (!e.frame().visible)
            return; // hidden text holds no laid-out lines
    }
    if (caretStep(e, time, e.caretTime, e.caretPhase, e.paintedCaretPhase))
        e.frame().paintChanged = true;
}

template <class E> void lightTextPass(E& e, const ClockValue& time)
{
    const RevisionPair revision = RevisionPair::of(e);
    if (e.frame().visible) {
        if (!(revision == e.layoutRevision)) {
            e.frame().paintChanged = true;
            e.layoutRevision = revision;
            e.TextLayout::clear();
        }
        if (caretStep(e, time, e.caretTime, e.caretPhase, e.paintedCaretPhase))
            e.frame().paintChanged = true;
    } else {
        e.layoutRevision = revision;
        e.TextLayout::clear();
    }
    if (!e.frame().filterHidden)
        e.frame().painted = e.frame().visible;
}

} // namespace svg::internal
