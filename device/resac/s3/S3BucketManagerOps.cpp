// Placeholder until the store's operations land.
#include "device/resac/s3/S3BucketManager.h"

#include "utils/QOVError.h"

static void notYet() { throw QOVError(QOVError::SYS_NOT_SUPPORTED, "S3 store"); }

void S3BucketManager::doGetResource(const URI::Path&, Writer*, ProgressCallback*, double, const std::string&) { notYet(); }
void S3BucketManager::doGetResourceAsync(CompletionCallback, const URI::Path&, Writer*, ProgressCallback*, double, const std::string&) { notYet(); }
void S3BucketManager::doDeleteResource(const URI::Path&, bool, ProgressCallback*, double) { notYet(); }
void S3BucketManager::doDeleteResourceAsync(CompletionCallback, const URI::Path&, bool, ProgressCallback*, double) { notYet(); }
void S3BucketManager::doMakeCollection(const URI::Path&, bool) { notYet(); }
void S3BucketManager::doMakeCollectionAsync(CompletionCallback, const URI::Path&, bool) { notYet(); }
