/*
 * Builds and drives the audio thread's buses in one of two forms, chosen by the context's
 * mbEventSystem flag: wrappers around studio buses, or a tree of channel groups made from a bus
 * description. SetUpBuses fills the table mBuses, points the five category pointers into it and
 * posts one CreateBus reply per bus; later messages reach a bus through the table key or a
 * category pointer. The table owns the buses, while parent, child and category pointers are plain,
 * so they must be reset whenever entries go. A bus description must outlive the low-level buses
 * built from it, because each keeps a pointer to it.
 */
#include "sound/audio/AudioBuses.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <deque>

#include "core/Checksum.h"
#include "core/Console.h"
#include "core/SystemTimer.h"
#include "meta/Meta.h"
#include "sound/audio/AudioHandlers.h"
#include "sound/audio/AudioPayloads.h"
#include "sound/audio/AudioThread.h"
#include "streams/SerializedVersionInfo.h"

namespace SoundBusSystem
{
namespace
{
BusDescription* spDefault = nullptr;
BusHolder* spHolder = nullptr;
} // namespace

// The name functions keep their strings as function statics, built on first call, so they can be
// used during static initialisation too, and the returned references stay valid until exit.
const String& MasterName()
{
    static const String k("master");
    return k;
}
const String& VoiceName()
{
    static const String k("voice");
    return k;
}
const String& MusicName()
{
    static const String k("music");
    return k;
}
const String& AmbientName()
{
    static const String k("ambient");
    return k;
}
const String& SfxName()
{
    static const String k("sfx");
    return k;
}

BusDescription* GetDefaultDescription()
{
    // Made on first use and made anew if asked for after FreeDefaultDescription. Nothing is locked
    // here, so the first calls must not race each other.
    if (!spDefault)
        spDefault = new BusDescription();
    return spDefault;
}

void FreeDefaultDescription()
{
    // Low-level buses built without a file point at this object and read it in HasLowPass and
    // HasHighPass, so they must be gone before it is freed.
    delete spDefault;
    spDefault = nullptr;
}

BusHolder* GetBusHolder() { return spHolder; }

void SetBusHolder(BusHolder* pHolder)
{
    // The old holder is released before the new one is stored, so pHolder must not be the holder
    // already installed. Its count is overwritten with 1, not raised, so no counted reference to
    // it may exist yet.
    ReleaseBusHolder();
    if (pHolder)
        pHolder->mRefCount.store(1);
    spHolder = pHolder;
}

void ReleaseBusHolder()
{
    BusHolder* pHolder = spHolder;
    // The global is cleared before the count drops, so GetBusHolder no longer returns a holder
    // that may be about to die. fetch_sub gives the value before the subtraction, so 1 means this
    // was the last reference.
    spHolder = nullptr;
    if (pHolder && pHolder->mRefCount.fetch_sub(1) == 1)
        delete pHolder;
}
} // namespace SoundBusSystem

namespace
{
// Reports success and touches none of its arguments, so the operation it is registered for has no
// effect on a BusHolder.
int32_t HolderNothing(void*, MetaClassDescription*, MetaMemberDescription*, void*) { return eMetaOp_Succeed; }

int32_t HolderVersionInfo(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    // The default operation must run first: a CRC depends on byte order, so the extra byte has to
    // follow whatever the default put in. If no default is registered, the result stays a success
    // and the byte is still added.
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpGetSerializedVersionInfo))
        result = fallback(pObj, pDesc, pMember, pUserData);
    // The holder's checksum takes one more byte of value 1.
    if (auto* pInfo = static_cast<SerializedVersionInfo*>(pUserData))
    {
        const uint8_t one = 1;
        pInfo->mVersionCrc = Crc32Update(pInfo->mVersionCrc, &one, 1);
    }
    return result;
}
} // namespace

META_DESCRIBE(AssetCollection)
{
    b.Name("AssetCollection");
    b.Extension("acol");
    b.Member("mIncludeMasks", &AssetCollection::mIncludeMasks);
    b.Member("mExcludeMasks", &AssetCollection::mExcludeMasks);
    b.Member("mPreFilter", &AssetCollection::mPreFilter);
}

META_DESCRIBE(SoundBusSystem::BusDescription)
{
    using D = SoundBusSystem::BusDescription;
    b.Name("SoundBusSystem::BusDescription");
    b.Member("fVolumedB", &D::fVolumedB);
    b.Member("fReverbWetLeveldB", &D::fReverbWetLeveldB);
    b.Member("fLowPassFrequencyCutoff", &D::fLowPassFrequencyCutoff);
    b.Member("fHighPassFrequencyCutoff", &D::fHighPassFrequencyCutoff);
    b.Member("bEnableLowPass", &D::bEnableLowPass);
    b.Member("bEnableHighPass", &D::bEnableHighPass);
    // The map's values are BusDescriptions themselves, so this one member makes the description
    // recursive and carries the whole tree below a bus.
    b.Member("children", &D::children);
    b.Member("autoAssignPatternCollection", &D::autoAssignPatternCollection);
}

META_DESCRIBE(SoundBusSystem::BusHolder)
{
    using H = SoundBusSystem::BusHolder;
    b.Name("SoundBusSystem::BusHolder");
    b.Extension("audiobus");
    b.Member("masterBus", &H::masterBus);
    b.Member("assetMap", &H::assetMap);
    b.Operation(eMetaOp22, &HolderNothing);
    b.Operation(eMetaOpGetSerializedVersionInfo, &HolderVersionInfo);
}

namespace SoundSystemInternal::AudioThread
{
void PtrAdjustRefCount(Bus* pBus, int delta)
{
    // fetch_add returns the old count, so adding delta gives the new one: old 1 and delta -1 make
    // 0, and the bus is deleted by the caller that got there. Raising a new bus from 0 to 1 does
    // not trigger it.
    if (pBus->mRefCount.fetch_add(delta, std::memory_order_acq_rel) + delta == 0)
        delete pBus;
}

namespace
{
// Amplitude decibels to a linear factor: 0 dB gives 1, -20 dB gives 0.1, and -6 dB gives about
// 0.5. Adding decibels therefore equals multiplying gains.
float DbToGain(float db) { return float(std::pow(10.0, double(db) * 0.05)); }

String Lower(const String& text)
{
    String out = text;
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for non-ASCII bytes.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int32_t SpeakerCount(Context& c)
{
    int32_t rate = 0, mode = 0, speakers = 0;
    if (c.mpLowLevelSystem)
        c.mpLowLevelSystem->getSoftwareFormat(&rate, &mode, &speakers);
    return speakers;
}

HostAudio::ChannelGroup* MakeGroup(Context& c, const char* name)
{
    HostAudio::ChannelGroup* group = nullptr;
    if (!c.mpLowLevelSystem || c.mpLowLevelSystem->createChannelGroup(name, &group) != HostAudio::kOk)
        return nullptr;
    HostAudio::DSP* head = nullptr;
    if (group->getDSP(-1, &head) == HostAudio::kOk && head)
        head->setChannelFormat(0, SpeakerCount(c), 0);
    return group;
}

HostAudio::DSP* MakeFilter(Context& c, HostAudio::ChannelGroup* group, int32_t type)
{
    HostAudio::DSP* dsp = nullptr;
    if (!group || c.mpLowLevelSystem->createDSPByType(type, &dsp) != HostAudio::kOk)
        return nullptr;
    group->addDSP(0, dsp);
    return dsp;
}

// Deeper trees than this are cut: every level is a recursion here and a group in the mixer.
constexpr int32_t kMaxBusDepth = 32;

// Makes one bus, wires its groups and filters, registers it and then recurses into the
// description's children. Returns null when the bus is refused, and its whole subtree is then
// skipped as well. The returned pointer is not owned by the caller; the table holds the reference.
LowLevelBus* CreateLowLevelBus(Context& c, const String& name, const SoundBusSystem::BusDescription& description,
                               LowLevelBus* pParent, int32_t userControl, int32_t depth = 0)
{
    // The root has depth 0, so depths 0 to 31 are built and a bus at depth 32 is refused.
    if (depth >= kMaxBusDepth)
    {
        ConsoleLogf(1, "Sound", "Bus \"%s\" lies deeper than %d levels and was not created\n", name.c_str(), kMaxBusDepth);
        return nullptr;
    }
    const Symbol key(name.c_str());
    if (c.mBuses.count(key))
    {
        // Bus names are the table's keys: a second bus of one name would hang, unowned, in its
        // parent's list. It is not made.
        ConsoleLogf(1, "Sound", "A second bus named \"%s\" was not created\n", name.c_str());
        return nullptr;
    }
    // This overrides the caller's value, so a bus called "Music" at any depth of a bus file gets
    // control 1 and with it a user group, though children are otherwise created with -1.
    if (Lower(name) == "music")
        userControl = 1;
    auto* bus = new LowLevelBus();
    // A new bus has a count of 0. This reference keeps it alive until the table takes its own
    // below.
    Ptr<Bus> hold(bus);
    bus->mName = name;
    bus->mUserControl = userControl;
    bus->mpDescription = &description;
    bus->mpParent = pParent;
    bus->mStamp = SystemTimer::GetTicks();
    bus->mBaseVolume = DbToGain(description.fVolumedB);
    bus->mReverbWetDb = description.fReverbWetLeveldB;
    // Wet levels add up in decibels from the root down: a parent total of -3 dB and an own level
    // of -6 dB give -9 dB. The parent must be complete before its children are made, which the
    // recursion guarantees.
    bus->mAccumulatedReverbWetDb = bus->mReverbWetDb + (pParent ? pParent->mAccumulatedReverbWetDb : 0.0f);
    bus->mLowPassCutoff = description.fLowPassFrequencyCutoff;
    bus->mHighPassCutoff = description.fHighPassFrequencyCutoff;

    bus->mpMainGroup = MakeGroup(c, Lower(name).c_str());
    bus->mpRoutingGroup = bus->mpMainGroup;
    // The user group sits inside the main group and becomes the routing group, so children attach
    // beneath it. The player's volume then scales everything under the bus without changing the
    // main group's volume, which GetVolumeFactor reads back and divides.
    if (userControl != -1 && bus->mpMainGroup)
    {
        bus->mpUserGroup = MakeGroup(c, (name + "_User").c_str());
        if (bus->mpUserGroup)
        {
            bus->mpMainGroup->addGroup(bus->mpUserGroup);
            bus->mpRoutingGroup = bus->mpUserGroup;
        }
    }
    if (pParent && pParent->mpRoutingGroup && bus->mpMainGroup)
        pParent->mpRoutingGroup->addGroup(bus->mpMainGroup);
    if (description.bEnableLowPass)
    {
        // MakeFilter returns null when there is no group or the DSP cannot be created. The Apply
        // methods check for that, so the bus then simply runs unfiltered.
        bus->mpLowPass = MakeFilter(c, bus->mpMainGroup, 20);
        bus->ApplyLowPass();
    }
    if (description.bEnableHighPass)
    {
        bus->mpHighPass = MakeFilter(c, bus->mpMainGroup, 26);
        bus->ApplyHighPass();
    }
    // Pushes the base volume into the main group. No fade exists yet, so the fade gain is 1 and
    // the group gets exactly mBaseVolume.
    bus->SetVolumeFactor(1.0f);
    if (pParent)
        pParent->mChildren.push_back(bus);
    // The bus enters the table before its children are made, so a descendant with the same name as
    // one of its ancestors is caught by the duplicate check.
    c.mBuses[key] = hold;
    for (const auto& [childName, child] : description.children)
        CreateLowLevelBus(c, childName, child, bus, -1, depth + 1);
    return bus;
}

// An existing bus is returned as it is, and control is ignored for it. Only a bus missing from the
// file is created, as a child of the master with the default description, so mpMasterBus must be
// set before the first call.
Bus* FindOrCreate(Context& c, const String& name, int32_t control)
{
    auto it = c.mBuses.find(Symbol(name.c_str()));
    if (it != c.mBuses.end())
        return it->second.Get();
    auto* master = static_cast<LowLevelBus*>(c.mpMasterBus);
    return CreateLowLevelBus(c, name, *SoundBusSystem::GetDefaultDescription(), master, control);
}

void BuildLowLevelTree(Context& c)
{
    SoundBusSystem::BusDescription* pDefault = SoundBusSystem::GetDefaultDescription();
    SoundBusSystem::BusHolder* pHolder = SoundBusSystem::GetBusHolder();
    if (!pHolder)
    {
        // The master comes first because the other four take it as their parent. All five get a
        // control other than -1, hence a user group that the player's volume can act on.
        LowLevelBus* master = CreateLowLevelBus(c, SoundBusSystem::MasterName(), *pDefault, nullptr, 0);
        c.mpMasterBus = master;
        c.mpMusicBus = CreateLowLevelBus(c, SoundBusSystem::MusicName(), *pDefault, master, 1);
        c.mpSfxBus = CreateLowLevelBus(c, SoundBusSystem::SfxName(), *pDefault, master, 4);
        c.mpAmbienceBus = CreateLowLevelBus(c, SoundBusSystem::AmbientName(), *pDefault, master, 3);
        c.mpVoiceBus = CreateLowLevelBus(c, SoundBusSystem::VoiceName(), *pDefault, master, 2);
        c.mBusesFromFile = false;
        return;
    }
    CreateLowLevelBus(c, SoundBusSystem::MasterName(), pHolder->masterBus, nullptr, 0);
    auto master = c.mBuses.find(Symbol(SoundBusSystem::MasterName().c_str()));
    c.mpMasterBus = master != c.mBuses.end() ? master->second.Get()
                                             : CreateLowLevelBus(c, SoundBusSystem::MasterName(), *pDefault, nullptr, 0);
    c.mpMusicBus = FindOrCreate(c, SoundBusSystem::MusicName(), 1);
    c.mpSfxBus = FindOrCreate(c, SoundBusSystem::SfxName(), -1);
    c.mpVoiceBus = FindOrCreate(c, SoundBusSystem::VoiceName(), 2);
    c.mpAmbienceBus = FindOrCreate(c, SoundBusSystem::AmbientName(), 3);
    c.mBusesFromFile = true;
}

// The whole path has to match. A nested path such as "/Music/Combat" gives -1 and is treated as a
// bus without a category. The results are the control numbers that CategorySlot takes.
int32_t ClassifyPath(Symbol path)
{
    if (path == Symbol("/"))
        return 0;
    if (path == Symbol("/Music"))
        return 1;
    if (path == Symbol("/Voice"))
        return 2;
    if (path == Symbol("/Ambience"))
        return 3;
    if (path == Symbol("/SFX"))
        return 4;
    return -1;
}

// Returns the address of the context's pointer, so callers can assign the category as well as read
// it. Null means there is no such category; a non-null result may still point at a null bus.
Bus** CategorySlot(Context& c, int32_t control)
{
    switch (control)
    {
    case 0: return &c.mpMasterBus;
    case 1: return &c.mpMusicBus;
    case 2: return &c.mpVoiceBus;
    case 3: return &c.mpAmbienceBus;
    case 4: return &c.mpSfxBus;
    default: return nullptr;
    }
}

void BuildEventSystemBuses(Context& c)
{
    for (const auto& [key, entry] : c.mBusNames)
    {
        auto& slot = c.mBuses[key];
        if (!slot)
        {
            auto* bus = new EventSystemBus();
            bus->mName = entry.mDisplayName;
            if (c.mpStudioSystem)
                c.mpStudioSystem->getBusByID(&entry.mGuid, &bus->mpStudioBus);
            slot = bus;
        }
        const int32_t control = ClassifyPath(entry.mDisplayNameSymbol);
        if (Bus** category = CategorySlot(c, control))
        {
            auto* bus = static_cast<EventSystemBus*>(slot.Get());
            if (c.mpStudioSystem)
                c.mpStudioSystem->getBusByID(&entry.mGuid, &bus->mpStudioBus);
            *category = bus;
            bus->mUserControl = control;
            // Locked so that the channel group stays available for routing;
            // TearDownBusesForShutdown unlocks it before the studio bus is let go.
            if (bus->mpStudioBus)
                bus->mpStudioBus->lockChannelGroup();
        }
    }
    // Without an "/SFX" bus, effects fall back to the master. The other categories stay null when
    // their path is missing, so code using them has to check.
    if (!c.mpSfxBus)
        c.mpSfxBus = c.mpMasterBus;
}

void ReportBuses(Context& c)
{
    for (const auto& [key, bus] : c.mBuses)
    {
        CreateBusPayload p;
        std::snprintf(p.mName, sizeof(p.mName), "%s", bus->mName.c_str());
        p.mBus = key;
        Bus* parent = bus->GetParent();
        // Parents are sent as the symbol of their name, which is also their table key. A root
        // sends an empty symbol, and so does every event-system bus, since those report no parent.
        p.mParent = parent ? Symbol(parent->mName.c_str()) : Symbol();
        p.mUserControl = bus->mUserControl;
        p.mbHasLowPass = bus->HasLowPass() ? 1 : 0;
        p.mbHasHighPass = bus->HasHighPass() ? 1 : 0;
        PostReply(c, "CreateBus", &p, sizeof(p));
    }
}
} // namespace

// ---- event-system buses ----

void EventSystemBus::SetUserVolume(float volume)
{
    // Remembered even while there is no studio bus, so that ResyncEventSystemBuses can apply it
    // once one is found again.
    mUserVolume = volume;
    if (mpStudioBus)
        mpStudioBus->setFaderLevel(volume);
}

void EventSystemBus::SetPaused(bool paused)
{
    if (mpStudioBus)
        mpStudioBus->setPaused(paused);
}

HostAudio::ChannelGroup* EventSystemBus::GetRoutingGroup()
{
    HostAudio::ChannelGroup* group = nullptr;
    // Looked up on each call, not cached, because the studio bus can become invalid; callers get
    // null in that case.
    if (mpStudioBus && mpStudioBus->isValid())
        mpStudioBus->getChannelGroup(&group);
    return group;
}

void EventSystemBus::ApplyMute()
{
    // Two independent sources can mute a bus. Clearing one flag leaves the bus silent while the
    // other is still set.
    if (mpStudioBus)
        mpStudioBus->setMute(mbSystemMute || mbOverrideMute);
}

// ---- low-level buses ----

LowLevelBus::~LowLevelBus()
{
    // Filters go before the group they were added to, and the user group before the main group
    // that contains it.
    if (mpLowPass)
        mpLowPass->release();
    if (mpHighPass)
        mpHighPass->release();
    if (mpUserGroup)
        mpUserGroup->release();
    if (mpMainGroup)
        mpMainGroup->release();
}

float LowLevelBus::CurrentFadeDb() const
{
    // A finished fade is at its target exactly: the ramp's own sum may round off it.
    if (std::fabs(mFadeDuration) <= 1e-6f || mFadeElapsed >= mFadeDuration)
        return mFadeTargetDb;
    // Linear in decibels, not in gain: from 0 to -20 dB over 2 s, 0.5 s in gives -5 dB, a gain of
    // about 0.56.
    return mFadeStartDb + (mFadeTargetDb - mFadeStartDb) * mFadeElapsed / mFadeDuration;
}

float LowLevelBus::FadeGain() const { return DbToGain(CurrentFadeDb()); }

void LowLevelBus::Update()
{
    const int64_t now = SystemTimer::GetTicks();
    const float dt = float(double(now - mStamp) * SystemTimer::GetSecondsPerTick());
    // Stamped on every update, fade or not, so that a fade starting later does not get all the
    // time since the last one as its first step.
    mStamp = now;
    // The factor must be read before the fade moves on. With factor 0.8 and a fade gain going from
    // 1 to 0.5, the group goes from 0.8 to 0.4. Read afterwards, it would come out as 0.8 / 0.5 =
    // 1.6 and be written back as 0.8, cancelling the fade.
    const float factor = GetVolumeFactor();
    if (mFadeElapsed < mFadeDuration)
    {
        mFadeElapsed = std::clamp(mFadeElapsed + dt, 0.0f, mFadeDuration);
        SetVolumeFactor(factor);
    }
}

float LowLevelBus::GetVolumeFactor()
{
    float volume = 1.0f;
    if (mpMainGroup)
        mpMainGroup->getVolume(&volume);
    // The inverse of SetVolumeFactor: a base volume of 0.5 and a factor of 0.8 put 0.4 on the
    // group, and 0.4 / 0.5 gives 0.8 again.
    const float divisor = FadeGain() * mBaseVolume;
    // A base volume or fade of (almost) nothing cannot be divided back out: the last factor
    // set is the answer, so a silent bus keeps its setting.
    if (std::fabs(divisor) < 1e-12f)
        return mLastFactor;
    return volume / divisor;
}

void LowLevelBus::SetVolumeFactor(float factor)
{
    mLastFactor = factor;
    if (mpMainGroup)
        mpMainGroup->setVolume(FadeGain() * mBaseVolume * factor);
}

void LowLevelBus::SetUserVolume(float volume)
{
    if (mpUserGroup)
        mpUserGroup->setVolume(volume);
}

void LowLevelBus::SetPaused(bool paused)
{
    if (mpMainGroup)
        mpMainGroup->setPaused(paused);
}

// Answers from the description, not from mpLowPass, so it is true even if the filter itself could
// not be created.
bool LowLevelBus::HasLowPass() const { return mpDescription && mpDescription->bEnableLowPass; }
bool LowLevelBus::HasHighPass() const { return mpDescription && mpDescription->bEnableHighPass; }

float LowLevelBus::GetReverbWet() { return DbToGain(mAccumulatedReverbWetDb) * mAccumulatedReverbScale; }

void LowLevelBus::ApplyMute()
{
    if (mpMainGroup)
        mpMainGroup->setMute(mbSystemMute || mbOverrideMute);
}

void LowLevelBus::ApplyLowPass()
{
    // The amount scales the cutoff: 1 leaves it as described, and 0.5 turns 22000 into 11000.
    if (mpLowPass)
        mpLowPass->setParameterFloat(0, mLowPassCutoff * mLowPassAmount);
}

void LowLevelBus::ApplyHighPass()
{
    // The amount works in the opposite direction here: 1 gives the described cutoff, and lower
    // values raise it towards 22000. A cutoff of 2000 at 0.75 gives 20000 * 0.25 + 2000 = 7000.
    if (mpHighPass)
        mpHighPass->setParameterFloat(0, (22000.0f - mHighPassCutoff) * (1.0f - mHighPassAmount) + mHighPassCutoff);
}

// Walks the subtree breadth first and keeps each bus's accumulated scale equal to the product of
// its own scale and those of its ancestors. The own scales of descendants are not changed.
void SetBusReverbScale(LowLevelBus& bus, float scale)
{
    const float old = bus.mReverbScale;
    bus.mReverbScale = scale;
    std::deque<LowLevelBus*> queue{&bus};
    while (!queue.empty())
    {
        LowLevelBus* b = queue.front();
        queue.pop_front();
        if (scale <= 1e-6f)
        {
            b->mAccumulatedReverbScale = 0.0f;
        }
        else if (old <= 1e-6f)
        {
            // The old scale was practically zero, so the accumulated values hold nothing to
            // rescale and no ratio can be formed. The product is rebuilt from each bus up to the
            // root; it sees the new scale because that was stored before the loop.
            float product = b->mReverbScale;
            for (LowLevelBus* a = b->mpParent; a; a = a->mpParent)
                product *= a->mReverbScale;
            b->mAccumulatedReverbScale = product;
        }
        else
        {
            // Only one factor of the product changed, so the ratio is enough: going from 0.5 to
            // 0.25 turns an accumulated 0.4 into 0.2.
            b->mAccumulatedReverbScale = b->mAccumulatedReverbScale * scale / old;
        }
        for (LowLevelBus* child : b->mChildren)
            queue.push_back(child);
    }
}

void SetUpBuses(Context& c)
{
    c.mpMasterBus = c.mpMusicBus = c.mpSfxBus = c.mpVoiceBus = c.mpAmbienceBus = nullptr;
    if (c.mbEventSystem)
        BuildEventSystemBuses(c);
    else
        BuildLowLevelTree(c);
    ReportBuses(c);
}

void RebuildBuses(Context& c)
{
    if (c.mbEventSystem)
    {
        ResyncEventSystemBuses(c);
        return;
    }
    // The old tree has to go first: its names would still be in the table, and the duplicate check
    // would refuse every new bus.
    DestroyBuses(c);
    BuildLowLevelTree(c);
}

void ResyncEventSystemBuses(Context& c)
{
    if (!c.mbEventSystem)
        return;
    // Erasing may destroy buses that the category pointers still refer to, so those are cleared
    // next and set again from the buses that remain.
    std::erase_if(c.mBuses, [&](const auto& entry) { return c.mBusNames.count(entry.first) == 0; });
    c.mpMasterBus = c.mpMusicBus = c.mpSfxBus = c.mpVoiceBus = c.mpAmbienceBus = nullptr;
    for (const auto& [key, entry] : c.mBusNames)
    {
        auto& slot = c.mBuses[key];
        if (!slot)
        {
            auto* bus = new EventSystemBus();
            bus->mName = entry.mDisplayName;
            slot = bus;
        }
        auto* bus = static_cast<EventSystemBus*>(slot.Get());
        // Reset for every bus, then set again below for those whose path is still a category.
        bus->mUserControl = -1;
        const int32_t control = ClassifyPath(entry.mDisplayNameSymbol);
        Bus** category = CategorySlot(c, control);
        // A bus without a category is looked up again too once its studio bus is gone (after a
        // restart), else it would route nothing for the rest of the run.
        if ((category || !bus->mpStudioBus || !bus->mpStudioBus->isValid()) && c.mpStudioSystem)
            c.mpStudioSystem->getBusByID(&entry.mGuid, &bus->mpStudioBus);
        if (!category)
            continue;
        // The player's volume and mute live here and go to the studio bus again.
        bus->SetUserVolume(bus->mUserVolume);
        bus->ApplyMute();
        *category = bus;
        bus->mUserControl = control;
        if (bus->mpStudioBus)
            bus->mpStudioBus->lockChannelGroup();
    }
    if (!c.mpSfxBus)
        c.mpSfxBus = c.mpMasterBus;
}

void TearDownBusesForShutdown(Context& c)
{
    // The mode check also protects the cast below: in event-system mode the table holds
    // EventSystemBus objects only.
    if (!c.mbEventSystem)
    {
        DestroyBuses(c);
        return;
    }
    // The buses and the player's settings on them stay for the restart; their studio buses go.
    for (auto& [key, bus] : c.mBuses)
    {
        auto* studioBus = static_cast<EventSystemBus*>(bus.Get());
        if (studioBus->mpStudioBus)
            studioBus->mpStudioBus->unlockChannelGroup();
        studioBus->mpStudioBus = nullptr;
    }
}

void DestroyBuses(Context& c)
{
    c.mpMasterBus = c.mpMusicBus = c.mpSfxBus = c.mpVoiceBus = c.mpAmbienceBus = nullptr;
    // Children first, so that no group outlives its bus with a parent already gone.
    std::vector<Ptr<Bus>> order;
    // The vector takes a second reference to each bus, so clearing the table destroys nothing yet.
    // The destructors run in the loop below, in reverse table order.
    for (auto& [key, bus] : c.mBuses)
        order.push_back(bus);
    c.mBuses.clear();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        *it = nullptr;
}

void HandleAdjustUserControlVolume(void* context, const uint8_t* payload)
{
    Context& c = Ctx(context);
    const auto p = Read<UserControlVolumePayload>(payload);
    Bus* bus = nullptr;
    switch (p.mUserControl)
    {
    case 0: bus = c.mpMasterBus; break;
    case 1: bus = c.mpMusicBus; break;
    case 2:
    case 3:
    case 4:
        // The player's voice, ambient and sfx settings act on the five standard buses only.
        if (!c.mbEventSystem && !c.mBusesFromFile)
            bus = *CategorySlot(c, p.mUserControl);
        break;
    default: break;
    }
    // Stays null for an unknown control or a category that has no bus, and the message is then
    // ignored.
    if (bus)
        bus->SetUserVolume(p.mVolume);
}

void HandleOverrideMuteUserControlBus(void* context, const uint8_t* payload)
{
    Context& c = Ctx(context);
    const auto p = Read<UserControlMutePayload>(payload);
    // Unlike the volume message, this works on all five categories in both modes.
    Bus** slot = CategorySlot(c, p.mUserControl);
    if (!slot || !*slot)
        return;
    (*slot)->mbOverrideMute = p.mbMute != 0;
    (*slot)->ApplyMute();
}

void HandleMuteSystem(void* context, const uint8_t* payload)
{
    Context& c = Ctx(context);
    if (!c.mpMasterBus)
        return;
    // Kept apart from mbOverrideMute, so lifting the system mute does not undo a mute the master
    // got through its category.
    c.mpMasterBus->mbSystemMute = payload[0] != 0;
    c.mpMasterBus->ApplyMute();
}

void HandleChangeBusParameter(void* context, const uint8_t* payload)
{
    Context& c = Ctx(context);
    const auto p = Read<ChangeBusParameterPayload>(payload);
    auto it = c.mBuses.find(p.mBus);
    // The cast below is valid only in low-level mode, so event-system mode is turned away here
    // together with unknown buses.
    if (it == c.mBuses.end() || c.mbEventSystem)
        return;
    auto* bus = static_cast<LowLevelBus*>(it->second.Get());
    switch (p.mParameter)
    {
    case 1: bus->SetVolumeFactor(p.mValue); break;
    case 2:
        // This changes stored scales and sets the flag; no mixer object is touched. The new value
        // shows up the next time GetReverbWet is called.
        SetBusReverbScale(*bus, p.mValue);
        c.mbReverbChangedThisFrame = true;
        break;
    case 3:
        // The amount is stored even when the bus has no low-pass filter; ApplyLowPass then does
        // nothing.
        bus->mLowPassAmount = p.mValue;
        bus->ApplyLowPass();
        break;
    case 4:
        bus->mHighPassAmount = p.mValue;
        bus->ApplyHighPass();
        break;
    default: break;
    }
}
} // namespace SoundSystemInternal::AudioThread
