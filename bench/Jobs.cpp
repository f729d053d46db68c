// Job throughput and continuation latency of the scheduler, each against a plain std::thread
// pool doing the same work in the same run. BM_SmallJobs_Ratio prints the scheduler's time over
// the pool's for 100,000 small jobs (goal: at most 1.5).
//
// Measuring on a shared machine: both sides run one worker per processor this process may run
// on (the affinity mask, so `taskset -c 2-7` gives six, not the machine's eight), or each would
// have more runners than processors and its time would follow how soon the system runs a
// preempted thread again. The pool's time is mostly its submitting thread's, which sleeps on the
// pool's lock whenever a worker holds it: one turn that happens to sleep a few thousand times
// takes ten times as long as one that does not. So the turns alternate (the side going first
// alternates too), the first turn of each side is not counted, and the ratio is the median of
// the turns' ratios; the program runs three repetitions and prints their median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "BenchClock.h"
#include "Host/os/HostThread.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "core/ThreadEvent.h"

namespace
{
constexpr int kSmallJobs = 100000;
constexpr int kChainLength = 10000;

// The processors this process may run on.
unsigned UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

JobScheduler* Scheduler()
{
    static JobScheduler* s = [] {
        ThreadContext::InitializeMainThread();
        Host::SetLogicalProcessorCountOverride(int(UsableProcessors()));
        JobScheduler::Initialize();
        return JobScheduler::Get();
    }();
    return s;
}

// A plain pool: one locked queue of functions, one thread per processor.
class StdPool
{
public:
    StdPool()
    {
        const unsigned n = UsableProcessors();
        for (unsigned i = 0; i < n; ++i)
            mThreads.emplace_back([this, i] {
                char name[16];
                std::snprintf(name, sizeof(name), "StdPool%u", i);
                pthread_setname_np(pthread_self(), name);
                Loop();
            });
    }
    ~StdPool()
    {
        {
            std::lock_guard<std::mutex> g(mLock);
            mStop = true;
        }
        mCond.notify_all();
        for (auto& t : mThreads)
            t.join();
    }
    void Push(std::function<void()> f)
    {
        {
            std::lock_guard<std::mutex> g(mLock);
            mQueue.push_back(std::move(f));
        }
        mCond.notify_one();
    }

private:
    void Loop()
    {
        for (;;)
        {
            std::function<void()> f;
            {
                std::unique_lock<std::mutex> g(mLock);
                mCond.wait(g, [this] { return mStop || !mQueue.empty(); });
                if (mQueue.empty())
                    return;
                f = std::move(mQueue.front());
                mQueue.pop_front();
            }
            f();
        }
    }
    std::mutex mLock;
    std::condition_variable mCond;
    std::deque<std::function<void()>> mQueue;
    std::vector<std::thread> mThreads;
    bool mStop = false;
};

StdPool& Pool()
{
    static StdPool pool;
    return pool;
}

struct Countdown
{
    std::atomic<int> mLeft{0};
    ThreadEvent mDone;
    Countdown() { mDone.Create(false); }
    void Arm(int n)
    {
        mDone.Reset();
        mLeft.store(n);
    }
    void Hit()
    {
        if (mLeft.fetch_sub(1) == 1)
            mDone.Set();
    }
};

void BM_SmallJobs_Scheduler(benchmark::State& state)
{
    JobScheduler* s = Scheduler();
    Countdown c;
    for (auto _ : state)
    {
        c.Arm(kSmallJobs);
        for (int i = 0; i < kSmallJobs; ++i)
            s->StartGenericJob([](void* p, JobThread*) { static_cast<Countdown*>(p)->Hit(); }, &c, 1, {0, 0.0f},
                               static_cast<uint64_t>(i), 0);
        c.mDone.Wait();
    }
    state.SetItemsProcessed(state.iterations() * kSmallJobs);
}
BENCHMARK(BM_SmallJobs_Scheduler)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallJobs_StdThreadPool(benchmark::State& state)
{
    StdPool& pool = Pool();
    Countdown c;
    for (auto _ : state)
    {
        c.Arm(kSmallJobs);
        for (int i = 0; i < kSmallJobs; ++i)
            pool.Push([&c] { c.Hit(); });
        c.mDone.Wait();
    }
    state.SetItemsProcessed(state.iterations() * kSmallJobs);
}
BENCHMARK(BM_SmallJobs_StdThreadPool)->Unit(benchmark::kMillisecond)->UseRealTime();

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// submitSeconds: until the last submit returned (the submitting thread's share of the turn).
double RunSchedulerTurn(JobScheduler* s, Countdown& c, double* submitSeconds = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    c.Arm(kSmallJobs);
    for (int i = 0; i < kSmallJobs; ++i)
        s->StartGenericJob([](void* p, JobThread*) { static_cast<Countdown*>(p)->Hit(); }, &c, 1, {0, 0.0f},
                           static_cast<uint64_t>(i), 0);
    if (submitSeconds)
        *submitSeconds = Seconds(start);
    c.mDone.Wait();
    return Seconds(start);
}

double RunPoolTurn(StdPool& pool, Countdown& c, double* submitSeconds = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    c.Arm(kSmallJobs);
    for (int i = 0; i < kSmallJobs; ++i)
        pool.Push([&c] { c.Hit(); });
    if (submitSeconds)
        *submitSeconds = Seconds(start);
    c.mDone.Wait();
    return Seconds(start);
}

// Context switches of the whole process, voluntary (a sleep) and not (preempted).
void ContextSwitches(double* voluntary, double* involuntary)
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    *voluntary = double(u.ru_nvcsw);
    *involuntary = double(u.ru_nivcsw);
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Both sides in alternating turns (wall time: the work is on other threads); the median of the
// turns' ratios, so load that comes and goes on a shared machine weighs on both sides alike.
void RunRatio(benchmark::State& state)
{
    JobScheduler* s = Scheduler();
    StdPool& pool = Pool();
    Countdown c;
    RunSchedulerTurn(s, c); // warm-up: first-touch of the records, the heap and the queue
    RunPoolTurn(pool, c);
    std::vector<double> ratios, ours, baselines, oursCpu, baselinesCpu, oursSubmit, baselinesSubmit;
    std::vector<double> oursSwitches, oursPreempted, baselinesSwitches, baselinesPreempted;
    bool schedulerFirst = true;
    // Processor time of the whole process: during a turn only that side's threads do anything
    // (the other side's sleep), so it is the side's work, spinning included, whatever the load.
    for (auto _ : state)
    {
        double mine = 0.0, baseline = 0.0, mineCpu = 0.0, baselineCpu = 0.0, mineSubmit = 0.0, baselineSubmit = 0.0;
        double v0 = 0.0, i0 = 0.0, v1 = 0.0, i1 = 0.0;
        auto scheduler = [&] {
            const double cpu = ProcessSeconds();
            ContextSwitches(&v0, &i0);
            mine = RunSchedulerTurn(s, c, &mineSubmit);
            mineCpu = ProcessSeconds() - cpu;
            ContextSwitches(&v1, &i1);
            oursSwitches.push_back(v1 - v0);
            oursPreempted.push_back(i1 - i0);
        };
        auto plain = [&] {
            const double cpu = ProcessSeconds();
            ContextSwitches(&v0, &i0);
            baseline = RunPoolTurn(pool, c, &baselineSubmit);
            baselineCpu = ProcessSeconds() - cpu;
            ContextSwitches(&v1, &i1);
            baselinesSwitches.push_back(v1 - v0);
            baselinesPreempted.push_back(i1 - i0);
        };
        if (schedulerFirst)
        {
            scheduler();
            plain();
        }
        else
        {
            plain();
            scheduler();
        }
        schedulerFirst = !schedulerFirst;
        ours.push_back(mine);
        baselines.push_back(baseline);
        oursCpu.push_back(mineCpu);
        baselinesCpu.push_back(baselineCpu);
        oursSubmit.push_back(mineSubmit);
        baselinesSubmit.push_back(baselineSubmit);
        if (baseline > 0.0)
            ratios.push_back(mine / baseline);
    }
    state.counters["ratio_vs_std_pool"] = Median(ratios);
    state.counters["scheduler_ms"] = Median(ours) * 1e3;
    state.counters["std_pool_ms"] = Median(baselines) * 1e3;
    state.counters["scheduler_cpu_ms"] = Median(oursCpu) * 1e3;
    state.counters["std_pool_cpu_ms"] = Median(baselinesCpu) * 1e3;
    // Until the last submit returned, and the process's context switches per turn (a sleep, a
    // preemption): where the turn's time went besides the jobs' way between processors.
    state.counters["scheduler_submit_ms"] = Median(oursSubmit) * 1e3;
    state.counters["std_pool_submit_ms"] = Median(baselinesSubmit) * 1e3;
    state.counters["scheduler_sleeps"] = Median(oursSwitches);
    state.counters["scheduler_preempted"] = Median(oursPreempted);
    state.counters["std_pool_sleeps"] = Median(baselinesSwitches);
    state.counters["std_pool_preempted"] = Median(baselinesPreempted);
}

void BM_SmallJobs_Ratio(benchmark::State& state)
{
    RunRatio(state);
}
BENCHMARK(BM_SmallJobs_Ratio)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(21)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Sets the affinity of every thread of this process but the calling one (the scheduler's workers
// and the pool's threads; the benchmark library starts none of its own): pick(name) gives the
// set for a thread of that name.
template <class Pick>
void PinOtherThreads(Pick pick)
{
    const pid_t self = pid_t(syscall(SYS_gettid));
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return;
    while (dirent* entry = readdir(dir))
    {
        const pid_t tid = pid_t(std::atoi(entry->d_name));
        if (tid <= 0 || tid == self)
            continue;
        char path[64], name[32] = {};
        std::snprintf(path, sizeof(path), "/proc/self/task/%d/comm", int(tid));
        if (FILE* f = std::fopen(path, "r"))
        {
            if (!std::fgets(name, sizeof(name), f))
                name[0] = 0;
            std::fclose(f);
        }
        const cpu_set_t set = pick(name);
        sched_setaffinity(tid, sizeof(set), &set);
    }
    closedir(dir);
}

// The same turns on two processors with the threads placed, as the system places them in some
// runs and not others (so the plain ratio is bimodal on two processors). Argument 0: the
// submitting thread on one processor, every worker of both sides on the other. Argument 1: the
// workers of the scheduler's first group and the pool's first thread on one, the second group and
// thread on the other, the submitting thread on either: the two running workers are apart and
// each job's lines cross between the caches.
void BM_SmallJobs_Spread(benchmark::State& state)
{
    Scheduler();
    Pool();
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof(all), &all);
    int first = -1, second = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; ++cpu)
        if (CPU_ISSET(cpu, &all))
            (first < 0 ? first : second) = cpu;
    if (second < 0)
    {
        state.SkipWithError("needs two processors");
        return;
    }
    cpu_set_t one, other;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    CPU_ZERO(&other);
    CPU_SET(second, &other);
    if (state.range(0) == 0)
    {
        sched_setaffinity(0, sizeof(one), &one);
        PinOtherThreads([&](const char*) { return other; });
    }
    else
    {
        PinOtherThreads([&](const char* name) {
            const bool first = std::strncmp(name, "JobSched0", 9) == 0 || std::strncmp(name, "StdPool0", 8) == 0;
            const bool second = std::strncmp(name, "JobSched1", 9) == 0 || std::strncmp(name, "StdPool1", 8) == 0;
            return first ? one : second ? other : all;
        });
    }
    RunRatio(state);
    PinOtherThreads([&](const char*) { return all; });
    sched_setaffinity(0, sizeof(all), &all);
}
BENCHMARK(BM_SmallJobs_Spread)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(21)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Each link hands the next one to its worker as a continuation.
class ChainJob : public Job
{
public:
    ChainJob() : Job(1, eJobFlag_NotCounted, {0, 0.0f}, 0) {}
    Job* Run(JobThread*) override
    {
        SetResult(eJobResult_Success);
        return mNext;
    }
    void* GetOutput() override { return nullptr; }
    ChainJob* mNext = nullptr;
};

void BM_ContinuationChain_Scheduler(benchmark::State& state)
{
    JobScheduler* s = Scheduler();
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<ChainJob> chain(kChainLength);
        for (int i = 0; i + 1 < kChainLength; ++i)
            chain[i].mNext = &chain[i + 1];
        state.ResumeTiming();
        s->Submit(&chain[0], true);
        Job* last = &chain.back();
        s->WaitForJobs(&last, 1);
        state.PauseTiming();
        chain.clear(); // not counted: their owner destroys them
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChainLength);
}
BENCHMARK(BM_ContinuationChain_Scheduler)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContinuationChain_StdThreadPool(benchmark::State& state)
{
    StdPool& pool = Pool();
    struct Chain
    {
        StdPool* pool;
        std::atomic<int> left{0};
        ThreadEvent done;
        void Step()
        {
            if (left.fetch_sub(1) == 1)
                done.Set();
            else
                pool->Push([this] { Step(); });
        }
    } chain;
    chain.pool = &pool;
    chain.done.Create(false);
    for (auto _ : state)
    {
        chain.done.Reset();
        chain.left.store(kChainLength);
        pool.Push([&chain] { chain.Step(); });
        chain.done.Wait();
    }
    state.SetItemsProcessed(state.iterations() * kChainLength);
}
BENCHMARK(BM_ContinuationChain_StdThreadPool)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
