// write_full / read_full: move a whole buffer through a file descriptor despite short
// transfers and EINTR. Any thread.
#pragma once

#include <cstdint>

// Writes all of buffer (the first write is issued even for length 0). 0 on success, with
// *written = length; -1 with errno from the failing write and *written = bytes written so far.
int write_full(int fd, const void* buffer, uint64_t length, uint64_t* written = nullptr);

// Reads until length bytes arrived or end of file. 0 on success or end of file (a short read
// shows only in *read); -1 with errno from the failing read and *read = bytes read so far.
int read_full(int fd, void* buffer, uint64_t length, uint64_t* read = nullptr);
