// Placeholder until the store's operations land.
#include "device/resac/s3/S3BucketManager.h"

#include "utils/QOVError.h"

static void notYet() { throw QOVError(QOVError::SYS_NOT_SUPPORTED, "S3 store"); }

void S3BucketManager::doPutResource(const URI::Path&, ResAcPtr, int64_t, bool, bool, ProgressCallback*, double) { notYet(); }
void S3BucketManager::doPutResourceAsync(CompletionCallback, const URI::Path&, ResAcPtr, int64_t, bool, bool, ProgressCallback*, double) { notYet(); }
