#pragma once
// Legacy dialog test helpers: resources built in memory, their stored bytes, and the console
// lines a test caused.
#include "dialog/DialogResource.h"
#include "dialog/DialogRuntime.h"
#include "dialog/DialogUI.h"
#include "dialog/LegacyDialogEngineSteps.h"
#include "dialog/DialogTestUtil.h"
#include "support/ObjectImage.h"

namespace legacydlg
{
// An exchange of the item with the given lines' language ids (a line per id).
inline DialogExchange* AddExchange(DialogItem& item, std::initializer_list<int32_t> lineIDs, uint32_t uid)
{
    DialogExchange* pExchange = item.AddExchange();
    pExchange->mUID = uid;
    uint32_t lineUID = uid * 100;
    for (int32_t id : lineIDs)
    {
        DialogLine* pLine = pExchange->AddLine();
        pLine->mLangResProxy.mLangID = id;
        pLine->mUID = ++lineUID;
    }
    return pExchange;
}

inline std::string Write(DialogResource& resource)
{
    return testsupport::WriteImage(&resource, GetMetaClassDescription<DialogResource>());
}

inline bool Read(const std::string& bytes, DialogResource& resource)
{
    return testsupport::ReadImage(bytes, &resource, GetMetaClassDescription<DialogResource>());
}

// The offset of the first occurrence of the int32 values, in order, or npos.
inline size_t FindInts(const std::string& bytes, std::initializer_list<int32_t> values, size_t from = 0)
{
    std::string pattern;
    for (int32_t v : values)
        pattern.append(reinterpret_cast<const char*>(&v), 4);
    return bytes.find(pattern, from);
}
} // namespace legacydlg
