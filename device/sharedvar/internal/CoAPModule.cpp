#include "device/sharedvar/internal/CoAPModule.h"

#include "utils/QOVModule.h"

namespace SharedVar {

const CoAPModule* libcoapModule()
{
    // Looked up once: a module that is missing stays missing for the process.
    static const CoAPModule* const s_module = QOVModule::get<CoAPModule>(kCoAPModuleName);
    return s_module;
}

} // namespace SharedVar
