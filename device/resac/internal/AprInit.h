// ensureAprInitialized: initialises APR once per process before the resource layer makes pools.
// Any thread; APR is never terminated (other layers keep using it until exit).
#pragma once

namespace resac {

void ensureAprInitialized();

}  // namespace resac
