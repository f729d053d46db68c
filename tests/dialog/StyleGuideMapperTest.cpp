// Style guide overrides: the "sgm" map named by the preferences swaps guides by resource name;
// the acting code reaches it through the engine's installation; hostile map files fail cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chore/ActingTestUtil.h"
#include "core/ConsoleBase.h"
#include "dialog/DlgRuntimeTestUtil.h"
#include "dialog/LegacyDialogEngineSteps.h"
#include "dialog/StyleGuideMapper.h"
#include "support/FuzzSeeds.h"

namespace
{
class StyleGuideMapperTest : public ActingFixture
{
protected:
    void SetUp() override
    {
        ActingFixture::SetUp();
        GetMetaClassDescription<StyleGuideMapper>();
        mpConsole = CreateConsole();
        mpConsole->GetLineListeners().Add(new dlgrt::LineRecorder(&mLines));
        mhA = AddGuide("a.style", new StyleGuide());
        mhB = AddGuide("b.style", new StyleGuide());
        mhC = AddGuide("c.style", new StyleGuide());
    }
    void TearDown() override
    {
        mhA = mhB = mhC = Handle<StyleGuide>();
        DestroyConsole();
        ActingFixture::TearDown();
    }

    // A mapper the cache owns under the name: a -> b, c -> c.
    void AddMapper(const char* name)
    {
        auto* pMapper = new StyleGuideMapper();
        pMapper->mStyleGuideMap[mhA] = mhB;
        pMapper->mStyleGuideMap[mhC] = mhC;
        mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), pMapper,
                           GetMetaClassDescription<StyleGuideMapper>());
    }

    // The reports about the missing key (the object cache reports its own load failures).
    size_t KeyReports() const
    {
        size_t n = 0;
        for (const std::string& line : mLines)
            n += line.find("Style Guide Override Map") != std::string::npos ? 1 : 0;
        return n;
    }

    ConsoleBase* mpConsole = nullptr;
    std::vector<std::string> mLines;
    Handle<StyleGuide> mhA, mhB, mhC;
};

// Both ways in (the lookup itself, and the route the acting code takes once the engine installed
// it) report every request at level 0.
TEST_F(StyleGuideMapperTest, WithoutThePreferenceEveryGuideKeepsItsOwnAndEachRequestIsReported)
{
    AddMapper("over.sgm");
    StyleGuideMapper::Install();
    std::vector<int32_t> levels;
    struct LevelRecorder : FunctionBase
    {
        explicit LevelRecorder(std::vector<int32_t>* out) : mOut(out) {}
        bool IsEqual(const FunctionBase* other) const override { return other == this; }
        void Call(void* value, MetaClassDescription*) override
        {
            const auto* pLine = static_cast<const TextBuffer::Line*>(value);
            if (std::string(pLine->GetText()).find("Style Guide Override Map") != std::string::npos)
                mOut->push_back(pLine->GetLevel());
        }
        using FunctionBase::Call;
        std::vector<int32_t>* mOut;
    };
    mpConsole->GetLineListeners().Add(new LevelRecorder(&levels));
    const struct
    {
        const char* mRoute;
        Handle<StyleGuide> (*mpLookup)(const Handle<StyleGuide>&);
    } rows[] = {
        {"lookup", &StyleGuideMapper::GetStyleGuideOverride},
        {"acting", &StyleGuide::MapThroughOverride},
    };
    for (const auto& row : rows)
    {
        mLines.clear();
        levels.clear();
        EXPECT_TRUE(row.mpLookup(mhA).IsEmpty()) << row.mRoute;
        EXPECT_TRUE(row.mpLookup(mhC).IsEmpty()) << row.mRoute;
        EXPECT_EQ(KeyReports(), 2u) << row.mRoute;
        EXPECT_EQ(levels, (std::vector<int32_t>{0, 0})) << row.mRoute;
    }
}

TEST_F(StyleGuideMapperTest, MappedGuidesAreReplacedByResourceName)
{
    AddMapper("over.sgm");
    Prefs().SetKeyValue(Symbol("Style Guide Override Map"), String("over.sgm"));
    EXPECT_EQ(StyleGuideMapper::GetStyleGuideOverride(mhA), mhB);
    EXPECT_EQ(StyleGuideMapper::GetStyleGuideOverride(mhC), mhC) << "mapped to itself";
    EXPECT_TRUE(StyleGuideMapper::GetStyleGuideOverride(mhB).IsEmpty()) << "not a key";
    // A handle that only names the guide (nothing loaded through it) matches as well.
    Handle<StyleGuide> byName(Symbol("a.style"));
    EXPECT_EQ(StyleGuideMapper::GetStyleGuideOverride(byName), mhB);
    EXPECT_EQ(KeyReports(), 0u);

    // A mapper that cannot be loaded: no override, no report.
    Prefs().SetKeyValue(Symbol("Style Guide Override Map"), String("missing.sgm"));
    EXPECT_TRUE(StyleGuideMapper::GetStyleGuideOverride(mhA).IsEmpty());
    EXPECT_EQ(KeyReports(), 0u);

    // Without preferences at all: nothing.
    Prefs().SetKeyValue(Symbol("Style Guide Override Map"), String("over.sgm"));
    GameEngine::ReleasePrefs();
    EXPECT_TRUE(StyleGuideMapper::GetStyleGuideOverride(mhA).IsEmpty());
    GameEngine::CreatePrefs();
}

TEST_F(StyleGuideMapperTest, TheEnginesInstallGivesActingTheOverrideRoute)
{
    StyleGuide::SetOverrideMapper(nullptr);
    InstallLegacyDialogHooks();
    ASSERT_NE(StyleGuide::GetOverrideMapper(), nullptr);
    AddMapper("over.sgm");
    Prefs().SetKeyValue(Symbol("Style Guide Override Map"), String("over.sgm"));
    EXPECT_EQ(StyleGuide::MapThroughOverride(mhA), mhB);
    EXPECT_TRUE(StyleGuide::MapThroughOverride(mhB).IsEmpty());
}

TEST_F(StyleGuideMapperTest, TheMapRoundTripsAndDamagedFilesFailCleanly)
{
    MetaClassDescription* pType = GetMetaClassDescription<StyleGuideMapper>();
    EXPECT_STREQ(pType->mpExt, "sgm");
    StyleGuideMapper mapper;
    mapper.mStyleGuideMap[mhA] = mhB;
    mapper.mStyleGuideMap[mhC] = mhC;
    const Bytes bytes = Write(mapper);
    ASSERT_FALSE(bytes.empty());
    testsupport::WriteFuzzSeed("StyleGuideMapper", "two_entries", std::string(bytes.begin(), bytes.end()));
    StyleGuideMapper read;
    ASSERT_EQ(Read(bytes, read).mResult, eMetaOp_Succeed);
    ASSERT_EQ(read.mStyleGuideMap.size(), 2u);
    const Handle<StyleGuide>* pFound = read.mStyleGuideMap.Find(mhA);
    ASSERT_NE(pFound, nullptr);
    EXPECT_EQ(pFound->GetObjectName(), mhB.GetObjectName());
    for (size_t cut = 0; cut < bytes.size(); cut += 3)
    {
        StyleGuideMapper partial;
        (void)Read(Bytes(bytes.begin(), bytes.begin() + cut), partial);
    }
}
} // namespace
