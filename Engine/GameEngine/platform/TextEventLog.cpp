/*
 * Writes each closed event to a text file as a header line, one line per logged value and an end
 * line. Open must succeed first; until then events are accepted and dropped. Symbols carry a hash,
 * so WriteKey finds readable names by comparing against a fixed list.
 */
#include "platform/TextEventLog.h"

#include <cinttypes>

namespace
{
const char* const kKnownKeys[] = {
    "Frame Time", "Frame", "EventFrame", "EventParentID", "Engine Shutdown", "Scene Open", "Time On Boot",
    "Meta Class Initialized", "Unloading Handle", "Information", "Warning", "Error", "Title", "File", "Line",
    "Message Parameter", "Resource", "Agent", "Controller", "Time", "Loading", "Saving", "New Game",
};

void WriteKey(FILE* file, Symbol key)
{
    // A key missing from the list is still written, as 16 zero-padded hex digits; add its name
    // above to make it readable.
    for (const char* name : kKnownKeys)
        if (Symbol(name) == key)
        {
            std::fputs(name, file);
            return;
        }
    std::fprintf(file, "#%016" PRIx64, key.GetCRC());
}
} // namespace

TextEventLog::~TextEventLog()
{
    Close();
}

bool TextEventLog::Open(const char* path)
{
    // An earlier file is closed first, even when the new path is then refused. An existing file at
    // the path is emptied by "w".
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
    // Cleared so that a second Close, such as the destructor's, does nothing.
    mpFile = nullptr;
}

int32_t TextEventLog::OnEventEnd(EventLoggerEvent* pEvent)
{
    if (!mpFile || !pEvent)
        return 1;
    std::fprintf(mpFile, "event %u\n", pEvent->mEventID);
    // Oldest key first, as they were logged.
    for (const EventLoggerEvent::KeyGroup* g = pEvent->mpLastGroup; g; g = g->mpPrev)
        for (const EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
        {
            WriteKey(mpFile, g->mKey);
            switch (e->mType)
            {
            case eEventValueType_Int: std::fprintf(mpFile, " = %" PRId64, e->mInt); break;
            // "%g" keeps six significant digits: 1234567.0 is written as 1.23457e+06.
            case eEventValueType_Double: std::fprintf(mpFile, " = %g", e->mDouble); break;
            // Every other type is written as its hash, so the text behind a symbol does not
            // appear.
            default: std::fprintf(mpFile, " = #%016" PRIx64, e->mSymbolCrc); break;
            }
            std::fprintf(mpFile, " (severity %d)\n", e->mSeverity);
        }
    std::fputs("end\n", mpFile);
    // Whole records reach the file at once: a run that is watched, or one that dies, shows them.
    std::fflush(mpFile);
    return 1;
}
