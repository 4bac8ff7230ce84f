/*
 * Derives the program's directories from the path of the running executable and a writable base,
 * and keeps them as strings in one static array. qovInitPaths fills the array in dependency order,
 * since later entries are built from earlier ones, and the getters return references into it.
 * Nothing here takes a lock.
 */
#include "utils/AppPaths.h"

#include "utils/APRPool.h"
#include "utils/qovlog.h"

#include <apr_file_info.h>
#include <unistd.h>

static const qovlog::LoggerPtr s_log = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "utils"));

namespace {

enum { APP, HELPER, SHARE, TEMPLATE, INITIAL, WEB, COUNT };

// Function-local so that they exist for static initialisers of other files too.
std::string* values()
{
    static std::string s_values[COUNT];
    return s_values;
}
[[maybe_unused]] const std::string* s_made = values();

}  // namespace

bool qovInitPaths(const std::string& name, const std::string& initialDir)
{
    char buf[1024];
    // readlink writes no terminating null, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0)
        return false;
    std::string exe(buf, static_cast<size_t>(n));
    std::string* v = values();
    size_t slash = exe.rfind('/');
    // "/opt/bin/prog" has its last slash at 8 and gives "/opt/bin/"; the ".." in the entries below
    // stays unresolved in the text.
    v[APP] = (slash == std::string::npos ? exe : exe.substr(0, slash)) + "/";
    v[HELPER] = v[APP] + "../libexec/" + name + "/";
    v[SHARE] = v[APP] + "../share/" + name + "/";
    v[TEMPLATE] = v[SHARE] + "templates/";
    if (!initialDir.empty()) {
        v[INITIAL] = initialDir + "/";
    } else {
        // cwd is allocated from this pool, so it must be copied into a string before the block
        // ends.
        APRPool pool("qovInitPaths");
        char* cwd = nullptr;
        if (apr_filepath_get(&cwd, APR_FILEPATH_NATIVE, pool.pool()) == APR_SUCCESS && cwd) {
            v[INITIAL] = std::string(cwd) + "/";
        } else {
            // Callers rely on a usable directory; the root is the one that always exists.
            QOVLOG_WARN(s_log, "cannot read the working directory; initial directory is '/'");
            v[INITIAL].assign(1, '/');
        }
    }
    v[WEB] = v[INITIAL] + "webservice/";
    return true;
}

const std::string& qovAppDir()
{
    return values()[APP];
}
const std::string& qovHelperDir()
{
    return values()[HELPER];
}
const std::string& qovShareDir()
{
    return values()[SHARE];
}
const std::string& qovTemplateDir()
{
    return values()[TEMPLATE];
}
const std::string& qovInitialDir()
{
    return values()[INITIAL];
}
const std::string& qovWebDir()
{
    return values()[WEB];
}
