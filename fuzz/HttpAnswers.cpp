// What a web service answers, arbitrary: the first byte picks the reader of the rest.
//   0: response header lines into a header map;
//   1: a document-list body (item key "K") into "<Temp>/" files, then every document read back;
//   2: JSON text into script values, by the plain reader and by the full parser.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzScriptState.h"
#include "lua.hpp"
#include "online/HttpClient.h"
#include "online/NetworkDocumentList.h"
#include "online/ScriptJson.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "script/ScriptManager.h"
#include "streams/ResourceAddressRegistry.h"

namespace {

Ptr<ResourceConcreteLocation>* sTemp = nullptr;
std::string* sTempFolder = nullptr;

void HttpAnswersStart()
{
    HandleObjectInfoTable::Create();
    new ObjectCache();
    char folder[] = "/tmp/kestrune-fuzz-answers-XXXXXX";
    if (mkdtemp(folder))
    {
        sTempFolder = new std::string(folder);
        sTemp = new Ptr<ResourceConcreteLocation>(ResourceConcreteLocation_Directory::Create(
            ResourceAddressRegistry::NameSymbol("<Temp>/"), String(folder), 0));
    }
    FuzzStartScriptState();
    // The state lives in the script heap: it is closed before that heap goes at exit. The
    // scratch folder goes too, with the reference to its location.
    std::atexit([] {
        ScriptManager::Shutdown();
        delete sTemp;
        sTemp = nullptr;
        if (sTempFolder)
        {
            std::error_code error;
            std::filesystem::remove_all(*sTempFolder, error);
            delete sTempFolder;
            sTempFolder = nullptr;
        }
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static bool sStarted = (HttpAnswersStart(), true);
    (void)sStarted;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    switch (data[0] % 3)
    {
    case 0:
    {
        HttpHeaderMap headers;
        HttpCollectHeaderBytes(headers, text, length);
        for (const auto& entry : headers)
            if (entry.second.find_first_of("\r\n") != String::npos)
                std::abort(); // values carry no line ends
        break;
    }
    case 1:
    {
        NetworkDocumentList list;
        String error;
        ParseDocumentManifest(list, error, String(std::string(text, length)), String("K"));
        for (auto& entry : list.GetDocuments())
        {
            if (!IsSafeDocumentFileName(entry.first))
                std::abort(); // no name leaves the folder
            String content;
            list.GetDocumentContent(entry.first, content);
        }
        break;
    }
    default:
    {
        lua_State* L = ScriptManager::GetState();
        if (!L)
            break;
        const int top = lua_gettop(L);
        // The plain reader and the full parser must agree on the outcome, the error text and
        // the values (written back as JSON).
        std::string outcome[2];
        for (int pass = 0; pass < 2; ++pass)
        {
            ScriptJsonReader::SetPlainReaderAllowed(pass == 0);
            ScriptJsonReader reader(L);
            if (reader.Read(String(std::string(text, length))))
            {
                ScriptJsonWriter writer;
                outcome[pass] = std::string("value ") + writer.Write(L, -1).c_str();
            }
            else
                outcome[pass] = std::string("error ") + reader.GetErrorText().c_str();
            lua_settop(L, top);
        }
        ScriptJsonReader::SetPlainReaderAllowed(true);
        if (outcome[0] != outcome[1])
            std::abort();
        // The engine steps the script collector each frame; with no frames here the values read
        // would pile up until the process runs out of memory.
        static uint32_t sReads = 0;
        lua_gc(L, ++sReads % 64 == 0 ? LUA_GCCOLLECT : LUA_GCSTEP, 0);
        break;
    }
    }
    return 0;
}
