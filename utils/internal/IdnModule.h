// qov::IdnModule: libidn's calls (the IDNA conversion of a URI's host name that is not plain
// ASCII) as the table of the module "uri-idn" (utils/modules/), so that a run whose URIs name only
// ASCII hosts never maps libidn. Folder-private to utils.
#pragma once

#include "utils/QOVModule.h"

#include <idn-free.h>
#include <idna.h>

#define QOV_IDN_FUNCTIONS(X)                                                                                           \
    X(idna_to_ascii_8z)                                                                                                \
    X(idn_free)

namespace qov {

QOV_MODULE_FORWARDING_TABLE(IdnModule, QOV_IDN_FUNCTIONS);

inline constexpr const char* kIdnModuleName = "uri-idn";

// Opened by the first call. Missing (logged once): the conversion fails, so the host is refused
// as an invalid name is.
const IdnModule& idnModule();

// The table of a process without the module: the conversion fails.
const IdnModule& missingIdnModule();

} // namespace qov
