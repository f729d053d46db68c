// Start-up of the engine on the sample game, in-process, to its first frame: the set-up of the
// general block pools against the rest of the start-up, which then runs with the pools already
// made. Each turn is a fresh child process (pools are made once per process); the counters are
// the turns' medians. Goal: pool set-up under 5% of the start-up's processor time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchClock.h"
#include "SampleEngine.h"
#include "core/MemoryPool.h"

namespace
{
using SampleEngine::sNowMs;

bool BlockPoolsMade()
{
    bool made = false;
    MemoryPool::ForEach([&](MemoryPool& pool) { made = made || std::string(pool.GetName()) == "Block8"; });
    return made;
}

// Starts the engine and runs frames until the boot script has opened the scene.
bool StartEngine(const std::string& data)
{
    if (!SampleEngine::Start(data, "bench_start_up"))
        return false;
    sNowMs += 33;
    GameLoop::Get().Loop();
    return true;
}

struct Turn
{
    double mPools = 0.0;
    double mRest = 0.0;
    int32_t mMadeBefore = 0;
    int32_t mOk = 0;
};

// One child process: the pools' set-up, then the start-up with them made.
Turn RunTurn(const std::string& data)
{
    Turn turn;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return turn;
    const pid_t child = fork();
    if (child == 0)
    {
        close(pipeEnds[0]);
        Turn t;
        t.mMadeBefore = BlockPoolsMade() ? 1 : 0;
        const double start = ProcessSeconds();
        MemoryPool::InitializeBlockPools();
        const double pools = ProcessSeconds();
        t.mOk = StartEngine(data) ? 1 : 0;
        t.mRest = ProcessSeconds() - pools;
        t.mPools = pools - start;
        const ssize_t written = write(pipeEnds[1], &t, sizeof(t));
        _exit(written == ssize_t(sizeof(t)) ? 0 : 1);
    }
    close(pipeEnds[1]);
    if (child > 0)
    {
        if (read(pipeEnds[0], &turn, sizeof(turn)) != ssize_t(sizeof(turn)))
            turn = Turn{};
        int status = 0;
        waitpid(child, &status, 0);
    }
    close(pipeEnds[0]);
    return turn;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_StartUpPoolSetUp(benchmark::State& state)
{
    const std::string data = SampleEngine::DataFolder();
    if (data.empty())
    {
        state.SkipWithError("no sample game beside the bench folder");
        return;
    }
    std::vector<double> pools, rest, shares;
    int32_t madeBefore = 0;
    for (auto _ : state)
    {
        Turn t = RunTurn(data);
        if (!t.mOk)
        {
            state.SkipWithError("the engine did not start on the sample game");
            return;
        }
        madeBefore += t.mMadeBefore;
        pools.push_back(t.mPools);
        rest.push_back(t.mRest);
        shares.push_back(t.mPools / (t.mPools + t.mRest));
    }
    state.counters["pool_setup_ms"] = Median(pools) * 1e3;
    state.counters["start_up_ms"] = Median(rest) * 1e3;
    state.counters["pool_share"] = Median(shares);
    // Non-zero when something made the pools before main: the set-up would not be measured.
    state.counters["pools_made_before_main"] = madeBefore;
}
BENCHMARK(BM_StartUpPoolSetUp)->Unit(benchmark::kMillisecond)->Iterations(7);
} // namespace
