#include "device/svglib/script/ScriptContainer.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XLINK.h"
#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/internal/ContentLibrary.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cctype>

namespace svg {

namespace {

constexpr size_t kMinBlock = 16384;
constexpr size_t kMaxBlock = 250000;
constexpr RenderLogEntry::Type kLogError = 5;

bool acceptedType(const std::string& type)
{
    return type.empty() || type == "application/ecmascript" || type == "text/ecmascript" ||
           type == "application/javascript" || type == "text/javascript";
}

std::string lowerScheme(const URI& uri)
{
    std::string scheme = uri.getScheme();
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

std::string cutQuery(std::string file)
{
    size_t q = file.find('?');
    if (q != std::string::npos)
        file.erase(q);
    return file;
}

bool readAll(ResAc& resource, std::string& out)
{
    size_t block = kMaxBlock;
    if (resource.isLengthKnown() && resource.length() >= 1)
        block = std::clamp<size_t>(static_cast<size_t>(resource.length()), kMinBlock, kMaxBlock);
    std::string buffer(block, '\0');
    for (;;) {
        size_t n = resource.read(buffer.data(), block, false);
        if (n == 0)
            break;
        out.append(buffer.data(), n);
        if (resource.eof())
            break;
    }
    return !resource.hasError();
}

} // namespace

bool fetchScriptText(const Element* element, const std::string& elementType, const std::string& href, int32_t line,
                     Container* container, std::string& source, std::string& file, int32_t& firstLine)
{
    source.clear();
    file.clear();
    firstLine = 1;
    std::string type = elementType.empty() && container ? container->getContentScriptType() : elementType;
    if (!acceptedType(type))
        return false;
    if (href.empty()) {
        for (XMLNode* n = element->firstChild(); n; n = n->rawNextSibling())
            if (!n->isElement())
                source += static_cast<CharacterData*>(n)->text();
        file = container ? container->resourceUserString() : std::string();
        firstLine = std::max(line, 1);
        file = cutQuery(file);
        return true;
    }
    if (!container || !container->resource())
        return false;
    try {
        URI uri = URI::fromString(href);
        uri.resolve(element->getBaseURI());
        std::shared_ptr<ResAc> resource;
        std::string libraryFile;
        if (contentLibraryPath(uri.toString(), libraryFile)) {
            // The content library is read from the device's own copy, never from the network.
            resource = container->resource()->newChildNonRel(URI::fromFileName(libraryFile),
                                                             container->resource()->effectiveURI(), -1,
                                                             ResourceOptions());
        } else {
            std::string scheme = lowerScheme(uri);
            if ((scheme == "file" || scheme == "qov" || scheme == "project") && !container->isTrusted()) {
                container->log(kLogError, container->currentTime(),
                               "Script " + cutQuery(uri.toUserString()) +
                                   " refused: a document from the network may not read the device's files");
                return false;
            }
            resource = container->resource()->newChildNonRel(uri, container->resource()->effectiveURI(), -1,
                                                             ResourceOptions());
        }
        if (!resource || !resource->get(ResAc::GET_DEFAULT) || !readAll(*resource, source))
            return false;
        file = resource->getURIUserStr();
        resource->close();
    } catch (const std::exception&) {
        source.clear();
        return false;
    }
    file = cutQuery(file);
    return true;
}

ScriptContainer::ScriptContainer(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes,
                                 SVGElement kind, XMLDocument* document)
    : Element(parent, name, attributes, kind, nullptr, document)
{
}

ScriptContainer::ScriptContainer(const ScriptContainer& other, XMLElement* parent, XMLDocument* document)
    : Element(other, nullptr, parent, document), m_strType(other.m_strType), m_strHref(other.m_strHref)
{
}

void ScriptContainer::invalidate()
{
    --m_uRecordedStructure;
    m_uRecordedContent = 0;
}

bool ScriptContainer::parseAttribute(const XMLName& name, const char* value)
{
    const bool own = name.ns == this->name().ns;
    if (name.name == XLINK::HREF && (name.ns == XMLNamespaces::XLINK || own)) {
        m_strHref = value ? value : "";
        invalidate();
        return true;
    }
    if (own && name.name == SVG::TYPE) {
        m_strType = value ? value : "";
        invalidate();
        return true;
    }
    return Element::parseAttribute(name, value);
}

bool ScriptContainer::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    if (TraitTables::ms_mapScriptContainerTraits.lookup(this, name, info))
        return true;
    return Element::lookupTrait(name, info);
}

int32_t ScriptContainer::getStringTrait(int32_t id, bool, const ClockValue&, std::string& value) const
{
    if (id == 0)
        value = m_strHref;
    else if (id == 1)
        value = m_strType;
    else
        return NOT_SUPPORTED_ERR;
    return TRAIT_OK;
}

int32_t ScriptContainer::setStringTrait(int32_t id, const char* value, XMLDocument*)
{
    if (id == 0)
        m_strHref = value ? value : "";
    else if (id == 1)
        m_strType = value ? value : "";
    else
        return NOT_SUPPORTED_ERR;
    invalidate();
    return TRAIT_OK;
}

bool ScriptContainer::getJScript(std::string& source, std::string& file, int32_t& firstLine, Container* container)
{
    m_uRecordedStructure = structureRevision();
    m_uRecordedContent = contentRevision();
    return fetchScriptText(this, m_strType, m_strHref, line(), container, source, file, firstLine);
}

void ScriptContainer::releaseProgram(std::shared_ptr<CompiledScript>& program, Container* container)
{
    if (!program)
        return;
    if (program.use_count() == 1)
        program->unroot(container ? container->scriptContextOf() : nullptr);
    program.reset();
}

} // namespace svg
