#include "platform/TextEventLog.h"

#include <cinttypes>
#include <cstring>

TextEventLog::~TextEventLog()
{
    Close();
}

bool TextEventLog::Open(const char* path)
{
    Close();
    if (!path || !path[0])
        return false;
    mpFile = std::fopen(path, "w");
    return mpFile != nullptr;
}

void TextEventLog::Close()
{
    if (mpFile)
        std::fclose(mpFile);
    mpFile = nullptr;
}

void TextEventLog::BeginEvent(const char* file, int32_t line)
{
    if (!mpFile)
        return;
    const char* slash = file ? std::strrchr(file, '/') : nullptr;
    std::fprintf(mpFile, "event %s:%d\n", slash ? slash + 1 : (file ? file : ""), line);
}

void TextEventLog::AddDouble(const char* key, double value, int32_t severity, int32_t mode)
{
    if (mpFile)
        std::fprintf(mpFile, "%s = %g (severity %d, mode %d)\n", key ? key : "", value, severity, mode);
}

void TextEventLog::AddInteger(const char* key, int64_t value, int32_t severity, int32_t mode)
{
    if (mpFile)
        std::fprintf(mpFile, "%s = %" PRId64 " (severity %d, mode %d)\n", key ? key : "", value, severity, mode);
}

void TextEventLog::EndEvent()
{
    if (!mpFile)
        return;
    // Whole records reach the file at once: a run that is watched, or one that dies, shows them.
    std::fputs("end\n", mpFile);
    std::fflush(mpFile);
}
