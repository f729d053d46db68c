#pragma once
// A job that is never scheduled: its owner finishes it (JobScheduler::FinishJob) when the work
// it stands for is done, so that handles naming it can be waited on and polled like any job.
#include "core/Job.h"

template <class T>
class JobTrigger
{
public:
    class MyJob final : public Job
    {
    public:
        MyJob() : Job(1, 0, JobPriority(), 0) {}
        Job* Run(JobThread*) override { return nullptr; }
        void* GetOutput() override { return mOutput; }
        T mOutput{};
    };

    // The creator's reference goes to the handle it adopts (JobHandle::Adopt).
    static MyJob* CreateJob() { return new MyJob(); }
};
