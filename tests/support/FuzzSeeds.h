#pragma once
// Seeds of the fuzz targets, made from images the tests build. They are written into the source
// tree's fuzz/corpus/<target> only on request (ENGINE_WRITE_FUZZ_SEEDS set), never by an
// ordinary test run, and a seed already there is kept.
#include "EngineTestPaths.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace testsupport
{
inline void WriteFuzzSeed(const char* target, const char* name, const std::string& bytes)
{
    if (!std::getenv("ENGINE_WRITE_FUZZ_SEEDS"))
        return;
    const std::string folder = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/" + target;
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + name;
    if (bytes.empty() || std::ifstream(path))
        return;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}
} // namespace testsupport
