// The audio thread's name tables: GUID names (the Symbol of a GUID's text) to GUIDs, rebuilt
// from the loaded banks whenever the set of banks changes. Also the sound key names both
// threads know.
#include <cstdio>
#include <cstring>
#include <vector>

#include "sound/audio/SoundNames.h"

#include "sound/audio/AudioHandlers.h"
#include "sound/audio/AudioThread.h"
#include "sound/audio/EventChannel.h"
#include "streams/ResourceAddressRegistry.h"

namespace SoundSystemInternal::AudioThread
{
namespace
{
// The cell holds the address of the asker's result, and the value's bytes are copied there. T must
// be trivially copyable and exactly the type that address points to, because memcpy checks
// neither; the handlers below send a Symbol and a float.
template <class T>
void AnswerCell(AudioReplyCell* cell, const T& value)
{
    std::memcpy(cell->load(std::memory_order_acquire), &value, sizeof(T));
    // The result has to be written before this call, since the asker may read it once the cell is
    // answered.
    AnswerReplyCell(cell);
}
bool StartsWith(const String& text, const char* prefix)
{
    return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}
// Operator[] creates the entry or finds the one already there, so a GUID listed by two banks is
// stored once and the later Put overwrites the earlier.
void Put(StudioNameTable& table, const HostAudio::Guid& guid, const String& displayName)
{
    // The text is recorded so messages about the event's resources show the GUID, not its hash.
    StudioNameEntry& entry = table[ResourceAddressRegistry::NameSymbol(FormatGuidText(guid))];
    entry.mGuid = guid;
    entry.mDisplayNameSymbol = Symbol(displayName);
    entry.mDisplayName = displayName;
}
// The pointer leads into the table and is valid only until BuildGuidPathTable next clears it, so
// callers should copy the GUID if they need it for longer.
const HostAudio::Guid* Find(StudioNameTable& table, Symbol guidName)
{
    auto it = table.find(guidName);
    return it == table.end() ? nullptr : &it->second.mGuid;
}
} // namespace

String FormatGuidText(const HostAudio::Guid& g)
{
    // The text is 38 characters, 36 for digits and dashes plus two braces, so 39 bytes with the
    // terminator. It is also what the table keys are made from: Data1 of 0x1A must stay padded as
    // 0000001a, or names built elsewhere from the padded form no longer match.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return String(text);
}

String LookupStudioPath(Context& context, const HostAudio::Guid& guid)
{
    int32_t retrieved = 0;
    // With no buffer this only asks for the length. If the lookup leaves it at 0, the zero-filled
    // buffer below is one byte long and the result is an empty string.
    context.mpStudioSystem->lookupPath(&guid, nullptr, 0, &retrieved);
    // The length is that of a path the banks hold: any length is taken whole.
    if (retrieved < 0)
        return String();
    std::vector<char> buffer(size_t(retrieved) + 1, 0);
    context.mpStudioSystem->lookupPath(&guid, buffer.data(), retrieved + 1, &retrieved);
    return String(buffer.data());
}

void BuildGuidPathTable(Context& context)
{
    HostAudio::Studio::System* studio = context.mpStudioSystem;
    if (!studio)
        return;
    // Waits for the commands queued so far, so that the bank list read below reflects them.
    studio->flushCommands();
    // Clearing comes before the bank count is checked, so with no banks loaded every name lookup
    // fails instead of finding old entries. Without a studio system the tables stay as they were.
    context.mEventNames.clear();
    context.mSnapshotNames.clear();
    context.mLanguageEventNames.clear();
    context.mBusNames.clear();
    int32_t bankCount = 0;
    studio->getBankCount(&bankCount);
    if (bankCount <= 0)
        return;
    std::vector<HostAudio::Studio::Bank*> banks(size_t(bankCount), nullptr);
    studio->getBankList(banks.data(), bankCount, &bankCount);
    for (int32_t b = 0; b < bankCount; ++b)
    {
        HostAudio::Studio::Bank* bank = banks[size_t(b)];
        int32_t eventCount = 0;
        bank->getEventCount(&eventCount);
        if (eventCount > 0)
        {
            std::vector<HostAudio::Studio::EventDescription*> events(size_t(eventCount), nullptr);
            // The list call writes back how many items it filled in, and the loop runs to that
            // number rather than to the size of the vector.
            bank->getEventList(events.data(), eventCount, &eventCount);
            for (int32_t i = 0; i < eventCount; ++i)
            {
                HostAudio::Guid guid;
                events[size_t(i)]->getID(&guid);
                const String path = LookupStudioPath(context, guid);
                if (StartsWith(path, "event:"))
                {
                    // Display names lose the type prefix but keep the slash: "event:/Langs/Hello"
                    // becomes "/Langs/Hello" and goes to the language table. Paths with neither
                    // prefix, including empty ones, are left out.
                    const String display(path.c_str() + 6);
                    Put(StartsWith(display, "/Langs") ? context.mLanguageEventNames : context.mEventNames, guid, display);
                }
                else if (StartsWith(path, "snapshot:"))
                    Put(context.mSnapshotNames, guid, String(path.c_str() + 9));
            }
        }
        int32_t busCount = 0;
        bank->getBusCount(&busCount);
        if (busCount > 0)
        {
            std::vector<HostAudio::Studio::Bus*> buses(size_t(busCount), nullptr);
            bank->getBusList(buses.data(), busCount, &busCount);
            for (int32_t i = 0; i < busCount; ++i)
            {
                HostAudio::Guid guid;
                buses[size_t(i)]->getID(&guid);
                const String path = LookupStudioPath(context, guid);
                if (StartsWith(path, "bus:"))
                    Put(context.mBusNames, guid, String(path.c_str() + 4));
            }
        }
    }
}

// Takes a GUID name, not a display name. Buses are not searched, and null means no loaded bank
// supplied the event or snapshot.
const HostAudio::Guid* GuidForEventName(Context& context, Symbol guidName)
{
    if (const HostAudio::Guid* g = Find(context.mEventNames, guidName))
        return g;
    if (const HostAudio::Guid* g = Find(context.mSnapshotNames, guidName))
        return g;
    return Find(context.mLanguageEventNames, guidName);
}

const HostAudio::Guid* GuidForBusName(Context& context, Symbol guidName) { return Find(context.mBusNames, guidName); }

// The tables are keyed by GUID name, so this walks the entries one by one. If two share a display
// name, the first in table order wins.
Symbol FindGuidNameByDisplayName(const StudioNameTable& table, Symbol displayName)
{
    for (const auto& [guidName, entry] : table)
        if (entry.mDisplayNameSymbol == displayName)
            return guidName;
    return Symbol();
}

// The table order matters because prefixes are gone: "event:/Music" and "bus:/Music" are both
// "/Music", and the event is returned here. BusGuidNameFromDisplayName finds the bus in that case.
Symbol GuidNameFromDisplayName(Context& context, Symbol displayName)
{
    for (const StudioNameTable* table :
         {&context.mEventNames, &context.mSnapshotNames, &context.mLanguageEventNames, &context.mBusNames})
    {
        const Symbol found = FindGuidNameByDisplayName(*table, displayName);
        if (!found.IsEmpty())
            return found;
    }
    return Symbol();
}

Symbol BusGuidNameFromDisplayName(Context& context, Symbol displayName)
{
    return FindGuidNameByDisplayName(context.mBusNames, displayName);
}

// Reads the name tables, so it has to run after they are rebuilt. The flag is set both ways: a
// channel whose event is back in the tables stops being marked as lost. The kind check is what
// makes the cast valid.
void RecheckEventChannels(Context& context)
{
    for (auto& [id, channel] : context.mChannels)
        if (channel->mKind == eEvent || channel->mKind == eEventDialog || channel->mKind == eEventSnapshot)
            static_cast<EventChannel*>(channel.Get())->mbEventLost = GuidForEventName(context, channel->mName) == nullptr;
}

void HandleSoundEventGuidFromDisplayName(void* context, const uint8_t* payload)
{
    const auto p = Read<ReplySymbolPayload>(payload);
    AnswerCell(p.mpCell, GuidNameFromDisplayName(*static_cast<Context*>(context), p.mName));
}

// Replies in seconds, so 2500 ms gives 2.5. An unknown name, an absent studio system or an invalid
// description gives 0.
void HandleSoundEventLength(void* context, const uint8_t* payload)
{
    Context& c = *static_cast<Context*>(context);
    const auto p = Read<ReplySymbolPayload>(payload);
    float seconds = 0.0f;
    const HostAudio::Guid* guid = GuidForEventName(c, p.mName);
    HostAudio::Studio::EventDescription* description = nullptr;
    if (guid && c.mpStudioSystem && c.mpStudioSystem->getEventByID(guid, &description) == HostAudio::kOk &&
        description && description->isValid())
    {
        int32_t ms = 0;
        description->getLength(&ms);
        seconds = float(ms) * 0.001f;
    }
    // Reached on success and failure alike, so the cell is answered in either case.
    AnswerCell(p.mpCell, seconds);
}
} // namespace SoundSystemInternal::AudioThread

namespace SoundNames
{
bool IsReservedSoundKey(const Symbol& name)
{
    static const Symbol kStop("Stop Trigger");
    static const Symbol kLangRes("LangRes Trigger");
    return name == kStop || name == kLangRes;
}

bool IsForwardedEventParameter(const HostAudio::Studio::ParameterDescription& description)
{
    // The null check keeps a missing name out of the Symbol constructor.
    return description.type == 0 && !IsReservedSoundKey(Symbol(description.name ? description.name : ""));
}
} // namespace SoundNames
