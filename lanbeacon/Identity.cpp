/*
 * Reads who the device is from small text and XML sources and turns the gathered facts into one
 * JSON text. The text readers share one line reader and the trim helpers. They work on a stream
 * that the caller opens and closes, while read_identifier_file opens and closes its own. The two
 * XML functions report failure through their return value and hand the text back in `out`.
 * build_device_info reads no file and only formats the identity it is given. Nothing is kept
 * between calls, so the functions can run in any order.
 */
#include "lanbeacon/Identity.h"

#include <glib.h>
#include <json-glib/json-glib.h>
#include <libdaemon/dlog.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cerrno>
#include <cstring>
#include <syslog.h>

namespace lanbeacon {

namespace {

// Includes the carriage return, so a line that ends in CR LF loses it when trimmed.
const char* kBlanks = " \t\n\r\v\f";

// Reads one line (without its line feed) of at most kLineMax bytes; false at the end.
bool read_line(FILE* f, std::string& line)
{
    line.clear();
    int c;
    // Makes a last line without a line feed count: `QOV_SN=a=b` at the end of the file is returned
    // once, and the next call, which reads nothing, gives false.
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        // Bytes over the limit are still consumed, so the next call starts at the next real line
        // and not in the middle of a long one.
        if (line.size() < kLineMax)
            line.push_back(static_cast<char>(c));
    }
    return any;
}

std::string rtrim(std::string s)
{
    // For a text of blanks only, the search gives npos and npos + 1 wraps to 0, so everything is
    // erased.
    s.erase(s.find_last_not_of(kBlanks) + 1);
    return s;
}

std::string ltrim(const std::string& s)
{
    size_t p = s.find_first_not_of(kBlanks);
    return p == std::string::npos ? std::string() : s.substr(p);
}

} // namespace

std::string trim(const std::string& s)
{
    return rtrim(ltrim(s));
}

std::optional<std::string> read_identifier(FILE* f, const std::string& key)
{
    std::string line;
    while (read_line(f, line)) {
        // The first equals sign splits the line, so a value may hold more of them: `QOV_SN=a=b`
        // gives `a=b`.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Blanks are dropped before the key but not after it: `  QOV_SN=x` matches, `QOV_SN =x`
        // does not.
        if (ltrim(line.substr(0, eq)) != key)
            continue;
        std::string raw = rtrim(line.substr(eq + 1));
        GError* err = nullptr;
        gchar* v = g_shell_unquote(raw.c_str(), &err);
        // Broken quoting ends the search at once; later lines with the same key are not tried.
        if (!v) {
            daemon_log(LOG_ERR, "error unquoting value in identifiers file: %s", err ? err->message : "unknown");
            g_clear_error(&err);
            return std::nullopt;
        }
        std::string value = v;
        g_free(v);
        if (!value.empty())
            return value;
    }
    if (ferror(f))
        daemon_log(LOG_ERR, "error reading identifiers file: %s", strerror(errno));
    return std::nullopt;
}

std::optional<std::string> read_identifier_file(const char* path, const std::string& key)
{
    FILE* f = fopen(path, "re");
    if (!f) {
        // A missing file is an ordinary case and stays out of the log, though the caller gets the
        // same empty result as for other failures.
        if (errno != ENOENT)
            daemon_log(LOG_ERR, "error reading identifiers file: %s", strerror(errno));
        return std::nullopt;
    }
    auto v = read_identifier(f, key);
    fclose(f);
    return v;
}

std::string read_cpuinfo_serial(FILE* f)
{
    std::string line, serial;
    while (read_line(f, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The whole name must match, so `SerialNo` is passed over. Each match overwrites the
        // former one, even with an empty value, which is why the loop runs to the end.
        if (rtrim(line.substr(0, colon)) == "Serial")
            serial = trim(line.substr(colon + 1));
    }
    if (ferror(f))
        daemon_log(LOG_ERR, "error reading cpuinfo: %s", strerror(errno));
    return serial;
}

std::string read_os_release_version(FILE* f)
{
    std::string line;
    while (read_line(f, line)) {
        std::string l = ltrim(line);
        size_t eq = l.find('=');
        if (eq == std::string::npos || l.substr(0, eq) != "VERSION_ID")
            continue;
        std::string v = l.substr(eq + 1);
        // Quotes become blanks instead of being removed: trim then takes the outer ones, while an
        // inner one leaves a gap, so `1 "beta"` gives `1  beta`.
        for (char& c : v)
            if (c == '"' || c == '\'')
                c = ' ';
        return trim(v);
    }
    if (ferror(f))
        daemon_log(LOG_ERR, "error reading os-release: %s", strerror(errno));
    return "";
}

bool get_device_model_name(xmlDoc* tmpl, std::string& out)
{
    xmlXPathContext* xp = xmlXPathNewContext(tmpl);
    // XPath 1.0 ignores a document's default namespace, so without a registered prefix the path
    // would match nothing.
    if (!xp || xmlXPathRegisterNs(xp, BAD_CAST "upnp", BAD_CAST "urn:schemas-upnp-org:device-1-0") != 0) {
        daemon_log(LOG_ERR, "failed to initialize XPath context");
        if (xp)
            xmlXPathFreeContext(xp);
        return false;
    }
    // string() turns a missing modelName into an empty text and not an error; the emptiness check
    // after the clean-up catches that case.
    xmlXPathObject* r = xmlXPathEvalExpression(BAD_CAST "string(/upnp:root/upnp:device/upnp:modelName)", xp);
    bool ok = r && r->type == XPATH_STRING;
    if (!ok)
        daemon_log(LOG_ERR, "error in XPath evaluation");
    else
        out = trim(reinterpret_cast<const char*>(r->stringval));
    if (r)
        xmlXPathFreeObject(r);
    xmlXPathFreeContext(xp);
    if (ok && out.empty()) {
        daemon_log(LOG_ERR, "model name is empty in device template");
        return false;
    }
    return ok;
}

bool read_player_device_name(const std::string& xml, std::string& out)
{
    // Cleared first, so that a failure leaves no name from an earlier call.
    out.clear();
    // No network access and no entity expansion for a file written outside this program.
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "qovconfig.xml", nullptr, XML_PARSE_NONET);
    if (!doc) {
        daemon_log(LOG_ERR, "cannot parse telvora config file");
        return false;
    }
    // No namespace is registered here because the query compares local names and so matches
    // whatever namespace the file declares.
    xmlXPathContext* xp = xmlXPathNewContext(doc);
    if (!xp) {
        daemon_log(LOG_ERR, "failed to create XPath context");
        xmlFreeDoc(doc);
        return false;
    }
    // The last reporting element counts, as the cloud connector reads it.
    xmlXPathObject* r = xmlXPathEvalExpression(
        BAD_CAST "string((/*[local-name()='configFile']/*[local-name()='player']/*[local-name()='reporting'])[last()]"
                 "/@deviceName)",
        xp);
    bool ok = r && r->type == XPATH_STRING;
    if (!ok)
        daemon_log(LOG_ERR, "error in XPath evaluation");
    else
        out = trim(reinterpret_cast<const char*>(r->stringval));
    if (r)
        xmlXPathFreeObject(r);
    xmlXPathFreeContext(xp);
    xmlFreeDoc(doc);
    return ok;
}

std::string build_device_info(const identity& id)
{
    JsonBuilder* b = json_builder_new();
    if (!b)
        return "";
    // Files written outside this program may hold any bytes; the text goes out as JSON in
    // XML, so broken UTF-8 becomes replacement characters.
    auto str = [&](const char* name, const std::string& v) {
        gchar* valid = g_utf8_make_valid(v.c_str(), static_cast<gssize>(v.size()));
        json_builder_set_member_name(b, name);
        json_builder_add_string_value(b, valid);
        g_free(valid);
    };
    json_builder_begin_object(b);
    str("mode", id.mode);
    str("serial", id.serial);
    str("model", id.model);
    str("hostname", id.hostname);
    str("name", id.device_name ? *id.device_name : id.serial);
    // Written only when a user serial replaced it, for example `U9` as serial and `S1` here.
    if (id.service_sn != id.serial)
        str("service_sn", id.service_sn);
    if (!id.user_sn) {
        if (id.system_sn)
            str("system_sn", *id.system_sn);
        if (id.board_sn)
            str("board_sn", *id.board_sn);
        if (id.chassis_sn)
            str("chassis_sn", *id.chassis_sn);
    }
    if (id.fqdn)
        str("fqdn", *id.fqdn);
    if (id.mode != "recovery") {
        // Negative leaves the member out, 0 writes the default 81, and another value such as 8081
        // is written as it is.
        if (id.cport >= 0) {
            json_builder_set_member_name(b, "cport");
            json_builder_add_int_value(b, id.cport == 0 ? kDefaultCport : id.cport);
        }
        if (id.scport >= 0) {
            json_builder_set_member_name(b, "scport");
            json_builder_add_int_value(b, id.scport == 0 ? kDefaultScport : id.scport);
        }
        json_builder_set_member_name(b, "srpv");
        json_builder_add_boolean_value(b, id.srpv);
        json_builder_set_member_name(b, "configured");
        json_builder_add_boolean_value(b, id.configured);
        if (id.firmware)
            str("firmware", *id.firmware);
    }
    json_builder_end_object(b);
    // The root is a reference of its own, so the builder can go first; it is released last, after
    // the generator that uses it.
    JsonNode* root = json_builder_get_root(b);
    g_object_unref(b);
    if (!root)
        return "";
    JsonGenerator* g = json_generator_new();
    json_generator_set_root(g, root);
    gchar* text = json_generator_to_data(g, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(g);
    json_node_unref(root);
    return out;
}

} // namespace lanbeacon
