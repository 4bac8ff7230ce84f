/*
 * Makes the three notifications optional: a listener must implement only updateProgress and
 * addProgress.
 */
#include "device/resac/http/ProgressCallback.h"

ProgressCallback::~ProgressCallback() = default;

void ProgressCallback::updateURI(const URI&) {}

void ProgressCallback::updateStatus(const std::string&) {}

void ProgressCallback::showBytesProgress(double, double) {}
