#include "device/svgrender/Branding.h"

#include "utils/APRPool.h"
#include "utils/XMLInput.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLReader.h"

#include <apr_file_io.h>
#include <libxml/xmlreader.h>

#include <cctype>
#include <cstring>
#include <memory>

const qovlog::LoggerPtr pBrandingLogger = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "branding"));

std::string Branding::ms_strDefaultsFile = "/usr/share/resources/default/telvora/defaults.conf";
std::string g_strReleaseFile = "/etc/morvanel-release";

Branding::Branding()
{
    auto input = std::make_unique<XMLFileInput>(ms_strDefaultsFile);
    if (!input->init("")) {
        QOVLOG_ERROR(pBrandingLogger, "Branding file cannot be opened");
        return;
    }
    XMLReader reader;
    if (!reader.init(std::move(input))) {
        QOVLOG_ERROR(pBrandingLogger, "Branding file cannot be parsed");
        return;
    }
    const XMLName wanted(Quark("player-name"), XMLNamespaces::GLOBAL);
    while (int type = reader.readNode()) {
        if (type != XML_READER_TYPE_ELEMENT)
            continue;
        XMLName name;
        reader.readElementName(name);
        if (name == wanted)
            reader.readString(playerName);
    }
}

namespace {

// The whitespace-delimited token after the first occurrence of `word`; false when the word is
// missing, no token follows or the token is longer than 31 characters.
bool tokenAfter(const std::string& text, const char* word, std::string& token)
{
    size_t at = text.find(word);
    if (at == std::string::npos)
        return false;
    size_t p = at + std::strlen(word);
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
        ++p;
    size_t end = p;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
        ++end;
    if (end == p || end - p > 31)
        return false;
    token = text.substr(p, end - p);
    return true;
}

} // namespace

std::string getVersion() { return getVersion(g_strReleaseFile); }

std::string getVersion(const std::string& releaseFile)
{
    APRPool pool("GetVersion");
    apr_file_t* file = nullptr;
    if (apr_file_open(&file, releaseFile.c_str(), APR_FOPEN_READ | APR_FOPEN_BINARY, APR_OS_DEFAULT, pool.pool()) !=
        APR_SUCCESS)
        return kDefaultVersion;
    char buffer[513];
    apr_size_t got = 0;
    apr_status_t rc = apr_file_read_full(file, buffer, 512, &got);
    apr_file_close(file);
    if (rc != APR_SUCCESS && rc != APR_EOF)
        return kDefaultVersion;
    std::string text(buffer, got);
    // A NUL in the file ends the text, as it would for a C string search.
    text.resize(std::strlen(text.c_str()));
    std::string version, build;
    if (!tokenAfter(text, "version", version) || !tokenAfter(text, "build", build))
        return kDefaultVersion;
    return version + "-" + build;
}
