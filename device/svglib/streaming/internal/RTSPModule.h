// svg::RTSPModule: the RTSP connection calls of the module "streaming-rtsp"
// (modules/RTSPConnection.cpp), so that a run that opens no rtsp:// stream never maps the
// RTSP library. Plain C types only: the engine takes none of the library's headers.
// Folder-private; RTSPClient uses it.
#pragma once

#include "utils/QOVModule.h"

#include <cstddef>
#include <cstdint>

namespace svg {

struct RTSPModule {
    static constexpr uint32_t kVersion = 5;
    // An answer's body (a session description) past this is refused by the connection.
    static constexpr uint32_t kMaxBodyBytes = 65536;
    // A connection to the server of `url` (rtsp://host[:port]/..., without user information),
    // not connected yet, so that `interrupt` can reach its connect; with `tunnelPort` not 0, RTSP
    // goes tunnelled over HTTP to that port of the host. Null with `error` filled.
    void* (*create)(const char* url, uint16_t tunnelPort, char* error, size_t errorSize);
    // Connects a created connection within `timeoutUs`; false with `error` filled (the connection
    // is still to be closed).
    bool (*connect)(void* connection, int64_t timeoutUs, char* error, size_t errorSize);
    void (*close)(void* connection);
    // Sends one request: `headers` holds "Name: value" lines separated by "\r\n". Returns the
    // response (to be freed), null on a send failure or timeout; data messages that arrive
    // before it go to `onData` (may be null).
    void* (*request)(void* connection, const char* method, const char* url, const char* headers, int64_t timeoutUs,
                     void (*onData)(void* ctx, uint8_t channel, const uint8_t* data, size_t size), void* ctx);
    int (*status)(void* response);
    // The `index`th value of header `name` of a response, null when none.
    const char* (*header)(void* response, const char* name, int index);
    const uint8_t* (*body)(void* response, size_t* size);
    void (*freeResponse)(void* response);
    // Waits up to `timeoutUs` for one interleaved data message: its size (copied up to
    // `capacity` bytes), 0 on timeout or another message (dropped), -1 when the connection failed.
    int64_t (*receiveData)(void* connection, int64_t timeoutUs, uint8_t* buffer, size_t capacity, uint8_t* channel);
    // Answers the challenge of a 401 `response` (its WWW-Authenticate headers): the connection
    // signs every later request with `user` and `password`, by Digest when offered, else Basic.
    // 0 when no challenge names a scheme we can answer; otherwise the scheme (1 Basic, 2 Digest).
    int (*authenticate)(void* connection, void* response, const char* user, const char* password);
    // The Authorization header the connection added to its last request, "" when none (for the
    // masked trace).
    const char* (*lastAuthorization)(void* connection);
    // The numeric address of the peer the connection reached, null when not known.
    const char* (*peerAddress)(void* connection);
    // Any thread: the connect or request waiting on the connection, and every later one, fail at
    // once.
    void (*interrupt)(void* connection);
};

} // namespace svg
