// Builds our sound banks from a JSON project: SoundBankBuilder <project.json> <output folder>.
// Sample files named by the project are read relative to the project's folder.
#include <string>
#include <vector>

#include "Host/audio/BankFormat.h"
#include "ToolArguments.h"
#include "ToolFiles.h"

namespace
{
// Builds all banks in memory first and writes them afterwards, so a project that does not build
// leaves the output folder untouched.
int Build(const ToolArguments::Tool& tool, const std::string& projectPath, const std::string& folder)
{
    std::string project;
    if (!ToolFiles::ReadFile(tool, projectPath, project))
        return ToolFiles::kFailed;
    const std::string baseDir = ToolFiles::FolderOf(projectPath);
    std::vector<HostAudio::BankBuildFile> files;
    std::string error;
    if (!HostAudio::BuildBanks(project, baseDir, files, error))
        return ToolFiles::Damaged(tool, projectPath, error);
    // All names are checked before the first write. Each is joined to the output folder below, so
    // a "/" or ".." would lead out of it: "ui.bank" passes, "../ui.bank" is refused.
    for (const HostAudio::BankBuildFile& f : files)
        if (f.mName.empty() || f.mName.find('/') != std::string::npos || f.mName == "." || f.mName == "..")
            return ToolFiles::Damaged(tool, projectPath, "a bank's \"file\" is a plain file name, not \"" + f.mName + "\"");
    if (!ToolFiles::MakeFolder(tool, folder))
        return ToolFiles::kFailed;
    // Stops at the first bank that cannot be written; those written before it stay in the folder.
    for (const HostAudio::BankBuildFile& f : files)
        if (!ToolFiles::WriteFile(tool, ToolFiles::InFolder(folder, f.mName), f.mBytes))
            return ToolFiles::kFailed;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const ToolArguments::Tool tool{"SoundBankBuilder", "usage: SoundBankBuilder <project.json> <output folder>\n",
                                   "Builds sound banks from a JSON project; its sample files are read beside it.\n"};
    if (ToolArguments::AnswerHelp(tool, argc, argv))
        return 0;
    // The count comes first, so the name checks read argv[1] and argv[2] only when both were
    // given.
    std::string why = ToolArguments::CountProblem(argc, 2);
    if (why.empty())
        why = ToolArguments::NameProblem(argv[1], "project");
    if (why.empty())
        why = ToolArguments::NameProblem(argv[2], "output folder");
    if (!why.empty())
        return ToolArguments::Refuse(tool, why);
    return ToolFiles::Guard(tool, [&] { return Build(tool, argv[1], argv[2]); });
}
