// The recording device writes clears and fills only when someone reads the texels. These tests
// drive it through long seeded runs of binds, viewports, clears, fills, copies and locks, and
// compare every read with a plain model that writes each texel at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/GfxSurfaceCodec.h"
#include "Host/gfx/RecordingDevice.h"

using namespace Host::Gfx;

namespace
{
// A xorshift generator: the same seed repeats the same run, so a failure can be replayed from the
// seed in its trace.
class Random
{
public:
    // A xorshift state of zero would return zero for ever; the added one gives seed 0 the state 1.
    explicit Random(uint32_t seed) : mState(seed * 2654435761u + 1u) {}
    uint32_t Next()
    {
        mState ^= mState << 13;
        mState ^= mState >> 17;
        mState ^= mState << 5;
        return mState;
    }
    // Returns 0 to n - 1, so n must be positive; zero would divide by zero.
    int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }

private:
    uint32_t mState;
};

// One surface of the device and the bytes it must hold, written texel by texel.
struct Modelled
{
    // A plain pointer that Modelled never releases; FillRun's destructor deals with the
    // references.
    RecSurface* mpSurface = nullptr;
    D3DFORMAT mFormat = D3DFMT_UNKNOWN;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    // The device's own row pitch, so that offsets in mBytes match those in a locked surface and
    // whole buffers can be compared.
    uint32_t mPitch = 0;
    std::vector<uint8_t> mBytes;

    bool IsDepth() const { return IsDepthFormat(mFormat); }
    // Does no bounds check, so callers clip first. With a pitch of 64 and four-byte texels, (3, 2)
    // is byte 2 * 64 + 3 * 4 = 140.
    uint8_t* At(int32_t x, int32_t y) { return mBytes.data() + static_cast<size_t>(y) * mPitch + static_cast<size_t>(x) * FormatTexelBytes(mFormat); }

    // Narrows the rectangle in place and returns false when nothing is left, which also covers
    // inverted rectangles. On a 16 by 8 surface {-1, -1, 3, 2} becomes {0, 0, 3, 2}.
    bool Clip(RECT& r) const
    {
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, mWidth);
        r.bottom = std::min(r.bottom, mHeight);
        return r.left < r.right && r.top < r.bottom;
    }
    void FillColour(RECT r, uint32_t argb)
    {
        if (IsDepth() || !Clip(r))
            return;
        float rgba[4];
        UnpackARGB(argb, rgba);
        uint8_t texel[16];
        // A fatal assertion leaves only this function, so the callers carry on; the step loop of
        // the test looks for fatal failures itself.
        ASSERT_TRUE(EncodeTexel(mFormat, rgba, texel));
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                std::memcpy(At(x, y), texel, FormatTexelBytes(mFormat));
    }
    void FillDepthStencil(RECT r, bool setDepth, float depth, bool setStencil, uint32_t stencil)
    {
        if (!Clip(r))
            return;
        // Widened to double before scaling, since a float can't hold the 24-bit products plus one
        // half exactly.
        const double d = std::clamp(static_cast<double>(depth), 0.0, 1.0);
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
            {
                // D16 has no stencil, so a stencil-only fill changes nothing here. Its texels are
                // two bytes; the four-byte path below would also touch the neighbour.
                if (mFormat == D3DFMT_D16)
                {
                    if (setDepth)
                    {
                        const auto v = static_cast<uint16_t>(d * 65535.0 + 0.5);
                        std::memcpy(At(x, y), &v, 2);
                    }
                    continue;
                }
                // Depth sits in the upper 24 bits and stencil in the low 8, and setting one must
                // keep the other. Depth 0.5 gives 8388607.5 + 0.5 = 0x800000, so with stencil 0
                // the texel is 0x80000000.
                uint32_t v;
                std::memcpy(&v, At(x, y), 4);
                if (setDepth)
                    v = (static_cast<uint32_t>(d * 16777215.0 + 0.5) << 8) | (v & 0xFF);
                if (setStencil)
                    v = (v & 0xFFFFFF00u) | (stencil & 0xFF);
                std::memcpy(At(x, y), &v, 4);
            }
    }
};

// Applies each operation to the device and to the model, so the bindings and viewport kept here
// must change together with the device's. The order of mSurfaces matters: 0 is the back buffer, 1
// the automatic depth surface, 2 and 3 the two alike colour targets, 4 the smaller colour target,
// 5 and 6 the extra depth surfaces.
struct FillRun
{
    RecordingDirect3D* mpD3D = nullptr;
    RecordingDevice* mpDevice = nullptr;
    std::vector<Modelled> mSurfaces;
    // Indexes into mSurfaces of what is bound (-1: nothing).
    int32_t mTargets[2] = {0, -1};
    int32_t mDepth = 1;
    D3DVIEWPORT9 mViewport;

    ~FillRun()
    {
        // The device lets go of what is bound, so that the surfaces and then the device go.
        if (mpDevice && mSurfaces.size() >= 2)
        {
            mpDevice->SetRenderTarget(0, mSurfaces[0].mpSurface);
            mpDevice->SetRenderTarget(1, nullptr);
            mpDevice->SetDepthStencilSurface(mSurfaces[1].mpSurface);
        }
        // Starts at 2 because only the surfaces made with the Create calls are released here; the
        // reference taken on the automatic depth surface was already given back in Make.
        for (size_t i = 2; i < mSurfaces.size(); ++i)
            mSurfaces[i].mpSurface->Release();
        // Make can stop at a failed assertion before either pointer is set, hence the null checks.
        if (mpDevice)
            mpDevice->Release();
        if (mpD3D)
            mpD3D->Release();
    }

    void Add(IDirect3DSurface9* surface)
    {
        Modelled m;
        m.mpSurface = static_cast<RecSurface*>(surface);
        const D3DSURFACE_DESC& desc = m.mpSurface->Desc();
        m.mFormat = desc.Format;
        m.mWidth = static_cast<int32_t>(desc.Width);
        m.mHeight = static_cast<int32_t>(desc.Height);
        m.mPitch = m.mpSurface->Pitch();
        // The model starts as zeros, so a surface that nothing has written to is expected to read
        // as zeros.
        m.mBytes.assign(static_cast<size_t>(m.mPitch) * desc.Height, 0);
        mSurfaces.push_back(std::move(m));
    }

    void Make(bool paintAtOnce)
    {
        RecordingSettings settings;
        settings.mbPaintAtOnce = paintAtOnce;
        settings.mbKeepLogs = false;
        mpD3D = new RecordingDirect3D(settings, Backend::eRecording);
        D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = 16;
        p.BackBufferHeight = 8;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(mpD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device), D3D_OK);
        mpDevice = AsRecordingDevice(device);
        Add(mpDevice->GetBackBufferSurface());
        IDirect3DSurface9* depth = nullptr;
        ASSERT_EQ(mpDevice->GetDepthStencilSurface(&depth), D3D_OK);
        depth->Release(); // the device keeps it
        Add(depth);
        struct Target
        {
            int32_t mWidth, mHeight;
            D3DFORMAT mFormat;
            bool mbDepth;
        } const targets[] = {{16, 8, D3DFMT_A8R8G8B8, false}, {16, 8, D3DFMT_A8R8G8B8, false}, {12, 6, D3DFMT_R5G6B5, false},
                             {16, 8, D3DFMT_D16, true},        {12, 6, D3DFMT_D24S8, true}};
        // Creation order fixes the indexes 2 to 6, and the copy step relies on 2 and 3 having the
        // same size and format.
        for (const Target& t : targets)
        {
            IDirect3DSurface9* surface = nullptr;
            if (t.mbDepth)
                ASSERT_EQ(mpDevice->CreateDepthStencilSurface(t.mWidth, t.mHeight, t.mFormat, D3DMULTISAMPLE_NONE, 0, 0,
                                                              &surface, nullptr),
                          D3D_OK);
            else
                ASSERT_EQ(mpDevice->CreateRenderTarget(t.mWidth, t.mHeight, t.mFormat, D3DMULTISAMPLE_NONE, 0, 0, &surface,
                                                       nullptr),
                          D3D_OK);
            Add(surface);
        }
        // No SetViewport call goes with this: the device is expected to start with a viewport over
        // its whole 16 by 8 back buffer.
        mViewport = D3DVIEWPORT9{0, 0, 16, 8, 0.0f, 1.0f};
    }

    // Returns an index into mSurfaces. At least one surface of the wanted kind must exist, or
    // Below would get zero; Make provides four colour and three depth surfaces.
    int32_t Pick(Random& random, bool depth)
    {
        std::vector<int32_t> fitting;
        for (size_t i = 0; i < mSurfaces.size(); ++i)
            if (mSurfaces[i].IsDepth() == depth)
                fitting.push_back(static_cast<int32_t>(i));
        return fitting[static_cast<size_t>(random.Below(static_cast<int32_t>(fitting.size())))];
    }

    // Yields rectangles that may hang over any edge, lie outside or be empty. For width 16, left
    // runs from -1 to 16 and right lies 0 to 17 further on.
    static RECT RandomRect(Random& random, int32_t width, int32_t height)
    {
        RECT r;
        r.left = random.Below(width + 2) - 1;
        r.top = random.Below(height + 2) - 1;
        r.right = r.left + random.Below(width + 2);
        r.bottom = r.top + random.Below(height + 2);
        return r;
    }

    void Clear(Random& random)
    {
        DWORD flags = 0;
        // Draws again on zero, so that at least one of target, depth and stencil is asked for.
        while (!flags)
            flags = static_cast<DWORD>(random.Below(8));
        const uint32_t colour = random.Next();
        const float z = static_cast<float>(random.Below(1001)) / 1000.0f;
        const uint32_t stencil = random.Next() & 0xFF;
        RECT rects[2];
        const DWORD count = static_cast<DWORD>(random.Below(3));
        for (DWORD i = 0; i < count; ++i)
            rects[i] = RandomRect(random, 16, 8);
        const HRESULT hr = mpDevice->Clear(count, count ? rects : nullptr, flags, colour, z, stencil);
        // With no depth surface bound the whole call must fail, its colour part included, so the
        // model is left untouched.
        if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && mDepth < 0)
        {
            EXPECT_EQ(hr, D3DERR_INVALIDCALL);
            return;
        }
        ASSERT_EQ(hr, D3D_OK);
        const RECT viewport{static_cast<int32_t>(mViewport.X), static_cast<int32_t>(mViewport.Y),
                            static_cast<int32_t>(mViewport.X + mViewport.Width),
                            static_cast<int32_t>(mViewport.Y + mViewport.Height)};
        // Calls fill once per rectangle, or once with the whole viewport when there are none. A
        // viewport {2, 1, 10, 7} and a rectangle {-1, -1, 4, 3} give {2, 1, 4, 3}. The result can
        // be empty, inverted or larger than the surface; Clip sorts that out for each surface.
        auto each = [&](auto&& fill) {
            for (DWORD i = 0; i < std::max<DWORD>(count, 1); ++i)
            {
                RECT r = viewport;
                if (count)
                {
                    r.left = std::max(r.left, rects[i].left);
                    r.top = std::max(r.top, rects[i].top);
                    r.right = std::min(r.right, rects[i].right);
                    r.bottom = std::min(r.bottom, rects[i].bottom);
                }
                fill(r);
            }
        };
        // One surface may be bound in both slots; it is then filled twice with the same colour,
        // which changes nothing.
        if (flags & D3DCLEAR_TARGET)
            for (int32_t target : mTargets)
                if (target >= 0)
                    each([&](const RECT& r) { mSurfaces[static_cast<size_t>(target)].FillColour(r, colour); });
        if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
        {
            Modelled& depth = mSurfaces[static_cast<size_t>(mDepth)];
            // Clearing stencil on a D16 surface still has to succeed, but writes nothing.
            const bool setStencil = (flags & D3DCLEAR_STENCIL) && FormatHasStencil(depth.mFormat);
            each([&](const RECT& r) { depth.FillDepthStencil(r, (flags & D3DCLEAR_ZBUFFER) != 0, z, setStencil, stencil); });
        }
    }

    // Every texel of the surface as the device shows it, against the model.
    void Check(size_t index, const std::string& when)
    {
        Modelled& m = mSurfaces[index];
        D3DLOCKED_RECT locked;
        ASSERT_EQ(m.mpSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Compares only the texels of each row, leaving out any padding up to the pitch.
        const size_t rowBytes = static_cast<size_t>(m.mWidth) * FormatTexelBytes(m.mFormat);
        int32_t wrongRows = 0;
        for (int32_t y = 0; y < m.mHeight; ++y)
            if (std::memcmp(static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch),
                            m.At(0, y), rowBytes) != 0)
                ++wrongRows;
        m.mpSurface->UnlockRect();
        EXPECT_EQ(wrongRows, 0) << "surface " << index << " " << when;
        // Holds only after the lock above: reading has to leave nothing waiting.
        EXPECT_FALSE(m.mpSurface->HasPendingFill()) << "a read writes every pending fill";
    }

    void Step(Random& random, int32_t step)
    {
        const std::string when = "at step " + std::to_string(step);
        // Clears take three of the twelve values and checks two, so fills can pile up between
        // reads.
        switch (random.Below(12))
        {
        case 0:
        {
            const int32_t target = Pick(random, false);
            ASSERT_EQ(mpDevice->SetRenderTarget(0, mSurfaces[static_cast<size_t>(target)].mpSurface), D3D_OK);
            mTargets[0] = target;
            const Modelled& m = mSurfaces[static_cast<size_t>(target)];
            // Binding target 0 resets the device's viewport to the full size of the new target,
            // and the model has to follow. Binding slot 1 does not.
            mViewport = D3DVIEWPORT9{0, 0, static_cast<DWORD>(m.mWidth), static_cast<DWORD>(m.mHeight), 0.0f, 1.0f};
            break;
        }
        case 1:
        {
            const int32_t target = random.Below(2) ? Pick(random, false) : -1;
            ASSERT_EQ(mpDevice->SetRenderTarget(1, target >= 0 ? mSurfaces[static_cast<size_t>(target)].mpSurface : nullptr), D3D_OK);
            mTargets[1] = target;
            break;
        }
        case 2:
        {
            // Leaves depth unbound about one time in four, which reaches the refused clears.
            mDepth = random.Below(4) ? Pick(random, true) : -1;
            ASSERT_EQ(mpDevice->SetDepthStencilSurface(mDepth >= 0 ? mSurfaces[static_cast<size_t>(mDepth)].mpSurface : nullptr),
                      D3D_OK);
            break;
        }
        case 3:
        {
            const RECT r = RandomRect(random, 16, 8);
            // The origin is kept at zero or above and the size at one or more. The viewport may
            // still reach past the bound target, which can be as small as 12 by 6.
            mViewport = D3DVIEWPORT9{static_cast<DWORD>(std::max(r.left, 0)), static_cast<DWORD>(std::max(r.top, 0)),
                                     static_cast<DWORD>(std::max(r.right - r.left, 1)),
                                     static_cast<DWORD>(std::max(r.bottom - r.top, 1)), 0.0f, 1.0f};
            ASSERT_EQ(mpDevice->SetViewport(&mViewport), D3D_OK);
            break;
        }
        case 4:
        case 5:
        case 6:
            Clear(random);
            break;
        case 7:
        {
            Modelled& m = mSurfaces[static_cast<size_t>(Pick(random, false))];
            const uint32_t colour = random.Next();
            if (random.Below(2))
            {
                ASSERT_EQ(mpDevice->ColorFill(m.mpSurface, nullptr, colour), D3D_OK);
                // ColorFill ignores the viewport and the bindings; a null rectangle stands for the
                // whole surface.
                m.FillColour(RECT{0, 0, m.mWidth, m.mHeight}, colour);
            }
            else
            {
                const RECT r = RandomRect(random, m.mWidth, m.mHeight);
                ASSERT_EQ(mpDevice->ColorFill(m.mpSurface, &r, colour), D3D_OK);
                m.FillColour(r, colour);
            }
            break;
        }
        case 8:
        {
            // A copy between the two targets of one size and format reads the source's fills.
            const size_t from = random.Below(2) ? 2 : 3;
            // Swaps the pair: 2 gives 3 and 3 gives 2.
            const size_t to = 5 - from;
            ASSERT_EQ(mpDevice->StretchRect(mSurfaces[from].mpSurface, nullptr, mSurfaces[to].mpSurface, nullptr, 0), D3D_OK);
            // Copying the whole byte vector is right only because both surfaces share size, format
            // and pitch.
            mSurfaces[to].mBytes = mSurfaces[from].mBytes;
            break;
        }
        case 9:
        {
            // Bytes written through a lock land over the fills before them and under those after.
            Modelled& m = mSurfaces[static_cast<size_t>(random.Below(static_cast<int32_t>(mSurfaces.size())))];
            D3DLOCKED_RECT locked;
            ASSERT_EQ(m.mpSurface->LockRect(&locked, nullptr, 0), D3D_OK);
            const int32_t x = random.Below(m.mWidth);
            const int32_t y = random.Below(m.mHeight);
            const uint8_t value = static_cast<uint8_t>(random.Next());
            // Changes only the first byte of the texel; its other bytes must keep what earlier
            // fills gave them.
            static_cast<uint8_t*>(locked.pBits)[static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch) +
                                                static_cast<size_t>(x) * FormatTexelBytes(m.mFormat)] = value;
            *m.At(x, y) = value;
            // A clear while the lock is held shows through it at once.
            if (m.mpSurface == mSurfaces[static_cast<size_t>(std::max(mTargets[0], 0))].mpSurface && mTargets[0] >= 0 &&
                random.Below(2))
            {
                const uint32_t colour = random.Next();
                ASSERT_EQ(mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
                const RECT viewport{static_cast<int32_t>(mViewport.X), static_cast<int32_t>(mViewport.Y),
                                    static_cast<int32_t>(mViewport.X + mViewport.Width),
                                    static_cast<int32_t>(mViewport.Y + mViewport.Height)};
                // The clear has no rectangles, so it covers the viewport on both bound targets,
                // not just on the locked one.
                m.FillColour(viewport, colour);
                if (mTargets[1] >= 0)
                    mSurfaces[static_cast<size_t>(mTargets[1])].FillColour(viewport, colour);
                // Compared before unlocking, through the pointer obtained before the clear.
                EXPECT_EQ(std::memcmp(locked.pBits, m.mBytes.data(), m.mBytes.size()), 0) << when;
            }
            m.mpSurface->UnlockRect();
            break;
        }
        default:
            Check(static_cast<size_t>(random.Below(static_cast<int32_t>(mSurfaces.size()))), when);
            break;
        }
        // Checked after each step, so a list of waiting fills that grows too long is caught where
        // it happens.
        for (const Modelled& m : mSurfaces)
            ASSERT_LE(m.mpSurface->PendingFillCount(), RecSurface::kMaxPendingFills);
    }
};
} // namespace

// Pictures read after any mix of clears, fills, copies and locks are those of a device that
// wrote every texel at once, whether the device waits for a reader or paints at once.
TEST(RecordingFillTest, ReadsMatchTexelsWrittenAtOnce)
{
    for (const bool paintAtOnce : {false, true})
        for (uint32_t seed = 1; seed <= 6; ++seed)
        {
            SCOPED_TRACE("seed " + std::to_string(seed) + (paintAtOnce ? ", painting at once" : ", painting when read"));
            FillRun run;
            run.Make(paintAtOnce);
            Random random(seed);
            // A fatal assertion inside Step only returns from Step, so the loop has to stop
            // itself.
            for (int32_t step = 0; step < 600 && !::testing::Test::HasFatalFailure(); ++step)
                run.Step(random, step);
            for (size_t i = 0; i < run.mSurfaces.size(); ++i)
                run.Check(i, "at the end");
        }
}

// A frame that clears its whole target and then a smaller viewport, over and over with nobody
// reading, keeps only its last frame's fills; the picture read at last is that frame's.
TEST(RecordingFillTest, FramesNobodyReadsKeepOnlyTheLastFramesFills)
{
    FillRun run;
    run.Make(false);
    RecSurface* back = run.mSurfaces[0].mpSurface;
    RecSurface* depth = run.mSurfaces[1].mpSurface;
    for (uint32_t frame = 0; frame < 200; ++frame)
    {
        D3DVIEWPORT9 whole{0, 0, 16, 8, 0.0f, 1.0f};
        run.mpDevice->SetViewport(&whole);
        // Covers each texel of both surfaces, which makes the fills of earlier frames pointless to
        // keep.
        run.mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000u, 1.0f, 0);
        // The top row alternates between 1 and 2. Frame 199 starts at row 2, while frame 198
        // started at row 1.
        D3DVIEWPORT9 game{0, 1 + frame % 2, 16, 6, 0.0f, 1.0f};
        run.mpDevice->SetViewport(&game);
        run.mpDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | frame, 0.5f, 0);
        // Two is one frame's worth: the whole clear and the smaller one.
        ASSERT_LE(back->PendingFillCount(), 2u) << "frame " << frame;
        ASSERT_LE(depth->PendingFillCount(), 2u) << "frame " << frame;
    }
    // Frame 198 painted row 1 with its own colour, so black here shows that the whole clear of
    // frame 199 was applied after it.
    EXPECT_EQ(back->ReadARGB(3, 1), 0xFF000000u) << "the bar above the last frame's game viewport";
    EXPECT_EQ(back->ReadARGB(3, 2), 0xFF0000C7u) << "frame 199's colour";
    EXPECT_EQ(back->ReadARGB(3, 7), 0xFF0000C7u);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(depth->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t top, middle;
    // One pitch down is row 1, outside the last viewport; four down is row 4, inside it.
    std::memcpy(&top, static_cast<const uint8_t*>(locked.pBits) + locked.Pitch, 4);
    std::memcpy(&middle, static_cast<const uint8_t*>(locked.pBits) + 4 * locked.Pitch, 4);
    depth->UnlockRect();
    // Depth 1.0 fills the upper 24 bits, and the stencil below them is 0.
    EXPECT_EQ(top, 0xFFFFFF00u);
    EXPECT_EQ(middle, 0x80000000u) << "half depth over the stencil of the whole clear";
}
