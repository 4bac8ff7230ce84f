/*
 * Defines the storage behind the container's function pointers, all null to begin with. Null is a
 * constant initialiser, so it is in place before dynamic initialisation runs in any source file,
 * and a pointer filled that early is not cleared again by these lines.
 */
#include "device/svglib/smil/ContainerSeam.h"

namespace svg {

bool (*ContainerSeam::ms_pfnIsSMILPlayer)(Container*) = nullptr;
ClockValue (*ContainerSeam::ms_pfnCurrentTime)(Container*) = nullptr;
bool (*ContainerSeam::ms_pfnScheduleTimeEvent)(Container*, Element*, int32_t, int32_t, int64_t) = nullptr;
Element* (*ContainerSeam::ms_pfnRootElement)(Container*) = nullptr;
std::string (*ContainerSeam::ms_pfnTimeZone)(Container*) = nullptr;
void (*ContainerSeam::ms_pfnSetTimeZone)(Container*, const std::string&) = nullptr;
int64_t (*ContainerSeam::ms_pfnWallClock)(Container*) = nullptr;
int64_t (*ContainerSeam::ms_pfnNextWallClock)(Container*) = nullptr;
void (*ContainerSeam::ms_pfnSetNextWallClock)(Container*, int64_t) = nullptr;
bool (*ContainerSeam::ms_pfnIgnoresAbsBeginTime)(Container*) = nullptr;
int32_t (*ContainerSeam::ms_pfnKeyIdentifierFromString)(const char*) = nullptr;
std::string (*ContainerSeam::ms_pfnKeyIdentifierString)(int32_t) = nullptr;

} // namespace svg
