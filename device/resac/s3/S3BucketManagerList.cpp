// Placeholder until the store's operations land.
#include "device/resac/s3/S3BucketManager.h"

#include "utils/QOVError.h"

static void notYet() { throw QOVError(QOVError::SYS_NOT_SUPPORTED, "S3 store"); }

void S3BucketManager::doPropFind(const URI::Path&, const LstXMLName&, MapSrcProperties&, Depth, ProgressCallback*, double) { notYet(); }
void S3BucketManager::doPropFindAsync(PropFindCallback, const URI::Path&, const LstXMLName&, Depth, ProgressCallback*, double) { notYet(); }
