// Cloud sync's records on paper: the location document, the request body, the rules that take a
// document from the service or a manifest in, conflict resolution and the manifest files.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <string>

#include "meta/Meta.h"
#include "online/CloudSync.h"
#include "online/OnlineTestUtil.h"

namespace
{
// Builds small JSON documents and in-memory records and checks how the cloud sync code takes them
// in and writes them out, without a request to any service. The fixture mounts a scratch directory
// as <CloudUser>/, the place where manifests are read and written, and prepares a "saves" location
// that the writing tests fill with files. The parsing tests hand text to ParseLocationDocument,
// whose last argument says whether the text is a manifest (true) or the service's answer (false).
// The location's request mode matters as well, since Sync, Resync and Commit treat the listed
// actions differently.
const char* const kMd5 = "900150983cd24fb0d6963f7d28e17f72";

class CloudSyncDocumentsTest : public OnlineTest
{
protected:
    // The base fixture runs first because mFolder must exist before the user folder is made in it.
    // A failed ASSERT_TRUE here makes the test framework skip the test body, so the tests may use
    // mUser without checking it.
    void SetUp() override
    {
        OnlineTest::SetUp();
        std::filesystem::create_directories(mFolder + "/user");
        mUser = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<CloudUser>/"),
                                                           String((mFolder + "/user").c_str()), 0);
        ASSERT_TRUE(mUser);
        mLocation.mName = "saves";
        mLocation.mType = eCloudLocation_UserDataSync;
        mLocation.mContentLocation = Symbol("<CloudUser>/");
        mLocation.mRequestMode = eCloudSyncRequest_Sync;
    }
    // The fixture's reference to the directory is dropped before the base class tears down, so it
    // does not outlive what that class set up.
    void TearDown() override
    {
        mUser = nullptr;
        OnlineTest::TearDown();
    }

    // Any extra fields must bring their own leading comma, as they are pasted straight after the
    // action. Nothing is escaped, so a name must not hold quotes or backslashes.
    static std::string FileElement(const std::string& name, const std::string& action, const std::string& extra = "")
    {
        return "{\"filename\":\"" + name + "\",\"action\":\"" + action + "\"" + extra + "}";
    }
    // The count is passed apart from the list so that a test can make the two disagree. An empty
    // files string leaves the "files" key out altogether, which is a different document from one
    // with "[]"; both are accepted when the count is 0.
    static std::string Document(const std::string& location, int numfiles, const std::string& files,
                                const std::string& type = "userdatasync")
    {
        std::string text = "{\"type\":\"" + type + "\",\"location\":\"" + location +
                           "\",\"status\":\"success\",\"numfiles\":" + std::to_string(numfiles) +
                           ",\"conflicts\":0,\"errors\":0";
        if (!files.empty())
            text += ",\"files\":" + files;
        return text + "}";
    }

    Ptr<ResourceConcreteLocation> mUser;
    CloudLocation mLocation;
};
} // namespace

TEST_F(CloudSyncDocumentsTest, AcceptingRules)
{
    const std::string one = "[" + FileElement("a.save", "upload", ",\"uploadurl\":\"https://h/u\"") + "]";
    struct Case
    {
        std::string text;
        bool accepted;
    };
    // Each refused row bends one rule: the name must match in case, numfiles must equal the length
    // of the list, and the type must be known and the location's own. A file needs a name without
    // a path, a serverhash must look like a hash, and a URL may not use the file scheme. The
    // status must be success and all the counts present. The count 4294967296 is 2 to the power
    // 32: cut down to 32 bits it would become 0 and pass like the row with no files.
    const Case cases[] = {
        {Document("saves", 1, one), true},
        {Document("Saves", 1, one), false},
        {Document("saves", 2, one), false},
        {Document("saves", 0, ""), true},
        {Document("saves", 0, "[]"), true},
        {Document("saves", 0, one), false},
        {Document("saves", -1, one), false},
        {Document("saves", 1, one, "contentdlc"), false},
        {Document("saves", 1, one, "cloudy"), false},
        {Document("saves", 1, "[{\"action\":\"upload\"}]"), false},
        {Document("saves", 1, "[" + FileElement("../escape", "download") + "]"), false},
        {Document("saves", 1, "[" + FileElement("sub/file", "download") + "]"), false},
        {Document("saves", 1, "[" + FileElement("a", "download", ",\"serverhash\":\"../../x\"") + "]"), false},
        {Document("saves", 1, "[" + FileElement("a", "download", ",\"serverhash\":\"" + std::string(kMd5) + "\"") + "]"),
         true},
        {Document("saves", 1, "[" + FileElement("a", "download", ",\"downloadurl\":\"file:///etc/passwd\"") + "]"),
         false},
        {"{\"type\":\"userdatasync\",\"location\":\"saves\",\"status\":\"failure\",\"numfiles\":0,\"conflicts\":0,"
         "\"errors\":0}",
         false},
        {"{\"type\":\"userdatasync\",\"location\":\"saves\",\"status\":\"success\",\"numfiles\":0,\"conflicts\":0}",
         false},
        {"{\"type\":\"userdatasync\",\"location\":\"saves\",\"status\":\"success\",\"numfiles\":4294967296,"
         "\"conflicts\":0,\"errors\":0}",
         false},
        {"not json", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        // Every row gets a fresh location, so files taken from an accepted row cannot hide a
        // failure in a later one.
        CloudLocation location;
        location.mName = "saves";
        location.mType = eCloudLocation_UserDataSync;
        location.mRequestMode = eCloudSyncRequest_Sync;
        EXPECT_EQ(NetworkCloudSyncFileManager::ParseLocationDocument(location, String(c.text.c_str()), false), c.accepted)
            << c.text;
        // A refusal must be complete: files read before the faulty part was met may not stay
        // behind in the location.
        if (!c.accepted)
        {
            EXPECT_TRUE(location.mFiles.empty()) << c.text;
        }
    }
}

TEST_F(CloudSyncDocumentsTest, FieldsAndActionsOfAnAcceptedDocument)
{
    CloudLocation location;
    location.mName = "dlc";
    location.mRequestMode = eCloudSyncRequest_Sync;
    // This file is known before the document arrives and already has an action, which the
    // "conflict" listed for it below must not replace.
    location.mFiles["kept"].mFileName = "kept";
    location.mFiles["kept"].mAction = eCloudSyncAction_DeleteOnServer;
    // The three files cover a fractional size, an unknown action and a conflict. None of them
    // makes the document unacceptable; only the field or action concerned is affected.
    const std::string files =
        "[" + FileElement("a", "download", ",\"serversize\":1.5,\"serverfiletime\":7,\"downloadurl\":\"https://h/a\"") +
        "," + FileElement("b", "nonsense", ",\"serversize\":12") + "," + FileElement("kept", "conflict") + "]";
    ASSERT_TRUE(NetworkCloudSyncFileManager::ParseLocationDocument(location, String(Document("dlc", 3, files, "contentdlc").c_str()),
                                                                   false));
    EXPECT_EQ(location.mType, eCloudLocation_ContentDlc); // a type-less location takes the document's
    // A size of 1.5 is not an integer, so it reads as 0 and is not rounded, while the integer 7
    // beside it is taken as it is.
    EXPECT_EQ(location.mFiles["a"].mServerSize, 0);
    EXPECT_EQ(location.mFiles["a"].mServerFileTime, 7);
    EXPECT_EQ(location.mFiles["a"].mAction, eCloudSyncAction_Download);
    // Outside a Commit the document's action goes into both fields, so the committed action
    // follows the service's answer.
    EXPECT_EQ(location.mFiles["a"].mCommittedAction, eCloudSyncAction_Download);
    EXPECT_EQ(location.mFiles["a"].mDownloadUrl, "https://h/a");
    EXPECT_EQ(location.mFiles["b"].mServerSize, 12);
    // An unknown action text gives Invalid for that file alone. Its size of 12 is still taken, and
    // the hash it does not mention stays empty.
    EXPECT_EQ(location.mFiles["b"].mAction, eCloudSyncAction_Invalid);
    EXPECT_EQ(location.mFiles["b"].mServerHash, "");
    EXPECT_EQ(location.mFiles["kept"].mAction, eCloudSyncAction_DeleteOnServer);
    EXPECT_TRUE(location.mFlags & CloudLocation::eFlag_TransfersPending);

    // In a Commit a committed action stays; the document's goes to the action.
    location.mRequestMode = eCloudSyncRequest_Commit;
    // Upload differs both from the Download set by the first document and from the "noaction" that
    // comes next, so the checks can tell which value ended up in which field.
    location.mFiles["a"].mCommittedAction = eCloudSyncAction_Upload;
    ASSERT_TRUE(NetworkCloudSyncFileManager::ParseLocationDocument(
        location, String(Document("dlc", 1, "[" + FileElement("a", "noaction") + "]", "contentdlc").c_str()), false));
    EXPECT_EQ(location.mFiles["a"].mCommittedAction, eCloudSyncAction_Upload);
    EXPECT_EQ(location.mFiles["a"].mAction, eCloudSyncAction_NoAction);
}

TEST_F(CloudSyncDocumentsTest, ManifestNeverYieldsConflict)
{
    // The file has NoAction beforehand. A manifest that lists it as a conflict is still accepted,
    // but the conflict is dropped and the earlier action stays.
    mLocation.mRequestMode = eCloudSyncRequest_Resync;
    mLocation.mFiles["x"].mFileName = "x";
    mLocation.mFiles["x"].mAction = eCloudSyncAction_NoAction;
    ASSERT_TRUE(NetworkCloudSyncFileManager::ParseLocationDocument(
        mLocation, String(Document("saves", 1, "[" + FileElement("x", "conflict") + "]").c_str()), true));
    EXPECT_EQ(mLocation.mFiles["x"].mAction, eCloudSyncAction_NoAction);
}

TEST_F(CloudSyncDocumentsTest, WrittenDocumentCountsWhatItLists)
{
    WriteResource(mUser, "empty.save", "");
    // This file is given a name and a state but no size, hash or committed action, so it must be
    // left out of both the list and the count. Were it counted but not listed, numfiles would be 2
    // against one element, and the parser would refuse the document on its way back in.
    CloudFileInfo& empty = mLocation.mFiles["empty.save"];
    empty.mFileName = "empty.save";
    empty.mState = 1;
    CloudFileInfo& full = mLocation.mFiles["full.save"];
    full.mFileName = "full.save";
    full.mSize = 5;
    full.mHash = kMd5;
    full.mState = 1;
    full.mCommittedAction = eCloudSyncAction_Upload;
    String text;
    ASSERT_TRUE(mLocation.WriteDocument(text));
    rapidjson::Document document;
    document.Parse(text.c_str());
    ASSERT_TRUE(document.IsObject()) << text.c_str();
    EXPECT_EQ(document["numfiles"].GetInt(), 1);
    ASSERT_EQ(document["files"].Size(), 1u);
    EXPECT_STREQ(document["files"][0]["filename"].GetString(), "full.save");
    // The written "action" is the committed action, the only one set on this file, and the state
    // number 1 is written as the text "new".
    EXPECT_STREQ(document["files"][0]["action"].GetString(), "upload");
    EXPECT_STREQ(document["files"][0]["state"].GetString(), "new");
    EXPECT_EQ(document["files"][0]["size"].GetInt64(), 5);
    // A reverse search limited to position 0 tests whether the text starts with this string, so
    // the order of the first three keys is fixed as well as their values.
    EXPECT_EQ(std::string(text.c_str()).rfind("{\"type\":\"userdatasync\",\"location\":\"saves\",\"status\":\"success\"", 0), 0u);

    // What was written is taken back: the manifest survives the next start.
    CloudLocation again;
    again.mName = "saves";
    // In a Commit an existing committed action stays, but this location has no files yet, so the
    // Upload must come from the text. It has no type either and takes the document's.
    again.mRequestMode = eCloudSyncRequest_Commit;
    EXPECT_TRUE(NetworkCloudSyncFileManager::ParseLocationDocument(again, text, true));
    EXPECT_EQ(again.mFiles.size(), 1u);
    EXPECT_EQ(again.mFiles["full.save"].mCommittedAction, eCloudSyncAction_Upload);
}

TEST_F(CloudSyncDocumentsTest, RequestBody)
{
    mLocation.mFiles["a"].mFileName = "a";
    mLocation.mFiles["a"].mState = 4;
    mLocation.mbStartSyncSession = true;
    String body;
    ASSERT_TRUE(mLocation.BuildRequestBody(body));
    rapidjson::Document document;
    document.Parse(body.c_str());
    ASSERT_TRUE(document.IsObject()) << body.c_str();
    EXPECT_STREQ(document["action"].GetString(), "Sync");
    EXPECT_TRUE(document["start_sync_session"].GetBool());
    EXPECT_FALSE(document["disable_sync_lock"].GetBool());
    EXPECT_STREQ(document["request"]["location"].GetString(), "saves");
    // Position 1 is right after the opening brace, so "action" must be the first key of the body.
    // The parsed checks above could not see the order.
    EXPECT_EQ(std::string(body.c_str()).find("\"action\":\"Sync\""), 1u);

    struct Refusal
    {
        int32_t mode;
        int32_t type;
        bool session;
        int32_t state;
    };
    // The columns are mode, type, session and file state. The first row is a Commit that also asks
    // to start a session; the other three each hold a single zero, in the mode, the type or the
    // state of the file. No body may be built for any of them.
    const Refusal refusals[] = {{eCloudSyncRequest_Commit, 1, true, 4}, {0, 1, false, 4}, {1, 0, false, 4}, {1, 1, false, 0}};
    for (const Refusal& r : refusals)
    {
        CloudLocation location;
        location.mName = "saves";
        location.mRequestMode = r.mode;
        location.mType = r.type;
        location.mbStartSyncSession = r.session;
        location.mFiles["a"].mState = r.state;
        String out;
        EXPECT_FALSE(location.BuildRequestBody(out)) << r.mode << " " << r.type << " " << r.session << " " << r.state;
    }
}

TEST_F(CloudSyncDocumentsTest, ConflictResolutions)
{
    struct Case
    {
        const char* download;
        const char* upload;
        const char* hash;
        const char* serverHash;
        bool keepLocal;
        int32_t action;
    };
    // An empty hash stands for a side that has no copy. Keeping the local side then means deleting
    // on the server when the local copy is gone, and giving up the local side means deleting it
    // when the server has none. The last two rows lack the URL their choice needs: in the first of
    // them the local copy should go up but there is no upload URL. Such a file stays in conflict
    // and the call returns false.
    const Case cases[] = {
        {"https://d", "https://u", kMd5, kMd5, true, eCloudSyncAction_Upload},
        {"https://d", "https://u", kMd5, kMd5, false, eCloudSyncAction_Download},
        {"https://d", "", "", kMd5, true, eCloudSyncAction_DeleteOnServer},
        {"https://d", "", "", kMd5, false, eCloudSyncAction_Download},
        {"", "https://u", kMd5, "", true, eCloudSyncAction_Upload},
        {"", "https://u", kMd5, "", false, eCloudSyncAction_Delete},
        {"https://d", "", kMd5, kMd5, true, eCloudSyncAction_Conflict},
        {"", "", kMd5, kMd5, false, eCloudSyncAction_Conflict},
    };
    for (const Case& c : cases)
    {
        CloudFileInfo file;
        file.mAction = eCloudSyncAction_Conflict;
        file.mDownloadUrl = c.download;
        file.mUploadUrl = c.upload;
        file.mHash = c.hash;
        file.mServerHash = c.serverHash;
        // The size starts at 9 to show that choosing Download resets it to 0, while every other
        // outcome, an unresolved conflict included, leaves it alone.
        file.mSize = 9;
        EXPECT_EQ(ResolveFileConflict(file, c.keepLocal), c.action != eCloudSyncAction_Conflict);
        EXPECT_EQ(file.mAction, c.action) << c.download << c.upload << c.hash << c.keepLocal;
        if (c.action != eCloudSyncAction_Conflict)
        {
            EXPECT_EQ(file.mCommittedAction, c.action);
        }
        EXPECT_EQ(file.mSize, c.action == eCloudSyncAction_Download ? 0 : 9);
    }
    // The flags start with only the error bit. The exact comparison below proves that resolving
    // every file clears it as well as setting the pending bit.
    mLocation.mFlags = CloudLocation::eFlag_Error;
    mLocation.mFiles["a"].mAction = eCloudSyncAction_Conflict;
    mLocation.mFiles["a"].mUploadUrl = "https://u";
    mLocation.mFiles["a"].mDownloadUrl = "https://d";
    EXPECT_TRUE(mLocation.ResolveConflicts(true));
    EXPECT_EQ(mLocation.mFlags, uint32_t(CloudLocation::eFlag_TransfersPending));
}

TEST_F(CloudSyncDocumentsTest, ManifestFiles)
{
    EXPECT_TRUE(NetworkCloudSyncFileManager::WriteManifest("saves", "{\"first\":1}"));
    // The second write must replace the first text, not add to it, and the ".new" file used on the
    // way must be gone afterwards.
    EXPECT_TRUE(NetworkCloudSyncFileManager::WriteManifest("saves", "{\"second\":2}"));
    String text;
    ASSERT_TRUE(NetworkCloudSyncFileManager::ReadManifest("saves", text));
    EXPECT_EQ(text, "{\"second\":2}");
    EXPECT_FALSE(std::filesystem::exists(mFolder + "/user/saves.mft.new"));
    // A write that cannot be made leaves the last good manifest in place.
    std::filesystem::create_directories(mFolder + "/user/saves.mft.new");
    EXPECT_FALSE(NetworkCloudSyncFileManager::WriteManifest("saves", "{\"third\":3}"));
    ASSERT_TRUE(NetworkCloudSyncFileManager::ReadManifest("saves", text));
    EXPECT_EQ(text, "{\"second\":2}");
    // This removes the blocking directory, which works because it is still empty.
    std::filesystem::remove(mFolder + "/user/saves.mft.new");
    // An empty manifest is refused and deleted; a missing one is just refused.
    WriteResource(mUser, "broken.mft", "");
    EXPECT_FALSE(NetworkCloudSyncFileManager::ReadManifest("broken", text));
    EXPECT_FALSE(std::filesystem::exists(mFolder + "/user/broken.mft"));
    EXPECT_FALSE(NetworkCloudSyncFileManager::ReadManifest("missing", text));
    // The text ends at its first zero byte.
    WriteResource(mUser, "zero.mft", std::string("ab\0cd", 5));
    ASSERT_TRUE(NetworkCloudSyncFileManager::ReadManifest("zero", text));
    EXPECT_EQ(text, "ab");
}

// A million levels of nesting (a pool thread's stack took far less), from the service or in a
// manifest: refused, with the containers kept on the heap rather than the reading thread's stack.
TEST_F(CloudSyncDocumentsTest, DeeplyNestedDocumentsAreRefused)
{
    const int depth = 1000000;
    std::string objects;
    // Each opening is five characters long, so a fifth of the depth gives a million characters of
    // openings and 200,000 levels of objects. The innermost value is 1, and as many closing braces
    // make the text well formed, leaving the depth as the reason to refuse it.
    for (int i = 0; i < depth / 5; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(depth / 5, '}');
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    const struct
    {
        const char* mWhat;
        std::string mText;
    } rows[] = {
        {"unclosed arrays", std::string(depth, '[')},
        {"nested objects", objects},
        {"nested arrays as the files", Document("saves", 1, "[" + arrays + "]")},
        {"nested objects as a file", Document("saves", 1, "[" + objects + "]")},
    };
    for (const auto& row : rows)
    {
        CloudLocation location;
        location.mName = "saves";
        location.mRequestMode = eCloudSyncRequest_Sync;
        EXPECT_FALSE(NetworkCloudSyncFileManager::ParseLocationDocument(location, String(row.mText), false)) << row.mWhat;
        EXPECT_TRUE(location.mFiles.empty()) << row.mWhat;
        WriteResource(mUser, "saves.mft", row.mText);
        String manifest;
        // Reading the manifest must succeed even for these texts, since it does not judge their
        // structure. Refusing them is left to the parser, which gets the same text back as a
        // manifest in a Commit.
        ASSERT_TRUE(NetworkCloudSyncFileManager::ReadManifest("saves", manifest)) << row.mWhat;
        location.mRequestMode = eCloudSyncRequest_Commit;
        EXPECT_FALSE(NetworkCloudSyncFileManager::ParseLocationDocument(location, manifest, true)) << row.mWhat;
    }
}

TEST(CloudSyncNamesTest, ActionTexts)
{
    EXPECT_STREQ(CloudSyncActionName(6), "delete_on_server");
    // The number 9 has no name and gives the placeholder text, so a lookup with an unknown number
    // still returns a printable string.
    EXPECT_STREQ(CloudSyncActionName(9), "???");
    EXPECT_EQ(CloudSyncActionFromName("delete_on_server"), 6);
    // Names are compared with their case: "Upload" is not "upload" and gives 0, as an unknown text
    // does.
    EXPECT_EQ(CloudSyncActionFromName("Upload"), 0);
    EXPECT_EQ(CloudSyncActionFromName("error"), 8);
}

TEST(CloudSyncDescriptionsTest, RecordsAreDescribedByName)
{
    // The described name carries the class it belongs to, although the C++ code here uses the type
    // without it. These texts are pinned because a renamed type would otherwise change its
    // description unnoticed.
    EXPECT_STREQ(GetMetaClassDescription<CloudFileInfo>()->GetName(), "NetworkCloudSyncFileManager::CloudFileInfo");
    EXPECT_STREQ(GetMetaClassDescription<CloudLocation>()->GetName(), "CloudLocation");
    EXPECT_STREQ(GetMetaClassDescription<CloudSyncCallbacks>()->GetName(), "CloudSyncCallbacks");
    // The location's maps name their values' descriptions.
    Map<String, CloudFileInfo> files;
    EXPECT_EQ(files.GetElementMetaClassDescription(), GetMetaClassDescription<CloudFileInfo>());
    Map<String, CloudSyncCallbacks> callbacks;
    EXPECT_EQ(callbacks.GetElementMetaClassDescription(), GetMetaClassDescription<CloudSyncCallbacks>());
}
