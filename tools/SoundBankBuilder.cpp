// Builds our sound banks from a JSON project: SoundBankBuilder <project.json> <output folder>.
// Sample files named by the project are read relative to the project's folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Host/audio/BankFormat.h"
#include "ToolArguments.h"

int main(int argc, char** argv)
{
    const ToolArguments::Tool tool{"SoundBankBuilder", "usage: SoundBankBuilder <project.json> <output folder>\n",
                                   "Builds sound banks from a JSON project; its sample files are read beside it.\n"};
    if (ToolArguments::AnswerHelp(tool, argc, argv))
        return 0;
    std::string why = ToolArguments::CountProblem(argc, 2);
    if (why.empty())
        why = ToolArguments::NameProblem(argv[1], "project");
    if (why.empty())
        why = ToolArguments::NameProblem(argv[2], "output folder");
    if (!why.empty())
        return ToolArguments::Refuse(tool, why);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string project((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string baseDir = std::filesystem::path(argv[1]).parent_path().string();
    std::vector<HostAudio::BankBuildFile> files;
    std::string error;
    if (!HostAudio::BuildBanks(project, baseDir.empty() ? "." : baseDir, files, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::filesystem::create_directories(argv[2]);
    for (const HostAudio::BankBuildFile& f : files)
    {
        if (f.mName.find('/') != std::string::npos || f.mName.find("..") != std::string::npos)
        {
            std::fprintf(stderr, "bank file names are plain names: %s\n", f.mName.c_str());
            return 1;
        }
        const std::string path = std::string(argv[2]) + "/" + f.mName;
        std::ofstream out(path, std::ios::binary);
        out.write(f.mBytes.data(), std::streamsize(f.mBytes.size()));
        if (!out)
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
