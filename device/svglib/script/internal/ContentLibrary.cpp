#include "device/svglib/script/internal/ContentLibrary.h"

#include "device/svglib/dom/Container.h"
#include "utils/AppPaths.h"

namespace svg {

namespace {

constexpr const char kBase[] = "http://download.morvanel.com/qovjslibs/";
constexpr const char kBaseHttps[] = "https://download.morvanel.com/qovjslibs/";
constexpr const char kMainFile[] = "jPlenar.js";
constexpr const char kValidation[] = "validation/";

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string& libraryFolder()
{
    static std::string s_folder;
    return s_folder;
}

} // namespace

void setContentLibraryFolder(const std::string& folder)
{
    libraryFolder() = folder;
}

std::string libraryAddress(const std::string& address)
{
    if (startsWith(address, kBaseHttps))
        return std::string("http") + address.substr(5);
    return address;
}

bool contentLibraryPath(const std::string& address, std::string& localFile)
{
    std::string http = libraryAddress(address);
    localFile.clear();
    if (!startsWith(http, kBase))
        return false;
    std::string rest = http.substr(sizeof kBase - 1);
    size_t end = rest.find_first_of("?#");
    if (end != std::string::npos)
        rest.erase(end);
    // Only plain names below the folder: no way up, no escapes that could spell one.
    if (rest.empty() || rest.find("..") != std::string::npos || rest.find('%') != std::string::npos ||
        rest.find('\\') != std::string::npos || rest[0] == '/')
        return true;
    localFile = (libraryFolder().empty() ? qovShareDir() + "../qovjslibs/libs/" : libraryFolder()) + rest;
    return true;
}

bool isLibraryFile(const std::string& httpAddress)
{
    return startsWith(httpAddress, kBase) && !startsWith(httpAddress.substr(sizeof kBase - 1), kValidation);
}

bool isLibraryMainFile(const std::string& httpAddress)
{
    return httpAddress == std::string(kBase) + kMainFile;
}

void jPlenarEmulator(JSContext* cx, ScriptRuntime* runtime, Container* container)
{
    JS::RootedObject global(cx, jsa::documentGlobal(container));
    if (!global || !runtime->libraryObject || !runtime->libraryConstructor)
        return;
    JSAutoRealm realm(cx, global);
    JS::RootedValue constructor(cx, JS::ObjectValue(*runtime->libraryConstructor));
    JS::RootedObject object(cx);
    if (!JS::Construct(cx, constructor, JS::HandleValueArray::empty(), &object)) {
        jsa::reportPending(cx);
        return;
    }
    if (!JS_DefineProperty(cx, global, "__jPlenar__global", object, JSPROP_ENUMERATE))
        jsa::reportPending(cx);
}

} // namespace svg
