#pragma once
// Runs of the built tools of tools/ in folders of their own: each row gets an empty folder
// "row<N>" of the scratch folder, which it may fill first, and its run's exit code, standard
// output and error, and what the folder holds after it.
#include "EngineTestPaths.h"
#include "support/RunOutput.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/HostOsTestSupport.h"

namespace toolrun
{
struct ToolRun
{
    int mExit = -1;
    std::string mOut;
    std::string mErr;
    std::vector<std::string> mWritten; // what the run left in its folder
};

inline std::string ToolCommand(const std::string& tool)
{
    if (tool == "frame-threads.py")
        return "python3 '" ENGINE_SOURCE_DIR "/tools/frame-threads.py'";
    return "'" ENGINE_BINARY_DIR "/tools/" + tool + "'";
}

inline bool ToolBuilt(const std::string& tool)
{
    if (tool == "frame-threads.py")
        return std::system("command -v python3 >/dev/null 2>&1") == 0;
    return access((ENGINE_BINARY_DIR "/tools/" + tool).c_str(), X_OK) == 0;
}

inline std::string RowFolder(const HostTest::ScratchFolder& scratch, int row)
{
    return scratch / ("row" + std::to_string(row));
}

// prepare, when given, fills the row's folder before the run.
inline ToolRun RunTool(const HostTest::ScratchFolder& scratch, int row, const std::string& tool,
                       const std::vector<std::string>& arguments,
                       const std::function<void(const std::string& folder)>& prepare = {})
{
    namespace fs = std::filesystem;
    const std::string folder = RowFolder(scratch, row);
    fs::create_directories(folder);
    if (prepare)
        prepare(folder);
    std::string command = "cd '" + folder + "' && " + ToolCommand(tool);
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    const std::string out = scratch / ("row" + std::to_string(row) + ".out");
    const std::string err = scratch / ("row" + std::to_string(row) + ".err");
    command += " >'" + out + "' 2>'" + err + "'";
    ToolRun run;
    const int status = std::system(command.c_str());
    run.mExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.mOut = RunOutput::ReadWholeFile(out);
    run.mErr = RunOutput::ReadWholeFile(err);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        run.mWritten.push_back(it->path().lexically_relative(folder).string());
    return run;
}

inline std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// The lines of a run's error stream that are not the engine's own console lines ("[1 Cache]
// ...", "[2] ..."): what the tool itself said.
inline std::vector<std::string> ToolLines(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream text(err);
    for (std::string line; std::getline(text, line);)
        if (!(line.size() > 1 && line[0] == '[' && line[1] >= '0' && line[1] <= '9'))
            lines.push_back(line);
    return lines;
}

// The tools of tools/, each run by its table rows.
inline const std::vector<std::string>& Tools()
{
    static const std::vector<std::string> tools = {
        "InputMapWriter",      "PropertyFileWriter", "SampleAnimation",      "SampleAssets",
        "SampleDialog",        "SampleEffectPreload", "SampleScene",         "ScriptEncipher",
        "ShaderPackageBuilder", "SoundBankBuilder",   "SyntheticGame",       "frame-threads.py"};
    return tools;
}
} // namespace toolrun
