// QOVJob: a unit of work for QOVThreadPool. The pool never owns or deletes jobs; the queuer
// keeps a job alive until it has finished (waitOnJob) or the pool is gone.
#pragma once

class QOVJob {
public:
    virtual ~QOVJob();

    // Asked under the pool lock before the job is handed out; false keeps it pending in place.
    // Must not call queue, checkPreconditionsAgain, waitOnJob or terminate (queueLocked is fine).
    virtual bool precondition();

    // The work, on a worker thread, without any pool lock. Standard exceptions are logged and
    // the job counts as finished; any other exception ends the process.
    virtual void run() = 0;

    // Called under the pool lock once run has returned. False queues the job again with the
    // same priority and key (unless the pool is terminating). Same restrictions as precondition.
    virtual bool done();
};
