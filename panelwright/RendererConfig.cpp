/*
 * Collects output names in a set, from one XML attribute or from text handed in, and picks out
 * those of a single card. Both sources pass through the same splitting code, so they share one
 * list syntax. Loading starts from an empty set, while adding text extends what is there.
 */
#include "panelwright/RendererConfig.h"

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace {

// The player configuration's own namespace.
constexpr const char* kConfigNamespace = "http://www.morvanel.com/ns/qovconfig";
// XPath 1.0 matches unprefixed names only outside a namespace, so the prefix c must be registered
// before this is evaluated.
constexpr const char* kOutputsXPath = "/c:configFile/c:player/c:displayEGL[last()]/@output";

} // namespace

bool RendererConfig::load(const char* path, flog::Logger* logger)
{
    if (!path)
        path = default_path;
    // Cleared before the file is looked at, so a missing or unparsable file leaves no names from
    // an earlier load.
    clear(logger);
    if (!g_file_test(path, G_FILE_TEST_EXISTS)) {
        logger->log(flog::Debug, "no renderer configuration file '%s'", path);
        return true;
    }
    xmlDocPtr doc =
        xmlReadFile(path, nullptr,
                    XML_PARSE_DTDATTR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOCDATA);
    if (!doc) {
        logger->log(flog::Warning, "failed parsing renderer config file '%s'", path);
        return false;
    }
    bool ok = false;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (ctx && xmlXPathRegisterNs(ctx, BAD_CAST "c", BAD_CAST kConfigNamespace) == 0) {
        ok = true;
        xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST kOutputsXPath, ctx);
        if (result) {
            // Without a matching attribute the string is empty, which adds nothing and still
            // counts as success.
            xmlXPathObjectPtr text = xmlXPathConvertString(result); // frees result
            if (text && text->type == XPATH_STRING && text->stringval) {
                const char* outputs = reinterpret_cast<const char*>(text->stringval);
                logger->log(flog::Debug, "renderer config outputs: '%s'", outputs);
                add_outputs(outputs, logger);
            }
            xmlXPathFreeObject(text);
        }
    } else {
        // As g_return_val_if_fail would report it, after the document is freed below.
        g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, ctx ? "xmlXPathRegisterNs (ctx, \"c\", ns) == 0" : "ctx");
    }
    if (ctx)
        xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    return ok;
}

void RendererConfig::clear(flog::Logger* logger)
{
    logger->log(flog::Debug, "clearing all outputs in renderer config");
    m_outputs.clear();
}

void RendererConfig::add_outputs(const std::string& text, flog::Logger* logger)
{
    static const char kSeparators[] = ", \n\r\t";
    size_t start = 0;
    // With "a,b" the items start at 0 and 2; the second ends at size 3, so start becomes 4 and the
    // loop ends. An empty text takes one round with an empty item.
    while (start <= text.size()) {
        size_t end = text.find_first_of(kSeparators, start);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = item.find(':');
        if (colon != std::string::npos)
            item.erase(colon);
        // "auto:<suffix>" is still the automatic choice, ":<suffix>" still no name.
        if (item.empty() || item == "auto")
            continue;
        logger->log(flog::Debug, "adding output '%s' to renderer config", item.c_str());
        m_outputs.insert(item);
    }
}

std::vector<std::string> RendererConfig::card_outputs(int card) const
{
    // The closing dash keep card 1 from matching "card10-DP-1".
    const std::string prefix = "card" + std::to_string(card) + "-";
    std::vector<std::string> out;
    for (const auto& name : m_outputs) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            out.push_back(name);
    }
    return out;
}
