// Placeholder until the store's operations land.
#include "device/resac/s3/S3BucketManager.h"

#include "utils/QOVError.h"

static void notYet() { throw QOVError(QOVError::SYS_NOT_SUPPORTED, "S3 store"); }

void S3BucketManager::doCheckForIncompleteUploads() { notYet(); }
void S3BucketManager::doCheckForIncompleteUploadsAsync(CompletionCallback) { notYet(); }
void S3BucketManager::doAbortAllIncompleteUploads() { notYet(); }
void S3BucketManager::doAbortAllIncompleteUploadsAsync(CompletionCallback) { notYet(); }
