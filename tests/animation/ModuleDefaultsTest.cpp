// Keys of module default sets whose value types are described above the scene area: once the
// animated-value types exist, the defaults carry them.
#include <gtest/gtest.h>

#include "AnimationTestUtil.h"
#include "resources/PropertySet.h"
#include "scene/Camera.h"
#include "scene/WalkAnimator.h"

namespace
{
TEST_F(AnimationFixture, ModuleDefaultsCarryKeysOfTypesDescribedAbove)
{
    struct Case
    {
        const char* mName;
        void (*mpWrite)(PropertySet&);
        const char* mpKey;
        const char* mpType;
    };
    const Case kCases[] = {
        {"camera", &CameraModuleDefaults, "Audio Reverb Event Snapshot Override", "SoundEventName<1>"},
        {"walk animator", &WalkAnimator::CreateModuleDefaults, "Walk Animator - Walk Boxes", "Handle<WalkBoxes>"},
    };
    for (const Case& c : kCases)
    {
        PropertySet set;
        c.mpWrite(set);
        PropertySet::KeyInfo* pKey = nullptr;
        PropertySet* pOwner = nullptr;
        set.GetKeyInfo(Symbol(c.mpKey), &pKey, &pOwner, 0);
        ASSERT_NE(pKey, nullptr) << c.mName;
        ASSERT_NE(pKey->mValue.GetType(), nullptr) << c.mName;
        EXPECT_EQ(pKey->mValue.GetType(), MetaClassDescription::FindByName(c.mpType)) << c.mName;
    }
}
} // namespace
