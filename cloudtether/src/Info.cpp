#include "cloudtether/src/Info.h"

#include "cloudtether/src/internal/XmlFile.h"

#include <glib.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <sys/stat.h>

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

std::string read_player_name(const std::string& path)
{
    if (!exists(path)) {
        g_debug("player config file '%s' does not exist", path.c_str());
        return "";
    }
    xmlfile::Doc doc(path);
    if (!doc) {
        g_warning("failed parsing player config file '%s'", path.c_str());
        return "";
    }
    xmlfile::XPath xp(doc);
    g_return_val_if_fail(xp, "");
    if (!xp.registerNs("cfg", PLAYER_CONFIG_NS)) {
        g_warning("failed registering xpath ns to parse player config file '%s'", path.c_str());
        return "";
    }
    std::string name = xp.stringValue("string(/cfg:configFile/cfg:player/cfg:reporting[last()]/@deviceName)");
    g_debug("found player name '%s'", name.c_str());
    return name;
}

bool get_direct_rpc_credentials(const char* path, cloudtether::Credentials& out)
{
    const std::string file = path ? path : DEFAULT_CREDENTIALS_PATH;
    if (file.empty())
        return false;
    if (!exists(file)) {
        g_warning("no credentials file '%s'", file.c_str());
        return false;
    }
    xmlfile::Doc doc(file);
    if (!doc) {
        g_warning("failed parsing credentials file '%s'", file.c_str());
        return false;
    }
    xmlfile::XPath xp(doc);
    g_return_val_if_fail(xp, false);
    g_return_val_if_fail(xp.registerNs("xlink", "http://www.w3.org/1999/xlink"), false);
    // Both compared values are constants of this program: no outside text reaches the expression.
    const std::string expr = std::string("/credits/creditentials[@username='") + DIRECT_RPC_USER +
                             "' and @xlink:href='" + DIRECT_RPC_ROOT_URI + "'][last()]/@password";
    std::string password;
    if (!xp.firstValue(expr, password))
        return false;
    out.user = DIRECT_RPC_USER;
    out.password = password;
    g_debug("got credentials for direct RPC calls");
    return true;
}

std::string read_bootid(const char* path)
{
    gchar* text = nullptr;
    GError* error = nullptr;
    if (!g_file_get_contents(path, &text, nullptr, &error)) {
        g_warning("failed to read bootid: %s", error->message);
        g_error_free(error);
        return "";
    }
    std::string id = text;
    g_free(text);
    while (!id.empty() && g_ascii_isspace(id.back()))
        id.pop_back();
    g_debug("bootid = %s", id.c_str());
    return id;
}
