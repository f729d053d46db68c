/*
 * Checks that described pointer types carry only a name and a size, with no vtable, members or
 * operations, so New and Construct have nothing to do. Each row pairs a name with its getter, and
 * one loop puts all rows through the same checks.
 */
#include <gtest/gtest.h>

#include "meta/Meta.h"
#include "meta/SmallEngineTypes.h"

namespace
{
struct PointerRow
{
    const char* name;
    MetaClassDescription* (*getter)();
};

TEST(PointerDescriptions, PointersHaveNoLifecycleMembersOrOperations)
{
    const PointerRow rows[] = {
        {"void*", &GetMetaClassDescription<void*>},
        {"IDirect3DSurface9*", &GetMetaClassDescription<Host::Gfx::IDirect3DSurface9*>},
        {"LuaCallback*", &GetMetaClassDescription<LuaCallback*>},
    };
    for (const PointerRow& row : rows)
    {
        MetaClassDescription* pDesc = row.getter();
        EXPECT_STREQ(pDesc->GetName(), row.name);
        EXPECT_EQ(pDesc->mClassSize, sizeof(void*)) << row.name;
        EXPECT_EQ(pDesc->mpVTable, nullptr) << row.name;
        EXPECT_EQ(pDesc->mpFirstMember, nullptr) << row.name;
        EXPECT_EQ(pDesc->mpFirstOperation.load(), nullptr) << row.name;
        EXPECT_EQ(pDesc->New(), nullptr) << row.name << ": nothing to make";
        // The slot holds its own address, a value neither null nor likely by chance, so a write by
        // Construct would show.
        void* slot = &slot;
        EXPECT_EQ(pDesc->Construct(&slot), 0) << row.name << ": no construction routine";
        EXPECT_EQ(slot, &slot) << row.name << ": the held pointer is left alone";
        EXPECT_EQ(MetaClassDescription::FindBySymbol(Symbol(row.name)), pDesc) << row.name;
    }
}
} // namespace
