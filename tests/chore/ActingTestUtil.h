#pragma once
// Shared set-up of the acting tests: the object cache, the game types, the preferences, and
// byte images of described objects written and read by the engine's own serialisers.
#include <gtest/gtest.h>

#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/StyleGuide.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStreamTestUtil.h"
#include "streams/TypeRegistrar.h"

class ActingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        InitializeContributionOnes();
        GameEngine::CreatePrefs();
    }
    void TearDown() override
    {
        StyleGuide::SetOverrideMapper(nullptr);
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        GameEngine::ReleasePrefs();
        delete mpCache;
        mpCache = nullptr;
        HandleObjectInfoTable::Destroy();
    }

    static PropertySet& Prefs() { return *GameEngine::GetPrefsSet(); }

    // The guide, owned by the cache under the name.
    Handle<StyleGuide> AddGuide(const char* name, StyleGuide* pGuide)
    {
        return Handle<StyleGuide>(
            mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), pGuide, GetMetaClassDescription<StyleGuide>()));
    }

    // The object's image through its type's serialiser.
    template <class T>
    static Bytes Write(T& object)
    {
        return WriteImage([&](MetaStream& stream) {
            EXPECT_EQ(Meta::PerformSerialize(&object, GetMetaClassDescription<T>(), nullptr, stream), eMetaOp_Succeed);
        });
    }

    struct ReadOutcome
    {
        int32_t mResult = -1;
        bool mbConverted = false;
        bool mbAllConsumed = false;
    };

    // Reads the image into the object and finishes it, as the loader does.
    template <class T>
    static ReadOutcome Read(const Bytes& image, T& object)
    {
        ReadOutcome out;
        MetaStream reader;
        if (!reader.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
            return out;
        reader.ClearFlags(eMetaStreamFlag_Converted);
        out.mResult = Meta::PerformSerialize(&object, GetMetaClassDescription<T>(), nullptr, reader);
        if (out.mResult == eMetaOp_Succeed)
            Meta::PerformSerializeFinish(&object, GetMetaClassDescription<T>(), nullptr, &reader);
        out.mbConverted = (reader.GetFlags() & eMetaStreamFlag_Converted) != 0;
        out.mbAllConsumed = reader.GetPos() == reader.GetSize();
        return out;
    }

    ObjectCache* mpCache = nullptr;
};
