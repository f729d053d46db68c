/*
 * Registers the core types, then tests the type registry from two sides. One test walks the
 * descriptions the registry hands out and checks that name, hash and lookup agree for each; the
 * other starts from a fixed list of names and looks each one up by symbol. Both work on the same
 * global registry and register first, so neither relies on the other having run.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/String.h"
#include "meta/CoreTypes.h"
#include "meta/Meta.h"

namespace {

// The lambda captures nothing and gets the vector through the void* context, so the cast inside it
// must match the type of &all.
std::vector<MetaClassDescription*> AllDescriptions()
{
    std::vector<MetaClassDescription*> all;
    Meta::ForEachDescription([](MetaClassDescription* p, void* ctx) { static_cast<std::vector<MetaClassDescription*>*>(ctx)->push_back(p); }, &all);
    return all;
}

} // namespace

TEST(Registry, EverySymbolIsTheSymbolOfItsNameAndNoTwoCollide)
{
    RegisterReflectionCoreTypes();
    std::vector<MetaClassDescription*> all = AllDescriptions();
    EXPECT_GT(all.size(), 40u);
    // Keyed by hash with the name as value, so that a clash can report both names.
    std::map<uint64_t, std::string> seen;
    for (MetaClassDescription* pDesc : all)
    {
        std::string name = pDesc->GetName();
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(pDesc->IsInitialized()) << name;
        EXPECT_EQ(pDesc->mHash, Symbol(pDesc->GetName())) << name;
        EXPECT_EQ(pDesc->GetSymbol(), Symbol(pDesc->GetTypeName())) << name;
        EXPECT_EQ(pDesc->GetTypeName(), String(name.c_str())) << "registered names are normalised: " << name;
        EXPECT_EQ(name.find(' '), std::string::npos) << name;
        // emplace keeps an entry that is already there, so on a clash it->second is the name seen
        // earlier.
        auto [it, inserted] = seen.emplace(pDesc->mHash.mCrc64, name);
        EXPECT_TRUE(inserted) << name << " collides with " << it->second;
        // Compares pointers: the lookup must return this very description, not one that looks
        // equal.
        EXPECT_EQ(MetaClassDescription::FindByCrc(pDesc->mHash.mCrc64), pDesc) << name;
    }
}

TEST(Registry, KnownNamesAndSymbols)
{
    RegisterReflectionCoreTypes();
    struct Case
    {
        const char* name;
        uint64_t symbol; // 0: only the name is checked
    };
    const Case cases[] = {
        {"Symbol", 0x004F023463D89FB0ull},
        {"bool", 0}, {"int8", 0}, {"uint8", 0}, {"int16", 0}, {"uint16", 0}, {"int32", 0}, {"uint32", 0},
        {"int64", 0}, {"uint64", 0}, {"float", 0}, {"double", 0}, {"String", 0}, {"DebugString", 0},
        {"EnumBase", 0}, {"ContainerInterface", 0}, {"Flags", 0}, {"Vector2", 0}, {"Vector3", 0},
        {"Quaternion", 0}, {"Transform", 0}, {"Color", 0}, {"ColorHDR", 0}, {"BoundingBox", 0}, {"Sphere", 0},
        {"Rect", 0}, {"Matrix4", 0}, {"TRange<float>", 0}, {"TRange<unsignedint>", 0}, {"DateStamp", 0},
        {"FilterArea", 0}, {"IdleTransitionSettings", 0}, {"IdleSlotDefaults", 0}, {"MovieCaptureInfo", 0},
        {"MovieCaptureInfo::EnumCompressorType", 0}, {"EnumeTangentModes", 0}, {"EnumRenderMaskWrite", 0},
        {"EnumRenderMaskTest", 0}, {"EnumDepthOfFieldType", 0}, {"EnumTextOrientationType", 0},
        {"EnumParticleSortMode", 0}, {"EnumParticleGeometryType", 0}, {"EnumParticleAffectorType", 0},
        {"EnumEmitterSpawnShape", 0}, {"EnumEmitterColorType", 0},
    };
    for (const Case& c : cases)
    {
        MetaClassDescription* pDesc = MetaClassDescription::FindBySymbol(Symbol(c.name));
        // A missing type ends the test here, because the checks below dereference pDesc.
        ASSERT_NE(pDesc, nullptr) << c.name;
        EXPECT_STREQ(pDesc->GetName(), c.name);
        if (c.symbol)
        {
            EXPECT_EQ(pDesc->mHash.mCrc64, c.symbol) << c.name;
        }
    }
}
