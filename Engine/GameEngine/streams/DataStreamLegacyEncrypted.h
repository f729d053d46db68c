#pragma once
// Read-only view of an old stream image whose bytes after the plain header are scrambled in
// fixed-size blocks: by block index, enciphered with the engine cipher, stored inverted, or
// stored plain. The engine never writes this form.
#include <cstdint>

#include "streams/DataStream.h"

class Blowfish;

// Block parameters of the legacy image, one triple per format version. They belong to the
// format: data can only be read with the triple it was written with.
struct LegacyEncryptionParams
{
    uint32_t mBlockSize;
    uint32_t mCipherInterval; // a block whose index is a multiple of this is enciphered
    uint32_t mPlainInterval;  // among the rest, a multiple of this is plain; others inverted
};
inline constexpr LegacyEncryptionParams kLegacyEncryptionV1 = {0x40, 0x40, 0x64};
inline constexpr LegacyEncryptionParams kLegacyEncryptionV2 = {0x80, 0x20, 0x50};
inline constexpr LegacyEncryptionParams kLegacyEncryptionOther = {0x100, 0x08, 0x18};
inline constexpr uint32_t kLegacyEncryptionMaxBlock = 0x100;

const LegacyEncryptionParams& GetLegacyEncryptionParams(int32_t version);

class DataStreamLegacyEncrypted : public DataStream
{
public:
    DataStreamLegacyEncrypted(const Ptr<DataStream>& source, const ResourceAddress& name, Blowfish* pCipher,
                              int32_t version, uint32_t headerSize);
    ~DataStreamLegacyEncrypted() override;

    using DataStream::Copy;
    using DataStream::GetSubStream;

    // The block state is per stream; requests are served on the calling thread.
    bool Read(DataStreamOp& op) override;
    bool DoRead(DataStreamOp& op) override;
    bool DoWrite(DataStreamOp& op) override;
    void GetInfo(DataStreamInfo& info, uint32_t mask) override;

    // Scrambles a whole image the way the reader expects it (tools and tests).
    static void Scramble(uint8_t* pData, uint64_t size, uint32_t headerSize, int32_t version, const Blowfish& cipher);

    Ptr<DataStream> mpSource;
    Blowfish* mpCipher;
    uint32_t mHeaderSize;
    uint32_t mBlockSize;
    uint32_t mCipherInterval;
    uint32_t mPlainInterval;
    int32_t mCurrentBlock = -1;
    uint32_t mBlockBytes = 0;
    uint32_t mSourceReads = 0; // requests made of the source, for diagnostics
    uint8_t mBlock[kLegacyEncryptionMaxBlock];
};
