#include <gtest/gtest.h>

#include "meta/Meta.h"
#include "meta/SmallEngineTypes.h"

namespace
{
TEST(PointerDescriptions, UntypedPointerHasNoLifecycleMembersOrOperations)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<void*>();
    EXPECT_STREQ(pDesc->GetName(), "void*");
    EXPECT_EQ(pDesc->mClassSize, sizeof(void*));
    EXPECT_EQ(pDesc->mpVTable, nullptr);
    EXPECT_EQ(pDesc->mpFirstMember, nullptr);
    EXPECT_EQ(pDesc->mpFirstOperation.load(), nullptr);
    EXPECT_EQ(pDesc->New(), nullptr) << "nothing to make";
    void* slot = &slot;
    EXPECT_EQ(pDesc->Construct(&slot), 0) << "no construction routine";
    EXPECT_EQ(slot, &slot) << "the held pointer is left alone";
    EXPECT_EQ(MetaClassDescription::FindBySymbol(Symbol("void*")), pDesc);
}
} // namespace
