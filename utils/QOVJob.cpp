#include "utils/QOVJob.h"

QOVJob::~QOVJob() = default;

bool QOVJob::precondition()
{
    return true;
}

bool QOVJob::done()
{
    return true;
}
