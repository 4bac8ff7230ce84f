// ProgressCallback: the listener through which long transfers report progress and learn whether
// to go on. Passed by pointer (null: no reports), never owned by the transfer; called on the
// transfer's thread.
#pragma once

#include <string>

class URI;

class ProgressCallback {
public:
    ProgressCallback() = default;
    virtual ~ProgressCallback();

    // The operation now works on this resource.
    virtual void updateURI(const URI& uri);
    virtual void updateStatus(const std::string& text);
    // Absolute progress on the caller's scale; false asks the transfer to stop (it then fails
    // with QOVError CANCELED).
    virtual bool updateProgress(double value) = 0;
    // Adds to the progress; same result as updateProgress.
    virtual bool addProgress(double increment) = 0;
    virtual void showBytesProgress(double done, double total);
};
