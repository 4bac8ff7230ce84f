#include "utils/QOVModule.h"

#include "utils/AppPaths.h"
#include "utils/QOVMutex.h"
#include "utils/qovlog.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

namespace {

const qovlog::LoggerPtr& logger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "utils"));
    return s_log;
}

struct Opened {
    const QOVModuleInfo* info = nullptr; // null: the attempt failed and is not repeated
};

struct State {
    QOVMutex lock;                        // guards folder and opened
    std::string folder;                   // set by setDirectory; empty: beside the executable
    std::map<std::string, Opened> opened; // by file path
};

// Function-local, so that setDirectory works from static initialisers of other files.
State& state()
{
    static State s;
    return s;
}

std::string executableFolder()
{
    if (!qovAppDir().empty())
        return qovAppDir();
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "/";
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string("/") : exe.substr(0, slash + 1);
}

std::string folderLocked(State& s)
{
    if (!s.folder.empty())
        return s.folder;
    return executableFolder() + "../lib/telvora/";
}

// Empty when the file may be opened; otherwise why not. A module runs with the player's rights,
// so one that another user can replace is refused, as is one in a folder they can write.
std::string refusal(const std::string& folder, const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    const uid_t me = geteuid();
    if ((st.st_mode & S_IWOTH) || (st.st_uid != 0 && st.st_uid != me))
        return "the file may be changed by another user";
    if (stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
        return "the folder may be changed by another user";
    return {};
}

const QOVModuleInfo* open(const char* name, uint32_t version, QOVModule::Binding binding, const std::string& folder,
                          const std::string& path, std::string& why)
{
    why = refusal(folder, path);
    if (!why.empty())
        return nullptr;
    // Every symbol bound now: a module that lacks one fails here, not in the middle of a decode.
    // A table of addresses only has all of its own bound by the open in either mode.
    const int mode = binding == QOVModule::Binding::AddressesOnly ? RTLD_LAZY : RTLD_NOW;
    void* handle = dlopen(path.c_str(), mode | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        why = e ? e : "cannot be opened";
        return nullptr;
    }
    using InfoFn = const QOVModuleInfo* (*)();
    auto fn = reinterpret_cast<InfoFn>(dlsym(handle, "qov_module_info"));
    const QOVModuleInfo* info = fn ? fn() : nullptr;
    if (!info || info->magic != QOVModule::kMagic || !info->name || std::strcmp(info->name, name) != 0 ||
        !info->table) {
        why = "not a module of this program";
    } else if (info->version != version) {
        why = "table version " + std::to_string(info->version) + ", expected " + std::to_string(version);
    } else {
        return info; // stays loaded for the rest of the process
    }
    dlclose(handle);
    return nullptr;
}

} // namespace

std::string QOVModule::fileName(const char* name)
{
    return std::string("libqov-") + name + ".so";
}

std::string QOVModule::directory()
{
    State& s = state();
    std::lock_guard<QOVMutex> guard(s.lock);
    return folderLocked(s);
}

void QOVModule::setDirectory(const std::string& dir)
{
    State& s = state();
    std::lock_guard<QOVMutex> guard(s.lock);
    s.folder = dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

extern "C" void qov_module_set_directory(const char* dir)
{
    QOVModule::setDirectory(dir ? dir : "");
}

const void* QOVModule::table(const char* name, uint32_t version, Binding binding)
{
    if (!name || !*name || std::strchr(name, '/'))
        return nullptr;
    State& s = state();
    std::lock_guard<QOVMutex> guard(s.lock);
    const std::string folder = folderLocked(s);
    const std::string path = folder + fileName(name);
    auto it = s.opened.find(path);
    if (it == s.opened.end()) {
        std::string why;
        Opened o;
        o.info = open(name, version, binding, folder, path, why);
        if (!o.info)
            QOVLOG_ERROR(logger(), "Module '%s' is not available (%s): %s", name, path.c_str(), why.c_str());
        it = s.opened.emplace(path, o).first;
    }
    const QOVModuleInfo* info = it->second.info;
    return info && info->version == version ? info->table : nullptr;
}

bool QOVModule::isLoaded(const char* name)
{
    if (!name)
        return false;
    State& s = state();
    std::lock_guard<QOVMutex> guard(s.lock);
    auto it = s.opened.find(folderLocked(s) + fileName(name));
    return it != s.opened.end() && it->second.info;
}
