// The capture tool: option parsing, buffer choice and the capture itself.
#pragma once

#include "outsnap/VideoSystem.h"

#include <linux/videodev2.h>
#include <sys/time.h>
#include <vector>

namespace outsnap {

// Index of the buffer on screen: the latest queued one due after `now`, else the one before
// the oldest when that is queued, else 0. With only_mapped, buffers without
// V4L2_BUF_FLAG_MAPPED take no part. `bufs` is in index order and not empty.
unsigned choose_buffer(const std::vector<v4l2_buffer>& bufs, const timeval& now, bool only_mapped);

// The whole program: exit status 0 or 1. Hardware comes from `cpuinfo`; every device call
// goes through `sys`.
int outsnap_main(int argc, char** argv, VideoSystem& sys, const char* cpuinfo = "/proc/cpuinfo");

} // namespace outsnap
