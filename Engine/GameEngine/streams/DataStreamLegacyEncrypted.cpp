/*
 * Reads a scrambled stream image through a one-block cache. Each request is cut at block borders;
 * a block is fetched whole from the source, restored in mBlock and copied out from there, and
 * mCurrentBlock tells which one is held. Offsets are the source's own, header included, though the
 * header itself cannot be read here. One routine serves both directions, so the reader and
 * Scramble agree on how each block is treated. The cache has no lock, so a stream serves one
 * thread at a time.
 */
#include "streams/DataStreamLegacyEncrypted.h"

#include <algorithm>
#include <cstring>

#include "streams/Blowfish.h"

const LegacyEncryptionParams& GetLegacyEncryptionParams(int32_t version)
{
    if (version == 1)
        return kLegacyEncryptionV1;
    if (version == 2)
        return kLegacyEncryptionV2;
    return kLegacyEncryptionOther;
}

DataStreamLegacyEncrypted::DataStreamLegacyEncrypted(const Ptr<DataStream>& source, const ResourceAddress& name,
                                                     Blowfish* pCipher, int32_t version, uint32_t headerSize)
    : DataStream(name), mpSource(source), mpCipher(pCipher), mHeaderSize(headerSize)
{
    const LegacyEncryptionParams& params = GetLegacyEncryptionParams(version);
    mBlockSize = params.mBlockSize;
    mCipherInterval = params.mCipherInterval;
    mPlainInterval = params.mPlainInterval;
    if (mpCipher)
        mpCipher->AddRef();
}

DataStreamLegacyEncrypted::~DataStreamLegacyEncrypted()
{
    if (mpCipher)
        mpCipher->Release();
}

bool DataStreamLegacyEncrypted::Read(DataStreamOp& op) { return DoRead(op); }

namespace
{
// The cipher test comes first, so with version 2 (intervals 32 and 80) block 80 is plain but block
// 160, a multiple of both, is enciphered. With the fallback triple (8 and 24) every multiple of 24
// is one of 8, so no block is plain. Inverting twice restores a byte, so that branch needs no
// direction.
void Unscramble(uint8_t* pBlock, uint32_t size, uint32_t index, uint32_t cipherInterval, uint32_t plainInterval,
                const Blowfish* pCipher, bool encipher)
{
    if (index % cipherInterval == 0)
    {
        if (pCipher)
        {
            if (encipher)
                pCipher->Encrypt(pBlock, size);
            else
                pCipher->Decrypt(pBlock, size);
        }
    }
    else if (index % plainInterval != 0)
    {
        for (uint32_t i = 0; i < size; ++i)
            pBlock[i] = uint8_t(~pBlock[i]);
    }
}
} // namespace

bool DataStreamLegacyEncrypted::DoRead(DataStreamOp& op)
{
    op.mCompleted = 0;
    if (op.mSize == 0)
        return true;
    if (!mpSource || op.mOffset < mHeaderSize || op.mOffset - mHeaderSize > UINT32_MAX)
        return false;
    // With a 16-byte header and 64-byte blocks, 100 bytes at offset 90 give p = 74: block 1 is
    // read from source offset 80 and yields 54 bytes, then block 2 yields 46.
    uint32_t p = uint32_t(op.mOffset - mHeaderSize);
    uint8_t* pOut = static_cast<uint8_t*>(op.mpBuffer);
    uint32_t done = 0;
    for (;;)
    {
        uint32_t i = p / mBlockSize;
        uint32_t o = p % mBlockSize;
        if (int32_t(i) != mCurrentBlock)
        {
            DataStreamOp read = op;
            read.mpBuffer = mBlock;
            read.mSize = mBlockSize;
            read.mOffset = uint64_t(mHeaderSize) + (p - o);
            read.mCompleted = 0;
            ++mSourceReads;
            if (!mpSource->Read(read))
            {
                // The failed read may have overwritten part of mBlock, so the held block is
                // forgotten.
                mCurrentBlock = -1;
                mBlockBytes = 0;
                op.mCompleted = done;
                return false;
            }
            // Scramble skips an incomplete last block, so a short block at the end of the source
            // is handed out as stored.
            mBlockBytes = std::min(read.mCompleted, mBlockSize);
            if (mBlockBytes == mBlockSize)
                Unscramble(mBlock, mBlockSize, i, mCipherInterval, mPlainInterval, mpCipher, false);
            mCurrentBlock = int32_t(i);
        }
        uint32_t n = mBlockBytes > o ? std::min(mBlockBytes - o, op.mSize - done) : 0;
        std::memcpy(pOut, mBlock + o, n);
        done += n;
        p += n;
        pOut += n;
        if (mBlockBytes < mBlockSize || done == op.mSize)
        {
            op.mCompleted = done;
            return true;
        }
    }
}

bool DataStreamLegacyEncrypted::DoWrite(DataStreamOp& op)
{
    op.mCompleted = 0;
    return false;
}

void DataStreamLegacyEncrypted::GetInfo(DataStreamInfo& info, uint32_t mask)
{
    if (mpSource)
        mpSource->GetInfo(info, mask);
    info.mAttributes = 0;
}

void DataStreamLegacyEncrypted::Scramble(uint8_t* pData, uint64_t size, uint32_t headerSize, int32_t version,
                                         const Blowfish& cipher)
{
    const LegacyEncryptionParams& params = GetLegacyEncryptionParams(version);
    if (size <= headerSize)
        return;
    uint64_t region = size - headerSize;
    for (uint64_t start = 0, index = 0; start + params.mBlockSize <= region; start += params.mBlockSize, ++index)
        Unscramble(pData + headerSize + start, params.mBlockSize, uint32_t(index), params.mCipherInterval,
                   params.mPlainInterval, &cipher, true);
}
