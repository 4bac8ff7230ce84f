#include "device/svglib/media/internal/FFMPEGModule.h"

#include "device/svglib/media/internal/FFMPEGTables.h"
#include "utils/QOVModule.h"

namespace svg {

const FFMPEGModule* ffmpegModule()
{
    // Looked up once: a module that is missing stays missing for the process.
    static const FFMPEGModule* const s_module = [] {
        const FFMPEGModule* m = QOVModule::get<FFMPEGModule>(kFFMPEGModuleName);
        if (m)
            routeFFMPEGLogIfStarted(*m);
        return m;
    }();
    return s_module;
}

} // namespace svg
