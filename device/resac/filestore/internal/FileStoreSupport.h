// What the local store's units share: the one folder walk of its recursive operations (entries a
// filter lets through, counted first when progress is reported, so that each gets its share of
// the weight), the progress check, and the reading of APR answers.
#pragma once

#include "utils/APRPool.h"
#include "utils/QOVError.h"

#include <apr_file_info.h>

#include <functional>
#include <string>

class ProgressCallback;

namespace filestore {

// Status of apr_dir_open when the folder could not be opened (0: it was walked).
// With a listener the folder's own share (weight / (entries + 1)) is reported first; false from
// the listener is QOVError 51. `visit` gets the entry name and its share. Another read status
// than the end is the converted error with `context`. The folder is closed on every path.
int walkFolder(APRPool& pool, const std::string& folder, const std::function<bool(const char*)>& keep,
               ProgressCallback* progress, double weight, const std::string& context,
               const std::function<void(const char*, double)>& visit);

// False from the listener ends the operation with QOVError 51 "Canceled by user".
void addProgress(ProgressCallback* progress, double weight);

// APR_INCOMPLETE still counts when the fields asked for came back.
inline bool statOK(apr_status_t status, const apr_finfo_t& info, apr_int32_t needed)
{
    return status == APR_SUCCESS || (status == APR_INCOMPLETE && (info.valid & needed) == needed);
}

inline QOVError converted(apr_status_t status, const std::string& context)
{
    return QOVError::convertAPRError(status, context.c_str());
}

// Data moves in blocks of this size.
inline constexpr apr_size_t kBlock = 1048576;

} // namespace filestore
