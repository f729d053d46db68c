#include "Host/gfx/GLDevice.h"

#include <SDL.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "Host/os/HostLog.h"

namespace Host::Gfx
{

namespace
{
// The OpenGL names this device uses, taken from the driver at run time.
using GLenum = uint32_t;
using GLuint = uint32_t;
using GLint = int32_t;
using GLsizei = int32_t;
using GLbitfield = uint32_t;
using GLboolean = uint8_t;
using GLfloat = float;
using GLdouble = double;
using GLchar = char;

constexpr GLenum GL_COLOR_BUFFER_BIT = 0x4000;
constexpr GLenum GL_DEPTH_BUFFER_BIT = 0x0100;
constexpr GLenum GL_STENCIL_BUFFER_BIT = 0x0400;
constexpr GLenum GL_SCISSOR_TEST = 0x0C11;
constexpr GLenum GL_BGRA = 0x80E1;
constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
constexpr GLenum GL_PACK_ALIGNMENT = 0x0D05;
constexpr GLenum GL_BACK = 0x0405;
constexpr GLenum GL_VERTEX_SHADER = 0x8B31;
constexpr GLenum GL_FRAGMENT_SHADER = 0x8B30;
constexpr GLenum GL_COMPILE_STATUS = 0x8B81;
constexpr GLenum GL_INFO_LOG_LENGTH = 0x8B84;
constexpr GLenum GL_LOWER_LEFT = 0x8CA1;
constexpr GLenum GL_ZERO_TO_ONE = 0x935F;
constexpr GLenum GL_RENDERER = 0x1F01;
constexpr GLenum GL_VERSION = 0x1F02;
constexpr GLboolean GL_TRUE = 1;

struct GLFunctions
{
    void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void (*ClearDepth)(GLdouble) = nullptr;
    void (*ClearStencil)(GLint) = nullptr;
    void (*Clear)(GLbitfield) = nullptr;
    void (*Enable)(GLenum) = nullptr;
    void (*Disable)(GLenum) = nullptr;
    void (*Scissor)(GLint, GLint, GLsizei, GLsizei) = nullptr;
    void (*Viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
    void (*ColorMask)(GLboolean, GLboolean, GLboolean, GLboolean) = nullptr;
    void (*DepthMask)(GLboolean) = nullptr;
    void (*StencilMask)(GLuint) = nullptr;
    void (*ReadBuffer)(GLenum) = nullptr;
    void (*PixelStorei)(GLenum, GLint) = nullptr;
    void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
    void (*Finish)() = nullptr;
    const uint8_t* (*GetString)(GLenum) = nullptr;
    GLuint (*CreateShader)(GLenum) = nullptr;
    void (*ShaderSource)(GLuint, GLsizei, const GLchar* const*, const GLint*) = nullptr;
    void (*CompileShader)(GLuint) = nullptr;
    void (*GetShaderiv)(GLuint, GLenum, GLint*) = nullptr;
    void (*GetShaderInfoLog)(GLuint, GLsizei, GLsizei*, GLchar*) = nullptr;
    void (*DeleteShader)(GLuint) = nullptr;
    void (*ClipControl)(GLenum, GLenum) = nullptr;

    template <class F>
    static bool Load(F& out, const char* name)
    {
        out = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
        return out != nullptr;
    }

    bool LoadAll()
    {
        bool ok = Load(ClearColor, "glClearColor") && Load(ClearDepth, "glClearDepth") &&
                  Load(ClearStencil, "glClearStencil") && Load(Clear, "glClear") && Load(Enable, "glEnable") &&
                  Load(Disable, "glDisable") && Load(Scissor, "glScissor") && Load(Viewport, "glViewport") &&
                  Load(ColorMask, "glColorMask") && Load(DepthMask, "glDepthMask") && Load(StencilMask, "glStencilMask") &&
                  Load(ReadBuffer, "glReadBuffer") && Load(PixelStorei, "glPixelStorei") &&
                  Load(ReadPixels, "glReadPixels") && Load(Finish, "glFinish") && Load(GetString, "glGetString") &&
                  Load(CreateShader, "glCreateShader") && Load(ShaderSource, "glShaderSource") &&
                  Load(CompileShader, "glCompileShader") && Load(GetShaderiv, "glGetShaderiv") &&
                  Load(GetShaderInfoLog, "glGetShaderInfoLog") && Load(DeleteShader, "glDeleteShader");
        Load(ClipControl, "glClipControl"); // optional: without it depth is remapped in the shaders
        return ok;
    }
};

class GLDevice final : public RecordingDevice
{
public:
    GLDevice(const RecordingSettings& settings, const D3DPRESENT_PARAMETERS& parameters, bool ex, SDL_Window* window)
        : RecordingDevice(settings, parameters, ex), mpWindow(window)
    {
    }

    ~GLDevice() override
    {
        if (!mContext)
            return;
        // A context that is current nowhere can go without its window.
        if (!mbWindowGone && MakeCurrent())
            SDL_GL_MakeCurrent(mpWindow, nullptr);
        SDL_GL_DeleteContext(mContext);
    }

    bool Start()
    {
        if (!mpWindow || !(SDL_GetWindowFlags(mpWindow) & SDL_WINDOW_OPENGL))
            return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        mContext = SDL_GL_CreateContext(mpWindow);
        if (!mContext)
        {
            HostLogf("Host gfx: no OpenGL 3.3 core context (%s)", SDL_GetError());
            return false;
        }
        mCurrentThread = std::this_thread::get_id();
        if (!gl.LoadAll())
        {
            HostLogf("Host gfx: the OpenGL driver lacks entry points this device needs");
            return false;
        }
        SDL_GL_SetSwapInterval(mParameters.PresentationInterval == D3DPRESENT_INTERVAL_ONE ? 1 : 0);
        if (gl.ClipControl)
            gl.ClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        const uint8_t* renderer = gl.GetString(GL_RENDERER);
        const uint8_t* version = gl.GetString(GL_VERSION);
        HostLogf("Host gfx: OpenGL %s on %s", version ? reinterpret_cast<const char*>(version) : "?",
                 renderer ? reinterpret_cast<const char*>(renderer) : "?");
        return true;
    }

    void DetachWindow() override
    {
        ReleaseThreadBinding();
        std::lock_guard<std::mutex> lock(mBindLock);
        mbWindowGone = true;
    }

    void ReleaseThreadBinding() override
    {
        std::lock_guard<std::mutex> lock(mBindLock);
        if (mContext && mCurrentThread == std::this_thread::get_id())
        {
            SDL_GL_MakeCurrent(mpWindow, nullptr);
            mCurrentThread = std::thread::id();
        }
    }

protected:
    void OnClear(DWORD count, const RECT* rects, DWORD flags, DWORD color, float z, DWORD stencil) override
    {
        // Only the back buffer lives in OpenGL; other targets are drawn by the mirror alone.
        if (mState.mTargets[0] != mpBackBuffer || !MakeCurrent())
            return;
        int drawableWidth = 0;
        int drawableHeight = 0;
        SDL_GL_GetDrawableSize(mpWindow, &drawableWidth, &drawableHeight);
        const D3DVIEWPORT9& v = mState.mViewport;
        GLbitfield mask = 0;
        if (flags & D3DCLEAR_TARGET)
        {
            mask |= GL_COLOR_BUFFER_BIT;
            gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            gl.ClearColor(static_cast<float>((color >> 16) & 0xFF) / 255.0f, static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                          static_cast<float>(color & 0xFF) / 255.0f, static_cast<float>(color >> 24) / 255.0f);
        }
        if (flags & D3DCLEAR_ZBUFFER)
        {
            mask |= GL_DEPTH_BUFFER_BIT;
            gl.DepthMask(GL_TRUE);
            gl.ClearDepth(static_cast<double>(z));
        }
        if (flags & D3DCLEAR_STENCIL)
        {
            mask |= GL_STENCIL_BUFFER_BIT;
            gl.StencilMask(0xFFFFFFFFu);
            gl.ClearStencil(static_cast<GLint>(stencil));
        }
        if (!mask)
            return;
        gl.Enable(GL_SCISSOR_TEST);
        const DWORD n = count ? count : 1;
        for (DWORD i = 0; i < n; ++i)
        {
            int32_t left = static_cast<int32_t>(v.X);
            int32_t top = static_cast<int32_t>(v.Y);
            int32_t right = static_cast<int32_t>(v.X + v.Width);
            int32_t bottom = static_cast<int32_t>(v.Y + v.Height);
            if (count)
            {
                left = std::max(left, rects[i].left);
                top = std::max(top, rects[i].top);
                right = std::min(right, rects[i].right);
                bottom = std::min(bottom, rects[i].bottom);
            }
            if (left >= right || top >= bottom)
                continue;
            // The engine counts rows from the top, OpenGL from the bottom.
            gl.Scissor(left, drawableHeight - bottom, right - left, bottom - top);
            gl.Clear(mask);
        }
        gl.Disable(GL_SCISSOR_TEST);
    }

    bool OnShaderCreated(bool pixel, const std::string& source, uint32_t& handle) override
    {
        if (!MakeCurrent())
            return true; // no context on this thread: the mirror keeps the shader
        const GLuint shader = gl.CreateShader(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
        if (!shader)
            return false;
        const GLchar* text = source.c_str();
        gl.ShaderSource(shader, 1, &text, nullptr);
        gl.CompileShader(shader);
        GLint status = 0;
        gl.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
        if (!status)
        {
            GLint length = 0;
            gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
            std::vector<GLchar> log(static_cast<size_t>(std::max(length, 1)), '\0');
            gl.GetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
            HostLogf("Host gfx: a %s shader does not compile: %s", pixel ? "pixel" : "vertex", log.data());
            gl.DeleteShader(shader);
            return false;
        }
        handle = shader;
        return true;
    }

    void OnPresent() override
    {
        if (!MakeCurrent())
            return;
        // What OpenGL drew goes back into the mirror's back buffer, so that a read-back of
        // the back buffer shows the presented frame.
        if (mpBackBuffer)
        {
            int drawableWidth = 0;
            int drawableHeight = 0;
            SDL_GL_GetDrawableSize(mpWindow, &drawableWidth, &drawableHeight);
            const D3DSURFACE_DESC& desc = mpBackBuffer->Desc();
            const int32_t width = std::min(drawableWidth, static_cast<int32_t>(desc.Width));
            const int32_t height = std::min(drawableHeight, static_cast<int32_t>(desc.Height));
            if (width > 0 && height > 0 && FormatTexelBytes(desc.Format) == 4)
            {
                std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
                gl.ReadBuffer(GL_BACK);
                gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
                gl.ReadPixels(0, drawableHeight - height, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
                for (int32_t y = 0; y < height; ++y)
                    std::copy_n(pixels.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) * 4,
                                static_cast<size_t>(width) * 4,
                                mpBackBuffer->Bits() + static_cast<size_t>(y) * mpBackBuffer->Pitch());
            }
        }
        SDL_GL_SwapWindow(mpWindow);
    }

private:
    bool MakeCurrent()
    {
        std::lock_guard<std::mutex> lock(mBindLock);
        if (!mContext || mbWindowGone)
            return false;
        const std::thread::id self = std::this_thread::get_id();
        if (mCurrentThread == self)
            return true;
        if (mCurrentThread != std::thread::id())
            return false; // another thread still holds the context: it must give it up first
        if (SDL_GL_MakeCurrent(mpWindow, mContext) != 0)
            return false;
        mCurrentThread = self;
        return true;
    }

    SDL_Window* mpWindow;
    SDL_GLContext mContext = nullptr;
    std::mutex mBindLock;
    std::thread::id mCurrentThread;
    bool mbWindowGone = false;
    GLFunctions gl;
};
} // namespace

RecordingDevice* CreateGLDevice(const RecordingSettings& settings, const D3DPRESENT_PARAMETERS& parameters, bool ex)
{
    auto* device = new GLDevice(settings, parameters, ex, static_cast<SDL_Window*>(parameters.hDeviceWindow));
    if (!device->Start())
    {
        device->Release();
        return nullptr;
    }
    return device;
}

} // namespace Host::Gfx
