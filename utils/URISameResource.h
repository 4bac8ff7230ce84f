// sameResource: whether two URIs name the same resource. Pure function; any thread.
#pragma once

#include "utils/URI.h"

// URI equality, and for data URIs the same media type and payload too: URI equality leaves the
// payload out (any two data URIs are equal, so that containers keyed by URI stay ordered by
// address alone). For "is this the reference already opened" questions.
bool sameResource(const URI& a, const URI& b) noexcept;
