#include "utils/internal/XMLReaderSupport.h"

#include "utils/StringUtils.h"
#include "utils/XMLInput.h"
#include "utils/XMLReader.h"
#include "utils/XMLUtils.h"
#include "utils/qovlog.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstring>

namespace xml_internal {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(XMLUtils::loggerName());

bool isNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.' || c >= 0x80;
}

} // namespace

EntityCountingInput::EntityCountingInput(XMLInput* input, std::string displayName)
    : m_pInput(input), m_strDisplayName(std::move(displayName))
{
}

int EntityCountingInput::readCallback(void* context, char* buffer, int length)
{
    auto* self = static_cast<EntityCountingInput*>(context);
    if (self->m_bOver)
        return -1;
    int n = XMLInput::readCallback(self->m_pInput, buffer, length);
    if (n > 0 && !self->scan(buffer, static_cast<size_t>(n))) {
        self->m_bOver = true;
        QOVLOG_WARN(s_log, "File %s: more than %zu entity references; the document is refused",
                    self->m_strDisplayName.c_str(), XMLReader::MAX_ENTITY_REFERENCES);
        return -1;
    }
    return n;
}

int EntityCountingInput::closeCallback(void* context)
{
    auto* self = static_cast<EntityCountingInput*>(context);
    int rc = XMLInput::closeCallback(self->m_pInput);
    delete self;
    return rc;
}

bool EntityCountingInput::predefined() const
{
    static const char* const names[] = {"amp", "lt", "gt", "quot", "apos"};
    for (const char* n : names)
        if (m_nName == strlen(n) && memcmp(m_aName, n, m_nName) == 0)
            return true;
    return false;
}

bool EntityCountingInput::scan(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (!m_bInName) {
            // Outside a reference only the next '&' matters: skip to it at memchr's speed.
            const void* amp = memchr(p + i, '&', n - i);
            if (!amp)
                return true;
            i = static_cast<size_t>(static_cast<const char*>(amp) - p);
        }
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '&') {
            m_bInName = true;
            m_nName = 0;
            continue;
        }
        if (c == ';') {
            m_bInName = false;
            if (m_nName > 0 && !predefined() && ++m_nCount > XMLReader::MAX_ENTITY_REFERENCES)
                return false;
        } else if (isNameByte(c)) {
            if (m_nName < sizeof m_aName)
                m_aName[m_nName] = static_cast<char>(c);
            ++m_nName; // longer names are never predefined ones
        } else {
            m_bInName = false; // "&#..." or a stray '&'
        }
    }
    return true;
}

bool reportError(const std::string& displayName, int options, std::list<std::string>* messages, xmlErrorPtr error)
{
    if (!error)
        return false;
    // WebDAV servers declare the relative namespace name "DAV:"; libxml2's warning about it is noise.
    if (error->level == XML_ERR_WARNING &&
        ((error->str1 && strcmp(error->str1, "DAV:") == 0) || (error->str2 && strcmp(error->str2, "DAV:") == 0)))
        return false;
    std::string message = error->message ? error->message : "";
    if (!message.empty() && message.back() == '\n')
        message.pop_back();

    switch (error->level) {
    case XML_ERR_NONE:
        QOVLOG_DEBUG(s_log, "File %s Line %i Column %i '%s' (Domain %i Code %i)", displayName.c_str(), error->line,
                     error->int2, message.c_str(), error->domain, error->code);
        break;
    case XML_ERR_WARNING:
    case XML_ERR_ERROR:
        QOVLOG_INFO(s_log, "File %s Line %i Column %i '%s' (Domain %i Code %i)", displayName.c_str(), error->line,
                    error->int2, message.c_str(), error->domain, error->code);
        break;
    case XML_ERR_FATAL:
        QOVLOG_WARN(s_log, "File %s Line %i Column %i '%s' (Domain %i Code %i)", displayName.c_str(), error->line,
                    error->int2, message.c_str(), error->domain, error->code);
        break;
    default:
        break;
    }
    if (error->level != XML_ERR_NONE && messages)
        messages->push_back(strfmt("%s: line %d column %d: %s",
                                      error->level == XML_ERR_WARNING ? "WARNING" : "ERROR", error->line, error->int2,
                                      message.c_str()));

    bool forgive = false;
    if (options & XMLReader::OPT_ALLOW_UNDECLARED_XLINK) {
        forgive = error->domain == XML_FROM_NAMESPACE && error->code == XML_NS_ERR_UNDEFINED_NAMESPACE && error->str1 &&
                  strcmp(error->str1, "xlink") == 0 && error->str2 && strcmp(error->str2, "href") == 0;
    }
    if (!forgive && (options & XMLReader::OPT_RECOVER))
        forgive = error->domain == XML_FROM_DTD && error->code == XML_DTD_XMLID_VALUE;
    if (forgive) {
        if (error->ctxt)
            static_cast<xmlParserCtxtPtr>(error->ctxt)->errNo = 0;
    } else if (error->level >= XML_ERR_ERROR &&
               (error->domain == XML_FROM_NAMESPACE || error->domain == XML_FROM_DTD)) {
        return true; // other domains keep libxml2's own verdict (and its recover mode)
    }
    return false;
}

} // namespace xml_internal
