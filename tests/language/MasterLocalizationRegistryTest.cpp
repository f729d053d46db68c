// The master localisation registry is found by its resource name and loads like any registry.
#include "LanguageTestUtil.h"
#include "meta/LocalizationRegistry.h"

namespace
{
class MasterLocalizationRegistryTest : public LanguageFixture
{
};

TEST_F(MasterLocalizationRegistryTest, TheMasterRegistryLoadsFromItsResource)
{
    LocalizationRegistry registry;
    EXPECT_EQ(registry.AddFlag(Symbol("censored")), 0);
    EXPECT_EQ(registry.AddFlag(Symbol("formal")), 1);
    WriteObject("MasterLocalizationRegistry.locreg", registry);

    Handle<LocalizationRegistry> master = LocalizationRegistry::GetMasterLocalizationRegistry();
    EXPECT_EQ(master.GetObjectName(), Symbol("MasterLocalizationRegistry.locreg"));
    EXPECT_EQ(master.GetTypeDescription(), GetMetaClassDescription<LocalizationRegistry>());
    LocalizationRegistry* pMaster = master.GetObject();
    ASSERT_NE(pMaster, nullptr);
    EXPECT_EQ(pMaster->GetIndex(Symbol("formal")), 1);
    EXPECT_EQ(pMaster->GetFlagName(0), Symbol("censored"));
    // Every call names the same record.
    EXPECT_EQ(LocalizationRegistry::GetMasterLocalizationRegistry().GetHandleObjectInfo(), master.GetHandleObjectInfo());
}
} // namespace
