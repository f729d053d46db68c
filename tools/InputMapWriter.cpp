// Writes an input mapper ("imap") with the engine's own writer: a game's mapping of input codes
// and event types to script functions.
// Usage: InputMapWriter <file.imap> [<input code> <event type> <function>]...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Thread.h"
#include "platform/InputMapper.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "ToolArguments.h"
#include "ToolFiles.h"

namespace
{
// Turns command-line groups of three into an input mapper and saves its serialised bytes. main
// checks and parses the arguments first, so a refused argument ends the run before Write is called
// and no file is touched. Write then fills the mapper, serialises it, copies the result into a
// buffer and passes that to ToolFiles::WriteFile.
const ToolArguments::Tool kTool{
    "InputMapWriter", "usage: InputMapWriter <file.imap> [<input code> <event type> <function>]...\n",
    "Writes an input mapper: each group of three maps an input code (a whole number, e.g. 816 for the left\n"
    "mouse button) and an event type (0 press, 1 release) to the script function it calls.\n"};

struct Mapping
{
    int32_t mCode;
    int32_t mType;
    // Borrowed from argv, which outlives the mappings, so nothing here owns or frees it.
    const char* mFunction;
};

int Write(const std::string& path, const std::vector<Mapping>& mappings)
{
    ThreadContext::InitializeMainThread();
    // The mapper is named after the file without its folder: "data/game.imap" gives "game.imap",
    // and a path without a slash is used whole.
    const size_t slash = path.find_last_of('/');
    InputMapper mapper;
    mapper.mName = String(path.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    for (const Mapping& mapping : mappings)
        mapper.AddEvent(mapping.mCode, mapping.mType, String(mapping.mFunction));

    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) ||
        MetaSerialize::SerializeObject(stream, &mapper, GetMetaClassDescription<InputMapper>()) != eMetaOp_Succeed)
        return ToolFiles::Fail(kTool, "cannot write " + path + ": the input mapper does not serialise");
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    // A null image gives an empty buffer here, so the refusal can wait for the combined test
    // below.
    std::vector<uint8_t> bytes(image ? static_cast<size_t>(image->GetSize()) : 0);
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = static_cast<uint32_t>(bytes.size());
    // The order matters: the image is tested before it is used, an empty one skips the read, and a
    // short read counts as a failure.
    if (!image || (!bytes.empty() && (!image->Read(op) || op.mCompleted != op.mSize)))
        return ToolFiles::Fail(kTool, "cannot write " + path + ": the written image cannot be read back");
    return ToolFiles::WriteFile(kTool, path, bytes.data(), bytes.size()) ? 0 : ToolFiles::kFailed;
}
} // namespace

int main(int argc, char** argv)
{
    if (ToolArguments::AnswerHelp(kTool, argc, argv))
        return 0;
    if (argc < 2)
        return ToolArguments::Refuse(kTool, "takes the file to write, then groups of three");
    if (const std::string why = ToolArguments::NameProblem(argv[1], "file to write"); !why.empty())
        return ToolArguments::Refuse(kTool, why);
    // With five arguments after the file name, argc is 7 and 5 % 3 reports two left over.
    if ((argc - 2) % 3 != 0)
        return ToolArguments::Refuse(kTool, "mappings come in groups of three (input code, event type, function); " +
                                                std::to_string((argc - 2) % 3) + " argument(s) left over");
    std::vector<Mapping> mappings;
    for (int i = 2; i + 2 < argc; i += 3)
    {
        long long code = 0;
        long long type = 0;
        // An empty reason means the number was accepted. The upper bound of INT32_MAX keeps the
        // later cast to int32_t lossless.
        std::string why = ToolArguments::WholeNumberProblem(argv[i], "input code", 0, INT32_MAX, code);
        if (why.empty())
            why = ToolArguments::WholeNumberProblem(argv[i + 1], "event type", eInputEvent_Press, eInputEvent_Release,
                                                    type);
        if (why.empty() && (!argv[i + 2][0] || argv[i + 2][0] == '-'))
            why = "function " + ToolArguments::Quoted(argv[i + 2]) + " is not a script function's name";
        if (!why.empty())
            return ToolArguments::Refuse(kTool, why);
        mappings.push_back({static_cast<int32_t>(code), static_cast<int32_t>(type), argv[i + 2]});
    }
    return ToolFiles::Guard(kTool, [&] { return Write(argv[1], mappings); });
}
