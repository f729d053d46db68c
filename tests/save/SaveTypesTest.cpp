// The save area's start-up type registration: event stores and save games are found by symbol,
// and their handles mix like every other resource handle (operation 7).
#include <gtest/gtest.h>

#include "animation/AnimationMixer.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "save/EventStorage.h"
#include "save/SaveEngineSteps.h"
#include "save/SaveGame.h"
#include "streams/TypeRegistrar.h"

namespace
{
TEST(SaveTypesTest, StartUpRegistrationGivesSaveHandlesTheirMixers)
{
    InstallSaveEngineSteps();
    RegisterGameTypes();
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("EventStorage")), nullptr);
    EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol("SaveGame")), nullptr);
    for (MetaClassDescription* pType : {GetMetaClassDescription<Handle<EventStorage>>(), GetMetaClassDescription<Handle<SaveGame>>()})
    {
        AnimationMixerBase* pMixer = CreateAnimationMixerFor(pType);
        ASSERT_NE(pMixer, nullptr) << pType->GetName();
        EXPECT_EQ(pMixer->GetValueMetaClassDescription(), pType);
        EXPECT_EQ(pMixer->GetMetaClassDescription()->GetName(), String("AnimationMixer<") + pType->GetName() + ">");
        delete pMixer;
    }
}
} // namespace
