// Document lists: outgoing bodies, and answers parsed into "<Temp>/" files with their manifest.
#include "EngineTestPaths.h"
#include "online/NetworkDocumentList.h"
#include "online/OnlineTestUtil.h"

namespace
{
using DocumentListTest = OnlineTest;

// Folds both outcomes into one string, so a single EXPECT_EQ can check either: the document's text
// when GetDocumentContent returns an empty error, else that error in angle brackets, as in
// "<Missing>".
std::string Content(NetworkDocumentList& list, const char* name)
{
    String text;
    const String error = list.GetDocumentContent(String(name), text);
    return error.empty() ? std::string(text.c_str()) : "<" + std::string(error.c_str()) + ">";
}

TEST_F(DocumentListTest, OutgoingBodiesJoinTheDocuments)
{
    NetworkDocumentList list;
    EXPECT_TRUE(list.AddDocument(String("a"), String("1")));
    // A refused name must leave nothing behind: the joined text expected below runs straight from
    // "a" to "b", with neither a member nor a stray comma for these two calls.
    EXPECT_FALSE(list.AddDocument(String("x/y"), String("2")));
    EXPECT_FALSE(list.AddDocument(String(""), String("2")));
    EXPECT_TRUE(list.AddDocument(String("b"), String("2")));
    // The resource's text goes in as it stands, so {"k":3} ends up as a nested object and not as a
    // quoted string.
    WriteResource(mStore, "doc", "{\"k\":3}");
    EXPECT_TRUE(list.AddDocumentFromResource(String("c"), mStore, String("doc")));
    EXPECT_FALSE(list.AddDocumentFromResource(String("d"), mStore, String("absent")));
    list.Close();
    EXPECT_EQ(std::string(list.GetText().c_str()), "{\"a\":1,\"b\":2,\"c\":{\"k\":3}}");
    EXPECT_EQ(Content(list, "a"), "<Missing>") << "an added document was not received";
}

TEST_F(DocumentListTest, AnswersAreParsedIntoTemporaryFiles)
{
    // "two" has a status other than success, so the first row expects its error although the
    // answer also carries its content, [2]. The row with the manifest alone shows that being named
    // there does not create a document.
    const std::string manifestOk = "{\"doclist\":[{\"doc\":\"one\",\"status\":\"success\"},"
                                   "{\"doc\":\"two\",\"status\":\"quota\"}]}";
    struct Case
    {
        std::string mBody;
        const char* mError;
        // An empty list asserts that there are no documents only when mError is empty too; beside
        // an expected error it means the documents are not looked at.
        std::vector<std::pair<std::string, std::string>> mDocuments; // name -> content or "<error text>"
    };
    // With the item key "K", member "Kone" becomes document "one" and "Kmanifest" the manifest. A
    // bare "K" leaves an empty name, which fails the parse like the unsafe names "../up" and
    // ".hidden". A manifest without a doclist, or with an empty one, is no error.
    const Case cases[] = {
        {"{\"Kone\":{\"v\":1},\"Ktwo\":[2],\"Kmanifest\":" + manifestOk + "}", "",
         {{"one", "{\"v\":1}"}, {"two", "<quota>"}}},
        {"{\"Kmanifest\":" + manifestOk + "}", "", {}},
        {"{\"Kone\":1}", "Missing Manifest", {{"one", "<Missing Manifest>"}}},
        {"[1]", "Missing Body", {}},
        {"", "Missing Body", {}},
        {"{\"Kone", "Parse Error", {}},
        {"{\"K\":1}", "Parse Error", {}},
        {"{\"Kone\":}", "Parse Error", {}},
        {"{\"K../up\":1,\"Kmanifest\":" + manifestOk + "}", "Parse Error", {}},
        {"{\"K.hidden\":1}", "Parse Error", {}},
        {"{\"Kmanifest\":{\"doclist\":[{\"doc\":\"", "Parse Error", {}},
        {"{\"Kmanifest\":{\"doclist\":[{\"doc\":\"one\",\"stat", "Parse Error", {}},
        {"{\"Kone\":1,\"Kmanifest\":{\"other\":1}}", "", {{"one", "1"}}},
        {"{\"Kone\":1,\"Kmanifest\":{\"doclist\":[]}}", "", {{"one", "1"}}},
    };
    for (const Case& c : cases)
    {
        NetworkDocumentList list;
        String error;
        ParseDocumentManifest(list, error, String(c.mBody), String("K"));
        EXPECT_EQ(std::string(error.c_str()), c.mError) << c.mBody;
        if (!error.empty() && c.mDocuments.empty())
            continue;
        EXPECT_EQ(list.GetDocuments().size(), c.mDocuments.size()) << c.mBody;
        for (const auto& expected : c.mDocuments)
        {
            NetworkDocument* document = list.Find(String(expected.first.c_str()));
            ASSERT_NE(document, nullptr) << c.mBody;
            if (expected.second[0] == '<')
            {
                EXPECT_TRUE(document->mFlags & NetworkDocument::eError) << c.mBody;
                // When the answer parsed, the text comes from the document itself, as "quota"
                // does. When the whole answer failed, the document is only flagged and the text is
                // the answer's: "Missing Manifest" for {"Kone":1}.
                const std::string text = error.empty() ? document->mError.c_str() : error.c_str();
                EXPECT_EQ("<" + text + ">", expected.second) << c.mBody;
            }
            else
                EXPECT_EQ(Content(list, expected.first.c_str()), expected.second) << c.mBody;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(mFolder + "/up")) << "no name reaches outside its folder";

    // Without an item key no member can be told from the next: the answer does not parse.
    const std::string unkeyed[] = {"{\"one\":1,\"manifest\":" + manifestOk + "}", "{\"manifest\":" + manifestOk + "}"};
    // The second body holds nothing but a manifest, which parses when a key is given, so here the
    // empty key alone makes it fail.
    for (const std::string& body : unkeyed)
    {
        NetworkDocumentList list;
        String error;
        ParseDocumentManifest(list, error, String(body), String());
        EXPECT_EQ(std::string(error.c_str()), "Parse Error") << body;
        EXPECT_EQ(list.Find(String("one")), nullptr) << body;
    }
}

TEST_F(DocumentListTest, ALaterSuccessClearsAnEarlierError)
{
    NetworkDocumentList list;
    String error;
    ParseDocumentManifest(list, error,
                          String("{\"Ka\":1,\"Kmanifest\":{\"doclist\":[{\"doc\":\"a\",\"status\":\"bad\"}]}}"),
                          String("K"));
    ASSERT_TRUE(list.Find(String("a"))->mFlags & NetworkDocument::eError);
    // Parsing into the same list must update the entry for "a": its error flag goes and its
    // content changes from 1 to 2.
    ParseDocumentManifest(list, error,
                          String("{\"Ka\":2,\"Kmanifest\":{\"doclist\":[{\"doc\":\"a\",\"status\":\"success\"}]}}"),
                          String("K"));
    EXPECT_EQ(std::string(error.c_str()), "");
    EXPECT_FALSE(list.Find(String("a"))->mFlags & NetworkDocument::eError);
    EXPECT_EQ(Content(list, "a"), "2");
    // A document text holding the item key ends its member early.
    NetworkDocumentList cut;
    // The next "K" is taken as the start of a new member, even inside a string. The two characters
    // before it, normally a comma and an opening quote, are dropped as well: "abcKy" is cut to
    // "abc and then to "a.
    ParseDocumentManifest(cut, error, String("{\"Ka\":\"abcKy\",\"Kmanifest\":{}}"), String("K"));
    EXPECT_EQ(Content(cut, "a"), "\"a");
}

TEST(DocumentNames, FolderRule)
{
    struct Case
    {
        const char* mName;
        bool mSafe;
    };
    // A colon is allowed as the mark before a sequence number, even after a single letter ("s:1"),
    // but "c:" and "c:x" have the form of a drive path and are refused. Two dots are refused
    // anywhere in the name, not just at its start.
    const Case cases[] = {{"stats", true}, {"stats:1", true}, {"", false}, {".x", false}, {"a/b", false},
                          {"a\\b", false}, {"..", false}, {"a..b", false}, {"c:x", false}, {"c:", false}, {"a\nb", false}, {"s:1", true}};
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeDocumentFileName(String(c.mName)), c.mSafe) << c.mName;
    EXPECT_EQ(std::string(DocumentFileName("IN_", String("stats:1")).c_str()), "IN_stats_1");
}

} // namespace

namespace
{
// Seeds of the answers fuzz target (fuzz/HttpAnswers.cpp): a selector byte, then the answer.
TEST(HttpAnswersCorpus, SeedsAreWritten)
{
    const std::string corpus = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/HttpAnswers";
    std::filesystem::create_directories(corpus);
    // The selector is built with std::string(1, '\0') because a literal starting with a zero byte
    // would convert to an empty string and lose the rest of the seed.
    const std::pair<const char*, std::string> seeds[] = {
        {"headers", std::string(1, '\0') + "HTTP/1.1 302 Found\r\nA: 1\r\n more\r\n\r\nHTTP/1.1 200 OK\r\nB: 2\r\n\r\n"},
        {"doclist", std::string(1, '\1') +
                        "{\"Kone\":{\"v\":1},\"Kmanifest\":{\"doclist\":[{\"doc\":\"one\",\"status\":\"success\"}]}}"},
        {"doclist-cut", std::string(1, '\1') + "{\"Kmanifest\":{\"doclist\":[{\"doc\":\"one\",\"stat"},
        {"json", std::string(1, '\2') + "{\"a\":[1,null,2.5,\"#symbol:0000000000000010\"],\"12\":true}"},
        {"json-deep", std::string(1, '\2') + std::string(300, '[')},
    };
    for (const auto& seed : seeds)
    {
        const std::string path = corpus + "/" + seed.first;
        // Only a missing seed is written; one already there must match byte for byte. After a seed
        // is changed here, this test fails until its old file is deleted.
        if (!std::filesystem::exists(path))
            onlinetest::WriteFile(path, seed.second);
        EXPECT_EQ(onlinetest::ReadFile(path), seed.second) << seed.first;
    }
}
} // namespace
