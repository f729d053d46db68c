// Replays fuzz inputs without libFuzzer: the first argument names the target, each further one
// is a file or a folder of files. Every target is linked into this one program (a program per
// target cost a link each); the build renames each target's entry point and lists them.
// With FUZZ_REPLAY_TIMES set it prints each input's run time in microseconds and its path, to
// find the inputs a target spends its time on.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzReplayTargets.h"

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

static int RunFile(FuzzEntry entry, const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // As under libFuzzer, an empty input still comes with a pointer: targets may pass it on to
    // functions that take no null even for zero bytes.
    static const uint8_t kNoBytes = 0;
    static const bool sPrintTimes = std::getenv("FUZZ_REPLAY_TIMES") != nullptr;
    const auto start = std::chrono::steady_clock::now();
    entry(bytes.empty() ? &kNoBytes : bytes.data(), bytes.size());
    if (sPrintTimes)
        std::printf("%lld %s\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()),
                    path.c_str());
    return 0;
}

int main(int argc, char** argv)
{
    FuzzEntry entry = nullptr;
    for (size_t i = 0; argc > 1 && i < kFuzzReplayTargetCount; ++i)
        if (std::strcmp(kFuzzReplayTargets[i].mName, argv[1]) == 0)
            entry = kFuzzReplayTargets[i].mEntry;
    if (!entry)
    {
        std::fprintf(stderr, "usage: %s TARGET FILE_OR_FOLDER...\ntargets:", argv[0]);
        for (size_t i = 0; i < kFuzzReplayTargetCount; ++i)
            std::fprintf(stderr, " %s", kFuzzReplayTargets[i].mName);
        std::fprintf(stderr, "\n");
        return 2;
    }
    int failures = 0;
    int count = 0;
    for (int i = 2; i < argc; ++i)
    {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg))
        {
            for (const auto& item : std::filesystem::recursive_directory_iterator(arg))
                if (item.is_regular_file())
                {
                    failures += RunFile(entry, item.path());
                    ++count;
                }
        }
        else
        {
            failures += RunFile(entry, arg);
            ++count;
        }
    }
    std::printf("replayed %d inputs\n", count);
    return failures ? 1 : 0;
}
