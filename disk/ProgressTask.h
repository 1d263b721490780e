#pragma once

// A job that runs in small steps, so that its caller can show progress.
class ProgressTask {
public:
    // What step returns besides a percentage from 0 to 100.
    static constexpr int finished = 101;
    static constexpr int failed = -1;

    virtual ~ProgressTask() = default;

    // Does the next small piece of work: the percentage done while work
    // remains, finished at the end, failed when the job cannot go on. Not
    // called again after finished or failed.
    virtual int step() = 0;
};
