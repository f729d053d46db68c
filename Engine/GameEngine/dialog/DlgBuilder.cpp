/*
 * Builds dialogs in memory and turns them into stored bytes and back. AddFolder gives a folder,
 * AddChain hangs a chain head in it, and Append links nodes behind that head or behind an earlier
 * node while handing them to the dialog. Finish belongs after the last node and child, because it
 * settles the child sets' parent links and rebuilds the parent index. The two free functions
 * serialise a dialog through a memory stream, as binary or JSON.
 */
#include "dialog/DlgBuilder.h"

#include "meta/Meta.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"

DlgFolder* DlgBuilder::AddFolder(const char* name)
{
    return mDlg.AddFolder(name ? Symbol(name) : Symbol(), DlgObjID(), true);
}

DlgFolderChild* DlgBuilder::AddChain(DlgFolder& folder, const char* name)
{
    auto* pChild = new DlgFolderChild();
    // A folder is itself a child set, so its own id goes into both parent links: the child's and
    // the set's.
    AttachChild(folder.GetID(), folder, pChild, name);
    return pChild;
}

void DlgBuilder::AttachChild(const DlgObjID& ownerID, DlgChildSet& set, DlgChild* pChild, const char* name)
{
    pChild->Initialize(true);
    if (name)
        pChild->mName = Symbol(name);
    pChild->mParent = DlgNodeLink(ownerID, 1);
    set.mParent = DlgNodeLink(ownerID, 1);
    set.AddChild(pChild);
}

DlgNode* DlgBuilder::Append(DlgNode* pNode, DlgChainHead* pHead, DlgNode* pAfter, const char* name)
{
    // An id the caller has set is kept. One must exist before the links below copy it and before
    // AddNode indexes the node by it.
    if (pNode->GetID().IsNull())
        DlgObjID::GenerateID(pNode->mDlgObjID);
    pNode->Initialize();
    if (name)
        pNode->SetName(Symbol(name));
    const int32_t type = pNode->mChainContextTypeID;
    // Example: Append(A, H, null) gives H.link = A and A.prev = H; Append(B, H, A) then gives
    // A.next = B and B.prev = A. The head is ignored once pAfter is given, and without either the
    // node starts a chain with a null previous id.
    if (!pAfter)
    {
        pNode->mPrev = DlgNodeLink(pHead ? pHead->GetID() : DlgObjID(), type);
        pNode->mFlags.mFlags |= DlgNode::eFlag_ChainFirst;
        if (pHead)
            pHead->mLink = DlgNodeLink(pNode->GetID(), type);
    }
    else
    {
        pNode->mPrev = DlgNodeLink(pAfter->GetID(), type);
        // The former next link is overwritten, so pAfter should be the last node of its chain.
        pAfter->mNext = DlgNodeLink(pNode->GetID(), pAfter->mChainContextTypeID);
    }
    mDlg.AddNode(pNode);
    return pNode;
}

void DlgBuilder::Finish()
{
    for (int32_t i = 0; i < mDlg.GetNodeCount(); ++i)
        mDlg.GetNode(i)->SetChildSetParents();
    mDlg.RebuildChildParentIndex();
}

std::string WriteDlgImage(Dlg& dlg, bool json)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Dlg>();
    Ptr<DataStream> image;
    if (json)
    {
        image = CreateMemoryStream(Symbol("dialog.json"), 0x10000, eMemoryPages_Heap);
        MetaStream_JSON stream(eMetaStreamJSON_Versioned);
        if (!stream.Attach(image, eMetaStreamMode_Write, nullptr) ||
            MetaSerialize::SerializeObject(stream, &dlg, pDesc) != eMetaOp_Succeed)
            return std::string();
        stream.Close();
    }
    else
    {
        MetaStream stream;
        if (!stream.OpenForWrite(nullptr, nullptr) || MetaSerialize::SerializeObject(stream, &dlg, pDesc) != eMetaOp_Succeed)
            return std::string();
        stream.CloseAndGetStream(image);
    }
    if (!image)
        return std::string();
    std::string bytes(size_t(image->GetSize()), '\0');
    DataStreamOp op;
    op.mOffset = 0;
    op.mpBuffer = bytes.data();
    op.mSize = uint32_t(bytes.size());
    // A short read counts as a failure. An image of no bytes gives the same empty string as an
    // error.
    if (!bytes.empty() && (!image->Read(op) || op.mCompleted != bytes.size()))
        return std::string();
    return bytes;
}

int32_t ReadDlgImage(const std::string& bytes, Dlg& dlg, bool json)
{
    Ptr<DataStream> stream = CreateMemoryStream(Symbol(json ? "dialog.read.json" : "dialog.read"), 0x10000, eMemoryPages_Heap);
    DataStreamOp op;
    op.mOffset = 0;
    op.mpBuffer = const_cast<char*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    if (!bytes.empty() && !stream->Write(op))
        return eMetaOp_Fail;
    if (json)
    {
        MetaStream_JSON meta(eMetaStreamJSON_Versioned);
        if (!meta.Attach(stream, eMetaStreamMode_Read, nullptr))
            return eMetaOp_Fail;
        // The bytes go straight into dlg, so a failed read can leave it partly filled.
        return MetaSerialize::SerializeObject(meta, &dlg, GetMetaClassDescription<Dlg>());
    }
    MetaStream meta;
    if (!meta.Attach(stream, eMetaStreamMode_Read, nullptr))
        return eMetaOp_Fail;
    return MetaSerialize::SerializeObject(meta, &dlg, GetMetaClassDescription<Dlg>());
}
