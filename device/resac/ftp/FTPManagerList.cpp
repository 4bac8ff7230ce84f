// Reading what FTP servers answer: MLSD listing lines into DAV property maps, FEAT reply lines
// into features.
#include "device/resac/ftp/FTPManager.h"

#include "utils/StringUtils.h"
#include "utils/XMLNamespaces.h"

#include <cstdio>
#include <set>

namespace {

// None stands for a line without a type fact as well as for a type not named here, such as a
// link's "OS.unix=slink:/x". Lines of kind None or Parent give no entry unless their name is ".".
enum class Kind { None, File, Folder, This, Parent };

// Changes ASCII letters only, so the result does not hang on the locale and UTF-8 bytes pass
// through as they are.
std::string lowerAZ(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Empty text counts as not digits. Callers rely on this to keep out the signs and blanks that
// sscanf would accept.
bool allDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "YYYYMMDDHHMMSS[.sss]" as "YYYY-MM-DDTHH:MM:SSZ"; false when it is no valid time.
bool mlsdTime(const std::string& value, std::string& out)
{
    // Only the part before the dot counts: "20240102100000.123" is read as "20240102100000".
    std::string head = value.substr(0, value.find('.'));
    if (head.size() != 14 || !allDigits(head))
        return false;
    unsigned y, mo, d, h, mi, s;
    if (sscanf(head.c_str(), "%4u%2u%2u%2u%2u%2u", &y, &mo, &d, &h, &mi, &s) != 6)
        return false;
    // A second of 60 passes, as a leap second has it; 61 does not. Years below 1000 are refused.
    if (y <= 999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return false;
    out = strfmt("%.4u-%.2u-%.2uT%.2u:%.2u:%.2uZ", y, mo, d, h, mi, s);
    return true;
}

// Checks that a size fits in 64 unsigned bits while keeping it as text, so nothing can overflow on
// the way. `out` is written only on success.
bool decimal64(const std::string& value, std::string& out)
{
    if (!allDigits(value))
        return false;
    // Leading zeros go first, so "0042" becomes "42" and "000" becomes "0"; the length test below
    // depends on that.
    size_t first = value.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : value.substr(first);
    // Two digit strings of equal length compare as text just as they do as numbers, so the
    // 20-digit case needs no arithmetic.
    if (digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615"))
        return false;
    out = digits;
    return true;
}

} // namespace

void FTPManager::parseFeatureLine(const std::string& line, Features& out)
{
    // Status lines such as "211-Features:" and "211 End" start with a digit and are left out here.
    if (line.empty() || line[0] != ' ')
        return;
    // The search starts behind the leading space. For " MLST type*;" it finds 5, and the name is
    // the 4 characters from index 1.
    size_t end = line.find(' ', 1);
    std::string name = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (name.empty())
        return;
    // A feature named twice keeps its last parameters; one without parameters maps to an empty
    // string.
    out[name] = end == std::string::npos ? std::string() : line.substr(end + 1);
}

// Each line goes through three steps: its facts fill `props`, its name and kind choose the path,
// and the pair goes into `result`. It uses no member state, so it runs without a connection.
void FTPManager::parseMLSD(const std::string& text, const URI::Path& listed, const LstXMLName& names,
                           MapSrcProperties& result)
{
    // An empty `names` asks for everything; otherwise both the name and the DAV namespace must
    // match.
    auto wanted = [&](const Quark& q) {
        if (names.empty())
            return true;
        for (const XMLName& n : names)
            if (n.name == q && n.ns == XMLNamespaces::WEBDAV)
                return true;
        return false;
    };
    const bool wantSize = wanted(ResourceManager::GetContentLength), wantModify = wanted(ResourceManager::GetLastModified),
               wantCreate = wanted(ResourceManager::CreationDate), wantMedia = wanted(ResourceManager::GetContentType),
               wantType = wanted(ResourceManager::ResourceType);
    auto dav = [](const Quark& q) { return XMLName(q, XMLNamespaces::WEBDAV); };

    size_t at = 0;
    while (at < text.size()) {
        size_t cr = text.find('\r', at);
        size_t lf = text.find('\n', at);
        // Servers end lines with CR LF; a lone LF ends one too, so no name can carry a line break.
        size_t end = std::min(cr == std::string::npos ? text.size() : cr, lf == std::string::npos ? text.size() : lf);
        std::string line = text.substr(at, end - at);
        at = end;
        // Swallows the whole run of line ends, so CR LF counts as one break and blank lines
        // between entries vanish.
        while (at < text.size() && (text[at] == '\r' || text[at] == '\n'))
            ++at;

        ResourceManager::MapNameProperty props;
        // Every property asked for starts as 404, and a fact that can be read replaces it with
        // 200. With empty `names`, a missing property is simply absent.
        for (const XMLName& n : names)
            props.emplace(n, ResourceManager::DavProperties{std::string(), 404, false});
        Kind kind = Kind::None;
        bool readable = true, named = false;
        std::string name;
        size_t pos = 0;
        while (readable) {
            // A semicolon ends one fact, the first space ends them all. In "type=file;size=3; f"
            // the stops are 9, 16 and 17, and the rest is the name, which may itself hold spaces
            // and semicolons.
            size_t stopAt = line.find_first_of("; ", pos);
            if (stopAt == std::string::npos) {
                readable = false; // no name after the facts
                break;
            }
            std::string fact = line.substr(pos, stopAt - pos);
            if (!fact.empty()) {
                // Splits at the first '=', so a value may contain further ones.
                size_t eq = fact.find('=');
                if (eq == std::string::npos) {
                    readable = false;
                    break;
                }
                std::string factName = lowerAZ(fact.substr(0, eq)), value = fact.substr(eq + 1), out;
                if (factName == "size") {
                    if (wantSize && decimal64(value, out))
                        props[dav(ResourceManager::GetContentLength)] = {out, 200, false};
                } else if (factName == "modify") {
                    if (wantModify && mlsdTime(value, out))
                        props[dav(ResourceManager::GetLastModified)] = {out, 200, false};
                } else if (factName == "create") {
                    if (wantCreate && mlsdTime(value, out))
                        props[dav(ResourceManager::CreationDate)] = {out, 200, false};
                } else if (factName == "media-type") {
                    std::string media = lowerAZ(value);
                    if (wantMedia && !media.empty())
                        props[dav(ResourceManager::GetContentType)] = {media, 200, false};
                } else if (factName == "type") {
                    std::string t = lowerAZ(value);
                    kind = t == "file" ? Kind::File : t == "dir" ? Kind::Folder : t == "cdir" ? Kind::This
                         : t == "pdir" ? Kind::Parent : Kind::None;
                }
            }
            if (line[stopAt] == ' ') {
                name = line.substr(stopAt + 1);
                named = true;
                break;
            }
            pos = stopAt + 1;
        }
        if (!readable || !named)
            continue;
        // Must come before the check for '/' below, or a folder sent as "sub/" would be skipped.
        if ((kind == Kind::Folder || kind == Kind::This || kind == Kind::Parent) && !name.empty() && name.back() == '/')
            name.pop_back();
        if (wantType && kind != Kind::None && kind != Kind::Parent) // the parent never gets an entry
            props[dav(ResourceManager::ResourceType)] = {kind == Kind::File ? "" : "<collection/>", 200, false};

        URI::Path entry;
        // The order matters: "." means the listed folder whatever its type says, while a "cdir"
        // line means it under any other usable name.
        if (name == ".") {
            entry = listed;
        } else if (name == ".." || name.empty() || kind == Kind::Parent || kind == Kind::None) {
            continue;
        } else if (kind == Kind::This) {
            entry = listed;
        } else {
            if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
                QOVLOG_WARN(gs_pManagerLogger, "FTP listing entry with a name that is no file name skipped");
                continue;
            }
            // The flag marks folders, so "sub" of type dir under "d/" gets the key "d/sub/".
            entry = listed.slash(name, kind == Kind::Folder);
        }
        // emplace keeps the entry already there, so the first of two lines for the same path wins.
        result.emplace(entry, std::move(props));
    }
    // A server that sends no "cdir" line still yields the folder itself, here with nothing but its
    // resource type.
    if (!result.count(listed))
        result[listed][dav(ResourceManager::ResourceType)] = {"<collection/>", 200, false};
}
