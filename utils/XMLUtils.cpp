/*
 * Starts and stops libxml2 for the process under a use count and routes its callbacks here. init
 * starts the parser before it hooks in the entity loader and the error handler; from then on
 * errors flow through errorFunc, which picks a level, drops messages of a disabled level and
 * formats the rest for the logger.
 */
#include "utils/XMLUtils.h"

#include "utils/XMLNamespaces.h"
#include "utils/qovlog.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

int XMLUtils::ms_iUseCount = 0;

static const qovlog::LoggerPtr s_log = qovlog::getLogger(XMLUtils::loggerName());

const std::string& XMLUtils::loggerName()
{
    // Built on the first call, so the initialiser of s_log can already use it during static
    // initialisation.
    static const std::string name = qovlog::append(qovlog::TOP_LOGGER_NAME, "utils.xml");
    return name;
}

xmlParserInputPtr XMLUtils::xmlNullExternalEntityLoader(const char* url, const char*, xmlParserCtxtPtr)
{
    // libxml2 asks for an external DTD subset or parameter entity while the document is still its
    // only input, so the input count cannot tell the document from an entity; and documents come
    // through their input's callbacks anyway. Hence every load is refused.
    if (url)
        QOVLOG_WARN(s_log, "Attempt to load external entity thwarted: %s", url);
    return nullptr;
}

void XMLUtils::errorFunc(void*, xmlErrorPtr error)
{
    if (!error)
        return;
    // Warnings are tested first, so a network attempt raised as a warning logs at Warn; raised as
    // an error it drops to Trace.
    qovlog::Level level = qovlog::Level::Error;
    if (error->level == XML_ERR_NONE || error->level == XML_ERR_WARNING)
        level = qovlog::Level::Warn;
    else if (error->domain == XML_FROM_IO && error->code == XML_IO_NETWORK_ATTEMPT)
        level = qovlog::Level::Trace;
    if (!qovlog::isEnabled(s_log, level))
        return;
    const char* message = error->message ? error->message : "";
    std::string text;
    if (error->line != 0)
        text = strfmt("%s [line %i, col %i, file %s, domain %i, code %i]", message, error->line, error->int2,
                      error->file ? error->file : "<unknown>", error->domain, error->code);
    else if (error->file)
        text = strfmt("%s [file %s, domain %i, code %i]", message, error->file, error->domain, error->code);
    else
        text = strfmt("%s [domain %i, code %i]", message, error->domain, error->code);
    qovlog::safeForcedLog(s_log, level, text, __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

void XMLUtils::resetErrorHandler()
{
    xmlSetStructuredErrorFunc(nullptr, &XMLUtils::errorFunc);
}

void XMLUtils::init()
{
    if (ms_iUseCount++ > 0)
        return;
    xmlInitParser();
    xmlSetExternalEntityLoader(&XMLUtils::xmlNullExternalEntityLoader);
    xmlSetStructuredErrorFunc(nullptr, &XMLUtils::errorFunc);
    // The call above covers this thread; this one sets the default that threads started later
    // inherit.
    xmlThrDefSetStructuredErrorFunc(nullptr, &XMLUtils::errorFunc);
    XMLNamespaces::init();
    XML::init();
}

void XMLUtils::fini()
{
    if (ms_iUseCount <= 0)
        return;
    // After init, init, fini the count is 1 and libxml2 stays up; the next fini reaches 0 and
    // cleans up.
    if (--ms_iUseCount == 0)
        xmlCleanupParser();
}

const char* XMLEncoding::getName(int encoding)
{
    // Indexed by XMLEncoding::Encoding, so the order must follow the enum: 16 gives "Shift_JIS",
    // 18 is past the end and gives null.
    static const char* const names[] = {
        "UTF-8",      "UTF-16",     "UTF-16",     "ISO-10646-UCS-4", "ISO-10646-UCS-4", "ISO-10646-UCS-2",
        "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",      "ISO-8859-5",      "ISO-8859-6",
        "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "ISO-2022-JP",     "Shift_JIS",       "EUC-JP"};
    if (encoding < 0 || encoding >= static_cast<int>(sizeof names / sizeof names[0]))
        return nullptr;
    return names[encoding];
}
