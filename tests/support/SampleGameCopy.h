#pragma once
// A copy of the built sample for runs of the real executable: the engine under a name of its own
// (no other run holds its single-instance lock), the sample's data, the run's own folders, and a
// boot script of the test's, enciphered into the copy.
#include "EngineTestPaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace samplegamecopy
{
struct SampleGameCopy
{
    std::string mEngine;   // the copied executable
    std::string mData;     // the copied game folder
    std::string mEncipher; // the build's script encipherer

    // Empty when made; else why not (a build without the executable, the tool or the sample).
    std::string Make(const std::string& scratch, const char* engineName,
                     std::initializer_list<const char*> folders = {"run", "home"})
    {
        namespace fs = std::filesystem;
        const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
        mEncipher = std::string(ENGINE_BINARY_DIR) + "/tools/ScriptEncipher";
        const std::string sample = std::string(ENGINE_BINARY_DIR) + "/sample-data";
        if (access(binary.c_str(), X_OK) != 0 || access(mEncipher.c_str(), X_OK) != 0 ||
            access((sample + "/sample.scene").c_str(), R_OK) != 0)
            return "no engine executable, script encipherer or sample data built";
        if (scratch.empty())
            return "no scratch folder";
        fs::create_directories(scratch + "/bin");
        for (const char* folder : folders)
            fs::create_directories(scratch + "/" + folder);
        mEngine = scratch + "/bin/" + engineName;
        fs::copy_file(binary, mEngine);
        mData = scratch + "/data";
        fs::copy(sample, mData, fs::copy_options::recursive);
        return std::string();
    }

    // The script file enciphered as the copy's "_boot.lua"; the command that failed, else empty.
    std::string EncipherBoot(const std::string& script) const
    {
        const std::string command = "'" + mEncipher + "' '" + script + "' '" + mData + "/_boot.lua' >/dev/null";
        return std::system(command.c_str()) == 0 ? std::string() : command;
    }

    // The text written beside the game folder and enciphered as its "_boot.lua".
    std::string WriteBoot(const std::string& scratch, const char* text) const
    {
        std::ofstream(scratch + "/boot.lua") << text;
        return EncipherBoot(scratch + "/boot.lua");
    }
};
} // namespace samplegamecopy
