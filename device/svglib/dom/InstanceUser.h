// svg::InstanceUser: the part of an element that shows another element of its document by
// reference (`use`, a filter's element image): it holds the private copy of the referenced
// subtree (the instance tree), rebuilds it when the reference changes or the referenced element
// asks for it, drops it when the owner leaves the rendering tree, and measures it. Player thread
// only.
#pragma once

#include "device/svglib/dom/Region.h"
#include "device/svglib/smil/ClockValue.h"

#include <string>

namespace svg {

class Container;
class Document;
class Element;
class PaintCtx;
class XMLDocument;
struct Matrix;

class InstanceUser {
public:
    InstanceUser();
    InstanceUser(const InstanceUser&) = delete;
    InstanceUser& operator=(const InstanceUser&) = delete;
    // The owner drops the instance tree before.
    ~InstanceUser();

    // Builds the instance tree for the reference when it differs from the one the tree was built
    // for: only "#id" is followed, and never to the owner or one of its ancestors (which also
    // stops reference cycles through nested instances). With an owner the tree hangs under it
    // and enters the rendering tree with it. A tree nested deeper than the limits allow, or one
    // that would take the document's copies over their limit, is not built (a render-log
    // warning says so).
    void instanciate(Element* owner, Container* container, const ClockValue& time, const std::string& reference);
    // Drops the tree (without leaving the rendering tree) and forgets the reference.
    void clearInstanceRoot();
    // The tree leaves the rendering tree, is dropped, and the next instanciate rebuilds it.
    void forceReuse(Container* container, const ClockValue& time);
    void leaveRenderingTree(Container* container, const ClockValue& time);

    // The user-space box of the instance tree under m × translate(x, y) × motion × transform;
    // outputs untouched (false) without a shown instance.
    bool getInstanceBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                        Document* document, const ClockValue& time, float x, float y);
    // The device box in whole pixels with the instance root's cached matrix replaced for the call;
    // with a static box asked for, the box under the static matrix and base values goes there.
    bool getInstanceBox_fast(const Matrix& m, const Matrix& staticMatrix, int& x0, int& y0, int& x1, int& y1,
                             bool& exact, Document* document, const ClockValue& time, PaintCtx* ctx,
                             Region* staticBox);

    Element* instanceRoot() const { return m_pInstanceRoot; }
    bool instantiated() const { return m_bInstantiated; }
    const std::string& reference() const { return m_strReference; }
    // Set by every rebuild (also one that made nothing); the owner clears it when it paints.
    bool instanceChanged() const { return m_bInstanceChanged; }
    void setInstanceChanged(bool on) { m_bInstanceChanged = on; }

private:
    void drop();

    Element* m_pInstanceRoot = nullptr; // owned
    XMLDocument* m_pCounted = nullptr;  // the document whose instance budget the tree uses
    int64_t m_nCopies = 0;              // engine elements copied into the tree
    bool m_bInstantiated = false;
    std::string m_strReference;
    bool m_bInstanceChanged = false;
};

} // namespace svg
