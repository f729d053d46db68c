// The install information functions over a scratch registry.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ScriptApiTestUtil.h"
#include "platform/PlatformServices.h"

namespace {

// The registry is an ordinary file in a temporary folder, chosen through an environment variable,
// so the tests neither read nor change values of the machine they run on.
class InstallScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/install-script-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mFolder = pattern;
        // Set before the base class starts and removed after it has ended, so the whole life of
        // the script scope uses the scratch file. The final 1 replaces a value that is already
        // set.
        setenv("KESTRUNE_REGISTRY_FILE", (mFolder + "/registry").c_str(), 1);
        ScriptScope::SetUp();
    }
    void TearDown() override
    {
        ScriptScope::TearDown();
        unsetenv("KESTRUNE_REGISTRY_FILE");
        std::filesystem::remove_all(mFolder);
    }
    static void Put(const char* product, const char* value, const std::string& text)
    {
        ASSERT_TRUE(PlatformServices::WriteRegistryValue(String(product), String(value), String(text.c_str())));
    }
    std::string mFolder;
};

} // namespace

TEST_F(InstallScriptApiTest, EachFunctionReadsItsValueOfTheProductKey)
{
    Put("Episode", "Install Location", "/games/episode");
    Put("Episode", "Language", "fr");
    Put("Episode", "Manual", "manual.pdf");
    Put("Episode", "Readme", "read me \xC3\xA9t\xC3\xA9");
    Put("Episode", "Uninstaller", "");
    Put("Other", "Language", "de");
    // The same value name under two products gives different answers, so the product is part of
    // the lookup. An empty value, a missing value, a missing product and a missing argument all
    // read as nil; a script cannot tell them apart.
    RunCases({{"return InstallGetPath('Episode')", {"/games/episode"}},
              {"return InstallGetLanguage('Episode')", {"fr"}},
              {"return InstallGetLanguage('Other')", {"de"}},
              {"return InstallGetManual('Episode')", {"manual.pdf"}},
              {"return InstallGetReadme('Episode')", {"read me \xC3\xA9t\xC3\xA9"}},
              {"return InstallGetUninstaller('Episode')", {"nil"}}, // empty value
              {"return InstallGetManual('Other')", {"nil"}},        // missing value
              {"return InstallGetPath('Missing')", {"nil"}},        // missing key
              {"return InstallGetPath()", {"nil"}}},
             Run);
}
