#pragma once
// Editor-only properties of a resource. The game never has them: a stored set is read and
// dropped, and the engine always writes that there is none.
#include "meta/Meta.h"

struct ToolProps
{
    bool mbHasProps = false;

    ToolProps() = default;
    ToolProps(const ToolProps&) = default;
    ToolProps& operator=(const ToolProps&) = default;
    ~ToolProps() { mbHasProps = false; }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                           void* pUserData);
};

META_DESCRIBED(ToolProps);
