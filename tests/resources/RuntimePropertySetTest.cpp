// Collecting the runtime property sets: a save walks every name made; the record a name found
// last time serves only while no record has left the table or changed its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resources/HandleObjectInfo.h"
#include "resources/RuntimePropertySet.h"
#include "support/ResourceScope.h"

namespace
{
class RuntimePropertySetTest : public ResourceScope
{
protected:
    static std::vector<Symbol> Collected()
    {
        std::vector<HandleBase> handles;
        CollectRuntimePropertySets(handles);
        std::vector<Symbol> names;
        for (const HandleBase& handle : handles)
            names.push_back(handle.GetObjectName());
        return names;
    }
};

HandleObjectInfoTable::VisitResult RemoveNamed(HandleObjectInfo* pInfo, void* pContext)
{
    return pInfo->GetObjectName() == *static_cast<const Symbol*>(pContext) ? HandleObjectInfoTable::eVisit_RemoveAndStop
                                                                          : HandleObjectInfoTable::eVisit_Continue;
}
} // namespace

TEST_F(RuntimePropertySetTest, CollectionFollowsRemovedAndRenamedRecords)
{
    const Symbol a("runtime a"), b("runtime b"), c("runtime c");
    for (const Symbol& name : {c, a, b})
        ASSERT_FALSE(GetOrCreateRuntimePropertySet(name).IsEmpty());
    std::vector<Symbol> all = {a, b, c};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(Collected(), all);
    EXPECT_EQ(Collected(), all); // from the remembered records

    // A renamed record is no longer what its old name finds.
    ASSERT_TRUE(mpCache->RenameEntry(ResourceAddress(b, eResourceScheme_KrCache), Symbol("runtime b moved")));
    std::vector<Symbol> left = {a, c};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Collected(), left);

    // A record taken out of the table is not collected; a set made again under the name is.
    Symbol removed = c;
    HandleObjectInfoTable::Get()->ForEach(&RemoveNamed, &removed);
    EXPECT_EQ(Collected(), std::vector<Symbol>{a});
    ASSERT_FALSE(GetOrCreateRuntimePropertySet(c).IsEmpty());
    EXPECT_EQ(Collected(), left);
}
