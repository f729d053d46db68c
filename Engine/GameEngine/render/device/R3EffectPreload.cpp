/*
 * Records which effect programs the draws use and later turns such a recording into requests to
 * the effect cache. BeginEffectPreloadRecording opens the output and turns recording on;
 * RecordEffectUse then packs a draw's features into three words and AddEntry keeps one entry per
 * distinct program and blend mode. Flush writes the whole list as a pack, and
 * EndEffectPreloadRecording flushes before it lets the stream go. Loading goes the other way:
 * fields are read one by one, GetPreloadFeatures builds the feature set and the cache is asked for
 * the program. Initialize must have made the single recorder before a recording can begin.
 */
#include "render/device/R3EffectPreload.h"

#include <algorithm>
#include <cstring>

#include "core/JobScheduler.h"
#include "meta/Meta.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderStateBlock.h"
#include "render/device/RenderQuality.h"
#include "resources/ParsedResourceAddress.h"
#include "streams/DataStreamCursor.h"
#include "streams/ResourceAddress.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
// Null before Initialize and after Shutdown; the static methods that use the recorder test for
// that, so draws may report uses at any point.
R3EffectPreloadRecorder* sRecorder = nullptr;

// Effect type 4, features 3 x 4, blend mode 4 and time 4 bytes. It must match what
// WriteEffectPreloadPack writes per entry, since the loader works out from it how many entries a
// stream holds.
constexpr int32_t kEntryBytes = 24;

float Now()
{
    return GetEngineElapsedTime();
}

// The registered location that holds the address's resource (a bare name is found through the
// resource roots), and the resource's name there. A resource address is never a location's own
// address, so the lookup goes through the address of the place that holds it.
Ptr<ResourceConcreteLocation> FindHoldingLocation(const ResourceAddress& address, Symbol& resource)
{
    // The name is handed out even when no location is found, so callers test the returned pointer.
    resource = ResourceAddressGetResourceName(address);
    if (resource.IsEmpty())
        return Ptr<ResourceConcreteLocation>();
    const ResourceAddress* holder = ResourceAddressGetLocationAddress(address);
    if (!holder || holder->IsEmpty())
        return Ptr<ResourceConcreteLocation>();
    return ResourceConcreteLocation::FindByAddress(*holder);
}

// One four-byte field of a pack; a field the pack does not hold whole reads as 0.
bool ReadPackField(DataStreamCursor& cursor, void* out)
{
    uint8_t bytes[4] = {};
    uint32_t got = 0;
    cursor.Read(bytes, 4, &got);
    if (got != 4)
        std::memset(bytes, 0, sizeof(bytes));
    // Copying bytes lets one reader serve the signed, unsigned and float fields without an
    // aliasing cast.
    std::memcpy(out, bytes, 4);
    return got == 4;
}
} // namespace

META_DESCRIBE(R3EffectPreloadEntry)
{
    b.Name("R3EffectPreloadEntry");
}

void R3EffectPreloadRecorder::Initialize()
{
    if (!sRecorder)
        sRecorder = new R3EffectPreloadRecorder();
}

void R3EffectPreloadRecorder::Shutdown()
{
    delete sRecorder;
    sRecorder = nullptr;
}

R3EffectPreloadRecorder* R3EffectPreloadRecorder::Get()
{
    return sRecorder;
}

void R3EffectPreloadRecorder::SetRecordingEnabled(bool enabled)
{
    if (sRecorder)
        sRecorder->mbEnabled = enabled;
}

bool R3EffectPreloadRecorder::IsRecording()
{
    return sRecorder && sRecorder->mbRecording;
}

void R3EffectPreloadRecorder::RecordEffectUse(int32_t effectType, const R3EffectStaticFeatureSet& staticFeatures,
                                              const R3EffectDynamicFeatureSet& dynamicFeatures, int32_t blendMode)
{
    R3EffectPreloadRecorder* r = sRecorder;
    if (!r || !r->mbRecording)
        return;
    // A static feature keeps its bit number and dynamic feature k goes to bit 47 + k: alpha test,
    // k = 9, is bit 56, which is bit 24 of word 1. GetPreloadFeatures copies these words straight
    // into a feature set, so both sides must number the bits alike.
    uint32_t words[3] = {};
    for (int32_t bit = 0; bit < kEffectStaticFeatureCount; ++bit)
        if (staticFeatures.Test(bit))
            words[bit / 32] |= 1u << (bit % 32);
    for (int32_t k = 0; k < kEffectDynamicFeatureCount; ++k)
        if (dynamicFeatures.Test(k))
            words[(47 + k) / 32] |= 1u << ((47 + k) % 32);
    // Draws on several threads record at once: the start time is taken under the lock.
    const float now = Now();
    float start = 0.0f;
    {
        ScopedCriticalSection lock(r->mLock);
        // 0 means that no use has been recorded yet; the first one sets the origin that later
        // times are measured from.
        if (r->mStartTime == 0.0f)
            r->mStartTime = now;
        start = r->mStartTime;
    }
    // AddEntry takes mLock itself, so the block above has released it by now. A repeated use that
    // is no earlier than the stored one changes nothing and causes no new write.
    if (r->AddEntry(effectType, words, blendMode, now - start))
    {
        ScopedCriticalSection lock(r->mLock);
        r->mbDirty = true;
    }
}

bool R3EffectPreloadRecorder::AddEntry(int32_t effectType, const uint32_t features[3], int32_t blendMode, float time)
{
    ScopedCriticalSection lock(mLock);
    // The search relies on no order, because Flush sorts this same list by time between calls.
    for (R3EffectPreloadEntry& entry : mEntries)
        if (entry.mEffectType == effectType && entry.mBlendMode == blendMode &&
            std::equal(entry.mFeatures, entry.mFeatures + 3, features))
        {
            // The earliest use wins: an entry at 3.5 offered 2.0 becomes 2.0 and counts as a
            // change, while 4.0 is ignored.
            if (time < entry.mTime)
            {
                entry.mTime = time;
                return true;
            }
            return false;
        }
    R3EffectPreloadEntry entry;
    entry.mEffectType = effectType;
    std::copy(features, features + 3, entry.mFeatures);
    entry.mBlendMode = blendMode;
    entry.mTime = time;
    if (mEntries.size() == mEntries.capacity())
        mEntries.reserve(mEntries.capacity() + std::max<size_t>(4, mEntries.capacity()));
    mEntries.push_back(entry);
    return true;
}

void R3EffectPreloadRecorder::Flush()
{
    R3EffectPreloadRecorder* r = sRecorder;
    if (!r || !r->mbRecording || !r->mbDirty || !r->mpOutput)
        return;
    // Held through the sort and the write, as other threads may be adding to the same vector.
    ScopedCriticalSection lock(r->mLock);
    WriteEffectPreloadPack(r->mEntries, r->mpOutput);
    r->mbDirty = false;
}

void WriteEffectPreloadPack(std::vector<R3EffectPreloadEntry>& entries, const Ptr<DataStream>& stream)
{
    // Stable, so a list of equal times is written in the order it was given.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const R3EffectPreloadEntry& a, const R3EffectPreloadEntry& b) { return a.mTime < b.mTime; });
    DataStreamCursor cursor(stream, uint64_t{0}, 2);
    // Magic and count make up the 8 bytes that the loader takes off the stream size.
    const uint32_t magic = R3EffectPreloadRecorder::kMagic;
    const auto count = static_cast<int32_t>(entries.size());
    cursor.Write(&magic, 4);
    cursor.Write(&count, 4);
    for (const R3EffectPreloadEntry& entry : entries)
    {
        cursor.Write(&entry.mEffectType, 4);
        for (uint32_t word : entry.mFeatures)
        {
            uint32_t written = 0;
            cursor.Write(&word, 4, &written);
            if (written != 4)
                break;
        }
        cursor.Write(&entry.mBlendMode, 4);
        cursor.Write(&entry.mTime, 4);
    }
}

bool BeginEffectPreloadRecording(const ResourceAddress& address)
{
    R3EffectPreloadRecorder* r = R3EffectPreloadRecorder::Get();
    if (!r || !r->mbEnabled)
        return false;
    // A recording that is already running keeps its stream; the new address is not looked at.
    if (r->mbRecording)
        return true;
    Symbol resource;
    Ptr<ResourceConcreteLocation> location = FindHoldingLocation(address, resource);
    if (!location)
        return false;
    // The text of the name as the location knows it, else as the address was written.
    String name = location->GetResourceName(resource);
    if (name.empty() && ResourceAddressRegistry::HasNameText(resource))
        name = ResourceAddressRegistry::GetNameText(resource);
    if (name.empty())
        return false;
    name.SetExtension("r3fxpreloadpack");
    Ptr<DataStream> stream = location->CreateStream(name, eResourceStream_Write);
    if (!stream)
        return false;
    // The stream and the start time are set before the flag, so a draw that sees recording on
    // finds the start time already reset.
    r->mpOutput = stream;
    r->mStartTime = 0.0f;
    r->mbRecording = true;
    r->mbDirty = false;
    return true;
}

void EndEffectPreloadRecording()
{
    R3EffectPreloadRecorder* r = R3EffectPreloadRecorder::Get();
    if (!r)
        return;
    // This has to come first: Flush does nothing once the stream or the recording flag is cleared.
    R3EffectPreloadRecorder::Flush();
    r->mpOutput = nullptr;
    r->mbRecording = false;
    r->mStartTime = 0.0f;
}

void AddBlendModeFeatures(int32_t blendMode, R3EffectDynamicFeatureSet& features)
{
    // A dynamic set counts its bits from 0, so flags 9 and 10 become bits 56 and 57 of the whole
    // set when GetPreloadFeatures adds 47.
    R3RenderStateBlock::AddBlendModeFlags(blendMode, features.mWords[0]);
}

R3EffectFeatureSet GetPreloadFeatures(const R3EffectPreloadEntry& entry)
{
    R3EffectFeatureSet set;
    std::copy(entry.mFeatures, entry.mFeatures + 3, set.mWords);
    // -1 stands for no blend mode and adds no features.
    if (entry.mBlendMode != -1)
    {
        R3EffectDynamicFeatureSet blend;
        AddBlendModeFeatures(entry.mBlendMode, blend);
        for (int32_t k = 0; k < kEffectDynamicFeatureCount; ++k)
            if (blend.Test(k))
                set.Set(47 + k);
    }
    if (!RenderQuality::IsFeatureEnabled(6))
        set.Clear(47 + 11);
    if (!RenderQuality::IsFeatureEnabled(0))
        set.Clear(3);
    return set;
}

bool LoadEffectPreloadPackFrom(const Ptr<DataStream>& stream, [[maybe_unused]] float timeOffset)
{
    if (!stream)
        return false;
    DataStreamCursor cursor(stream, uint64_t{0}, 1);
    uint32_t magic = 0;
    int32_t count = 0;
    cursor.Read(&magic, 4);
    if (magic != R3EffectPreloadRecorder::kMagic)
        return false;
    ReadPackField(cursor, &count);
    // The count comes from the file: only the entries the bytes that follow begin (their effect
    // type whole) are read, a cut last one with its missing fields 0.
    DataStreamInfo info;
    stream->GetInfo(info, ~0u);
    // Adding 20 before dividing by 24 counts an entry as soon as its first 4 bytes are there: 60
    // bytes leave 52, and (52 + 20) / 24 = 3, two whole entries and the type of a third, while 59
    // bytes give 2. A stream shorter than the header gives 0 instead of wrapping round.
    const uint64_t left = info.mSize > 8 ? info.mSize - 8 : 0;
    const int64_t begun = static_cast<int64_t>((left + kEntryBytes - 4) / kEntryBytes);
    // A negative count means no entries, and one larger than the stream can back is cut down.
    const int64_t n = std::min<int64_t>(std::max(count, 0), begun);
    // Without a cache the entries are still read and the load still succeeds.
    R3EffectCache* cache = R3EffectCache::Get();
    for (int64_t i = 0; i < n; ++i)
    {
        R3EffectPreloadEntry entry;
        ReadPackField(cursor, &entry.mEffectType);
        for (uint32_t& word : entry.mFeatures)
            if (!ReadPackField(cursor, &word))
                break;
        ReadPackField(cursor, &entry.mBlendMode);
        ReadPackField(cursor, &entry.mTime);
        // Effect types past the table are not requested.
        if (entry.mEffectType < 0 || entry.mEffectType >= kEffectTypeCount)
            continue;
        const R3EffectFeatureSet set = GetPreloadFeatures(entry);
        if (cache)
            cache->PreloadProgram(entry.mEffectType, set, -1); // the current level, as every request takes it
    }
    return true;
}

bool LoadEffectPreloadPack(const ResourceAddress& address, float timeOffset)
{
    Symbol resource;
    Ptr<ResourceConcreteLocation> location = FindHoldingLocation(address, resource);
    if (!location)
        return false;
    Ptr<DataStream> stream = location->OpenStream(resource, eResourceStream_Read, 0);
    if (!stream)
        return false;
    return LoadEffectPreloadPackFrom(stream, timeOffset);
}
