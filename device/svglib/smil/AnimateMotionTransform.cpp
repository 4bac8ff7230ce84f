// The element halves of transform and motion animation, and the mpath element.
#include "device/svglib/smil/AnimateMotion.h"
#include "device/svglib/smil/AnimateTransform.h"
#include "device/svglib/smil/MPath.h"

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/Path.h"
#include "utils/XMLNamespaces.h"

#include <cstring>

namespace svg {

namespace {

XMLName svgName(const char* local)
{
    return XMLName(Quark(local), XMLNamespaces::SVG);
}

// Compares the local name only, so the caller has to check the namespace separately.
bool isName(const XMLName& name, const char* text)
{
    return std::strcmp(name.name.c_str(), text) == 0;
}

} // namespace

// --- animateTransform ---

AnimateTransform::AnimateTransform(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : AnimateTransform(parent, svgName("animateTransform"), attributes, document)
{
}

AnimateTransform::AnimateTransform(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document)
    : AnimateBase(parent, name, attributes, SVG_ANIMATE_TRANSFORM, Linear, document)
{
    // Attributes are read in the body of the constructor because, while AnimateBase is being
    // constructed, a virtual call cannot reach this class's parseAttribute and the interpolator
    // half does not exist yet.
    parseAttributes();
}

AnimateTransform::AnimateTransform(const AnimateTransform& other, XMLElement* parent, XMLDocument* document)
    : AnimateBase(other, parent, document), TransformInterpolator()
{
    m_specifiedType = other.m_specifiedType;
}

AnimateTransform::~AnimateTransform() = default;

XMLElement* AnimateTransform::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new AnimateTransform(*this, parent, document);
}

bool AnimateTransform::parseAttribute(const XMLName& name, const char* value)
{
    // The namespace is compared with the element's own rather than with a fixed one, so `type` is
    // recognised both on an SVG element and on one created with a SMIL name.
    if (name.ns == m_oName.ns && isName(name, "type")) {
        m_specifiedType = parseType(value ? value : "");
        return true;
    }
    return AnimateBase::parseAttribute(name, value);
}

void AnimateTransform::enterRenderingTree(Container* container, const ClockValue& time)
{
    AnimateBase::enterRenderingTree(container, time);
    // Runs after the base has entered the tree, and is handed this element as the animation model
    // to prepare from. A type parsed earlier has only been stored in m_specifiedType until now.
    TransformInterpolator::init(this);
}

void AnimateTransform::ilink(AnimationTarget* target)
{
    // Cleared first, so linking to something that is not a Transform, or to null, cannot leave the
    // matrix of an earlier target bound.
    m_pBoundMatrix = nullptr;
    if (dynamic_cast<Transform*>(target))
        m_pBoundMatrix = &static_cast<Transform*>(target)->m_oAnimated;
}

bool AnimateTransform::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    // The table describes traits of the interpolator half, so the lookup gets that base subobject
    // and not the element. Names it does not know go on to the common animation traits.
    if (TraitTables::ms_mapTransformTraits.lookup(static_cast<TransformInterpolator*>(this), name, info))
        return true;
    return AnimateBase::lookupTrait(name, info);
}

ClockValue AnimateTransform::applyAnimationToTarget(AnimationTarget* target, const ClockValue& time,
                                                    bool* continuous)
{
    ClockValue returned(ClockValue::Indefinite, ticks(0));
    float iteration = 0, progress = 0;
    int index = 0;
    const bool atEnd = computeProgress(time, iteration, index, progress, &returned);
    // At or after the end a value is still written when m_fill is 1 or 2. With any other fill the
    // target is left untouched, so what lower animations of the sandwich wrote stays in effect.
    if (!atEnd || m_fill == 1 || m_fill == 2) {
        // The matrix of the target at hand: a use copy of the animated element has its own,
        // while the bound one is the first linked element's.
        ReffedMatrix* bound = m_pBoundMatrix;
        if (auto* t = dynamic_cast<Transform*>(target))
            m_pBoundMatrix = &t->m_oAnimated;
        TransformInterpolator::computeValue(target, this, iteration, index, progress);
        m_pBoundMatrix = bound;
    }
    // The sandwich ORs this flag into the target's m_bContinuous. It is false for Discrete even
    // during the interval, because such a value jumps between steps, and false after the end,
    // where a kept value no longer moves.
    if (continuous)
        *continuous = !atEnd && m_calcMode != Discrete;
    return returned;
}

// --- animateMotion ---

AnimateMotion::AnimateMotion(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : AnimateMotion(parent, svgName("animateMotion"), attributes, document)
{
}

// Paced is handed to the base as the calcMode here, where animateTransform hands over Linear.
AnimateMotion::AnimateMotion(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, XMLDocument* document)
    : AnimateBase(parent, name, attributes, SVG_ANIMATE_MOTION, Paced, document)
{
    parseAttributes();
}

// m_pMPathTarget is not copied and starts as null: the clone has to find the path through its own
// mpath child and its own document, which happens when it enters the rendering tree.
AnimateMotion::AnimateMotion(const AnimateMotion& other, XMLElement* parent, XMLDocument* document)
    : AnimateBase(other, parent, document), MotionInterpolator()
{
    m_rotateMode = other.m_rotateMode;
    m_rotateAngle = other.m_rotateAngle;
    m_pathText = other.m_pathText;
    m_keyPointsText = other.m_keyPointsText;
}

AnimateMotion::~AnimateMotion() = default;

XMLElement* AnimateMotion::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new AnimateMotion(*this, parent, document);
}

bool AnimateMotion::parseAttribute(const XMLName& name, const char* value)
{
    if (name.ns == m_oName.ns) {
        const char* v = value ? value : "";
        if (isName(name, "path")) {
            m_pathText = v;
            return true;
        }
        if (isName(name, "keyPoints")) {
            m_keyPointsText = v;
            return true;
        }
        if (isName(name, "rotate")) {
            parseRotate(v);
            return true;
        }
        // Accepted so that the base does not see it, but nothing is stored: `origin` has no effect
        // on the motion.
        if (isName(name, "origin"))
            return true;
    }
    return AnimateBase::parseAttribute(name, value);
}

void AnimateMotion::resolvePath()
{
    // Reset before the search, so that a missing mpath, a reference that is not local or an
    // unknown id ends with no target instead of the previous one.
    m_pMPathTarget = nullptr;
    for (XMLNode* n = firstChild(); n; n = n->rawNextSibling()) {
        if (!n->isElement() || static_cast<XMLElement*>(n)->kind() != SVG_MPATH)
            continue;
        auto* mpath = static_cast<MPath*>(static_cast<XMLElement*>(n));
        const std::string& href = mpath->href();
        // Only a reference into the same document counts: "#p1" looks up the id "p1", while a bare
        // "#" or a text without the leading '#' finds nothing.
        if (href.size() > 1 && href[0] == '#' && m_pDocument) {
            XMLElement* e = m_pDocument->getElementById(href.substr(1));
            // The kind test is what makes the downcast to Path valid, since an id can name an
            // element of any kind.
            if (e && e->kind() == SVG_PATH)
                m_pMPathTarget = static_cast<Path*>(e);
        }
        // The loop ends even if this mpath led to no path, so a second mpath never serves as a
        // fallback.
        break; // only the first mpath counts
    }
}

void AnimateMotion::enterRenderingTree(Container* container, const ClockValue& time)
{
    AnimateBase::enterRenderingTree(container, time);
    // An empty or malformed `path` text becomes the empty path. Without the reset, a failed parse
    // or a text removed since the last entry could leave old geometry behind.
    if (m_pathText.empty() || !m_path.parse(m_pathText.c_str()))
        m_path = PathSpec::empty;
    resolvePath();
    // init needs both sources settled: m_path from the attribute text, and the mpath target just
    // resolved. It gets the specified `d` of that target, or null when there is none; the animated
    // `d` is followed frame by frame in applyAnimationToTarget.
    MotionInterpolator::init(this, m_pMPathTarget ? &m_pMPathTarget->d.m_oSpecified : nullptr);
}

void AnimateMotion::leaveRenderingTree(Container* container, const ClockValue& time)
{
    AnimateBase::leaveRenderingTree(container, time);
    // The pointer is not owned, so it is dropped here rather than kept while the referenced path
    // may go away. Entering the tree again looks it up anew.
    m_pMPathTarget = nullptr;
}

bool AnimateMotion::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    if (AnimateBase::lookupTrait(name, info))
        return true;
    return TraitTables::ms_mapMotionTraits.lookup(static_cast<MotionInterpolator*>(this), name, info);
}

void AnimateMotion::ilink(AnimationTarget* target)
{
    // Unbound first, as for animateTransform, so only a Motion target leaves a matrix bound.
    m_pBoundMatrix = nullptr;
    if (dynamic_cast<Motion*>(target))
        m_pBoundMatrix = &static_cast<Motion*>(target)->m_oAnimated;
}

ClockValue AnimateMotion::applyAnimationToTarget(AnimationTarget* target, const ClockValue& time, bool* continuous)
{
    ClockValue returned(ClockValue::Indefinite, ticks(0));
    float iteration = 0, progress = 0;
    int index = 0;
    const bool atEnd = computeProgress(time, iteration, index, progress, &returned);
    // Leaves before the path is refreshed: an ended animation without a kept fill must not touch
    // the target, and needs no new measurements.
    if (atEnd && m_fill != 1 && m_fill != 2) {
        if (continuous)
            *continuous = false;
        return returned;
    }
    // A path element whose own `d` is animated: follow its path of this frame.
    if (m_pMPathTarget && time.isResolved()) {
        PathData& d = m_pMPathTarget->d;
        d.bringUpToDate(time);
        // m_path holds the shape last followed. The total length and the distance table belong to
        // exactly that shape, so all three are replaced together, and the costly measuring is
        // skipped on frames where `d` has not changed.
        if (!(d.m_oAnimated == m_path)) {
            m_totalLength =
                d.m_oAnimated.computeLength(0.01f, &m_distanceTable, nullptr, PathSpec::Closing::Travelled);
            m_path = d.m_oAnimated;
        }
    }
    // As for animateTransform: a use copy of the animated element has its own motion matrix.
    Matrix* bound = m_pBoundMatrix;
    if (auto* m = dynamic_cast<Motion*>(target))
        m_pBoundMatrix = &m->m_oAnimated;
    // The value goes through m_pBoundMatrix, which for this call points at the matrix of the
    // target at hand. The earlier binding is put back right afterwards.
    MotionInterpolator::computeValue(this, iteration, index, progress);
    m_pBoundMatrix = bound;
    if (continuous)
        *continuous = !atEnd && m_calcMode != Discrete;
    return returned;
}

// --- mpath ---

MPath::MPath(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Element(parent, svgName("mpath"), attributes, SVG_MPATH, nullptr, document)
{
    parseAttributes();
}

MPath::MPath(const MPath& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_strHref(other.m_strHref)
{
}

MPath::~MPath() = default;

XMLElement* MPath::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new MPath(*this, parent, document);
}

// Has an enclosing animateMotion search its children again; under any other parent nothing
// happens. Only the target pointer changes here. The parent's next applied frame at a resolved
// time finds that the new path differs from m_path and measures it then.
void MPath::parentResolves()
{
    if (m_pParent && m_pParent->kind() == SVG_ANIMATE_MOTION)
        static_cast<AnimateMotion*>(static_cast<Element*>(m_pParent))->resolvePath();
}

bool MPath::parseAttribute(const XMLName& name, const char* value)
{
    // `href` is taken from the XLink or the SVG namespace; in any other it goes to the base class.
    if (isName(name, "href") && (name.ns == XMLNamespaces::XLINK || name.ns == XMLNamespaces::SVG)) {
        m_strHref = value ? value : "";
        // Outside the rendering tree storing the text is enough, because entering the tree
        // resolves it.
        if (m_bInRenderingTree)
            parentResolves();
        return true;
    }
    return Element::parseAttribute(name, value);
}

bool MPath::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    if (TraitTables::ms_mapMPathTraits.lookup(this, name, info))
        return true;
    return Element::lookupTrait(name, info);
}

// The reference has no animated value, so the presentation flag and the time are ignored and the
// same text answers both questions. Trait 0 is the only one supported.
int32_t MPath::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value) const
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    value = m_strHref;
    return TRAIT_OK;
}

int32_t MPath::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    if (id != 0)
        return NOT_SUPPORTED_ERR;
    // Null counts as an empty text, which names no path.
    m_strHref = value ? value : "";
    if (m_bInRenderingTree)
        parentResolves();
    return TRAIT_OK;
}

void MPath::enterRenderingTree(Container* container, const ClockValue& time)
{
    Element::enterRenderingTree(container, time);
    // Needed when the mpath joins an animateMotion that is already in the rendering tree and has
    // resolved its path without it.
    parentResolves();
}

void MPath::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Element::leaveRenderingTree(container, time);
    parentResolves();
}

} // namespace svg
