// The one folder walk of the local store's recursive operations: entries a filter lets through,
// counted first when progress is reported, so that each gets its share of the weight.
#pragma once

#include "utils/APRPool.h"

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

} // namespace filestore
