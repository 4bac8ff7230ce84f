// svg::AssModule: the libass calls of the text-subtitle decoder as the table of the module
// "media-ass" (media/modules/AssLibrary.cpp), so that only a run that draws text subtitles maps
// libass (and its HarfBuzz, FriBidi and Fontconfig users). The engine keeps libass's header; a
// new call is added to QOV_ASS_FUNCTIONS and made as assModule()->name(...) on a path that
// holds libass objects (made after assModule() gave the table). Folder-private.
#pragma once

#include "utils/QOVModule.h"

extern "C" {
#include <ass/ass.h>
}

#include <cstdint>

// X(name) for each libass function the engine calls.
#define QOV_ASS_FUNCTIONS(X)                                                                                           \
    X(ass_flush_events)                                                                                                \
    X(ass_free_event)                                                                                                  \
    X(ass_free_track)                                                                                                  \
    X(ass_library_done)                                                                                                \
    X(ass_library_init)                                                                                                \
    X(ass_new_track)                                                                                                   \
    X(ass_process_chunk)                                                                                               \
    X(ass_process_codec_private)                                                                                       \
    X(ass_render_frame)                                                                                                \
    X(ass_renderer_done)                                                                                               \
    X(ass_renderer_init)                                                                                               \
    X(ass_set_fonts)                                                                                                   \
    X(ass_set_frame_size)                                                                                              \
    X(ass_set_message_cb)                                                                                              \
    X(ass_set_style_overrides)

namespace svg {

namespace detail {
#define QOV_ASS_NAME(name) #name,
inline constexpr const char* kAssFunctionNames[] = {QOV_ASS_FUNCTIONS(QOV_ASS_NAME)};
#undef QOV_ASS_NAME
} // namespace detail

struct AssModule {
    static constexpr uint32_t kVersion = qovModuleLayoutHash(
        detail::kAssFunctionNames, sizeof detail::kAssFunctionNames / sizeof detail::kAssFunctionNames[0]);

#define QOV_ASS_MEMBER(name) decltype(&::name) name;
    QOV_ASS_FUNCTIONS(QOV_ASS_MEMBER)
#undef QOV_ASS_MEMBER
};

// The table, the module opened on the first call (any thread); null when it is missing or
// refused (logged once by QOVModule): the text-subtitle decoder then fails to open.
inline const AssModule* assModule()
{
    return QOVModule::get<AssModule>("media-ass");
}

} // namespace svg
