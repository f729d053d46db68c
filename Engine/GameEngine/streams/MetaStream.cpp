/*
 * Reads and writes a binary container made of a header, main, debug and async section, and moves
 * typed values, strings, symbols and sized blocks through them. An open stream holds a stack of
 * contexts: typed operations work on the current section of the top one, and an embedded stream
 * pushes a context of its own. On reading, ReadHeader decodes version, sizes and type records,
 * then LayOutSections gives the stored sections a window or an unpacking container. On writing,
 * sections gather in memory until Close or CloseAndGetStream, because FinishContext can build the
 * header only from final sizes. Write errors collect in a flag on the context and surface at that
 * point.
 */
#include "streams/MetaStream.h"

#include "core/Seams.h"
#include <algorithm>
#include <cstring>

#include "core/Console.h"
#include "core/ConsoleText.h"
#include "meta/Meta.h"
#include "streams/Blowfish.h"
#include "streams/DataStream.h"
#include "streams/DataStreamContainer.h"
#include "streams/DataStreamLegacyEncrypted.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/ResourceAddress.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"
#include "streams/SerializedVersionInfo.h"

META_DESCRIBE(MetaVersionInfo)
{
    b.Name("MetaVersionInfo");
    b.Member("mTypeSymbolCrc", &MetaVersionInfo::mTypeSymbolCrc);
    b.Member("mVersionCrc", &MetaVersionInfo::mVersionCrc);
}

namespace
{
// Stands in for the address of a stream that was given none, so mpAddress can point at it for as
// long as the process runs.
const ResourceAddress sEmptyAddress;

Ptr<DataStream> OpenSectionContainer(const Ptr<DataStream>& source) { return DataStream_Container::Open(source); }

uint64_t WriteSectionContainer(const Ptr<DataStream>& dest, const Ptr<DataStream>& source, uint32_t chunkSize)
{
    return DataStream_Container::WriteContainer(dest, source, chunkSize, true, false);
}

// The packing used for compressed sections goes through this table, so it can be replaced without
// touching the stream code.
MetaStreamContainerHooks sContainerHooks{&OpenSectionContainer, &WriteSectionContainer};
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sMetaStreamContainerHooksSeams("MetaStreamContainerHooks", {
    SEAM_MEMBER(sContainerHooks, Open),
    SEAM_MEMBER(sContainerHooks, Write),
});

// How the first word of a stream decides the way the rest of its header is read.
struct MagicInfo
{
    uint32_t mMagic;
    int32_t mVersion;
    // Everything after the magic, and after the extra word if there is one, is read through the
    // cipher.
    bool mbEnciphered;
    // One more 32-bit word follows the magic; ReadHeader reads it and drops it.
    bool mbExtraWord;
};

// The version sets the header layout: up to 3 there are no size fields, 4 stores the debug and
// async sizes, 5 stores the main size as well. FinishContext writes the version 5 form.
const MagicInfo kMagics[] = {
    {kMetaMagic_MBES, 1, true, false},  {kMetaMagic_MBIN, 1, false, false}, {kMetaMagic_Enc2a, 2, true, false},
    {kMetaMagic_Enc2b, 2, true, false}, {kMetaMagic_Enc2c, 2, true, false}, {kMetaMagic_MTRE, 3, false, false},
    {kMetaMagic_Enc3, 3, true, false},  {kMetaMagic_MCOM, 3, false, true},  {kMetaMagic_Enc3Word, 3, true, true},
    {kMetaMagic_MSV4, 4, false, false}, {kMetaMagic_MSV5, 5, false, false},
};

// Null for an unknown magic, which makes ReadHeader refuse the stream.
const MagicInfo* FindMagic(uint32_t magic)
{
    for (const MagicInfo& info : kMagics)
        if (info.mMagic == magic)
            return &info;
    return nullptr;
}

// Returns a section to its unopened state. The enabled flag is left alone, so a section that was
// switched off stays off.
void ResetSection(MetaStreamSectionInfo& section)
{
    section.mpStream = nullptr;
    section.mStreamOffset = 0;
    section.mStreamSize = 0;
    section.mStreamPosition = 0;
    section.mStoredSize = 0;
    section.mBlockStack.clear();
    section.mbCompressed = false;
    section.mBufferPos = section.mBufferEnd = 0;
}
} // namespace

// Either slot may be null: without Open a stream with a compressed section is refused on reading,
// without Write sections are stored uncompressed.
void SetMetaStreamContainerHooks(const MetaStreamContainerHooks& hooks) { sContainerHooks = hooks; }
const MetaStreamContainerHooks& GetMetaStreamContainerHooks() { return sContainerHooks; }

MetaStreamSectionInfo::MetaStreamSectionInfo() = default;
MetaStreamSectionInfo::~MetaStreamSectionInfo() = default;

// ---- Construction ----

MetaStream::MetaStream() : MetaStream(Blowfish::GetShared()) {}

// Takes its own reference on the cipher, given back by ReleaseCipher. A null cipher is accepted;
// only enciphered headers are then refused.
MetaStream::MetaStream(Blowfish* pCipher) : mpAddress(&sEmptyAddress), mpCipher(pCipher)
{
    if (mpCipher)
        mpCipher->AddRef();
    MetaSerialize::Install();
}

// Closing first lets a write stream that is still open reach its target. The contexts go before
// the cipher because their sections may hold deciphering streams that were built on it. The
// qualified call names this class's Close, since parts of a derived class are already gone here.
MetaStream::~MetaStream()
{
    MetaStream::Close();
    DestroyContexts();
    ReleaseCipher();
}

void MetaStream::ReleaseCipher()
{
    if (mpCipher)
    {
        mpCipher->Release();
        mpCipher = nullptr;
    }
}

// Leaves only the bottom context, the one that is written out. Embedded streams still open at that
// point are dropped together with their data.
void MetaStream::DiscardNestedContexts()
{
    while (mContexts.size() > 1)
    {
        delete mContexts.back();
        mContexts.pop_back();
    }
}

void MetaStream::DestroyContexts()
{
    for (MetaStreamContext* pContext : mContexts)
        delete pContext;
    mContexts.clear();
}

int32_t MetaStream::GetStreamType() { return 0; }

// The reference points into the address, so it is good only as long as that address; after Close
// the answer is the empty symbol.
const Symbol& MetaStream::GetName() { return mpAddress ? mpAddress->GetName() : Symbol::EmptySymbol; }

// Null when no context is open. Callers must fetch it again after a section switch or after an
// embedded stream begins or ends.
MetaStreamSectionInfo* MetaStream::CurrentSection()
{
    if (mContexts.empty())
        return nullptr;
    MetaStreamContext* pContext = mContexts.back();
    return &pContext->mSection[pContext->mCurrentSection];
}

// Makes a section current if it has a stream. When writing, an enabled section gets its memory
// stream on first use, so a section nobody enters takes no space in the result. On failure the
// current section stays as it was.
bool MetaStream::SwitchToSection(MetaStreamContext* pContext, MetaStreamSection section)
{
    MetaStreamSectionInfo& info = pContext->mSection[section];
    if (!info.mpStream && info.mbEnabled && mMode == eMetaStreamMode_Write)
    {
        info.mpStream = CreateMemoryStream(mpAddress ? *mpAddress : sEmptyAddress, kMetaStreamPageSize, 0);
        info.mStreamOffset = info.mStreamSize = info.mStreamPosition = 0;
        // Remembered in the context, so a caller that ignores the answer here still gets a failed
        // close.
        if (!info.mpStream)
            pContext->mbWriteFailed = true;
    }
    if (!info.mpStream)
        return false;
    pContext->mCurrentSection = section;
    return true;
}

// ---- Attach, open, close ----

bool MetaStream::ReadHeader(MetaStreamContext* pContext, const Ptr<DataStream>& stream, uint64_t expectedTotal,
                            uint64_t* pNeeded)
{
    *pNeeded = 0;
    // The stream may be just the head of a file; expectedTotal is the size of the whole. There are
    // three outcomes: true with *pNeeded zero means the header is complete, true with a count
    // means that many more bytes are wanted first, and false is a refusal, which may carry a count
    // too.
    uint64_t streamSize = stream->GetSize();
    MetaStreamSectionInfo& header = pContext->mSection[eMetaSection_Header];
    ResetSection(header);
    header.mpStream = stream;
    header.mStreamSize = streamSize;
    // The typed operations below read from the current section of the top context, so the context
    // must already be on the stack when this runs.
    pContext->mCurrentSection = eMetaSection_Header;
    if (streamSize < 4)
        return false;

    uint32_t magic = 0;
    SerializeUInt(&magic);
    const MagicInfo* pMagic = FindMagic(magic);
    if (!pMagic)
        return false;
    if (pMagic->mbExtraWord)
    {
        uint32_t ignored = 0;
        SerializeUInt(&ignored);
    }
    if (pMagic->mbEnciphered)
    {
        // Bytes buffered beyond the magic are still enciphered. They must be dropped before the
        // stream is swapped, or the next values would be served from them undeciphered.
        header.DropReadBuffer();
        // What was read in the clear so far: 4 bytes, or 8 with the extra word. The deciphering
        // stream is told this, and the section's position simply carries on from there.
        uint32_t consumed = static_cast<uint32_t>(header.GetLogicalPos());
        if (!mpCipher)
            return false;
        header.mpStream = Ptr<DataStream>(new DataStreamLegacyEncrypted(stream, stream->GetResourceName(), mpCipher,
                                                                      pMagic->mVersion, consumed));
    }

    const int32_t version = pMagic->mVersion;
    uint32_t sizes[eMetaSection_Count] = {};
    bool compressed[eMetaSection_Count] = {};
    if (version <= 3)
    {
        // These versions store no section sizes, so a partial head is not enough: with 3000 bytes
        // of a 10000-byte file the answer is 7000 more.
        if (expectedTotal != streamSize)
        {
            *pNeeded = expectedTotal > streamSize ? expectedTotal - streamSize : 0;
            if (*pNeeded)
                return true;
        }
    }
    else
    {
        // Version 4 leaves out the main size; it is worked out below from what the other sections
        // leave over.
        int first = version == 5 ? eMetaSection_Main : eMetaSection_Debug;
        for (int s = first; s < eMetaSection_Count; ++s)
        {
            uint32_t value = 0;
            SerializeUInt(&value);
            // The size field doubles as a flag: one bit says the section is compressed, the rest
            // is its stored size.
            compressed[s] = (value & kMetaStreamSizeCompressedBit) != 0;
            sizes[s] = value & ~kMetaStreamSizeCompressedBit;
        }
        // A compressed async section raises the demand, as LayOutSections opens its container over
        // the head as well. 1 MiB stored gives 256 * 8 = 2048 bytes on top.
        uint64_t a = compressed[eMetaSection_Async] ? (uint64_t(sizes[eMetaSection_Async]) >> 12) * 8 : 0;
        // The head needs everything except the async section. With 10000 bytes in all, 6000 of
        // them async and uncompressed, a head of 3000 gives want 10000 and have 9000, so 1000 more
        // are asked for.
        uint64_t want = expectedTotal + a;
        uint64_t have = streamSize + sizes[eMetaSection_Async];
        if (want > have)
        {
            *pNeeded = want - have;
            return true;
        }
    }

    uint32_t count = 0;
    SerializeUInt(&count);
    // Checked before the reserve, so a damaged count cannot ask for a huge allocation.
    if (count > uint32_t(kMetaStreamMaxVersionRecords))
        return false;
    pContext->mVersionInfo.clear();
    pContext->mVersionInfo.reserve(count);
    // Stays true only if each record names a known type whose own version CRC equals the stored
    // one; a header without records counts as a match.
    bool match = true;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (header.GetLogicalPos() >= header.mStreamSize)
        {
            *pNeeded = 1; // the records promised are not there: the file is cut short
            return false;
        }
        MetaVersionInfo record;
        if (version <= 2)
        {
            // The oldest layouts store the type's name as text; it is resolved to the CRC that
            // later layouts store directly.
            String name;
            SerializeString(&name);
            record.mTypeSymbolCrc = SerializedVersionDatabase::ResolveTypeName(name);
        }
        else
        {
            SerializeUInt64(&record.mTypeSymbolCrc);
        }
        SerializeUInt(&record.mVersionCrc);
        MetaClassDescription* pDescription = MetaClassDescription::FindByCrc(record.mTypeSymbolCrc);
        if (!pDescription)
            match = false;
        else
        {
            const SerializedVersionInfo* pOwn = SerializedVersionInfo::GetForDescription(pDescription);
            if (!pOwn || pOwn->mVersionCrc != record.mVersionCrc)
                match = false;
        }
        pContext->mVersionInfo.push_back(record);
    }

    uint64_t headerSize = header.GetLogicalPos();
    // The 32-bit subtraction may wrap, and the 64-bit sum below catches it. With expectedTotal
    // 100, a header of 40 and a debug size of 80, main becomes 4294967276 and the total
    // 4294967396, which is more than 100, so the stream is refused.
    if (version <= 4)
        sizes[eMetaSection_Main] = uint32_t(expectedTotal) - uint32_t(headerSize) - sizes[eMetaSection_Debug] -
                                   sizes[eMetaSection_Async];
    // The sections must lie inside the stream.
    uint64_t total = headerSize + uint64_t(sizes[eMetaSection_Main]) + sizes[eMetaSection_Debug] + sizes[eMetaSection_Async];
    if (total > expectedTotal)
    {
        *pNeeded = total - expectedTotal; // a refusal that still tells how much is missing
        return false;
    }
    // Until here the header section spanned the whole stream. Now it ends where the main section
    // starts, so the sizes can be added up without counting bytes twice.
    header.mStreamSize = headerSize;
    header.mStoredSize = headerSize;
    for (int s = eMetaSection_Main; s < eMetaSection_Count; ++s)
    {
        pContext->mSection[s].mStoredSize = sizes[s];
        pContext->mSection[s].mbCompressed = compressed[s];
    }
    mStreamVersion = version;
    // The flag is cleared explicitly because an earlier header, such as that of the enclosing
    // stream, may have set it.
    if (match)
        mFlags |= eMetaStreamFlag_VersionsMatch;
    else
        mFlags &= ~eMetaStreamFlag_VersionsMatch;
    return true;
}

// Places the sections one after another behind the header, using the sizes ReadHeader left in
// mStoredSize. Must follow a ReadHeader that asked for no more bytes.
bool MetaStream::LayOutSections(MetaStreamContext* pContext, const Ptr<DataStream>& base, bool keepDebug, bool windows)
{
    MetaStreamSectionInfo& header = pContext->mSection[eMetaSection_Header];
    uint64_t position = header.mStoredSize;
    for (int s = eMetaSection_Main; s < eMetaSection_Count; ++s)
    {
        MetaStreamSectionInfo& section = pContext->mSection[s];
        uint64_t stored = section.mStoredSize;
        section.mpStream = nullptr;
        section.mStreamOffset = section.mStreamPosition = section.mStreamSize = 0;
        section.mBufferPos = section.mBufferEnd = 0;
        // An empty section gets no stream, so SwitchToSection refuses it and HasSideSection
        // answers false.
        if (stored == 0)
            continue;
        if (section.mbCompressed)
        {
            if (!sContainerHooks.Open)
                return false;
            Ptr<DataStream> container = sContainerHooks.Open(base->GetSubStream(position, stored));
            if (!container)
                return false;
            section.mpStream = container;
            // From here on readers see the container's size and positions start at 0, while
            // mStoredSize keeps the size in the file.
            section.mStreamSize = container->GetSize();
        }
        else
        {
            // The header's stream may be the deciphering one. Reading the sections through it
            // gives them the same deciphering as the header.
            section.mpStream = windows ? base : header.mpStream;
            section.mStreamOffset = position;
            section.mStreamSize = stored;
        }
        // Advances by the stored size, not the unpacked one, because the next section begins where
        // the stored bytes end.
        position += stored;
    }
    // Done after the loop: the debug size had to count towards the async section's position before
    // it is cleared.
    if (!keepDebug)
    {
        MetaStreamSectionInfo& debug = pContext->mSection[eMetaSection_Debug];
        debug.mpStream = nullptr;
        debug.mStreamOffset = debug.mStreamSize = debug.mStoredSize = debug.mStreamPosition = 0;
    }
    pContext->mCurrentSection = eMetaSection_Main;
    return true;
}

// Finds the place that holds the named resource, opens or creates the stream there and hands it to
// Attach. False if any step fails.
bool MetaStream::Open(const ResourceAddress& address, MetaStreamMode mode, const MetaStreamParams* pParams)
{
    if (mode != eMetaStreamMode_Read && mode != eMetaStreamMode_Write)
        return false;
    // The place that holds the name: up the parents to the first address without a name of its
    // own (an archive or bundle location) or without a parent (a folder).
    const ResourceAddress* pLocation = &address;
    while (pLocation->mpParent && !pLocation->mName.IsEmpty())
        pLocation = pLocation->mpParent;
    if (pLocation == &address)
        return false; // a bare name: nothing says where it lives
    Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation::FindByAddress(*pLocation);
    if (!location)
        return false;
    Symbol name = ResourceAddressGetResourceName(address);
    if (name.IsEmpty())
        return false;
    Ptr<DataStream> stream;
    if (mode == eMetaStreamMode_Read)
        stream = location->OpenStream(name, eResourceStream_Read, 0);
    else
        stream = location->CreateStream(ResourceAddressRegistry::GetNameText(name), eResourceStream_Write);
    if (!stream)
        return false;
    return Attach(stream, mode, pParams);
}

// Starts reading or writing on a stream that already exists. When the header is refused, the mode
// and the pushed context stay set until Close or the destructor clears them.
bool MetaStream::Attach(const Ptr<DataStream>& stream, MetaStreamMode mode, const MetaStreamParams* pParams)
{
    if (!stream || mode == eMetaStreamMode_Closed)
        return false;
    mMode = mode;
    // Points into the stream's own name rather than at a copy, so it is valid only while the
    // stream is; Close clears it before letting the stream go.
    mpAddress = &stream->GetResourceName();
    MetaStreamContext* pContext = new MetaStreamContext;
    mContexts.push_back(pContext);
    if (mode == eMetaStreamMode_Read)
    {
        uint64_t needed = 0;
        // Here the stream is the whole file, so a header that asks for more bytes is a failure
        // too.
        if (!ReadHeader(pContext, stream, stream->GetSize(), &needed) || needed != 0)
            return false;
        // The debug section is not kept, so symbols read from such a stream consist of their CRC
        // alone.
        return LayOutSections(pContext, stream, false, false);
    }
    mStreamVersion = 5;
    pContext->mbCompress = pParams && pParams->mbCompress;
    // Nothing is written to the target yet; Close copies the finished sections to it.
    mpTarget = stream;
    return SwitchToSection(pContext, eMetaSection_Main);
}

// Reads header, main and debug sections from a head already loaded and the async section from the
// complete stream. True with *pNeeded above zero is not yet success: no section is laid out, and a
// head longer by that many bytes is needed.
bool MetaStream::AttachSplit(const Ptr<DataStream>& head, const Ptr<DataStream>& complete, uint64_t* pNeeded)
{
    uint64_t dummy = 0;
    if (!pNeeded)
        pNeeded = &dummy;
    *pNeeded = 0;
    if (!head || !complete)
        return false;
    mMode = eMetaStreamMode_Read;
    mpAddress = &head->GetResourceName();
    MetaStreamContext* pContext = new MetaStreamContext;
    mContexts.push_back(pContext);
    if (!ReadHeader(pContext, head, complete->GetSize(), pNeeded))
        return false;
    if (*pNeeded)
        return true;
    if (!LayOutSections(pContext, head, true, false))
        return false;
    // The async section is read from the complete stream.
    MetaStreamSectionInfo& async = pContext->mSection[eMetaSection_Async];
    // LayOutSections pointed this section at the head, which need not contain it, so its stream
    // and window are replaced here.
    if (async.mStoredSize)
    {
        // The async section is the last one, so it starts where the stored sizes of the other
        // three add up to.
        uint64_t position = pContext->mSection[eMetaSection_Header].mStoredSize +
                            pContext->mSection[eMetaSection_Main].mStoredSize +
                            pContext->mSection[eMetaSection_Debug].mStoredSize;
        if (async.mbCompressed)
        {
            if (!sContainerHooks.Open)
                return false;
            async.mpStream = sContainerHooks.Open(complete->GetSubStream(position, async.mStoredSize));
            if (!async.mpStream)
                return false;
            async.mStreamOffset = 0;
            async.mStreamSize = async.mpStream->GetSize();
        }
        else
        {
            async.mpStream = complete;
            async.mStreamOffset = position;
            async.mStreamSize = async.mStoredSize;
        }
    }
    return true;
}

// Writes to memory without a target. The result is fetched with CloseAndGetStream; a plain Close
// has nowhere to put it and reports failure. A given address is kept by pointer and must outlive
// the open stream.
bool MetaStream::OpenForWrite(const ResourceAddress* pAddress, const MetaStreamParams* pParams)
{
    mMode = eMetaStreamMode_Write;
    mpAddress = pAddress ? pAddress : &sEmptyAddress;
    MetaStreamContext* pContext = new MetaStreamContext;
    pContext->mbCompress = pParams && pParams->mbCompress;
    mContexts.push_back(pContext);
    mStreamVersion = 5;
    SwitchToSection(pContext, eMetaSection_Main);
    return true;
}

// Packs the sections where asked, then builds the header in a section of its own. Must run while
// the context is on top of the stack. False if anything written to this context failed, not just
// the steps here.
bool MetaStream::FinishContext(MetaStreamContext* pContext)
{
    for (int s = eMetaSection_Main; s < eMetaSection_Count; ++s)
    {
        MetaStreamSectionInfo& section = pContext->mSection[s];
        section.DropReadBuffer();
        section.mbCompressed = false;
        section.mStoredSize = section.mStreamSize;
        // Small sections stay as they are, and so does everything when no Write hook is set.
        if (!pContext->mbCompress || section.mStreamSize <= kMetaStreamCompressThreshold || !section.mpStream ||
            !sContainerHooks.Write)
            continue;
        Ptr<DataStream> packed = CreateMemoryStream(section.mpStream->GetResourceName(), kMetaStreamPageSize, 0);
        uint64_t written = 0;
        if (packed)
            written = sContainerHooks.Write(packed, section.mpStream->GetSubStream(section.mStreamOffset, section.mStreamSize),
                                            kMetaStreamContainerChunkSize);
        // The stored size shares its field with the compressed bit, so a result that reaches that
        // bit cannot be recorded. The section keeps its unpacked form and the write counts as
        // failed.
        if (written == 0 || written >= kMetaStreamSizeCompressedBit)
        {
            pContext->mbWriteFailed = true;
            continue;
        }
        // The packed stream replaces the plain one, so the closing code copies both kinds of
        // section in the same way.
        section.mpStream = packed;
        section.mStreamOffset = 0;
        section.mStreamSize = written;
        section.mStreamPosition = written;
        section.mStoredSize = written;
        section.mbCompressed = true;
    }

    if (mContexts.empty() || mContexts.back() != pContext)
        return false;
    MetaStreamSection saved = pContext->mCurrentSection;
    if (!SwitchToSection(pContext, eMetaSection_Header))
        return false;
    // The header is written through the typed operations, which work on the top context.
    int32_t magic = int32_t(kMetaMagic_MSV5);
    // The order must match ReadHeader: magic, three sizes, record count, then 12 bytes for each
    // record. Two records make a header of 4 + 12 + 4 + 24 = 44 bytes.
    SerializeInt(&magic);
    for (int s = eMetaSection_Main; s < eMetaSection_Count; ++s)
    {
        const MetaStreamSectionInfo& section = pContext->mSection[s];
        if (section.mStoredSize >= kMetaStreamSizeCompressedBit)
            pContext->mbWriteFailed = true; // sizes are 31-bit
        uint32_t value = uint32_t(section.mStoredSize & ~uint64_t(kMetaStreamSizeCompressedBit));
        if (section.mbCompressed)
            value |= kMetaStreamSizeCompressedBit;
        SerializeUInt(&value);
    }
    int32_t count = int32_t(pContext->mVersionInfo.size());
    SerializeInt(&count);
    for (MetaVersionInfo& record : pContext->mVersionInfo)
    {
        SerializeUInt64(&record.mTypeSymbolCrc);
        SerializeUInt(&record.mVersionCrc);
    }
    MetaStreamSectionInfo& header = pContext->mSection[eMetaSection_Header];
    // Known only now that the header is written; the loop above skipped this section.
    header.mStoredSize = header.mStreamSize;
    pContext->mCurrentSection = saved;
    return !pContext->mbWriteFailed;
}

// Returns the number of bytes written, or for a read stream the sum of its section sizes as
// readers see them, unpacked. 0 means it was closed already, kMetaStreamCloseFailed that the write
// failed.
uint64_t MetaStream::Close()
{
    if (mMode == eMetaStreamMode_Closed)
        return 0;
    // Must come before the mode and address are cleared, because the report names both.
    ReportMessages();
    uint64_t total = 0;
    bool failed = false;
    if (mMode == eMetaStreamMode_Write && !mContexts.empty())
    {
        DiscardNestedContexts();
        MetaStreamContext* pBottom = mContexts.front();
        failed = !FinishContext(pBottom);
        for (int s = eMetaSection_Header; s < eMetaSection_Count && !failed; ++s)
        {
            MetaStreamSectionInfo& section = pBottom->mSection[s];
            if (section.mStoredSize == 0 || !section.mpStream)
                continue;
            if (!mpTarget)
            {
                failed = true;
                break;
            }
            // The running total is also the target offset, so the sections land back to back in
            // the order ReadHeader expects.
            uint64_t copied = section.mpStream->Copy(mpTarget, total, section.mStreamOffset, section.mStoredSize);
            total += copied;
            if (copied != section.mStoredSize)
                failed = true;
        }
        if (failed)
            ConsoleLogf(1, "MetaStream", "Writing the stream %s failed\n", GetName().AsDecimalText());
    }
    else if (!mContexts.empty())
    {
        MetaStreamContext* pBottom = mContexts.front();
        for (int s = eMetaSection_Header; s < eMetaSection_Count; ++s)
            total += pBottom->mSection[s].mStreamSize;
    }
    mMode = eMetaStreamMode_Closed;
    // Cleared before the target and the contexts are released, since the address may live inside
    // one of their streams.
    mpAddress = nullptr;
    mpTarget = nullptr;
    DestroyContexts();
    return failed ? kMetaStreamCloseFailed : total;
}

// The in-memory counterpart of Close: joins the sections into one stream instead of copying them
// to a target. The result is null after a failed write, for a read stream and for a closed one.
void MetaStream::CloseAndGetStream(Ptr<DataStream>& out)
{
    out = nullptr;
    if (mMode == eMetaStreamMode_Closed)
        return;
    ReportMessages();
    Ptr<DataStream> joined;
    bool failed = false;
    if (mMode == eMetaStreamMode_Write && !mContexts.empty())
    {
        DiscardNestedContexts();
        MetaStreamContext* pBottom = mContexts.front();
        failed = !FinishContext(pBottom);
        for (int s = eMetaSection_Header; s < eMetaSection_Count && !failed; ++s)
        {
            MetaStreamSectionInfo& section = pBottom->mSection[s];
            if (section.mStoredSize == 0 || !section.mpStream)
                continue;
            Ptr<DataStream> part = section.mpStream;
            // A section that covers its stream exactly is passed on as it is; otherwise only its
            // window is taken.
            if (section.mStreamOffset != 0 || part->GetSize() != section.mStoredSize)
                part = part->GetSubStream(section.mStreamOffset, section.mStoredSize);
            joined = joined ? joined->Append(part) : part;
            if (!joined)
                failed = true;
        }
    }
    mMode = eMetaStreamMode_Closed;
    mpAddress = nullptr;
    mpTarget = nullptr;
    DestroyContexts();
    if (!failed)
        out = joined;
}

// Starts a complete stream, header included, inside the current section. The context is pushed
// before the steps that can fail, so EndEmbeddedStream must be called even after a false answer.
bool MetaStream::BeginEmbeddedStream()
{
    if (mContexts.empty())
        return false;
    MetaStreamContext* pParent = mContexts.back();
    MetaStreamSectionInfo& parent = pParent->mSection[pParent->mCurrentSection];
    MetaStreamContext* pContext = new MetaStreamContext;
    mContexts.push_back(pContext);
    if (mMode == eMetaStreamMode_Read)
    {
        if (!parent.mpStream)
            return false;
        // Uses the logical position, because mStreamPosition already lies past the bytes that are
        // buffered but not yet consumed.
        uint64_t start = parent.mStreamOffset + parent.GetLogicalPos();
        uint64_t end = parent.mStreamOffset + parent.mStreamSize;
        if (start >= end)
            return false;
        // The embedded length is not known before its header is read, so the window runs to the
        // end of the parent's section.
        Ptr<DataStream> window = parent.mpStream->GetSubStream(start, end - start);
        if (!window)
            return false;
        uint64_t needed = 0;
        if (!ReadHeader(pContext, window, window->GetSize(), &needed) || needed != 0)
            return false;
        // The debug section has to be kept: dropping it clears its stored size, and
        // EndEmbeddedStream would then move the parent too short a way.
        return LayOutSections(pContext, window, true, true);
    }
    if (mMode == eMetaStreamMode_Write)
        return SwitchToSection(pContext, eMetaSection_Main);
    return false;
}

// Pops the nested context and moves the parent past it. Does nothing when only the bottom context
// is left.
void MetaStream::EndEmbeddedStream()
{
    if (mContexts.size() < 2)
        return;
    MetaStreamContext* pNested = mContexts.back();
    MetaStreamContext* pParentContext = mContexts[mContexts.size() - 2];
    MetaStreamSectionInfo& parent = pParentContext->mSection[pParentContext->mCurrentSection];
    if (mMode == eMetaStreamMode_Write)
    {
        // Before the pop, since FinishContext writes through the top context. A failure is passed
        // to the parent, whose own close then reports it.
        if (!FinishContext(pNested))
            pParentContext->mbWriteFailed = true;
        parent.DropReadBuffer();
        uint64_t at = parent.mStreamPosition;
        for (int s = eMetaSection_Header; s < eMetaSection_Count; ++s)
        {
            MetaStreamSectionInfo& section = pNested->mSection[s];
            if (section.mStoredSize == 0 || !section.mpStream || !parent.mpStream)
                continue;
            // Copies straight into the parent's stream without WriteData, so position and size are
            // updated by hand below. A parent at 100 that takes a 44-byte header and 200 bytes of
            // main section ends at 344.
            uint64_t copied = section.mpStream->Copy(parent.mpStream, parent.mStreamOffset + at, section.mStreamOffset,
                                                     section.mStoredSize);
            if (copied != section.mStoredSize)
                pParentContext->mbWriteFailed = true;
            at += copied;
        }
        parent.mStreamPosition = at;
        parent.mStreamSize = std::max(parent.mStreamSize, at);
    }
    else if (mMode == eMetaStreamMode_Read)
    {
        uint64_t total = 0;
        // Stored sizes, not unpacked ones: the parent holds the compressed bytes.
        for (int s = eMetaSection_Header; s < eMetaSection_Count; ++s)
            total += pNested->mSection[s].mStoredSize;
        uint64_t target = parent.GetLogicalPos() + total;
        // Stopped at the parent's end, and the buffer is emptied because its bytes belong to the
        // old position.
        parent.mStreamPosition = std::min(target, parent.mStreamSize);
        parent.mBufferPos = parent.mBufferEnd = 0;
    }
    mContexts.pop_back();
    delete pNested;
}

// On a stream being written the sizes are still 0, as FinishContext is what fills them in.
uint64_t MetaStream::GetSizeBeforeAsyncSection()
{
    MetaStreamContext* pContext = GetTopContext();
    if (!pContext)
        return 0;
    return pContext->mSection[eMetaSection_Header].mStoredSize + pContext->mSection[eMetaSection_Main].mStoredSize +
           pContext->mSection[eMetaSection_Debug].mStoredSize;
}

// Forgets the debug section of the top context. mStoredSize is kept on purpose of position: the
// bytes are still in the file and count for GetSizeBeforeAsyncSection and EndEmbeddedStream.
void MetaStream::DropDebugSection()
{
    MetaStreamContext* pContext = GetTopContext();
    if (!pContext)
        return;
    MetaStreamSectionInfo& debug = pContext->mSection[eMetaSection_Debug];
    debug.mpStream = nullptr;
    debug.mStreamOffset = debug.mStreamSize = debug.mStreamPosition = 0;
    debug.mBufferPos = debug.mBufferEnd = 0;
    // Keeps SwitchToSection from creating the section again when writing.
    debug.mbEnabled = false;
    if (pContext->mCurrentSection == eMetaSection_Debug)
        pContext->mCurrentSection = eMetaSection_Main;
}

// ---- Messages and callbacks ----

void MetaStream::AddMessage(int32_t isWarning, const String& text)
{
    MetaStreamMessage message;
    message.mbWarning = isWarning;
    message.mText = text;
    mMessages.push_back(std::move(message));
}

// Joins the waiting messages into one report, logs it and keeps it for GetLastReportFirstError.
// True if at least one was an error. The list is emptied, so closing afterwards does not report
// them again.
bool MetaStream::ReportMessages()
{
    if (mMessages.empty())
        return false;
    bool anyError = false;
    String report = String::Format("Errors/Warnings encountered while %s \"%s\". Click \"details\" for more information.\n",
                                   mMode == eMetaStreamMode_Read ? "reading" : "writing", GetName().AsDecimalText());
    for (const MetaStreamMessage& message : mMessages)
    {
        anyError |= message.mbWarning == 0;
        report += message.mbWarning ? "WARNING: " : "ERROR: ";
        report += message.mText;
        report += "\n";
    }
    mLastReport = report;
    // Passed as an argument rather than as the format, because message texts may contain percent
    // signs.
    ConsoleLogf(anyError ? 1 : 0, "MetaStream", "%s", report.c_str());
    mMessages.clear();
    return anyError;
}

// Returns the text between the first error mark and the end of its line: "WARNING: a\nERROR: b\n"
// gives "b". Empty when the last report had no error.
String MetaStream::GetLastReportFirstError() const
{
    static const char kMark[] = "ERROR: ";
    const char* text = mLastReport.c_str();
    const char* start = std::strstr(text, kMark);
    if (!start)
        return String();
    start += sizeof(kMark) - 1;
    const char* end = std::strchr(start, '\n');
    return end ? String(start, size_t(end - start)) : String(start);
}

void MetaStream::PushSerializeCallback(MetaStreamCallbackFn fn, void* pUserData)
{
    mCallbacks.push_back(MetaStreamCallback{fn, pUserData});
}

void MetaStream::PopSerializeCallback()
{
    if (!mCallbacks.empty())
        mCallbacks.pop_back();
}

// Only the callback on top is asked; a null function pushed there hides those below it. False when
// there is none.
bool MetaStream::InvokeSerializeCallback(const void* pArgument)
{
    if (mCallbacks.empty() || !mCallbacks.back().mpFunction)
        return false;
    return mCallbacks.back().mpFunction(this, pArgument, mCallbacks.back().mpUserData);
}

// ---- Versions ----

const MetaVersionInfo* MetaStream::GetStreamVersion(const MetaClassDescription* pDescription)
{
    return pDescription ? GetStreamVersion(pDescription->GetSymbol().GetCRC()) : nullptr;
}

// Searches the top context, so inside an embedded stream the answer comes from that stream's own
// header.
const MetaVersionInfo* MetaStream::GetStreamVersion(uint64_t typeSymbolCrc)
{
    MetaStreamContext* pContext = GetTopContext();
    if (!pContext)
        return nullptr;
    for (const MetaVersionInfo& record : pContext->mVersionInfo)
        if (record.mTypeSymbolCrc == typeSymbolCrc)
            return &record;
    return nullptr;
}

// Notes a type for the header of the top context. A type already listed is skipped, so the records
// are unique and stand in order of first use.
void MetaStream::AddVersionInfo(const SerializedVersionInfo* pInfo)
{
    MetaStreamContext* pContext = GetTopContext();
    if (!pContext || !pInfo)
        return;
    for (const MetaVersionInfo& record : pContext->mVersionInfo)
        if (record.mTypeSymbolCrc == pInfo->mTypeSymbolCrc)
            return;
    pContext->mVersionInfo.push_back(MetaVersionInfo{pInfo->mTypeSymbolCrc, pInfo->mVersionCrc});
}

// ---- Bytes and positions ----

uint32_t MetaStream::ReadData(void* pDst, uint32_t n)
{
    MetaStreamSectionInfo* pSection = CurrentSection();
    if (!pSection || n == 0)
        return 0;
    MetaStreamSectionInfo& s = *pSection;
    uint64_t pos = s.GetLogicalPos();
    if (pos >= s.mStreamSize)
        return 0;
    // Clipped to the section, so a read cannot run on into the bytes of the next one. The caller
    // must compare the returned count with what it asked for.
    uint64_t left = std::min<uint64_t>(n, s.mStreamSize - pos);
    uint8_t* pOut = static_cast<uint8_t*>(pDst);
    uint32_t total = 0;
    while (left > 0)
    {
        uint32_t buffered = s.mBufferEnd - s.mBufferPos;
        if (buffered > 0)
        {
            uint32_t take = uint32_t(std::min<uint64_t>(left, buffered));
            std::memcpy(pOut, s.mBuffer + s.mBufferPos, take);
            s.mBufferPos += take;
            pOut += take;
            total += take;
            left -= take;
            continue;
        }
        if (!s.mpStream)
            break;
        DataStreamOp op;
        op.mPriority = mReadPriority;
        op.mTime = mReadTime;
        // Only reached with the buffer used up, so mStreamPosition is the logical position here.
        op.mOffset = s.mStreamOffset + s.mStreamPosition;
        s.mBufferPos = s.mBufferEnd = 0;
        if (left >= sizeof(s.mBuffer))
        {
            // A large read goes straight to the caller's memory in whole buffer-sized steps.
            op.mpBuffer = pOut;
            // If the buffer held 4096 bytes, a read of 10000 would take 8192 directly and the
            // remaining 1808 through the buffer.
            op.mSize = uint32_t(left - left % sizeof(s.mBuffer));
            if (!s.mpStream->Read(op))
                return 0;
            s.mStreamPosition += op.mCompleted;
            pOut += op.mCompleted;
            total += op.mCompleted;
            left -= std::min<uint64_t>(left, op.mCompleted);
            if (op.mCompleted == 0)
                break;
            continue;
        }
        // Fills as much of the buffer as the section allows, not just what was asked for, so the
        // small values that follow need no further stream read.
        uint32_t chunk = uint32_t(std::min<uint64_t>(sizeof(s.mBuffer), s.mStreamSize - s.mStreamPosition));
        op.mpBuffer = s.mBuffer;
        op.mSize = chunk;
        if (!s.mpStream->Read(op))
            return 0;
        s.mStreamPosition += op.mCompleted;
        // Only what arrived is served: a short source must not hand out stale buffer bytes.
        s.mBufferEnd = std::min(op.mCompleted, chunk);
        if (s.mBufferEnd == 0)
            break;
    }
    return total;
}

// Writes at the current position of the current section. A failed or short write sets the
// context's flag, so callers may ignore the count and rely on the result at close.
uint32_t MetaStream::WriteData(const void* pSrc, uint32_t n)
{
    MetaStreamSectionInfo* pSection = CurrentSection();
    if (!pSection || !pSection->mpStream)
    {
        // Writing zero bytes without a section is not an error.
        if (n && !mContexts.empty())
            mContexts.back()->mbWriteFailed = true;
        return 0;
    }
    MetaStreamSectionInfo& s = *pSection;
    s.DropReadBuffer();
    if (n == 0)
        return 0;
    DataStreamOp op;
    op.mpBuffer = const_cast<void*>(pSrc);
    op.mSize = n;
    op.mOffset = s.mStreamOffset + s.mStreamPosition;
    bool ok = s.mpStream->Write(op);
    if (!ok || op.mCompleted != n)
        mContexts.back()->mbWriteFailed = true;
    s.mStreamPosition += op.mCompleted;
    // Overwriting inside the section leaves its size alone; EndBlock relies on this when it goes
    // back to fill in a block size.
    s.mStreamSize = std::max(s.mStreamSize, s.mStreamPosition);
    return op.mCompleted;
}

// Gives a pointer into the section's own memory instead of copying, and moves past the bytes. On
// null nothing is consumed, so the caller can still use ReadData.
const uint8_t* MetaStream::ReadInPlace(uint32_t n)
{
    MetaStreamSectionInfo* pSection = CurrentSection();
    if (mMode != eMetaStreamMode_Read || !pSection || !pSection->mpStream || n == 0)
        return nullptr;
    MetaStreamSectionInfo& s = *pSection;
    const uint64_t pos = s.GetLogicalPos();
    // The position is compared first, so the subtraction cannot wrap below zero.
    if (pos > s.mStreamSize || n > s.mStreamSize - pos)
        return nullptr;
    const uint8_t* p = s.mpStream->GetMemory(s.mStreamOffset + pos, n);
    if (p)
        SetPos(pos + n);
    return p;
}

// Hands out the next n bytes as a stream of their own and skips them here. A longer request is
// clipped to the section; null when nothing is left.
Ptr<DataStream> MetaStream::ReadDataStream(uint64_t n)
{
    MetaStreamSectionInfo* pSection = CurrentSection();
    if (!pSection || !pSection->mpStream)
        return nullptr;
    uint64_t pos = pSection->GetLogicalPos();
    uint64_t left = pSection->mStreamSize > pos ? pSection->mStreamSize - pos : 0;
    uint64_t take = std::min(n, left);
    if (take == 0)
        return nullptr;
    Ptr<DataStream> window = pSection->mpStream->GetSubStream(pSection->mStreamOffset + pos, take);
    SetPos(pos + take);
    return window;
}

uint64_t MetaStream::GetSize()
{
    MetaStreamSectionInfo* pSection = CurrentSection();
    return pSection ? pSection->mStreamSize : 0;
}

uint64_t MetaStream::GetPos()
{
    MetaStreamSectionInfo* pSection = CurrentSection();
    return pSection ? pSection->GetLogicalPos() : 0;
}

uint64_t MetaStream::SetPos(uint64_t pos)
{
    MetaStreamSectionInfo* pSection = CurrentSection();
    if (!pSection)
        return 0;
    MetaStreamSectionInfo& s = *pSection;
    if (mMode == eMetaStreamMode_Read)
    {
        // A read position stops at the end of the section.
        pos = std::min(pos, s.mStreamSize);
        // Inside the buffered window only the buffer position moves.
        uint64_t windowStart = s.mStreamPosition - s.mBufferEnd;
        // The buffer holds the mBufferEnd bytes just before mStreamPosition. With position 300 and
        // 100 bytes buffered the window is 200 to 300, and moving to 250 sets mBufferPos to 50.
        // The end itself is included: the buffer then simply counts as used up.
        if (s.mBufferEnd > 0 && pos >= windowStart && pos <= s.mStreamPosition)
        {
            s.mBufferPos = uint32_t(pos - windowStart);
            return pos;
        }
        s.mStreamPosition = pos;
        s.mBufferPos = s.mBufferEnd = 0;
        return pos;
    }
    if (mMode == eMetaStreamMode_Write)
    {
        s.mStreamPosition = pos;
        s.mBufferPos = s.mBufferEnd = 0;
        // Moving past the end while writing extends the section, so a skipped range belongs to its
        // size.
        s.mStreamSize = std::max(s.mStreamSize, pos);
        return pos;
    }
    return s.GetLogicalPos();
}

// Widened with its sign first, so the unsigned addition also steps back: position 100 with n = -4
// gives 96.
void MetaStream::Advance(int32_t n) { SetPos(GetPos() + uint64_t(int64_t(n))); }

// Opens a block headed by a 32-bit size that includes its own four bytes. The stack belongs to the
// section, so each block must be ended in the section where it began; blocks in a side section do
// not disturb those in main.
void MetaStream::BeginBlock()
{
    MetaStreamSectionInfo* pSection = CurrentSection();
    if (!pSection)
        return;
    int32_t p = int32_t(GetPos());
    int32_t value = p;
    // When writing, this only reserves the field; EndBlock puts the real size there.
    SerializeInt(&value);
    if (mMode == eMetaStreamMode_Read)
    {
        // A stored size below its own field would move the reader backwards.
        int64_t end = int64_t(p) + std::max<int32_t>(value, 4);
        // When reading, the stack holds the block's end: a block at 100 with 20 bytes of content
        // stores 24, and 124 is pushed.
        pSection->mBlockStack.push_back(int32_t(std::min<int64_t>(end, INT32_MAX)));
    }
    else
    {
        // When writing, the stack holds the start, which is where the size has to go.
        pSection->mBlockStack.push_back(p);
    }
}

void MetaStream::EndBlock()
{
    MetaStreamSectionInfo* pSection = CurrentSection();
    if (!pSection || pSection->mBlockStack.empty())
        return;
    int32_t recorded = pSection->mBlockStack.back();
    if (mMode == eMetaStreamMode_Write)
    {
        uint64_t e = GetPos();
        // A block begun at 100 and ended at 124 gets size 24: the field plus 20 bytes of content.
        int32_t size = int32_t(e - uint64_t(uint32_t(recorded)));
        SetPos(uint32_t(recorded));
        SerializeInt(&size);
        // Returns to the end of the block, so that writing continues behind it.
        SetPos(e);
    }
    else if (mMode == eMetaStreamMode_Read)
    {
        const uint64_t at = GetPos();
        const uint64_t end = uint64_t(uint32_t(recorded));
        if (at != end)
        {
            // A reader ends exactly at its block's end in data that is whole: anything else is
            // damage, and what the jump passes over is said rather than dropped unseen.
            const Symbol& name = GetName();
            const String text =
                name.IsEmpty() ? String("a stream") : ConsoleSafeText(ResourceAddressRegistry::GetNameText(name));
            const uint64_t size = GetSize();
            if (end > size)
                ConsoleLogf(1, "MetaStream",
                            "%s: a block reaches past the end of the data (%llu of %llu bytes): the rest is skipped\n",
                            text.c_str(), static_cast<unsigned long long>(end), static_cast<unsigned long long>(size));
            else if (at < end)
                ConsoleLogf(1, "MetaStream", "%s: %llu bytes of a block were not read and are skipped\n", text.c_str(),
                            static_cast<unsigned long long>(end - at));
            else
                ConsoleLogf(1, "MetaStream", "%s: the read went %llu bytes past the end of its block\n", text.c_str(),
                            static_cast<unsigned long long>(at - end));
            // The recorded end decides where reading goes on, so one badly read object does not
            // shift those after it.
            SetPos(end);
        }
    }
    pSection->mBlockStack.pop_back();
}

// For reading, where the stack holds block ends. The block stays open and EndBlock must still
// follow; it then finds the position right and logs nothing.
void MetaStream::SkipToEndOfBlock()
{
    MetaStreamSectionInfo* pSection = CurrentSection();
    if (!pSection || pSection->mBlockStack.empty())
        return;
    SetPos(uint32_t(pSection->mBlockStack.back()));
}

namespace
{
// Either the type or the member may turn the block off, and null is accepted for both. The answer
// must be the same at the begin and end of a block and for writer and reader, or sizes and
// contents fall out of step.
bool IsNoBlock(MetaClassDescription* pType, MetaMemberDescription* pMember)
{
    return (pType && pType->HasFlag(TypeFlag_NoBlock)) || (pMember && (pMember->mFlags & MemberFlag_NoBlock));
}
} // namespace

int32_t MetaStream::BeginTypedBlock(void*, MetaClassDescription* pType, MetaMemberDescription* pMember)
{
    if (!IsNoBlock(pType, pMember))
        BeginBlock();
    return 0;
}

void MetaStream::EndTypedBlock(void*, MetaClassDescription* pType, MetaMemberDescription* pMember)
{
    if (!IsNoBlock(pType, pMember))
        EndBlock();
}

// The binary form stores neither names nor object structure, so these calls leave the stream
// untouched.
void MetaStream::BeginObject(const char*, int32_t) {}
void MetaStream::BeginObject(const Symbol&, int32_t) {}
void MetaStream::EndObject(const char*) {}
void MetaStream::EndObject(const Symbol&) {}
int32_t MetaStream::BeginAnonObject(int32_t) { return 0; }
void MetaStream::EndAnonObject(int32_t) {}
void MetaStream::SetObjectAsArrayType() {}

// ---- Sections ----

bool MetaStream::BeginSideSection(MetaStreamSection section)
{
    MetaStreamContext* pContext = GetTopContext();
    if (!pContext || pContext->mCurrentSection != eMetaSection_Main)
        return false;
    return SwitchToSection(pContext, section);
}

void MetaStream::EndSideSection(MetaStreamSection section)
{
    MetaStreamContext* pContext = GetTopContext();
    if (pContext && pContext->mCurrentSection == section)
        pContext->mCurrentSection = eMetaSection_Main;
}

// When writing, true only once the section has been entered, because its stream is created then.
bool MetaStream::HasSideSection(MetaStreamSection section)
{
    MetaStreamContext* pContext = GetTopContext();
    return pContext && pContext->mSection[section].mpStream;
}

bool MetaStream::BeginAsyncSection()
{
    return BeginSideSection(eMetaSection_Async);
}

void MetaStream::EndAsyncSection()
{
    EndSideSection(eMetaSection_Async);
}

bool MetaStream::HasAsyncSection()
{
    return HasSideSection(eMetaSection_Async);
}

bool MetaStream::BeginDebugSection()
{
    return BeginSideSection(eMetaSection_Debug);
}

void MetaStream::EndDebugSection()
{
    EndSideSection(eMetaSection_Debug);
}

bool MetaStream::HasDebugSection()
{
    return HasSideSection(eMetaSection_Debug);
}

// ---- Typed values ----

namespace
{
// Moves a value as its plain memory image, without converting the byte order. A read at the end of
// the section leaves the value untouched, so callers set it beforehand, as ReadHeader does with
// its zeros.
template <class T>
inline void Transfer(MetaStream& stream, T* p)
{
    if (stream.mMode == eMetaStreamMode_Read)
    {
        // Most values are already in the read buffer.
        MetaStreamContext* pContext = stream.mContexts.empty() ? nullptr : stream.mContexts.back();
        if (pContext)
        {
            MetaStreamSectionInfo& s = pContext->mSection[pContext->mCurrentSection];
            if (s.mBufferEnd - s.mBufferPos >= sizeof(T))
            {
                // Copied bytewise because the buffer position need not be aligned for the type.
                std::memcpy(p, s.mBuffer + s.mBufferPos, sizeof(T));
                s.mBufferPos += sizeof(T);
                return;
            }
        }
        stream.ReadData(p, sizeof(T));
    }
    else if (stream.mMode == eMetaStreamMode_Write)
    {
        T copy = *p;
        stream.WriteData(&copy, sizeof(T));
    }
}
} // namespace

void MetaStream::SerializeFloat(float* p) { Transfer(*this, p); }
void MetaStream::SerializeDouble(double* p) { Transfer(*this, p); }
void MetaStream::SerializeInt(int32_t* p) { Transfer(*this, p); }
void MetaStream::SerializeUInt(uint32_t* p) { Transfer(*this, p); }
void MetaStream::SerializeInt8(int8_t* p) { Transfer(*this, p); }
void MetaStream::SerializeUInt8(uint8_t* p) { Transfer(*this, p); }
void MetaStream::SerializeInt16(int16_t* p) { Transfer(*this, p); }
void MetaStream::SerializeUInt16(uint16_t* p) { Transfer(*this, p); }
void MetaStream::SerializeInt32(int32_t* p) { Transfer(*this, p); }
void MetaStream::SerializeUInt32(uint32_t* p) { Transfer(*this, p); }
void MetaStream::SerializeInt64(int64_t* p) { Transfer(*this, p); }
void MetaStream::SerializeUInt64(uint64_t* p) { Transfer(*this, p); }

// Stores a 32-bit length and then the characters without a terminator: "abc" takes 7 bytes.
void MetaStream::SerializeString(String* p)
{
    uint32_t n = uint32_t(p->size());
    SerializeUInt32(&n);
    if (mMode == eMetaStreamMode_Read)
    {
        // A length from the data is held against what the section still has.
        uint64_t pos = GetPos();
        uint64_t size = GetSize();
        uint32_t take = uint32_t(std::min<uint64_t>(n, size > pos ? size - pos : 0));
        p->resize(take);
        uint32_t got = take ? ReadData(p->data(), take) : 0;
        // Shortened again to what really arrived, so no filler characters remain after a short
        // read.
        p->resize(got);
    }
    else if (mMode == eMetaStreamMode_Write)
    {
        if (n > 0)
            WriteData(p->data(), n);
    }
}

// Stores the 64-bit CRC, followed by a length for debug text. Writing puts a zero length there, so
// no text is stored.
void MetaStream::SerializeSymbol(Symbol* p)
{
    // Any stream that contains a symbol thereby lists the Symbol type in its header.
    if (mMode == eMetaStreamMode_Write)
        AddVersionInfo(SerializedVersionInfo::GetForDescription(GetMetaClassDescription<Symbol>()));
    SerializeUInt64(&p->mCrc64);
    bool inDebug = false;
    // Below version 4 the debug text stands right behind the CRC in the same section; later
    // versions keep it in the debug section.
    if (mStreamVersion < 4)
        inDebug = true;
    else if (BeginDebugSection())
        inDebug = true;
    else
        return;
    uint32_t length = 0;
    SerializeUInt(&length);
    // The debug text is skipped, never read: its length cannot move the reader backwards.
    SetPos(GetPos() + length);
    // The old layout switched no section, so there is none to leave.
    if (mStreamVersion >= 4 && inDebug)
        EndDebugSection();
}

void MetaStream::SerializeBool(bool* p)
{
    if (mMode == eMetaStreamMode_Read)
    {
        // Written as the character '0' or '1'. Any other first byte is taken as the start of a
        // four-byte value that is true if one of its bits is set: 1 0 0 0 gives true, four zero
        // bytes give false.
        uint8_t first = 0;
        // At the end of the data the caller's value stays as it was.
        if (ReadData(&first, 1) != 1)
            return;
        if (first == '0')
            *p = false;
        else if (first == '1')
            *p = true;
        else
        {
            uint8_t rest[3] = {};
            ReadData(rest, 3);
            *p = (first | rest[0] | rest[1] | rest[2]) != 0;
        }
    }
    else if (mMode == eMetaStreamMode_Write)
    {
        uint8_t byte = *p ? '1' : '0';
        SerializeBytes(&byte, 1);
    }
}

// Raw bytes without a length: the reader must know n from elsewhere, and a short read is not
// reported to the caller.
void MetaStream::SerializeBytes(void* p, uint32_t n)
{
    if (mMode == eMetaStreamMode_Read)
        ReadData(p, n);
    else
        WriteData(p, n);
}
