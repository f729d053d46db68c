// The seed corpus of fuzz/SoundMaps.cpp: one valid image of each kind, written by the engine's
// own writers (run the disabled test to refresh it), and a check that the committed seeds read.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "animation/AnimatedValueTypes.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "sound/front/SoundBankMaps.h"
#include "support/ObjectImage.h"
#include "support/ResourceScope.h"

namespace
{
// Writes four small sound data images into the fuzz corpus in the source tree, and reads the same
// four files back to check them. The writing test fills one object of each kind and serializes it
// with its metaclass description. The reading test loads each file into a fresh object and
// compares chosen fields with the values the writer set. The two tests share no state except the
// files, so a changed file name or value must be changed in both.
const std::string& Folder()
{
    // The trailing slash matters, because callers append a bare file name.
    static const std::string sFolder = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/SoundMaps/";
    return sFolder;
}

class SoundMapsFuzzSeedsTest : public ResourceScope
{
protected:
    void SetUp() override
    {
        ResourceScope::SetUp();
        RegisterSoundBankMapTypes();
    }
};

// The DISABLED_ prefix makes GoogleTest skip this unless disabled tests are asked for, so an
// ordinary run leaves the corpus untouched.
TEST_F(SoundMapsFuzzSeedsTest, DISABLED_WriteFuzzSeeds)
{
    (void)std::system(("mkdir -p '" + Folder() + "'").c_str());
    auto write = [](const char* name, const std::string& bytes) {
        // A failed assertion returns from the lambda alone: that file is not written, but the test
        // goes on to the next seed.
        ASSERT_FALSE(bytes.empty()) << name;
        std::ofstream(Folder() + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    SoundEventBankMap map;
    map.mbLoadAllBanksGlobally = true;
    map.mBankMap[String("music")].Add(String("Music"));
    map.mBankMap[String("music")].Add(String("Master Bank"));
    write("two.soundeventbankmap", testsupport::WriteImage(&map, GetMetaClassDescription<SoundEventBankMap>()));
    SoundBankWaveMap waves;
    waves.mWaveMap[Symbol("7.wav")] = {1.5f, String("line_7")};
    write("one.bankwavemap", testsupport::WriteImage(&waves, GetMetaClassDescription<SoundBankWaveMap>()));
    SoundReverbDefinition reverb;
    reverb.mfDecayTime = 3.0f;
    write("long.reverb", testsupport::WriteImage(&reverb, GetMetaClassDescription<SoundReverbDefinition>()));
    SoundAmbience::AmbienceDefinition ambience;
    SoundAmbience::EventContext context;
    context.mEventname.mEventName = Symbol("event:/Wind");
    context.mPlayChance = 50.0f;
    ambience.mEvents.Add(context);
    write("wind.ambience",
          testsupport::WriteImage(&ambience, GetMetaClassDescription<SoundAmbience::AmbienceDefinition>()));
}

TEST_F(SoundMapsFuzzSeedsTest, TheCommittedSeedsRead)
{
    // A file that can't be opened yields an empty string here, so its absence shows up first in
    // the ReadImage assertion.
    auto read = [](const char* name) {
        std::ifstream in(Folder() + name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    SoundEventBankMap map;
    ASSERT_TRUE(testsupport::ReadImage(read("two.soundeventbankmap"), &map, GetMetaClassDescription<SoundEventBankMap>()));
    EXPECT_TRUE(map.mbLoadAllBanksGlobally);
    EXPECT_EQ(map.mBankMap[String("music")].GetSize(), 2);
    SoundBankWaveMap waves;
    ASSERT_TRUE(testsupport::ReadImage(read("one.bankwavemap"), &waves, GetMetaClassDescription<SoundBankWaveMap>()));
    // 1.5, like 3.0 and 50.0 below, is exact in binary floating point, so comparing without a
    // tolerance works.
    EXPECT_EQ(waves.mWaveMap[Symbol("7.wav")].fLengthSeconds, 1.5f);
    SoundReverbDefinition reverb;
    ASSERT_TRUE(testsupport::ReadImage(read("long.reverb"), &reverb, GetMetaClassDescription<SoundReverbDefinition>()));
    EXPECT_EQ(reverb.mfDecayTime, 3.0f);
    SoundAmbience::AmbienceDefinition ambience;
    ASSERT_TRUE(testsupport::ReadImage(read("wind.ambience"), &ambience,
                                       GetMetaClassDescription<SoundAmbience::AmbienceDefinition>()));
    // Fatal, unlike the field checks, because the next line indexes element 0.
    ASSERT_EQ(ambience.mEvents.GetSize(), 1);
    EXPECT_EQ(ambience.mEvents[0].mPlayChance, 50.0f);
}
} // namespace
