// The logger of the shared-variable service, "sharedvar" under the player's top logger.
#pragma once

#include "utils/qovlog.h"

namespace SharedVar {

const qovlog::LoggerPtr& log();

} // namespace SharedVar
