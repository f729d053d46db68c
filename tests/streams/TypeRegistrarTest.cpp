/*
 * Checks that RegisterGameTypes runs the added routines and the batches in a fixed order, can be
 * called repeatedly, and leaves types findable by symbol with their operations in place. Routines
 * and batches are handed over first and run when RegisterGameTypes is called. The registrar keeps
 * them for the whole process, so the tests clear their counter or log just before the pass they
 * measure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    // One routine twice and a null: the pass must run the routine once and leave the null out.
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
    // The pointer has to stay the same over a second pass, so descriptions already held elsewhere
    // remain the current ones.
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
        // bool is left out of the conversion check alone; the other three types must have it.
        if (p != GetMetaClassDescription<bool>())
        {
            EXPECT_NE(p->GetOperation(eMetaOpConvertFrom), nullptr) << p->GetName();
        }
    }
    EXPECT_NE(GetMetaClassDescription<Symbol>()->GetOperation(eMetaOpSerialize), nullptr);
}
// Each batch notes its place and whether the intrinsic operations were there when it ran.
std::vector<std::string> sBatchLog;
void NoteBatch(const char* name)
{
    MetaClassDescription* pInt = GetMetaClassDescription<int32_t>();
    const bool intrinsics = pInt->GetOperation(eMetaOpStateCrc) && pInt->GetOperation(eMetaOpEquals) &&
                            pInt->GetOperation(eMetaOpArithmetic) && pInt->GetOperation(eMetaOpSerialize);
    // The suffix puts order and timing into one string: a batch run too early logs "value mixers
    // (before the intrinsics)" and fails the comparison of the whole list.
    sBatchLog.push_back(std::string(name) + (intrinsics ? "" : " (before the intrinsics)"));
}

TEST(TypeRegistrar, BatchesRunAtTheirPlacesAroundTheGameTypes)
{
    GameTypeBatchRegistrations batches;
    batches.mpValueMixerCreators = [] { NoteBatch("value mixers"); };
    batches.mpComputedValueCreators = [] { NoteBatch("computed values"); };
    batches.mpHandleMixerCreators = [] { NoteBatch("handle mixers"); };
    batches.mpAnimatedValueTypes = [] { NoteBatch("animated values"); };
    SetGameTypeBatchRegistrations(batches);
    // Added routines run between the computed values and the handle mixers. This one stays
    // registered, which is why the second pass still logs it.
    AddGameTypeRegistration([] { NoteBatch("area types"); });
    sBatchLog.clear();
    RegisterGameTypes();
    EXPECT_EQ(sBatchLog, (std::vector<std::string>{"value mixers", "computed values", "area types", "handle mixers",
                                                   "animated values"}));
    // An empty set replaces all four slots, so later passes no longer call into this test's log
    // through them.
    SetGameTypeBatchRegistrations(GameTypeBatchRegistrations());
    sBatchLog.clear();
    RegisterGameTypes();
    EXPECT_EQ(sBatchLog, (std::vector<std::string>{"area types"})) << "empty slots are skipped";
}
} // namespace
