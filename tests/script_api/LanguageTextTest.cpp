// Line texts reach the script functions from the language databases: a take sheet converted by
// VopFunc2 gets each line's text from a database read from a mounted folder.
#include "EngineTestPaths.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ScriptApiTestUtil.h"
#include "language/LanguageDB.h"
#include "language/LanguageEngineSteps.h"
#include "platform/EngineLife.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "script_api/ScriptApiState.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"

namespace
{
namespace fs = std::filesystem;

// Mounts an emptied scratch folder as a resource location, so that a language database written
// there can be loaded back by name as the script functions would find it. WriteDatabase needs the
// location that SetUp creates, and TearDown takes the location tree down again after each test.
class LanguageTextTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptApiState::Services() = ScriptApiServices();
        ScriptScope::SetUp();
        RegisterLanguageTypes();
        GameEngine::CreatePrefs();
        mFolder = fs::path(ENGINE_BINARY_DIR) / "scratch" / "language" / "landb";
        // A database left by an earlier run would still be found by name, so the folder starts
        // empty. Removing a folder that does not exist is no error.
        fs::remove_all(mFolder);
        fs::create_directories(mFolder);
        CreateRootLocation();
        mLocation = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<LanguageText>/"),
                                                               String((mFolder.string() + "/").c_str()), 0);
        ASSERT_TRUE(mLocation);
        GetRootLocation()->AddChild(Symbol("language text"), 100, Ptr<ResourceLogicalLocation>(mLocation.Get()));
    }
    void TearDown() override
    {
        GameEngine::ReleasePrefs();
        ScriptScope::TearDown();
        // The fixture's own reference goes before the locations are destroyed and the root is
        // forgotten.
        mLocation = nullptr;
        DestroyAllLogicalLocations();
        ForgetRootLocation();
    }

    // Serializes the database into a memory stream, copies that image into a buffer and writes it
    // out through the mounted location. A failed ASSERT here leaves only this helper, and the
    // calling test runs on.
    void WriteDatabase(LanguageDB& db, const char* name)
    {
        MetaStream stream;
        ASSERT_TRUE(stream.OpenForWrite(nullptr, nullptr));
        ASSERT_EQ(MetaSerialize::SerializeObject(stream, &db, GetMetaClassDescription<LanguageDB>()), eMetaOp_Succeed);
        Ptr<DataStream> image;
        stream.CloseAndGetStream(image);
        ASSERT_TRUE(image);
        std::string bytes(size_t(image->GetSize()), '\0');
        DataStreamOp op;
        op.mpBuffer = bytes.data();
        op.mSize = uint32_t(bytes.size());
        ASSERT_TRUE(image->Read(op));
        // The same op now serves the write: offset and completed count return to zero, while the
        // buffer and size stay as the read used them.
        op.mOffset = 0;
        op.mCompleted = 0;
        // Through the location, which answers lookups from the names it knows.
        ResourceAddressRegistry::NameSymbol(name);
        Ptr<DataStream> out = mLocation->CreateStream(String(name), eResourceStream_Write);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->Write(op));
    }

    fs::path mFolder;
    Ptr<ResourceConcreteLocation> mLocation;
};

TEST_F(LanguageTextTest, TakeSheetLinesGetTheirTextsFromALoadedDatabase)
{
    LanguageDB db;
    db.miUniqueID = 0;
    db.mProjectID = 0;
    // Id 9 stays out of the database, so that the lookup of a missing line can be checked below.
    for (uint32_t id : {7u, 8u})
    {
        LanguageRes& record = db.mLanguageResources[id];
        record.mID = id;
        LanguageResLocal local;
        local.mText = id == 7 ? "First line." : "Second line.";
        local.mLocalInfo.SetLanguage(1);
        record.mLocalData.Add(local);
    }
    // A record that aliases another keeps a text of its own: the take sheets read that one.
    LanguageRes& alias = db.mLanguageResources[10];
    alias.mID = 10;
    alias.mIDAlias = 7;
    LanguageResLocal aliasText;
    aliasText.mText = "Alias line.";
    aliasText.mLocalInfo.SetLanguage(1);
    alias.mLocalData.Add(aliasText);
    WriteDatabase(db, "lines.landb");

    // The local db is never registered under this name, so the object must come from the written
    // file.
    Handle<LanguageDB> loaded(Symbol("lines.landb"));
    ASSERT_NE(loaded.GetObject(), nullptr);
    EXPECT_EQ(ScriptApiState::Services().GetLanguageText(7), String("First line."));
    EXPECT_EQ(ScriptApiState::Services().GetLanguageText(9), String());

    fs::path dir = fs::path(ENGINE_BINARY_DIR) / "scratch" / "language" / "NewScript";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the sheet is complete on disk
    // before the script runs.
    std::ofstream(dir / "script_quillet_B_takesheet.csv") << ",Intro,7,end\nT9,,q,end\n,Outro,8,end\nT10,,r,end\n,Alias,10,end\nT11,,s,end\n";
    setenv("KESTRUNE_NEWSCRIPT_DIR", dir.c_str(), 1);
    Run("VopFunc2()");
    // The variable belongs to the whole process and would otherwise reach later tests.
    unsetenv("KESTRUNE_NEWSCRIPT_DIR");
    std::ifstream editor(dir / "DialogEditorData_b.txt");
    std::stringstream text;
    text << editor.rdbuf();
    // Each pair of sheet rows gives one line: ",Intro,7,end" and "T9,,q,end" become Intro_1, id 7,
    // q and the text of record 7. Id 10 shows "Alias line.", not the text of record 7 it aliases.
    // A missing output file reads as empty text and fails here.
    EXPECT_EQ(text.str(), "Exchange\tIntro_1\tLine ID\t7\tq\tFirst line.\nExchange\tOutro_1\tLine ID\t8\tr\tSecond line.\n"
                          "Exchange\tAlias_1\tLine ID\t10\ts\tAlias line.\n");
    loaded.Clear();
}
} // namespace
