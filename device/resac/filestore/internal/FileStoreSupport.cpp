#include "device/resac/filestore/internal/FileStoreSupport.h"

#include "device/resac/http/ProgressCallback.h"
#include "utils/QOVError.h"

#include <apr_file_info.h>

namespace filestore {

void addProgress(ProgressCallback* progress, double weight)
{
    if (progress && !progress->addProgress(weight))
        throw QOVError(QOVError::CANCELED, "Canceled by user");
}

int walkFolder(APRPool& pool, const std::string& folder, const std::function<bool(const char*)>& keep,
               ProgressCallback* progress, double weight, const std::string& context,
               const std::function<void(const char*, double)>& visit)
{
    apr_dir_t* dir = nullptr;
    apr_status_t s = apr_dir_open(&dir, folder.c_str(), pool);
    if (s != APR_SUCCESS)
        return s;
    auto readOK = [](apr_status_t st, const apr_finfo_t& e) { return statOK(st, e, APR_FINFO_NAME); };
    try {
        apr_finfo_t entry;
        double share = weight;
        if (progress) {
            size_t count = 0;
            while (readOK(apr_dir_read(&entry, APR_FINFO_NAME, dir), entry))
                count += keep(entry.name) ? 1 : 0;
            apr_dir_rewind(dir);
            share = weight / static_cast<double>(count + 1);
            addProgress(progress, share);
        }
        for (;;) {
            s = apr_dir_read(&entry, APR_FINFO_NAME, dir);
            if (APR_STATUS_IS_ENOENT(s))
                break;
            if (!readOK(s, entry))
                throw converted(s, context);
            if (keep(entry.name))
                visit(entry.name, share);
        }
    } catch (...) {
        apr_dir_close(dir);
        throw;
    }
    apr_dir_close(dir);
    return 0;
}

} // namespace filestore
