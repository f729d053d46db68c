/*
 * Puts a TLSF allocator and its single pool into one caller-provided range and keeps a running
 * count of live bytes. Create must succeed first; until then the allocating calls answer null and
 * Free does nothing. Calls that change blocks adjust the count by the block's real size plus
 * overhead, read back from the allocator.
 */
#include "core/TlsfHeap.h"

#include "core/Tlsf.h"

bool TlsfHeap::Create(void* memory, size_t bytes)
{
    if (!memory || bytes <= tlsf_size())
        return false;
    tlsf_t tlsf = tlsf_create(memory);
    // The pool starts right after the control structure, so Check can find it again from the
    // allocator alone.
    if (!tlsf || !tlsf_add_pool(tlsf, tlsf_get_pool(tlsf), bytes - tlsf_size()))
        return false;
    (void)mCreatorArgument;
    mTlsf = tlsf;
    mSize = bytes;
    mUsed = 0;
    mpStart = static_cast<const char*>(memory);
    mpEnd = mpStart + bytes;
    return true;
}

size_t TlsfHeap::GetBlockSize(void* block)
{
    return tlsf_block_size(block);
}

size_t TlsfHeap::GetBlockSizeWithOverhead(void* block)
{
    return block ? tlsf_block_size(block) + tlsf_alloc_overhead() : 0;
}

void* TlsfHeap::Allocate(size_t size)
{
    if (!mTlsf)
        return nullptr;
    void* block = tlsf_malloc(mTlsf, size);
    mUsed += GetBlockSizeWithOverhead(block);
    return block;
}

void* TlsfHeap::AllocateAligned(size_t alignment, size_t size)
{
    if (!mTlsf)
        return nullptr;
    void* block = tlsf_memalign(mTlsf, alignment, size);
    mUsed += GetBlockSizeWithOverhead(block);
    return block;
}

void* TlsfHeap::Reallocate(void* block, size_t size)
{
    if (!mTlsf)
        return nullptr;
    // Read before the resize, which may free or move the block.
    const size_t before = GetBlockSizeWithOverhead(block);
    void* result = tlsf_realloc(mTlsf, block, size);
    // Size 0 frees; a failed resize leaves the old block counted.
    if (result || size == 0)
        mUsed = mUsed - before + GetBlockSizeWithOverhead(result);
    return result;
}

void TlsfHeap::Free(void* block)
{
    if (!mTlsf || !block)
        return;
    // The size is read from the block itself, so this must come before the release.
    mUsed -= GetBlockSizeWithOverhead(block);
    tlsf_free(mTlsf, block);
}

int TlsfHeap::Check() const
{
    if (!mTlsf)
        return 0;
    return tlsf_check(mTlsf) + tlsf_check_pool(tlsf_get_pool(mTlsf));
}
