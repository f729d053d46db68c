/*
 * Saves presented frames as PNG files through a small queue of requests. Request puts an entry in
 * the queue, BeforeFrame arms it and asks the device to keep the frame, and AfterPresent takes out
 * the armed entries, copies the back buffer to system memory and hands the texels to WritePng. For
 * a picture to be written, BeforeFrame and then AfterPresent must run with a number no lower than
 * the entry's frame. Abandon empties whatever is left. One mutex guards the queue, and files are
 * written outside it.
 */
#include "render/device/ScreenShots.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/Console.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderThread.h"

using namespace Host::Gfx;

namespace
{
// One queued picture, held from Request until AfterPresent or Abandon takes it out.
struct ScreenShotRequest
{
    std::string mPath;
    std::string mShown;  // the name the console lines give
    int32_t mFrame = 0;  // the frame that was being built when it was asked for
    bool mbArmed = false; // the device was told to keep the frame being drawn
};

// Guards the vector below, mbArmed included.
std::mutex sScreenShotLock;
std::vector<ScreenShotRequest> sScreenShotRequests;

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    // Highest byte first, as PNG wants its integers: 1920 (0x780) goes out as 00 00 07 80.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    // Taken after the length field, because a chunk's CRC covers its type and data but not its
    // length.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    PutBigEndian(out, static_cast<uint32_t>(crc));
}

// The back buffer as it stands after a Present, written to the path; false when it cannot be
// read or written, with errno the file system's reason (0 when the device failed).
bool WriteBackBuffer(const std::string& path)
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    errno = 0;
    if (!device)
        return false;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    bool written = false;
    int error = 0;
    // The && chain stops at the first failure, so either surface may still be null afterwards;
    // each is released on its own below.
    if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == D3D_OK && back->GetDesc(&desc) == D3D_OK &&
        device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) ==
            D3D_OK &&
        device->GetRenderTargetData(back, copy) == D3D_OK && copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK)
    {
        // Clears whatever the device calls left in errno, so that a failure reported from here on
        // is WritePng's own.
        errno = 0;
        written = ScreenShots::WritePng(path, static_cast<const uint32_t*>(locked.pBits), static_cast<int32_t>(desc.Width),
                                        static_cast<int32_t>(desc.Height), locked.Pitch);
        // Saved before UnlockRect and the releases, which may change errno; it is put back just
        // before returning.
        error = written ? 0 : errno;
        copy->UnlockRect();
    }
    if (copy)
        copy->Release();
    if (back)
        back->Release();
    errno = error;
    return written;
}
} // namespace

namespace ScreenShots
{
void Request(const std::string& path, const std::string& shownName)
{
    const std::string& shown = shownName.empty() ? path : shownName;
    if (!RenderDevice::GetD3DDevice())
    {
        ConsolePrintf("ScreenShot: there is no render device, so \"%s\" is not written\n", shown.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(sScreenShotLock);
    ScreenShotRequest request;
    request.mPath = path;
    request.mShown = shown;
    request.mFrame = RenderThread::GetCurrentFrameNumber();
    sScreenShotRequests.push_back(request);
}

// Arms each waiting request whose frame has been reached. One asked for while frame 12 is built is
// passed over at 11 and armed at 12; one KeepPresentedFrame call serves all those armed together.
void BeforeFrame(int32_t frameNumber)
{
    std::lock_guard<std::mutex> lock(sScreenShotLock);
    bool keep = false;
    for (ScreenShotRequest& request : sScreenShotRequests)
        if (!request.mbArmed && request.mFrame <= frameNumber)
            keep = request.mbArmed = true;
    if (keep)
        if (IDirect3DDevice9* device = RenderDevice::GetD3DDevice())
            device->KeepPresentedFrame();
}

void AfterPresent(int32_t frameNumber, int32_t engineFrame)
{
    // Due requests are moved out under the lock and written after it is let go, so a slow disk
    // does not hold up Request.
    std::vector<ScreenShotRequest> due;
    {
        std::lock_guard<std::mutex> lock(sScreenShotLock);
        for (auto it = sScreenShotRequests.begin(); it != sScreenShotRequests.end();)
        {
            // A request added after this frame's BeforeFrame is not armed and waits for a later
            // frame, since the device was not asked to keep this one on its behalf.
            if (it->mbArmed && it->mFrame <= frameNumber)
            {
                due.push_back(*it);
                it = sScreenShotRequests.erase(it);
            }
            else
                ++it;
        }
    }
    for (const ScreenShotRequest& request : due)
    {
        if (WriteBackBuffer(request.mPath))
            ConsolePrintf("ScreenShot: frame %d written to \"%s\"\n", engineFrame, request.mShown.c_str());
        else if (const int error = errno)
            ConsolePrintf("ScreenShot: \"%s\" could not be written: %s\n", request.mShown.c_str(),
                          std::strerror(error));
        else
            ConsolePrintf("ScreenShot: \"%s\" could not be written\n", request.mShown.c_str());
    }
}

void Abandon()
{
    std::vector<ScreenShotRequest> left;
    {
        std::lock_guard<std::mutex> lock(sScreenShotLock);
        left.swap(sScreenShotRequests);
    }
    for (const ScreenShotRequest& request : left)
        ConsolePrintf("ScreenShot: no frame was presented after the request, so \"%s\" is not written\n",
                      request.mShown.c_str());
}

// Requests AfterPresent has already taken out are not counted, even while their files are still
// being written.
int32_t GetPendingCount()
{
    std::lock_guard<std::mutex> lock(sScreenShotLock);
    return static_cast<int32_t>(sScreenShotRequests.size());
}

bool WritePng(const std::string& path, const uint32_t* texels, int32_t width, int32_t height, int32_t pitchBytes)
{
    if (!texels || width <= 0 || height <= 0 || path.empty())
        return false;
    // Rows of RGB, each after its filter byte (none).
    const size_t rowBytes = static_cast<size_t>(width) * 3 + 1;
    // A 2 by 2 picture takes rows of 2 * 3 + 1 = 7 bytes, 14 in all.
    std::vector<uint8_t> raw(rowBytes * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
    {
        // Rows are stepped in bytes by the pitch, which may be larger than width * 4.
        const auto* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(texels) +
                                                            static_cast<size_t>(y) * static_cast<size_t>(pitchBytes));
        uint8_t* out = raw.data() + static_cast<size_t>(y) * rowBytes;
        *out++ = 0;
        for (int32_t x = 0; x < width; ++x)
        {
            *out++ = static_cast<uint8_t>(row[x] >> 16);
            *out++ = static_cast<uint8_t>(row[x] >> 8);
            *out++ = static_cast<uint8_t>(row[x]);
        }
    }
    // Goes in as the room available, the worst case for this input, and comes back from compress2
    // as the bytes used; hence the resize below.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    packed.resize(packedSize);

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> file(kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    PutBigEndian(header, static_cast<uint32_t>(width));
    PutBigEndian(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter set, no interlace
    PutChunk(file, "IHDR", header);
    PutChunk(file, "IDAT", packed);
    PutChunk(file, "IEND", {});

    // Written beside the name and renamed once whole: a full disk or a size limit leaves no cut
    // picture behind. errno stays the write's own for the caller's line.
    const std::string partial = path + ".partial";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out)
        return false;
    bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    int error = ok ? 0 : errno;
    // fclose flushes buffered bytes, so a full disk may show only here. An earlier fwrite error
    // keeps its own reason.
    if (std::fclose(out) != 0 && ok)
    {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(partial.c_str(), path.c_str()) != 0)
    {
        ok = false;
        error = errno;
    }
    if (!ok)
    {
        // Removing the partial file may change errno, so the saved reason is restored after it.
        std::remove(partial.c_str());
        errno = error;
    }
    return ok;
}
} // namespace ScreenShots
