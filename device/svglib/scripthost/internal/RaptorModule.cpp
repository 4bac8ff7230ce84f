#include "device/svglib/scripthost/internal/RaptorModule.h"

namespace svg {

const RaptorModule* raptorModule()
{
    // Looked up once: a module that is missing stays missing for the process.
    static const RaptorModule* const s_module = QOVModule::get<RaptorModule>("feed-raptor");
    return s_module;
}

} // namespace svg
