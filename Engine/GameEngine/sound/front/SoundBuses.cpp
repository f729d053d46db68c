/*
 * Publishes the parameters of the main thread's buses as float keys on an agent's property sets,
 * and takes changes of those keys back into the buses. The key callbacks call the bus setters,
 * which post nothing themselves but store the value and raise a dirty bit. Creating and resetting
 * build their keys with one helper, so both reach the same entries.
 */
#include "sound/front/SoundBuses.h"

#include <cmath>

#include "core/FunctionBase.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "sound/front/SoundSystemImpl.h"

namespace SoundSystemInternal::MainThread
{
namespace
{
// Compares with the stored value, not with the last one offered, so tiny steps add up until they
// pass the tolerance.
bool SetIfChanged(float& field, float value, uint32_t& dirty, uint32_t bit)
{
    if (std::fabs(field - value) <= 0.000001f)
        return false;
    field = value;
    dirty |= bit;
    return true;
}
} // namespace

void Bus::SetVolume(float value) { SetIfChanged(mVolume, value, mDirty, eDirtyVolume); }
void Bus::SetReverbWetLevel(float value) { SetIfChanged(mReverbWetLevel, value, mDirty, eDirtyReverb); }
void Bus::SetLowPassCutoff(float value) { SetIfChanged(mLowPassCutoff, value, mDirty, eDirtyLowPass); }
void Bus::SetHighPassCutoff(float value) { SetIfChanged(mHighPassCutoff, value, mDirty, eDirtyHighPass); }
} // namespace SoundSystemInternal::MainThread

using SoundSystemInternal::MainThread::Bus;

namespace
{
using BusSetter = void (Bus::*)(float);
using BusCallback = MethodOptimizedImpl<Bus, void (Bus::*)(float)>;

// A bus named Music gives the key "Audio Bus: Music Volume", so renaming a bus or parameter loses
// what was stored under the old key.
Symbol BusKey(const Bus& bus, const char* parameter)
{
    return Symbol((String("Audio Bus: ") + bus.mName + " " + parameter).c_str());
}
} // namespace

void SoundSystem::CreateBusProperties(Agent* pAgent)
{
    SoundSystemInternal::MainThread::State& s = mpImpl->mMain;
    if (s.mEventSystemActive || s.mDisabled || !pAgent)
        return;
    PropertySet* pRuntime = pAgent->GetRuntimeProps();
    PropertySet* pProps = pAgent->GetAgentProps();
    for (auto& [symbol, bus] : s.mBuses)
    {
        struct Parameter
        {
            const char* mpName;
            BusSetter mSetter;
            float mCurrent;
        };
        std::vector<Parameter> parameters = {{"Volume", &Bus::SetVolume, bus.mVolume},
                                             {"Reverb Wet Level", &Bus::SetReverbWetLevel, bus.mReverbWetLevel}};
        if (bus.mbHasLowPass)
            parameters.push_back({"Low Pass Cutoff", &Bus::SetLowPassCutoff, 1.0f});
        if (bus.mbHasHighPass)
            parameters.push_back({"High Pass Cutoff", &Bus::SetHighPassCutoff, 1.0f});
        for (const Parameter& p : parameters)
        {
            const Symbol key = BusKey(bus, p.mpName);
            float value = 0.0f;
            // A value already in the runtime set wins over the bus; a missing key is filled from
            // the bus.
            if (pRuntime && pRuntime->GetKeyValue(key, value, true))
                (bus.*p.mSetter)(value);
            else if (pRuntime)
                pRuntime->SetKeyValue(key, p.mCurrent);
            if (pProps)
            {
                // The probe is compared with the registered callbacks, so a second call for the
                // same agent adds no duplicate. The callback is given the bus's address, so the
                // bus must outlive it.
                BusCallback probe(&bus, p.mSetter);
                if (!pProps->HasKeyCallback(key, &probe))
                    pProps->AddKeyCallback(key, new BusCallback(&bus, p.mSetter));
            }
        }
    }
}

void SoundSystem::ResetBusProperties()
{
    SoundSystemInternal::MainThread::State& s = mpImpl->mMain;
    Ptr<Agent> agent = Agent::FindAgent(Symbol("audio_buses"));
    PropertySet* pRuntime = agent ? agent->GetRuntimeProps() : nullptr;
    if (!pRuntime)
        return;
    for (auto& [symbol, bus] : s.mBuses)
    {
        // Volume is reset for the voice bus alone; the other buses keep theirs.
        const bool voice = bus.mName == SoundBusSystem::VoiceName();
        if (voice)
            bus.SetVolume(1.0f);
        bus.SetReverbWetLevel(1.0f);
        bus.SetLowPassCutoff(1.0f);
        bus.SetHighPassCutoff(1.0f);
        if (voice)
            pRuntime->SetKeyValue(BusKey(bus, "Volume"), 1.0f);
        pRuntime->SetKeyValue(BusKey(bus, "Reverb Wet Level"), 1.0f);
        for (const char* name : {"Low Pass Cutoff", "High Pass Cutoff"})
        {
            const Symbol key = BusKey(bus, name);
            // Writing only where the key exists keeps the reset from adding filter keys to buses
            // that have no such filter.
            if (pRuntime->HasKey(key, false))
                pRuntime->SetKeyValue(key, 1.0f);
        }
    }
}
