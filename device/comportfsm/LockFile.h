// comport line locks: UUCP-style lock files, "LCK.." and the device's file name in a lock folder,
// holding the owner's PID as 10 characters and a newline (the files cu and other serial programs
// write, so each locks the others out). Stateless; any thread. The lock folder is world-writable:
// files are created with O_CREAT|O_EXCL|O_NOFOLLOW, never read through a symbolic link, and a
// lock is removed only when its PID names no live process (or is this process's own).
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace comport {

// "<lockDir>/LCK..<name>", name being the last component of the device path with symbolic links
// resolved (so a link and the node it names share one lock).
std::string lockFilePath(const std::string& lockDir, const std::string& devicePath);

// Takes the line's lock for this process. 0: the lock is ours (taken now, or held already);
// above 0: the PID of the live process that holds it; below 0: -errno.
int dev_lock(const std::string& lockDir, const std::string& devicePath);
// Releases the lock when it holds `pid`. 0: released or absent; above 0: another holder's PID
// (left alone); below 0: -errno.
int dev_unlock(const std::string& lockDir, const std::string& devicePath, pid_t pid);

// The PID a lock file's content names ("%10d\n", blanks around the digits allowed); 0 when the
// content is anything else.
long parseLockFilePID(const char* data, size_t size);

} // namespace comport
