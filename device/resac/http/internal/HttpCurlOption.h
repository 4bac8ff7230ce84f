// SETOPT: sets one libcurl option on the request's easy handle and throws the request's error for
// a refused one. For HttpRequest's own member functions only (uses m_pCurl and throwCurlError).
#pragma once

#include "device/resac/http/internal/Curl.h"

#define SETOPT(opt, value)                                                                                             \
    do {                                                                                                               \
        CURLcode rc_ = resac::curl::easy_setopt(m_pCurl, opt, value);                                                          \
        if (rc_ != CURLE_OK)                                                                                           \
            throwCurlError(rc_);                                                                                       \
    } while (0)
