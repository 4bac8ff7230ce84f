// qov::CapModule: libcap's calls (the capability set kept across a user switch) as the table of
// the module "user-cap" (utils/modules/), so that a run that switches no user never maps libcap.
// Folder-private to utils.
#pragma once

#include "utils/QOVModule.h"

#include <sys/capability.h>

#define QOV_CAP_FUNCTIONS(X)                                                                                           \
    X(cap_from_text)                                                                                                   \
    X(cap_set_proc)                                                                                                    \
    X(cap_free)

namespace qov {

QOV_MODULE_FORWARDING_TABLE(CapModule, QOV_CAP_FUNCTIONS);

inline constexpr const char* kCapModuleName = "user-cap";

// Opened by the first call. Missing (logged once): no capability set can be made (ENODEV), so the
// user switch fails with its usual error.
const CapModule& capModule();

// The table of a process without the module: no capability set is made and none is set.
const CapModule& missingCapModule();

} // namespace qov
