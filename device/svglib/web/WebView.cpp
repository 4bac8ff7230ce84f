/*
 * Assembles an element's inline XHTML children into the text of one complete page and passes it to
 * the engine's setHTML, and gives the stateless default for frame polling.
 */
#include "device/svglib/web/WebView.h"

#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/scripthost/ByteBuffer.h"
#include "device/svglib/smil/ClockValue.h"
#include "utils/XMLNamespaces.h"

namespace svg {

namespace {

const XMLElement* asXHTML(const XMLNode* node)
{
    if (!node || !node->isElement())
        return nullptr;
    // The cast relies on the isElement test above; comments and text nodes have already returned
    // null.
    const XMLElement* e = static_cast<const XMLElement*>(node);
    return e->name().ns == XMLNamespaces::XHTML ? e : nullptr;
}

void appendText(ByteBuffer& out, const char* text)
{
    out.append(text, std::char_traits<char>::length(text));
}

} // namespace

std::string xhtmlDocumentOf(const XMLElement* element)
{
    const XMLElement* head = nullptr;
    const XMLElement* body = nullptr;
    // The first match of each name wins, and source order does not matter: a body placed before
    // the head is still written after it.
    for (const XMLNode* n = element->firstChild(); n; n = n->rawNextSibling())
        if (const XMLElement* e = asXHTML(n)) {
            const std::string local = e->name().name.str();
            if (!head && local == "head")
                head = e;
            else if (!body && local == "body")
                body = e;
        }
    ByteBuffer out;
    appendText(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n");
    // One match is enough to leave out all other children: with a head and a div, only the head is
    // written.
    if (head || body) {
        if (head)
            out.appendElement(head, true);
        if (body)
            out.appendElement(body, true);
    } else {
        appendText(out, "<body>\r\n");
        // Text directly under the element is dropped here, since asXHTML passes elements only.
        for (const XMLNode* n = element->firstChild(); n; n = n->rawNextSibling())
            if (const XMLElement* e = asXHTML(n))
                out.appendElement(e, true);
        appendText(out, "</body>\r\n");
    }
    appendText(out, "</html>\r\n");
    return std::string(out.storage ? out.storage : "", out.length);
}

bool WebView::setXHTML(XMLElement* element, const ClockValue& time)
{
    return setHTML(xhtmlDocumentOf(element), element->getBaseURI(), time);
}

int32_t WebView::pollStatus(TextInputMode& mode)
{
    // Written on every call, so the caller never reads a stale mode.
    mode = TextInputNone;
    return StatusFirstFrame;
}

} // namespace svg
