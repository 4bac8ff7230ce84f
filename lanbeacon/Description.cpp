/*
 * Turns the XML template and a set of device values into one finished device description.
 * create_device_desc copies the template, composes the length-limited texts with cut_utf8 and
 * writes them through xpath_set_content. The caller owns the returned document; the template stays
 * unchanged for the next network context.
 */
#include "lanbeacon/Description.h"

#include <glib.h>
#include <libdaemon/dlog.h>
#include <libxml/entities.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <syslog.h>

namespace lanbeacon {

// The limit counts bytes. For "aé" (61 C3 A9) and max 2, byte 2 is a continuation, so n steps back
// to 1 and "a" remains.
std::string cut_utf8(const std::string& s, size_t max)
{
    if (s.size() <= max)
        return s;
    size_t n = max;
    // Step back over continuation bytes so that no character is cut in half.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

// A null text removes the matching nodes instead of filling them. A query that matches nothing
// still succeeds.
bool xpath_set_content(xmlXPathContext* xp, const char* query, const char* text)
{
    xmlXPathObject* r = xmlXPathEvalExpression(BAD_CAST query, xp);
    if (!r) {
        daemon_log(LOG_ERR, "failed evaluation of XPath '%s'", query);
        return false;
    }
    if (r->type != XPATH_NODESET) {
        daemon_log(LOG_ERR, "XPath '%s' does not yield a node-set", query);
        xmlXPathFreeObject(r);
        return false;
    }
    xmlNodeSet* set = r->nodesetval;
    // xmlNodeSetContent expects escaped text; a raw "&" in a device name would be read as the
    // start of an entity.
    xmlChar* enc = text ? xmlEncodeSpecialChars(xp->doc, BAD_CAST text) : nullptr;
    // Runs backwards so that nested matches are freed before their ancestors. Cleared slots keep
    // xmlXPathFreeObject away from freed nodes.
    for (int i = set ? set->nodeNr - 1 : -1; i >= 0; --i) {
        xmlNode* n = set->nodeTab[i];
        if (n->type == XML_NAMESPACE_DECL)
            continue;
        if (text) {
            xmlNodeSetContent(n, enc);
        } else {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
            set->nodeTab[i] = nullptr;
        }
    }
    if (enc)
        xmlFree(enc);
    xmlXPathFreeObject(r);
    return true;
}

xmlDoc* create_device_desc(xmlDoc* tmpl, const desc_values& v)
{
    if (!tmpl) {
        g_critical("create_device_desc: assertion 'ctx->dev_doc_tmpl' failed");
        return nullptr;
    }
    xmlDoc* doc = xmlCopyDoc(tmpl, 1);
    if (!doc) {
        daemon_log(LOG_ERR, "failed to clone XML template");
        return nullptr;
    }
    xmlXPathContext* xp = xmlXPathNewContext(doc);
    // XPath 1.0 has no default namespace, so unprefixed names would not match the template's
    // elements.
    if (!xp || xmlXPathRegisterNs(xp, BAD_CAST "upnp", BAD_CAST "urn:schemas-upnp-org:device-1-0") != 0) {
        daemon_log(LOG_ERR, "failed to initialize XPath context");
        if (xp)
            xmlXPathFreeContext(xp);
        xmlFreeDoc(doc);
        return nullptr;
    }
    const std::string& shown = v.device_name.empty() ? v.serial : v.device_name;
    std::string friendly = cut_utf8(v.model + " - " + shown, kFriendlyNameMax);
    std::string description = friendly;
    // Model "M", serial "7" and name "Den" give "M - Den" and "M - Den (#7)"; without a name both
    // texts are "M - 7".
    if (!v.device_name.empty() && v.device_name != v.serial)
        description = cut_utf8(v.model + " - " + v.device_name + " (#" + v.serial + ")", kModelDescriptionMax);
    std::string presentation;
    if (v.scheme == URL_SCHEME_HTTP)
        presentation = "http://" + v.host + "/";
    else if (v.scheme == URL_SCHEME_HTTPS)
        presentation = "https://" + (v.fqdn.empty() ? v.host : v.fqdn) + "/";
    bool ok =
        xpath_set_content(xp, "//upnp:friendlyName", friendly.c_str()) &&
        xpath_set_content(xp, "//upnp:modelDescription", description.c_str()) &&
        xpath_set_content(xp, "//upnp:modelName", v.model.c_str()) &&
        xpath_set_content(xp, "//upnp:serialNumber", v.serial.c_str()) &&
        xpath_set_content(xp, "//upnp:UDN", v.udn.c_str()) &&
        xpath_set_content(xp, "//upnp:presentationURL", v.scheme == URL_SCHEME_NONE ? nullptr : presentation.c_str());
    xmlXPathFreeContext(xp);
    if (!ok) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

} // namespace lanbeacon
