// "SoundSystemCreateBuses" through a real script state over a running sound system with the null
// output: every bus of the low-level tree gets its keys on the agent, a value the agent already
// holds reaches the bus, and a change of the key later steers the bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PathAgentScriptApiTestUtil.h"
#include "Host/audio/AudioStudio.h"
#include "resources/PropertySet.h"
#include "sound/front/SoundSystem.h"
#include "sound/front/SoundSystemImpl.h"

namespace
{
class SoundBusScriptApiTest : public PathAgentScriptApiFixture
{
protected:
    void SetUp() override
    {
        PathAgentScriptApiFixture::SetUp();
        HostAudio::SetOutputKind(HostAudio::kOutputNull);
        SoundSystem::Initialize();
        ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    }
    void TearDown() override
    {
        SoundSystem::Shutdown();
        PathAgentScriptApiFixture::TearDown();
    }

    static SoundSystemInternal::MainThread::Bus* FindBus(const char* name)
    {
        for (auto& [symbol, bus] : SoundSystem::Get()->GetImplementation()->mMain.mBuses)
            if (bus.mName == name)
                return &bus;
        return nullptr;
    }
};
} // namespace

TEST_F(SoundBusScriptApiTest, EveryBusGetsItsKeysAndTheKeysSteerTheBus)
{
    const char* const buses[] = {"master", "music", "sfx", "ambient", "voice"};
    for (const char* name : buses)
        ASSERT_NE(FindBus(name), nullptr) << name;

    // A value the agent holds before the call reaches the bus; the others are added with the
    // bus's own value.
    PropertySet* pRuntime = mHero->GetRuntimeProps();
    ASSERT_NE(pRuntime, nullptr);
    pRuntime->SetKeyValue(Symbol("Audio Bus: music Volume"), 0.25f);
    EXPECT_EQ(Run("SoundSystemCreateBuses('hero') return 1"), Results{"1"});
    EXPECT_FLOAT_EQ(FindBus("music")->mVolume, 0.25f);
    for (const char* name : buses)
        for (const char* parameter : {"Volume", "Reverb Wet Level"})
        {
            const std::string key = std::string("Audio Bus: ") + name + " " + parameter;
            float value = -1.0f;
            ASSERT_TRUE(pRuntime->GetKeyValue(Symbol(key.c_str()), value, true)) << key;
            EXPECT_FLOAT_EQ(value, std::string(name) == "music" && std::string(parameter) == "Volume" ? 0.25f : 1.0f)
                << key;
        }

    // A later change of the agent's key steers the bus; a second call adds no second callback.
    EXPECT_EQ(Run("SoundSystemCreateBuses('hero') return 1"), Results{"1"});
    PropertySet* pProps = mHero->GetAgentProps();
    ASSERT_NE(pProps, nullptr);
    pProps->SetKeyValue(Symbol("Audio Bus: sfx Reverb Wet Level"), 0.5f);
    PropertySet::RunDeferredCallbacks();
    EXPECT_FLOAT_EQ(FindBus("sfx")->mReverbWetLevel, 0.5f);
    EXPECT_NE(FindBus("sfx")->mDirty, 0u);
}
