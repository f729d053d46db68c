#include <gtest/gtest.h>

#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "streams/TypeRegistrar.h"

namespace
{
int sRegistrationRuns = 0;
void CountRegistration()
{
    ++sRegistrationRuns;
}

TEST(TypeRegistrar, AddedRegistrationsRunInEveryPassOnce)
{
    AddGameTypeRegistration(&CountRegistration);
    AddGameTypeRegistration(&CountRegistration);
    AddGameTypeRegistration(nullptr);
    sRegistrationRuns = 0;
    RegisterGameTypes();
    EXPECT_EQ(sRegistrationRuns, 1) << "adding a routine twice runs it once";
    RegisterGameTypes();
    EXPECT_EQ(sRegistrationRuns, 2) << "a restart runs it again";
}

TEST(TypeRegistrar, ListedTypesAreFoundBySymbolAfterwards)
{
    RegisterGameTypes();
    for (const char* name : {"Symbol", "Vector3", "Rect", "TRange<float>", "Color", "Matrix4", "DateStamp", "UID::Owner",
                             "DlgObjID", "ClipResourceFilter", "StringFilter", "ResourceGroups"})
        EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol(name)), nullptr) << name;
    MetaClassDescription* first = MetaClassDescription::FindBySymbol(Symbol("Vector3"));
    RegisterGameTypes();
    EXPECT_EQ(MetaClassDescription::FindBySymbol(Symbol("Vector3")), first) << "requesting again builds nothing new";
}

TEST(TypeRegistrar, IntrinsicsCarryTheirOperations)
{
    RegisterGameTypes();
    for (MetaClassDescription* p : {GetMetaClassDescription<int32_t>(), GetMetaClassDescription<float>(),
                                    GetMetaClassDescription<bool>(), GetMetaClassDescription<String>()})
    {
        EXPECT_NE(p->GetOperation(eMetaOpSerialize), nullptr) << p->GetName();
        EXPECT_NE(p->GetOperation(eMetaOpToString), nullptr) << p->GetName();
        EXPECT_NE(p->GetOperation(eMetaOpEquals), nullptr) << p->GetName();
        if (p != GetMetaClassDescription<bool>())
        {
            EXPECT_NE(p->GetOperation(eMetaOpConvertFrom), nullptr) << p->GetName();
        }
    }
    EXPECT_NE(GetMetaClassDescription<Symbol>()->GetOperation(eMetaOpSerialize), nullptr);
}
} // namespace
