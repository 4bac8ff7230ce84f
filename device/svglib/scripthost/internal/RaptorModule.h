// svg::RaptorModule: every Raptor call of the feed reader (RSSParser.cpp) as the table of the
// module "feed-raptor" (modules/RaptorLibrary.cpp), so that only a run that parses a feed maps
// libraptor2 and the libraries it links (libcurl among them). The reader uses Raptor's header
// (its term and statement structures) but links none of its libraries. Folder-private.
#pragma once

#include "utils/QOVModule.h"

#include <raptor2/raptor2.h>

#include <cstdint>

// X(name) for each Raptor function the reader calls.
#define QOV_RAPTOR_FUNCTIONS(X)                                                                                        \
    X(raptor_new_world_internal)                                                                                       \
    X(raptor_world_open)                                                                                               \
    X(raptor_free_world)                                                                                               \
    X(raptor_world_set_log_handler)                                                                                    \
    X(raptor_new_parser)                                                                                               \
    X(raptor_free_parser)                                                                                              \
    X(raptor_parser_set_option)                                                                                        \
    X(raptor_parser_set_statement_handler)                                                                             \
    X(raptor_parser_parse_start)                                                                                       \
    X(raptor_parser_parse_chunk)                                                                                       \
    X(raptor_new_uri)                                                                                                  \
    X(raptor_free_uri)                                                                                                 \
    X(raptor_uri_as_string)

namespace svg {

namespace detail {
#define QOV_RAPTOR_NAME(name) #name,
inline constexpr const char* kRaptorFunctionNames[] = {QOV_RAPTOR_FUNCTIONS(QOV_RAPTOR_NAME)};
#undef QOV_RAPTOR_NAME
} // namespace detail

struct RaptorModule {
    static constexpr uint32_t kVersion = qovModuleLayoutHash(
        detail::kRaptorFunctionNames, sizeof detail::kRaptorFunctionNames / sizeof detail::kRaptorFunctionNames[0]);

#define QOV_RAPTOR_MEMBER(name) decltype(&::name) name;
    QOV_RAPTOR_FUNCTIONS(QOV_RAPTOR_MEMBER)
#undef QOV_RAPTOR_MEMBER
};

// The table, the module opened on the first call; null when it is missing or refused (logged
// once by QOVModule): feeds then parse to nothing.
const RaptorModule* raptorModule();

} // namespace svg
