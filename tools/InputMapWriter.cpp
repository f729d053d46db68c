// Writes an input mapper ("imap") with the engine's own writer: a game's mapping of input codes
// and event types to script functions.
// Usage: InputMapWriter <file.imap> [<input code> <event type> <function>]...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/Thread.h"
#include "platform/InputMapper.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

int main(int argc, char** argv)
{
    if (argc < 2 || (argc - 2) % 3 != 0)
    {
        std::fprintf(stderr, "usage: %s <file.imap> [<input code> <event type> <function>]...\n",
                     argc > 0 ? argv[0] : "InputMapWriter");
        return 2;
    }
    ThreadContext::InitializeMainThread();
    const std::string path = argv[1];
    const size_t slash = path.find_last_of('/');
    InputMapper mapper;
    mapper.mName = String(path.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    for (int i = 2; i + 2 < argc; i += 3)
        mapper.AddEvent(std::atoi(argv[i]), std::atoi(argv[i + 1]), String(argv[i + 2]));

    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) ||
        MetaSerialize::SerializeObject(stream, &mapper, GetMetaClassDescription<InputMapper>()) != eMetaOp_Succeed)
    {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    if (!image)
        return 1;
    std::vector<uint8_t> bytes(static_cast<size_t>(image->GetSize()));
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = static_cast<uint32_t>(bytes.size());
    if (!bytes.empty() && (!image->Read(op) || op.mCompleted != op.mSize))
        return 1;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
