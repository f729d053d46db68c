#include "Host/gfx/GLDevice.h"

#include <SDL.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Host/gfx/GfxSurfaceCodec.h"
#include "Host/os/HostLog.h"

#include <dlfcn.h>
#include <link.h>

namespace Host::Gfx
{

namespace
{
std::atomic<int64_t> sWindowPresents{0};
// The display server went away: nothing touches a context or a window again (every such call
// would go to the dead connection, and some wait on it for ever); contexts are left to the
// process's end.
std::atomic<bool> sDisplayGone{false};

// Every library loaded by the time a context exists stays loaded for the process. The driver
// leaves per-thread destructors behind in every thread that made a context current; a library
// unloaded with the last context (SDL unloads the EGL it opened) would leave those pointing at
// nothing, and the thread's end would crash. Leak checks also need the driver's state kept where
// its globals still reach it.
void KeepDriverLibrariesLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && *info->dlpi_name)
                if (void* handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
                    dlclose(handle);
            return 0;
        },
        nullptr);
}

// A software driver frees its per-frame working memory at every flush; when that memory lies at
// the top of the heap, the heap hands it back to the system and the next frame faults every page
// of it in again (tripling the frame's processor time when frames go straight to the window).
// The heap keeps up to 64 MB of free memory at its top instead, unless whoever started the
// process tuned that threshold already.
void KeepFreedDriverMemory()
{
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_TRIM_THRESHOLD_"))
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

// SDL keeps a block of per-thread data (the current context among it) for every thread that
// makes a context current; a thread SDL did not start must hand it back before it ends, or
// the block is lost with the thread.
struct SdlThreadData
{
    bool mbUsed = false;
    ~SdlThreadData()
    {
        if (mbUsed)
            SDL_TLSCleanup();
    }
};
thread_local SdlThreadData tSdlThreadData;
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
constexpr GLenum GL_STENCIL_TEST = 0x0B90;
// The device's stencil render states.
constexpr uint32_t kRsStencilFail = 53;
constexpr uint32_t kRsStencilZFail = 54;
constexpr uint32_t kRsStencilPass = 55;
constexpr uint32_t kRsStencilFunc = 56;
constexpr uint32_t kRsStencilRef = 57;
constexpr uint32_t kRsStencilMask = 58;
constexpr uint32_t kRsStencilWriteMask = 59;
constexpr GLenum GL_BGRA = 0x80E1;
constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
constexpr GLenum GL_PACK_ALIGNMENT = 0x0D05;
constexpr GLenum GL_BACK = 0x0405;
constexpr GLenum GL_VERTEX_SHADER = 0x8B31;
constexpr GLenum GL_FRAGMENT_SHADER = 0x8B30;
constexpr GLenum GL_COMPILE_STATUS = 0x8B81;
constexpr GLenum GL_INFO_LOG_LENGTH = 0x8B84;
constexpr GLenum GL_ZERO_TO_ONE = 0x935F;
constexpr GLenum GL_RENDERER = 0x1F01;
constexpr GLenum GL_VERSION = 0x1F02;
constexpr GLboolean GL_TRUE = 1;
constexpr GLboolean GL_FALSE = 0;
constexpr GLenum GL_LINK_STATUS = 0x8B82;
constexpr GLenum GL_ARRAY_BUFFER = 0x8892;
constexpr GLenum GL_ELEMENT_ARRAY_BUFFER = 0x8893;
constexpr GLenum GL_STREAM_DRAW = 0x88E0;
constexpr GLenum GL_FLOAT = 0x1406;
constexpr GLenum GL_HALF_FLOAT = 0x140B;
constexpr GLenum GL_SHORT = 0x1402;
constexpr GLenum GL_UNSIGNED_SHORT = 0x1403;
constexpr GLenum GL_UNSIGNED_INT = 0x1405;
constexpr GLenum GL_POINTS = 0x0000;
constexpr GLenum GL_LINES = 0x0001;
constexpr GLenum GL_LINE_STRIP = 0x0003;
constexpr GLenum GL_TRIANGLES = 0x0004;
constexpr GLenum GL_TRIANGLE_STRIP = 0x0005;
constexpr GLenum GL_TRIANGLE_FAN = 0x0006;
constexpr GLenum GL_DEPTH_TEST = 0x0B71;
constexpr GLenum GL_CULL_FACE = 0x0B44;
constexpr GLenum GL_BLEND = 0x0BE2;
constexpr GLenum GL_FRONT = 0x0404;
constexpr GLenum GL_CW = 0x0900;
constexpr GLenum GL_NEVER = 0x0200;
constexpr GLenum GL_ZERO = 0;
constexpr GLenum GL_ONE = 1;
constexpr GLenum GL_SRC_COLOR = 0x0300;
constexpr GLenum GL_ONE_MINUS_SRC_COLOR = 0x0301;
constexpr GLenum GL_SRC_ALPHA = 0x0302;
constexpr GLenum GL_ONE_MINUS_SRC_ALPHA = 0x0303;
constexpr GLenum GL_DST_ALPHA = 0x0304;
constexpr GLenum GL_ONE_MINUS_DST_ALPHA = 0x0305;
constexpr GLenum GL_DST_COLOR = 0x0306;
constexpr GLenum GL_ONE_MINUS_DST_COLOR = 0x0307;
constexpr GLenum GL_SRC_ALPHA_SATURATE = 0x0308;
constexpr GLenum GL_TEXTURE_2D = 0x0DE1;
constexpr GLenum GL_TEXTURE0 = 0x84C0;
constexpr GLenum GL_TEXTURE_MAG_FILTER = 0x2800;
constexpr GLenum GL_TEXTURE_MIN_FILTER = 0x2801;
constexpr GLenum GL_TEXTURE_WRAP_S = 0x2802;
constexpr GLenum GL_TEXTURE_WRAP_T = 0x2803;
constexpr GLenum GL_TEXTURE_MAX_LEVEL = 0x813D;
constexpr GLenum GL_NEAREST = 0x2600;
constexpr GLenum GL_LINEAR = 0x2601;
constexpr GLenum GL_REPEAT = 0x2901;
constexpr GLenum GL_CLAMP_TO_EDGE = 0x812F;
constexpr GLenum GL_RGBA8 = 0x8058;
constexpr GLenum GL_UNPACK_ALIGNMENT = 0x0CF5;
constexpr GLenum GL_UPPER_LEFT = 0x8CA2;
constexpr GLenum GL_LOWER_LEFT = 0x8CA1;
constexpr GLenum GL_CCW = 0x0901;
constexpr GLenum GL_NONE = 0;
constexpr GLenum GL_RGBA = 0x1908;
constexpr GLenum GL_RED = 0x1903;
constexpr GLenum GL_RG = 0x8227;
constexpr GLenum GL_RGB = 0x1907;
constexpr GLenum GL_RGBA16F = 0x881A;
constexpr GLenum GL_RGBA32F = 0x8814;
constexpr GLenum GL_RGBA16 = 0x805B;
constexpr GLenum GL_RG16 = 0x822C;
constexpr GLenum GL_R16 = 0x822A;
constexpr GLenum GL_RG16F = 0x822F;
constexpr GLenum GL_RG32F = 0x8230;
constexpr GLenum GL_R16F = 0x822D;
constexpr GLenum GL_R32F = 0x822E;
constexpr GLenum GL_RGB565 = 0x8D62;
constexpr GLenum GL_RGB10_A2 = 0x8059;
constexpr GLenum GL_DEPTH_COMPONENT = 0x1902;
constexpr GLenum GL_DEPTH_STENCIL = 0x84F9;
constexpr GLenum GL_DEPTH_COMPONENT16 = 0x81A5;
constexpr GLenum GL_DEPTH_COMPONENT24 = 0x81A6;
constexpr GLenum GL_DEPTH_COMPONENT32F = 0x8CAC;
constexpr GLenum GL_DEPTH24_STENCIL8 = 0x88F0;
constexpr GLenum GL_UNSIGNED_INT_24_8 = 0x84FA;
constexpr GLenum GL_UNSIGNED_SHORT_5_6_5 = 0x8363;
constexpr GLenum GL_UNSIGNED_INT_2_10_10_10_REV = 0x8368;
constexpr GLenum GL_FRAMEBUFFER = 0x8D40;
constexpr GLenum GL_READ_FRAMEBUFFER = 0x8CA8;
constexpr GLenum GL_DRAW_FRAMEBUFFER = 0x8CA9;
constexpr GLenum GL_FRAMEBUFFER_COMPLETE = 0x8CD5;
constexpr GLenum GL_COLOR_ATTACHMENT0 = 0x8CE0;
constexpr GLenum GL_DEPTH_ATTACHMENT = 0x8D00;
constexpr GLenum GL_DEPTH_STENCIL_ATTACHMENT = 0x821A;
constexpr GLenum GL_TEXTURE_COMPARE_MODE = 0x884C;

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
    void (*StencilFunc)(GLenum, GLint, GLuint) = nullptr;
    void (*StencilOp)(GLenum, GLenum, GLenum) = nullptr;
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
    GLuint (*CreateProgram)() = nullptr;
    void (*AttachShader)(GLuint, GLuint) = nullptr;
    void (*LinkProgram)(GLuint) = nullptr;
    void (*GetProgramiv)(GLuint, GLenum, GLint*) = nullptr;
    void (*GetProgramInfoLog)(GLuint, GLsizei, GLsizei*, GLchar*) = nullptr;
    void (*UseProgram)(GLuint) = nullptr;
    void (*DeleteProgram)(GLuint) = nullptr;
    GLint (*GetUniformLocation)(GLuint, const GLchar*) = nullptr;
    void (*Uniform4fv)(GLint, GLsizei, const GLfloat*) = nullptr;
    void (*Uniform1i)(GLint, GLint) = nullptr;
    void (*GenVertexArrays)(GLsizei, GLuint*) = nullptr;
    void (*BindVertexArray)(GLuint) = nullptr;
    void (*GenBuffers)(GLsizei, GLuint*) = nullptr;
    void (*BindBuffer)(GLenum, GLuint) = nullptr;
    void (*BufferData)(GLenum, intptr_t, const void*, GLenum) = nullptr;
    void (*VertexAttribPointer)(GLuint, GLint, GLenum, GLboolean, GLsizei, const void*) = nullptr;
    void (*EnableVertexAttribArray)(GLuint) = nullptr;
    void (*DisableVertexAttribArray)(GLuint) = nullptr;
    void (*DrawArrays)(GLenum, GLint, GLsizei) = nullptr;
    void (*DrawElements)(GLenum, GLsizei, GLenum, const void*) = nullptr;
    void (*DrawElementsInstanced)(GLenum, GLsizei, GLenum, const void*, GLsizei) = nullptr;
    void (*VertexAttribDivisor)(GLuint, GLuint) = nullptr;
    void (*DepthFunc)(GLenum) = nullptr;
    void (*DepthRange)(GLdouble, GLdouble) = nullptr;
    void (*BlendFunc)(GLenum, GLenum) = nullptr;
    void (*CullFace)(GLenum) = nullptr;
    void (*FrontFace)(GLenum) = nullptr;
    void (*ActiveTexture)(GLenum) = nullptr;
    void (*BindTexture)(GLenum, GLuint) = nullptr;
    void (*GenTextures)(GLsizei, GLuint*) = nullptr;
    void (*TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) = nullptr;
    void (*TexParameteri)(GLenum, GLenum, GLint) = nullptr;
    void (*DeleteTextures)(GLsizei, const GLuint*) = nullptr;
    void (*GenFramebuffers)(GLsizei, GLuint*) = nullptr;
    void (*DeleteFramebuffers)(GLsizei, const GLuint*) = nullptr;
    void (*BindFramebuffer)(GLenum, GLuint) = nullptr;
    void (*FramebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint) = nullptr;
    GLenum (*CheckFramebufferStatus)(GLenum) = nullptr;
    void (*DrawBuffers)(GLsizei, const GLenum*) = nullptr;
    void (*BlitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum) = nullptr;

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
                  Load(ColorMask, "glColorMask") && Load(DepthMask, "glDepthMask") && Load(StencilMask, "glStencilMask") && Load(StencilFunc, "glStencilFunc") &&
                  Load(StencilOp, "glStencilOp") &&
                  Load(ReadBuffer, "glReadBuffer") && Load(PixelStorei, "glPixelStorei") &&
                  Load(ReadPixels, "glReadPixels") && Load(Finish, "glFinish") && Load(GetString, "glGetString") &&
                  Load(CreateShader, "glCreateShader") && Load(ShaderSource, "glShaderSource") &&
                  Load(CompileShader, "glCompileShader") && Load(GetShaderiv, "glGetShaderiv") &&
                  Load(GetShaderInfoLog, "glGetShaderInfoLog") && Load(DeleteShader, "glDeleteShader");
        Load(ClipControl, "glClipControl"); // optional: without it depth is remapped in the shaders
        // Drawing; without these the device still clears and presents.
        mbCanDraw = Load(CreateProgram, "glCreateProgram") && Load(AttachShader, "glAttachShader") &&
                    Load(LinkProgram, "glLinkProgram") && Load(GetProgramiv, "glGetProgramiv") &&
                    Load(GetProgramInfoLog, "glGetProgramInfoLog") && Load(UseProgram, "glUseProgram") &&
                    Load(DeleteProgram, "glDeleteProgram") &&
                    Load(GetUniformLocation, "glGetUniformLocation") && Load(Uniform4fv, "glUniform4fv") &&
                    Load(Uniform1i, "glUniform1i") && Load(GenVertexArrays, "glGenVertexArrays") &&
                    Load(BindVertexArray, "glBindVertexArray") && Load(GenBuffers, "glGenBuffers") &&
                    Load(BindBuffer, "glBindBuffer") && Load(BufferData, "glBufferData") &&
                    Load(VertexAttribPointer, "glVertexAttribPointer") &&
                    Load(EnableVertexAttribArray, "glEnableVertexAttribArray") &&
                    Load(DisableVertexAttribArray, "glDisableVertexAttribArray") && Load(DrawArrays, "glDrawArrays") &&
                    Load(DrawElements, "glDrawElements") && Load(DepthFunc, "glDepthFunc") &&
                    Load(DepthRange, "glDepthRange") && Load(BlendFunc, "glBlendFunc") &&
                    Load(CullFace, "glCullFace") && Load(FrontFace, "glFrontFace");
        // Instanced streams; without these an instanced draw draws its first instance only.
        mbCanInstance = Load(DrawElementsInstanced, "glDrawElementsInstanced") &&
                        Load(VertexAttribDivisor, "glVertexAttribDivisor");
        // Every surface is drawn in a framebuffer object of ours; the window gets the back
        // buffer at Present.
        ok = ok && Load(GenTextures, "glGenTextures") && Load(DeleteTextures, "glDeleteTextures") &&
             Load(BindTexture, "glBindTexture") && Load(TexImage2D, "glTexImage2D") &&
             Load(TexParameteri, "glTexParameteri") && Load(GenFramebuffers, "glGenFramebuffers") &&
             Load(DeleteFramebuffers, "glDeleteFramebuffers") && Load(BindFramebuffer, "glBindFramebuffer") &&
             Load(FramebufferTexture2D, "glFramebufferTexture2D") &&
             Load(CheckFramebufferStatus, "glCheckFramebufferStatus") && Load(DrawBuffers, "glDrawBuffers") &&
             Load(BlitFramebuffer, "glBlitFramebuffer");
        // Sampling; without these textured draws read black.
        mbCanSample = Load(ActiveTexture, "glActiveTexture") && Load(BindTexture, "glBindTexture") &&
                      Load(GenTextures, "glGenTextures") && Load(TexImage2D, "glTexImage2D") &&
                      Load(TexParameteri, "glTexParameteri");
        return ok;
    }
    bool mbCanDraw = false;
    bool mbCanSample = false;
    bool mbCanInstance = false;
};

// The attribute location of a declaration usage: the vertex attribute slot the shaders name.
int32_t AttributeLocation(uint8_t usage, uint8_t index)
{
    switch (usage)
    {
    case 0: return index == 0 ? 0 : -1;                           // position
    case 5: return index == 0 ? 1 : index >= 2 && index <= 5 ? 7 + index : -1; // texture coordinates
    case 3: return index == 0 ? 2 : index == 1 ? 8 : -1;          // normals
    case 1: return 3;                                             // blend weight
    case 2: return 4;                                             // blend indices
    case 10: return index == 0 ? 5 : index == 1 ? 6 : -1;         // colours
    case 6: return 7;                                             // tangent
    default: return -1;
    }
}

bool AttributeFormat(uint8_t type, GLint& size, GLenum& format, GLboolean& normalised)
{
    normalised = GL_FALSE;
    switch (type)
    {
    case D3DDECLTYPE_FLOAT1: size = 1; format = GL_FLOAT; return true;
    case D3DDECLTYPE_FLOAT2: size = 2; format = GL_FLOAT; return true;
    case D3DDECLTYPE_FLOAT3: size = 3; format = GL_FLOAT; return true;
    case D3DDECLTYPE_FLOAT4: size = 4; format = GL_FLOAT; return true;
    case D3DDECLTYPE_UBYTE4N: size = 4; format = GL_UNSIGNED_BYTE; normalised = GL_TRUE; return true;
    case D3DDECLTYPE_UBYTE4: size = 4; format = GL_UNSIGNED_BYTE; return true;
    case D3DDECLTYPE_SHORT2N: size = 2; format = GL_SHORT; normalised = GL_TRUE; return true;
    case D3DDECLTYPE_SHORT4N: size = 4; format = GL_SHORT; normalised = GL_TRUE; return true;
    case D3DDECLTYPE_USHORT2N: size = 2; format = GL_UNSIGNED_SHORT; normalised = GL_TRUE; return true;
    case D3DDECLTYPE_USHORT4N: size = 4; format = GL_UNSIGNED_SHORT; normalised = GL_TRUE; return true;
    case D3DDECLTYPE_SHORT2: size = 2; format = GL_SHORT; return true;
    case D3DDECLTYPE_SHORT4: size = 4; format = GL_SHORT; return true;
    case D3DDECLTYPE_FLOAT16_2: size = 2; format = GL_HALF_FLOAT; return true;
    case D3DDECLTYPE_FLOAT16_4: size = 4; format = GL_HALF_FLOAT; return true;
    default: return false;
    }
}

GLenum BlendFactor(DWORD d3d)
{
    static const GLenum kFactors[] = {GL_ZERO, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                      GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
                                      GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE};
    return d3d < sizeof(kFactors) / sizeof(kFactors[0]) ? kFactors[d3d] : GL_ONE;
}

// How a surface format lives in OpenGL, and whether the mirror's bytes have the same layout
// (so that texels read back from OpenGL can go straight into the mirror).
struct GLFormat
{
    GLenum mInternal = GL_RGBA8;
    GLenum mFormat = GL_BGRA;
    GLenum mType = GL_UNSIGNED_BYTE;
    uint32_t mBytes = 4;
    bool mbMirrorLayout = true;
    bool mbDepth = false;
    bool mbStencil = false;
    bool mbNoColour = false; // the format that stands for "no colour written"
};

GLFormat FormatOf(D3DFORMAT format)
{
    GLFormat f;
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return f;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: f.mFormat = GL_RGBA; return f;
    case D3DFMT_A16B16G16R16F: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8};
    case D3DFMT_A32B32G32R32F: return {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16};
    case D3DFMT_G16R16F: return {GL_RG16F, GL_RG, GL_HALF_FLOAT, 4};
    case D3DFMT_G32R32F: return {GL_RG32F, GL_RG, GL_FLOAT, 8};
    case D3DFMT_R16F: return {GL_R16F, GL_RED, GL_HALF_FLOAT, 2};
    case D3DFMT_R32F: return {GL_R32F, GL_RED, GL_FLOAT, 4};
    case D3DFMT_A16B16G16R16: return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8};
    case D3DFMT_G16R16: return {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4};
    case D3DFMT_L16: return {GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2};
    case D3DFMT_R5G6B5: return {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2};
    case D3DFMT_A2R10G10B10: return {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, 4};
    case D3DFMT_A2B10G10R10: return {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4};
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_DF16: return {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, false, true};
    case D3DFMT_D24X8:
    case D3DFMT_D32:
    case D3DFMT_DF24: return {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, false, true};
    case D3DFMT_D24S8:
    case D3DFMT_D24FS8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D15S1:
    case D3DFMT_INTZ: return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, true, true};
    case D3DFMT_NULL: f.mbNoColour = true; f.mbMirrorLayout = false; return f;
    default: f.mbMirrorLayout = false; return f; // drawn as 8-bit colour; the mirror keeps its own
    }
}

bool IsRenderTarget(const RecSurface* surface)
{
    return (surface->Desc().Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0;
}

// Without clip control the vertex stage itself turns the engine's clip space (rows counted from
// the top, depth 0..1) into the one OpenGL draws with.
std::string FlipVertexStage(const std::string& source)
{
    size_t at = 0;
    if (source.compare(0, 8, "#version") == 0)
    {
        at = source.find('\n');
        at = at == std::string::npos ? source.size() : at + 1;
    }
    return source.substr(0, at) + "#define main engine_stage_main\n" + source.substr(at) +
           "\n#undef main\nvoid main()\n{\n    engine_stage_main();\n    gl_Position.y = -gl_Position.y;\n"
           "    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n}\n";
}

class GLDevice final : public RecordingDevice
{
public:
    GLDevice(const RecordingSettings& settings, const D3DPRESENT_PARAMETERS& parameters, bool ex, SDL_Window* window)
        : RecordingDevice(settings, parameters, ex), mpWindow(window)
    {
    }

    ~GLDevice() override
    {
        if (mbWatching)
            SDL_DelEventWatch(&GLDevice::WatchExposure, this);
        if (!mContext)
            return;
        if (sDisplayGone.load())
            return;
        // A context that is current nowhere can go without its window.
        {
            std::lock_guard<std::mutex> lock(mBindLock);
            if (!mbWindowGone && mCurrentThread == std::this_thread::get_id())
                SDL_GL_MakeCurrent(mpWindow, nullptr);
        }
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
        mOwnerThread = mCurrentThread;
        KeepDriverLibrariesLoaded();
        if (!gl.LoadAll())
        {
            HostLogf("Host gfx: the OpenGL driver lacks entry points this device needs");
            return false;
        }
        ApplySwapInterval();
        mDisplayPeriod = DisplayPeriod(mpWindow);
        // Rows are counted from the top in every surface, as the engine counts them, so that a
        // target sampled later reads the right way up; the window gets the back buffer turned
        // over at Present.
        mbClipControl = gl.ClipControl != nullptr;
        if (mbClipControl)
            gl.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        // Frames go to the window only where nobody reads a presented frame without asking first,
        // and where the window shows no alpha of its own to the desktop.
        mbWindowReady = !mSettings.mbKeepPresentedFrames && mbClipControl && WindowFramebufferMatches() &&
                        !SDL_ISPIXELFORMAT_ALPHA(SDL_GetWindowPixelFormat(mpWindow));
        if (mbWindowReady)
            KeepFreedDriverMemory();
        mbStillFrames = !mSettings.mbKeepPresentedFrames;
        if (mbStillFrames)
        {
            mWindowId = SDL_GetWindowID(mpWindow);
            SDL_AddEventWatch(&GLDevice::WatchExposure, this);
            mbWatching = true;
        }
        const uint8_t* renderer = gl.GetString(GL_RENDERER);
        const uint8_t* version = gl.GetString(GL_VERSION);
        HostLogf("Host gfx: OpenGL %s on %s%s", version ? reinterpret_cast<const char*>(version) : "?",
                 renderer ? reinterpret_cast<const char*>(renderer) : "?",
                 mbWindowReady ? "" : " (the back buffer is always drawn off the window)");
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
        const std::thread::id self = std::this_thread::get_id();
        if (mContext && mCurrentThread == self)
        {
            if (!sDisplayGone.load())
                SDL_GL_MakeCurrent(mpWindow, nullptr);
            mCurrentThread = std::thread::id();
        }
        if (mOwnerThread == self)
            mOwnerThread = std::thread::id();
    }

    void AcquireThreadBinding() override
    {
        std::lock_guard<std::mutex> lock(mBindLock);
        const std::thread::id self = std::this_thread::get_id();
        if (mOwnerThread == self)
            return;
        if (mOwnerThread != std::thread::id() && !mbOwnerClashReported)
        {
            // The token holders hand the context over in turn; a holder that never gave it up
            // keeps it, and this thread draws nothing until it does.
            mbOwnerClashReported = true;
            HostLogf("Host gfx: a thread takes the device while another still holds its OpenGL context");
        }
        if (mCurrentThread == std::thread::id() || mCurrentThread == self)
            mOwnerThread = self;
    }

    void KeepPresentedFrame() override { mbKeepAsked.store(true, std::memory_order_relaxed); }

protected:
    void OnClear(DWORD count, const RECT* rects, DWORD flags, DWORD color, float z, DWORD stencil) override
    {
        if (mbStillFrames)
        {
            uint64_t hash = HashBytes(0x436C656172ull, &mState, sizeof(mState));
            const uint32_t words[5] = {count, flags, color, stencil, 0};
            hash = HashBytes(hash, words, sizeof(words));
            hash = HashBytes(hash, &z, sizeof(z));
            if (rects && count)
                hash = HashBytes(hash, rects, sizeof(RECT) * count);
            if (!NoteCommand(hash))
                return;
        }
        if (!MakeCurrent() || !BindTargets())
            return;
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
            gl.Scissor(left, RowsUp(top, bottom - top), right - left, bottom - top);
            gl.Clear(mask);
        }
        gl.Disable(GL_SCISSOR_TEST);
    }

    bool OnShaderCreated(bool pixel, const std::string& source, uint32_t& handle) override
    {
        // Shaders are made on job threads too; only the context's owner compiles, the others
        // leave the source to the first draw that uses it there.
        if (!IsOwner() || !MakeCurrent())
            return true;
        const GLuint shader = gl.CreateShader(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
        if (!shader)
            return false;
        const std::string stage = pixel || mbClipControl ? source : FlipVertexStage(source);
        const GLchar* text = stage.c_str();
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

    void OnDraw(D3DPRIMITIVETYPE type, UINT start, UINT primitiveCount, bool indexed, int32_t baseVertex) override
    {
        if (mbStillFrames && !NoteCommand(DrawHash(type, start, primitiveCount, indexed, baseVertex)))
            return;
        if (!gl.mbCanDraw || !MakeCurrent())
            return;
        auto* vertexShader = static_cast<RecVertexShader*>(mState.mpVertexShader);
        auto* pixelShader = static_cast<RecPixelShader*>(mState.mpPixelShader);
        auto* declaration = static_cast<RecDeclaration*>(mState.mpDeclaration);
        if (!vertexShader || !pixelShader || !declaration)
            return;
        // A presented frame still only in OpenGL goes to the mirror before a draw changes it; one
        // presented from the window is gone, and the draw goes over whatever the target holds.
        for (IDirect3DSurface9* target : mState.mTargets)
        {
            auto* surface = static_cast<RecSurface*>(target);
            if (!surface || !surface->IsBackendNewer())
                continue;
            if (surface == mpBackBuffer && mHome == Home::eWindowFront)
                surface->TakeBackendNewer();
            else
                OnReadTarget(surface);
        }
        const LinkedProgram& linked = ProgramFor(vertexShader, pixelShader);
        const GLuint program = linked.mName;
        if (!program || !BindTargets())
            return;
        // Window rows count from the bottom: a shader that reads its own position would see them
        // turned over, so its frame goes on off the window.
        if (mbWindowBound && linked.mbReadsPosition)
        {
            LeaveWindow();
            if (!BindTargets())
                return;
        }
        const D3DVIEWPORT9& v = mState.mViewport;
        gl.Viewport(static_cast<GLint>(v.X), RowsUp(static_cast<int32_t>(v.Y), static_cast<int32_t>(v.Height)),
                    static_cast<GLsizei>(v.Width), static_cast<GLsizei>(v.Height));
        gl.DepthRange(static_cast<GLdouble>(v.MinZ), static_cast<GLdouble>(v.MaxZ));
        ApplyStates();
        gl.UseProgram(program);
        const GLint vc = linked.mVertexConstants;
        const GLint pc = linked.mPixelConstants;
        if (vc >= 0)
            gl.Uniform4fv(vc, 256, mState.mVertexConstants);
        if (pc >= 0)
            gl.Uniform4fv(pc, 224, mState.mPixelConstants);
        BindTextures();
        if (!mVertexArray)
        {
            gl.GenVertexArrays(1, &mVertexArray);
            gl.GenBuffers(16, mStreamBuffers);
            gl.GenBuffers(1, &mIndexBuffer);
        }
        gl.BindVertexArray(mVertexArray);
        for (GLuint location = 0; location < 16; ++location)
            gl.DisableVertexAttribArray(location);
        bool uploaded[16] = {};
        // Stream frequencies as the device takes them: a stream of indexed data carries the
        // instance count, a stream of instance data advances once per instance.
        GLsizei instances = 1;
        bool instanced = false;
        for (const D3DVERTEXELEMENT9& e : declaration->Elements())
        {
            if (e.Stream >= 16)
                continue;
            const DeviceStateMirror::Stream& stream = mState.mStreams[e.Stream];
            if (stream.mFrequency & D3DSTREAMSOURCE_INSTANCEDATA)
                instanced = true;
            else if (stream.mFrequency & D3DSTREAMSOURCE_INDEXEDDATA)
                instances = std::max<GLsizei>(instances, static_cast<GLsizei>(stream.mFrequency & 0x3FFFFFFFu));
        }
        for (const D3DVERTEXELEMENT9& e : declaration->Elements())
        {
            if (e.Stream >= 16)
                continue;
            const DeviceStateMirror::Stream& stream = mState.mStreams[e.Stream];
            auto* buffer = static_cast<RecVertexBuffer*>(stream.mpBuffer);
            const int32_t location = AttributeLocation(e.Usage, e.UsageIndex);
            GLint size = 0;
            GLenum format = 0;
            GLboolean normalised = GL_FALSE;
            if (!buffer || location < 0 || !AttributeFormat(e.Type, size, format, normalised))
                continue;
            gl.BindBuffer(GL_ARRAY_BUFFER, mStreamBuffers[e.Stream]);
            if (!uploaded[e.Stream])
            {
                gl.BufferData(GL_ARRAY_BUFFER, static_cast<intptr_t>(buffer->Bytes().size()), buffer->Bytes().data(), GL_STREAM_DRAW);
                uploaded[e.Stream] = true;
            }
            const bool perInstance = (stream.mFrequency & D3DSTREAMSOURCE_INSTANCEDATA) != 0;
            const uintptr_t offset = stream.mOffset + e.Offset +
                                     static_cast<uintptr_t>(indexed && !perInstance ? static_cast<int64_t>(baseVertex) * stream.mStride : 0);
            gl.VertexAttribPointer(static_cast<GLuint>(location), size, format, normalised, static_cast<GLsizei>(stream.mStride),
                                   reinterpret_cast<const void*>(offset));
            if (gl.mbCanInstance)
                gl.VertexAttribDivisor(static_cast<GLuint>(location), perInstance ? 1u : 0u);
            gl.EnableVertexAttribArray(static_cast<GLuint>(location));
        }
        GLenum mode = GL_TRIANGLES;
        GLsizei count = 0;
        const auto n = static_cast<GLsizei>(primitiveCount);
        switch (type)
        {
        case D3DPT_POINTLIST: mode = GL_POINTS; count = n; break;
        case D3DPT_LINELIST: mode = GL_LINES; count = 2 * n; break;
        case D3DPT_LINESTRIP: mode = GL_LINE_STRIP; count = n + 1; break;
        case D3DPT_TRIANGLELIST: mode = GL_TRIANGLES; count = 3 * n; break;
        case D3DPT_TRIANGLESTRIP: mode = GL_TRIANGLE_STRIP; count = n + 2; break;
        case D3DPT_TRIANGLEFAN: mode = GL_TRIANGLE_FAN; count = n + 2; break;
        }
        if (indexed)
        {
            auto* indices = static_cast<RecIndexBuffer*>(mState.mpIndices);
            D3DINDEXBUFFER_DESC desc;
            if (!indices || FAILED(indices->GetDesc(&desc)))
                return;
            gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, mIndexBuffer);
            gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<intptr_t>(indices->Bytes().size()), indices->Bytes().data(),
                          GL_STREAM_DRAW);
            const bool wide = desc.Format == D3DFMT_INDEX32;
            const void* first = reinterpret_cast<const void*>(static_cast<uintptr_t>(start) * (wide ? 4u : 2u));
            if (instanced && gl.mbCanInstance)
                gl.DrawElementsInstanced(mode, count, wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, first, instances);
            else
                gl.DrawElements(mode, count, wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, first);
        }
        else
            gl.DrawArrays(mode, static_cast<GLint>(start), count);
        gl.BindVertexArray(0);
    }

    void OnPresent() override
    {
        if (mbStillFrames && !EndStillFrame())
        {
            // The window shows this frame's twin already: no swap, only the display's pace.
            WaitForDisplay();
            return;
        }
        if (!MakeCurrent())
            return;
        if (mSwapInterval != WantedSwapInterval())
            ApplySwapInterval();
        const bool keep = mbKeepAsked.exchange(false, std::memory_order_relaxed);
        if (mpBackBuffer && mHome == Home::eWindowBack && keep)
        {
            // Asked for after its last draw: the frame is copied out of the window before the
            // swap, and the window already shows it.
            CopyBetweenTextureAndWindow(false, false);
            mHome = Home::eTexture;
            mpBackBuffer->MarkBackendNewer();
        }
        else if (mpBackBuffer && mHome != Home::eTexture)
        {
            // Drawn in the window: the swap is the whole present, and after it the frame is the
            // window's alone (what the window's back buffer holds then is up to the driver).
            mpBackBuffer->MarkBackendNewer();
            mHome = Home::eWindowFront;
        }
        else if (mpBackBuffer)
        {
            // What OpenGL drew goes back into the mirror's back buffer when someone reads the
            // back buffer (or before OpenGL changes it), so that a read-back shows the presented
            // frame; reading it back at every present would cost more than the frame. Then the
            // window gets it, turned over (the window counts rows from the bottom).
            mpBackBuffer->MarkBackendNewer();
            const GLuint framebuffer = FramebufferFor(FramebufferKey{mpBackBuffer, nullptr, nullptr, nullptr, nullptr});
            if (framebuffer)
            {
                int drawableWidth = 0;
                int drawableHeight = 0;
                SDL_GL_GetDrawableSize(mpWindow, &drawableWidth, &drawableHeight);
                const D3DSURFACE_DESC& desc = mpBackBuffer->Desc();
                const auto width = static_cast<GLint>(desc.Width);
                const auto height = static_cast<GLint>(desc.Height);
                gl.Disable(GL_SCISSOR_TEST);
                gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
                gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                // Only a window larger than the back buffer keeps parts the blit leaves alone.
                if (width < drawableWidth || height < drawableHeight)
                {
                    gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
                    gl.Clear(GL_COLOR_BUFFER_BIT);
                }
                gl.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
                gl.BlitFramebuffer(0, 0, width, height, 0, drawableHeight, width, drawableHeight - height,
                                   GL_COLOR_BUFFER_BIT, GL_NEAREST);
                gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
            }
        }
        SDL_GL_SwapWindow(mpWindow);
        sWindowPresents.fetch_add(1, std::memory_order_relaxed);
        WaitForDisplay();
        mbWindowBound = false;
        // A frame goes straight to the window once the back buffer has gone unread for a few
        // presents; whoever reads it brings the frames after back off the window.
        mCleanPresents = mbReadSincePresent ? 0 : std::min(mCleanPresents + 1, kCleanPresentsForWindow);
        mbReadSincePresent = false;
        mbWindowFrame = mCleanPresents >= kCleanPresentsForWindow && WindowCanTakeFrame();
    }

    void OnReset() override
    {
        ForgetStillFrames();
        mHome = Home::eTexture;
        mbWindowFrame = false;
        mbWindowBound = false;
        mCleanPresents = 0;
        mbReadSincePresent = false;
    }

    void OnSurfaceDestroyed(RecSurface* surface) override
    {
        // Any thread: the names are deleted by the context's thread at its next use.
        std::lock_guard<std::mutex> lock(mObjectLock);
        auto found = mSurfaceObjects.find(surface);
        if (found != mSurfaceObjects.end())
        {
            if (found->second.mTexture)
                mDeadTextures.push_back(found->second.mTexture);
            mSurfaceObjects.erase(found);
        }
        for (auto it = mFramebuffers.begin(); it != mFramebuffers.end();)
        {
            if (std::find(it->first.begin(), it->first.end(), surface) != it->first.end())
            {
                if (it->second)
                    mDeadFramebuffers.push_back(it->second);
                it = mFramebuffers.erase(it);
            }
            else
                ++it;
        }
    }

    void OnShaderDestroyed(const void* shader, uint32_t handle) override
    {
        // Any thread: the owner drops its programs and names before it next links, so that a
        // shader made later at the same address never meets the programs of this one.
        std::lock_guard<std::mutex> lock(mObjectLock);
        mDeadShaders.push_back(shader);
        if (handle)
            mDeadShaderNames.push_back(handle);
    }

    bool OnReadTarget(RecSurface* surface) override
    {
        // A frame that reads what it drew is never taken for a still one.
        mbReadThisFrame = true;
        if (mbSkipping)
            mbDiverged = true;
        // On a thread that cannot take the context the mark stays, for a later reader.
        if (!surface || !MakeCurrent())
            return true;
        if (surface == mpBackBuffer)
        {
            mbReadSincePresent = true;
            if (mHome != Home::eWindowBack)
                mbWindowFrame = false; // the frame being read is not in the window yet: it stays off it
            if (mHome == Home::eWindowFront)
            {
                // Presented from the window without being asked for: nothing of ours holds it.
                surface->TakeBackendNewer();
                return false;
            }
        }
        surface->TakeBackendNewer();
        ReadIntoMirror(surface);
        return true;
    }

private:
    // Colour targets 0-3, then depth.
    using FramebufferKey = std::array<const RecSurface*, 5>;
    // Where the back buffer's newest texels are: its own target, or the window's back buffer
    // (drawn, not yet swapped), or nowhere of ours (swapped from the window).
    enum class Home
    {
        eTexture,
        eWindowBack,
        eWindowFront,
    };
    static constexpr int32_t kCleanPresentsForWindow = 2;
    struct LinkedProgram
    {
        GLuint mName = 0;
        // Where the vertex and pixel constant registers go (-1: the stage reads none), found once.
        GLint mVertexConstants = -1;
        GLint mPixelConstants = -1;
        bool mbReadsPosition = false; // the pixel stage reads its window position
    };
    struct SurfaceObject
    {
        GLuint mTexture = 0;
        GLFormat mFormat;
    };

    // The OpenGL texture standing for a render-target surface, made at first use.
    SurfaceObject& ObjectForLocked(const RecSurface* surface)
    {
        SurfaceObject& object = mSurfaceObjects[surface];
        if (object.mTexture)
            return object;
        const D3DSURFACE_DESC& desc = surface->Desc();
        object.mFormat = FormatOf(desc.Format);
        if (object.mFormat.mbNoColour)
            return object;
        gl.GenTextures(1, &object.mTexture);
        gl.BindTexture(GL_TEXTURE_2D, object.mTexture);
        gl.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(object.mFormat.mInternal), static_cast<GLsizei>(desc.Width),
                      static_cast<GLsizei>(desc.Height), 0, object.mFormat.mFormat, object.mFormat.mType, nullptr);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(GL_NEAREST));
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(GL_NEAREST));
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(GL_CLAMP_TO_EDGE));
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(GL_CLAMP_TO_EDGE));
        if (object.mFormat.mbDepth)
            gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, static_cast<GLint>(GL_NONE));
        gl.BindTexture(GL_TEXTURE_2D, 0);
        return object;
    }

    void FlushDeadLocked()
    {
        if (!mDeadFramebuffers.empty())
            gl.DeleteFramebuffers(static_cast<GLsizei>(mDeadFramebuffers.size()), mDeadFramebuffers.data());
        if (!mDeadTextures.empty())
            gl.DeleteTextures(static_cast<GLsizei>(mDeadTextures.size()), mDeadTextures.data());
        mDeadFramebuffers.clear();
        mDeadTextures.clear();
    }

    // The framebuffer object of a binding (0 when OpenGL cannot draw into that combination);
    // made once per combination and kept until one of its surfaces goes.
    GLuint FramebufferFor(const FramebufferKey& key)
    {
        std::lock_guard<std::mutex> lock(mObjectLock);
        FlushDeadLocked();
        auto found = mFramebuffers.find(key);
        if (found != mFramebuffers.end())
            return found->second;
        GLuint framebuffer = 0;
        gl.GenFramebuffers(1, &framebuffer);
        gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        GLenum buffers[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
        for (uint32_t i = 0; i < 4; ++i)
        {
            if (!key[i])
                continue;
            const SurfaceObject& object = ObjectForLocked(key[i]);
            if (!object.mTexture || object.mFormat.mbDepth)
                continue;
            gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, object.mTexture, 0);
            buffers[i] = GL_COLOR_ATTACHMENT0 + i;
        }
        gl.DrawBuffers(4, buffers);
        gl.ReadBuffer(buffers[0]);
        if (key[4])
        {
            const SurfaceObject& object = ObjectForLocked(key[4]);
            if (object.mTexture && object.mFormat.mbDepth)
                gl.FramebufferTexture2D(GL_FRAMEBUFFER, object.mFormat.mbStencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                        GL_TEXTURE_2D, object.mTexture, 0);
        }
        const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE)
        {
            if (!mbIncompleteReported)
                HostLogf("Host gfx: OpenGL cannot draw into a binding (framebuffer status 0x%x); its draws are dropped",
                         static_cast<unsigned>(status));
            mbIncompleteReported = true;
            gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
            gl.DeleteFramebuffers(1, &framebuffer);
            framebuffer = 0;
        }
        mFramebuffers[key] = framebuffer;
        return framebuffer;
    }

    // Makes the mirror's current targets OpenGL's draw framebuffer: the window's own for the
    // back buffer alone (with its own depth surface or none) in a frame drawn in the window.
    bool BindTargets()
    {
        const FramebufferKey key{static_cast<const RecSurface*>(mState.mTargets[0]), static_cast<const RecSurface*>(mState.mTargets[1]),
                                 static_cast<const RecSurface*>(mState.mTargets[2]), static_cast<const RecSurface*>(mState.mTargets[3]),
                                 static_cast<const RecSurface*>(mState.mpDepth)};
        const bool back = mpBackBuffer && std::find(key.begin(), key.begin() + 4, mpBackBuffer) != key.begin() + 4;
        // A frame someone asked to keep goes on off the window.
        if (back && mbWindowFrame && mbKeepAsked.load(std::memory_order_relaxed))
            LeaveWindow();
        if (back && mbWindowFrame)
        {
            if (key[0] == mpBackBuffer && !key[1] && !key[2] && !key[3] && (!key[4] || key[4] == mpAutoDepth))
            {
                if (mHome == Home::eTexture)
                    CopyBetweenTextureAndWindow(true, false);
                mHome = Home::eWindowBack;
                gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
                SetWindowOrigin(true);
                mbWindowBound = true;
                return true;
            }
            LeaveWindow();
        }
        if (back && mHome != Home::eTexture)
        {
            // A frame drawn off the window after one presented from it starts from what the back
            // buffer's own target holds (the window's back buffer after a swap is the driver's).
            if (mHome == Home::eWindowBack)
                CopyBetweenTextureAndWindow(false, false);
            mHome = Home::eTexture;
        }
        const GLuint framebuffer = FramebufferFor(key);
        if (!framebuffer)
            return false;
        gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        SetWindowOrigin(false);
        mbWindowBound = false;
        return true;
    }

    // A row span counted from the top, as OpenGL counts it in the bound framebuffer.
    GLint RowsUp(int32_t top, int32_t height) const
    {
        if (!mbWindowBound || !mpBackBuffer)
            return top;
        return static_cast<GLint>(mpBackBuffer->Desc().Height) - top - height;
    }

    void SetWindowOrigin(bool window)
    {
        // Rows from the top in a surface of ours, from the bottom in the window; the engine's
        // clip space maps onto both the same way up.
        if (!mbClipControl || window == mbWindowOrigin)
            return;
        gl.ClipControl(window ? GL_LOWER_LEFT : GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        mbWindowOrigin = window;
    }

    // The window's framebuffer holds the back buffer's texels as the back buffer's own target
    // would: 8-bit colour with alpha, 24-bit depth with 8-bit stencil, one sample, two buffers.
    bool WindowFramebufferMatches()
    {
        auto attribute = [](SDL_GLattr which) {
            int value = -1;
            return SDL_GL_GetAttribute(which, &value) == 0 ? value : -1;
        };
        return attribute(SDL_GL_RED_SIZE) == 8 && attribute(SDL_GL_GREEN_SIZE) == 8 && attribute(SDL_GL_BLUE_SIZE) == 8 &&
               attribute(SDL_GL_ALPHA_SIZE) == 8 && attribute(SDL_GL_DEPTH_SIZE) == 24 &&
               attribute(SDL_GL_STENCIL_SIZE) == 8 && attribute(SDL_GL_MULTISAMPLESAMPLES) <= 0 &&
               attribute(SDL_GL_DOUBLEBUFFER) == 1;
    }

    // Whether the next frame can draw the back buffer in the window.
    bool WindowCanTakeFrame()
    {
        // A swap effect that copies promises the presented frame to a draw over it.
        if (!mbWindowReady || !mpBackBuffer || mParameters.SwapEffect != D3DSWAPEFFECT_DISCARD)
            return false;
        const D3DSURFACE_DESC& desc = mpBackBuffer->Desc();
        const GLFormat colour = FormatOf(desc.Format);
        if (colour.mInternal != GL_RGBA8 || !colour.mbMirrorLayout || colour.mbNoColour)
            return false;
        if (mpAutoDepth && FormatOf(mpAutoDepth->Desc().Format).mInternal != GL_DEPTH24_STENCIL8)
            return false;
        int width = 0;
        int height = 0;
        SDL_GL_GetDrawableSize(mpWindow, &width, &height);
        return static_cast<uint32_t>(width) == desc.Width && static_cast<uint32_t>(height) == desc.Height;
    }

    // The rest of this frame is drawn off the window, from what the window holds so far.
    void LeaveWindow()
    {
        if (mHome == Home::eWindowBack)
        {
            CopyBetweenTextureAndWindow(false, true);
            mHome = Home::eTexture;
        }
        mbWindowFrame = false;
        mCleanPresents = 0;
    }

    // Copies the back buffer's texels between its own target and the window's back buffer
    // (turned over: the window counts rows from the bottom); in the middle of a frame its depth
    // and stencil come along.
    void CopyBetweenTextureAndWindow(bool toWindow, bool withDepth)
    {
        const GLuint framebuffer = FramebufferFor(FramebufferKey{mpBackBuffer, nullptr, nullptr, nullptr, mpAutoDepth});
        if (!framebuffer)
            return;
        const auto width = static_cast<GLint>(mpBackBuffer->Desc().Width);
        const auto height = static_cast<GLint>(mpBackBuffer->Desc().Height);
        GLbitfield mask = GL_COLOR_BUFFER_BIT;
        if (mpAutoDepth && withDepth)
            mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
        gl.Disable(GL_SCISSOR_TEST);
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.DepthMask(GL_TRUE);
        gl.StencilMask(0xFFFFFFFFu);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, toWindow ? framebuffer : 0);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, toWindow ? 0 : framebuffer);
        gl.BlitFramebuffer(0, 0, width, height, 0, height, width, 0, mask, GL_NEAREST);
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        mbWindowBound = false;
    }

    // Brings a render target's mirror texels up to date from OpenGL (formats whose bytes the
    // mirror lays out the same way; others keep the mirror's own).
    void ReadIntoMirror(RecSurface* surface)
    {
        if (surface == mpBackBuffer && mHome == Home::eWindowBack)
        {
            ReadWindowIntoMirror(surface);
            return;
        }
        GLFormat format;
        {
            std::lock_guard<std::mutex> lock(mObjectLock);
            auto found = mSurfaceObjects.find(surface);
            if (found == mSurfaceObjects.end() || !found->second.mTexture)
                return;
            format = found->second.mFormat;
        }
        const D3DSURFACE_DESC& desc = surface->Desc();
        if (!format.mbMirrorLayout || FormatTexelBytes(desc.Format) != format.mBytes)
            return;
        const GLuint framebuffer = FramebufferFor(FramebufferKey{surface, nullptr, nullptr, nullptr, nullptr});
        if (!framebuffer)
            return;
        const size_t row = static_cast<size_t>(desc.Width) * format.mBytes;
        std::vector<uint8_t> pixels(row * desc.Height);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, static_cast<GLsizei>(desc.Width), static_cast<GLsizei>(desc.Height), format.mFormat, format.mType,
                      pixels.data());
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        uint8_t* bits = surface->Bits();
        for (uint32_t y = 0; y < desc.Height; ++y)
            std::copy_n(pixels.data() + y * row, row, bits + static_cast<size_t>(y) * surface->Pitch());
    }

    // The back buffer's texels from the window's back buffer, in the middle of the frame drawn
    // there (before its swap).
    void ReadWindowIntoMirror(RecSurface* surface)
    {
        const D3DSURFACE_DESC& desc = surface->Desc();
        const GLFormat format = FormatOf(desc.Format);
        const size_t row = static_cast<size_t>(desc.Width) * format.mBytes;
        std::vector<uint8_t> pixels(row * desc.Height);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gl.ReadBuffer(GL_BACK);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, static_cast<GLsizei>(desc.Width), static_cast<GLsizei>(desc.Height), format.mFormat, format.mType,
                      pixels.data());
        uint8_t* bits = surface->Bits();
        for (uint32_t y = 0; y < desc.Height; ++y)
            std::copy_n(pixels.data() + static_cast<size_t>(desc.Height - 1 - y) * row, row,
                        bits + static_cast<size_t>(y) * surface->Pitch());
    }

    void SetSampling(const DWORD* states)
    {
        const bool linear = states[D3DSAMP_MAGFILTER] == 2;
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(linear ? GL_LINEAR : GL_NEAREST));
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(linear ? GL_LINEAR : GL_NEAREST));
        auto wrap = [](DWORD mode) { return static_cast<GLint>(mode == D3DTADDRESS_WRAP ? GL_REPEAT : GL_CLAMP_TO_EDGE); };
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(states[D3DSAMP_ADDRESSU]));
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(states[D3DSAMP_ADDRESSV]));
    }

    // Every bound 2D texture goes to the unit of its sampler (pixel samplers 0-15, vertex
    // samplers 16-19), its largest level decoded to 8-bit BGRA. Uploaded at each draw: the
    // mirror's texels may have changed through any lock.
    void BindTextures()
    {
        if (!gl.mbCanSample)
            return;
        constexpr uint32_t kUnits = kPixelSamplerCount + kVertexSamplerCount;
        if (!mTextureNames[0])
            gl.GenTextures(static_cast<GLsizei>(kUnits), mTextureNames);
        for (uint32_t unit = 0; unit < kUnits; ++unit)
        {
            IDirect3DBaseTexture9* bound = mState.mTextures[unit];
            gl.ActiveTexture(GL_TEXTURE0 + unit);
            if (!bound || bound->GetType() != D3DRTYPE_TEXTURE)
            {
                gl.BindTexture(GL_TEXTURE_2D, 0);
                continue;
            }
            auto* texture = static_cast<IDirect3DTexture9*>(bound);
            IDirect3DSurface9* level = nullptr;
            if (FAILED(texture->GetSurfaceLevel(0, &level)) || !level)
            {
                gl.BindTexture(GL_TEXTURE_2D, 0);
                continue;
            }
            auto* surface = static_cast<RecSurface*>(level);
            const D3DSURFACE_DESC& desc = surface->Desc();
            std::vector<uint8_t> texels;
            if (IsRenderTarget(surface))
            {
                // A target is sampled where it was drawn: in OpenGL, not in the mirror.
                GLuint name = 0;
                {
                    std::lock_guard<std::mutex> lock(mObjectLock);
                    name = ObjectForLocked(surface).mTexture;
                }
                gl.BindTexture(GL_TEXTURE_2D, name);
                if (name)
                    SetSampling(mState.mSamplerStates[unit]);
            }
            else if (DecodeToBGRA(surface, texels))
            {
                gl.BindTexture(GL_TEXTURE_2D, mTextureNames[unit]);
                gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
                gl.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(GL_RGBA8), static_cast<GLsizei>(desc.Width),
                              static_cast<GLsizei>(desc.Height), 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
                SetSampling(mState.mSamplerStates[unit]);
            }
            else
                gl.BindTexture(GL_TEXTURE_2D, 0);
            level->Release();
        }
        gl.ActiveTexture(GL_TEXTURE0);
    }

    static bool DecodeToBGRA(RecSurface* surface, std::vector<uint8_t>& out)
    {
        const D3DSURFACE_DESC& desc = surface->Desc();
        const uint32_t width = desc.Width;
        const uint32_t height = desc.Height;
        if (!width || !height)
            return false;
        out.assign(static_cast<size_t>(width) * height * 4, 0);
        const uint8_t* bits = surface->Bits();
        const uint32_t pitch = surface->Pitch();
        auto put = [&](uint32_t x, uint32_t y, const float rgba[4]) {
            const uint32_t argb = PackARGB(rgba);
            std::memcpy(&out[(static_cast<size_t>(y) * width + x) * 4], &argb, 4);
        };
        if (const uint32_t blockBytes = FormatBlockBytes(desc.Format))
        {
            float block[16][4];
            for (uint32_t by = 0; by < (height + 3) / 4; ++by)
                for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx)
                {
                    if (!DecodeBlock(desc.Format, bits + static_cast<size_t>(by) * pitch + static_cast<size_t>(bx) * blockBytes, block))
                        return false;
                    for (uint32_t i = 0; i < 16; ++i)
                    {
                        const uint32_t x = bx * 4 + i % 4;
                        const uint32_t y = by * 4 + i / 4;
                        if (x < width && y < height)
                            put(x, y, block[i]);
                    }
                }
            return true;
        }
        const uint32_t texelBytes = FormatTexelBytes(desc.Format);
        if (!texelBytes)
            return false;
        float rgba[4];
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                if (!DecodeTexel(desc.Format, bits + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * texelBytes, rgba))
                    return false;
                put(x, y, rgba);
            }
        return true;
    }

    GLuint CompileStage(bool pixel, const std::string& source)
    {
        uint32_t handle = 0;
        return OnShaderCreated(pixel, source, handle) ? handle : 0;
    }

    // A linked program per shader pair; shaders made on another thread compile here.
    const LinkedProgram& ProgramFor(RecVertexShader* vertex, RecPixelShader* pixel)
    {
        ForgetDeadShaders();
        const auto key = std::make_pair(static_cast<void*>(vertex), static_cast<void*>(pixel));
        auto found = mPrograms.find(key);
        if (found != mPrograms.end())
            return found->second;
        if (!vertex->mBackendHandle)
            vertex->mBackendHandle = CompileStage(false, vertex->GetSource());
        if (!pixel->mBackendHandle)
            pixel->mBackendHandle = CompileStage(true, pixel->GetSource());
        GLuint program = 0;
        if (vertex->mBackendHandle && pixel->mBackendHandle)
        {
            program = gl.CreateProgram();
            gl.AttachShader(program, vertex->mBackendHandle);
            gl.AttachShader(program, pixel->mBackendHandle);
            gl.LinkProgram(program);
            GLint status = 0;
            gl.GetProgramiv(program, GL_LINK_STATUS, &status);
            if (!status)
            {
                GLchar log[1024] = {};
                gl.GetProgramInfoLog(program, sizeof(log), nullptr, log);
                HostLogf("Host gfx: a shader pair does not link: %s", log);
                program = 0;
            }
            else
            {
                gl.UseProgram(program);
                for (int32_t i = 0; i < 16; ++i)
                {
                    const std::string vs = "VS_S" + std::to_string(i);
                    const std::string ps = "PS_S" + std::to_string(i);
                    if (const GLint at = gl.GetUniformLocation(program, vs.c_str()); at >= 0)
                        gl.Uniform1i(at, 16 + i);
                    if (const GLint at = gl.GetUniformLocation(program, ps.c_str()); at >= 0)
                        gl.Uniform1i(at, i);
                }
            }
        }
        LinkedProgram& linked = mPrograms[key];
        linked.mName = program;
        linked.mVertexConstants = program ? gl.GetUniformLocation(program, "VC") : -1;
        linked.mPixelConstants = program ? gl.GetUniformLocation(program, "PC") : -1;
        linked.mbReadsPosition = pixel->GetSource().find("gl_FragCoord") != std::string::npos;
        return linked;
    }

    void ForgetDeadShaders()
    {
        std::vector<const void*> shaders;
        std::vector<GLuint> names;
        {
            std::lock_guard<std::mutex> lock(mObjectLock);
            shaders.swap(mDeadShaders);
            names.swap(mDeadShaderNames);
        }
        if (shaders.empty())
            return;
        std::sort(shaders.begin(), shaders.end());
        const auto dead = [&shaders](const void* p) { return std::binary_search(shaders.begin(), shaders.end(), p); };
        for (auto it = mPrograms.begin(); it != mPrograms.end();)
        {
            if (dead(it->first.first) || dead(it->first.second))
            {
                if (it->second.mName && gl.DeleteProgram)
                    gl.DeleteProgram(it->second.mName);
                it = mPrograms.erase(it);
            }
            else
                ++it;
        }
        for (GLuint name : names)
            gl.DeleteShader(name);
    }

    void ApplyStates()
    {
        const DWORD* rs = mState.mRenderStates;
        // The window's depth buffer stands for the back buffer's own depth surface only: with
        // none bound, depth and stencil pass as they do in a framebuffer without them.
        const bool depthless = mbWindowBound && !mState.mpDepth;
        if (rs[D3DRS_ZENABLE] && !depthless)
            gl.Enable(GL_DEPTH_TEST);
        else
            gl.Disable(GL_DEPTH_TEST);
        gl.DepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        const DWORD zfunc = rs[D3DRS_ZFUNC];
        gl.DepthFunc(zfunc >= 1 && zfunc <= 8 ? GL_NEVER + (zfunc - 1) : GL_NEVER + 3);
        if (rs[D3DRS_ALPHABLENDENABLE])
        {
            gl.Enable(GL_BLEND);
            gl.BlendFunc(BlendFactor(rs[D3DRS_SRCBLEND]), BlendFactor(rs[D3DRS_DESTBLEND]));
        }
        else
            gl.Disable(GL_BLEND);
        const DWORD writes = rs[D3DRS_COLORWRITEENABLE];
        gl.ColorMask(writes & 1 ? GL_TRUE : GL_FALSE, writes & 2 ? GL_TRUE : GL_FALSE, writes & 4 ? GL_TRUE : GL_FALSE,
                     writes & 8 ? GL_TRUE : GL_FALSE);
        // Stencil: the device's compare functions are OpenGL's in the same order; its
        // operations are numbered from 1 (keep).
        if (rs[D3DRS_STENCILENABLE] && !depthless)
        {
            auto op = [](DWORD v) -> GLenum {
                switch (v)
                {
                case 2: return 0;      // zero
                case 3: return 0x1E01; // replace
                case 4: return 0x1E02; // increment, saturated
                case 5: return 0x1E03; // decrement, saturated
                case 6: return 0x150A; // invert
                case 7: return 0x8507; // increment, wrapping
                case 8: return 0x8508; // decrement, wrapping
                default: return 0x1E00; // keep
                }
            };
            const DWORD func = rs[kRsStencilFunc];
            gl.Enable(GL_STENCIL_TEST);
            gl.StencilFunc(func >= 1 && func <= 8 ? GL_NEVER + (func - 1) : GL_NEVER + 7, static_cast<GLint>(rs[kRsStencilRef]),
                           static_cast<GLuint>(rs[kRsStencilMask]));
            gl.StencilOp(op(rs[kRsStencilFail]), op(rs[kRsStencilZFail]), op(rs[kRsStencilPass]));
            gl.StencilMask(static_cast<GLuint>(rs[kRsStencilWriteMask]));
        }
        else
        {
            gl.Disable(GL_STENCIL_TEST);
            gl.StencilMask(0xFFFFFFFFu);
        }
        // Clockwise triangles on screen face the viewer. OpenGL tells the winding in window rows
        // counted from the bottom: rows counted from the top (clip control's upper-left origin in
        // our own surfaces, or the flipped vertex stage) turn its sense over.
        const DWORD cull = rs[D3DRS_CULLMODE];
        if (cull == 2 || cull == 3)
        {
            gl.Enable(GL_CULL_FACE);
            gl.FrontFace(!mbClipControl || !mbWindowOrigin ? GL_CCW : GL_CW);
            gl.CullFace(cull == 3 ? GL_BACK : GL_FRONT);
        }
        else
            gl.Disable(GL_CULL_FACE);
    }

    // Still frames. Where nobody reads a presented frame without asking (the game), a frame whose
    // clears and draws, with everything they read (state, constants, shaders, buffer and texture
    // bytes), repeat the frame drawn before it a few times in a row is not drawn again: the window
    // keeps showing its twin and the present only keeps the display's pace. The first command
    // that differs ends the stillness; that frame is dropped (the window shows the one before a
    // frame longer) and the next one is drawn. A frame someone asked to keep, the frame after the
    // window was exposed (uncovered, it needs its picture again) and every kStillRefresh-th still
    // frame are drawn.
    static constexpr int32_t kStillAfter = 3;
    static constexpr int32_t kStillRefresh = 600;

    // SDL's event watch, on the thread that pumps the window's events.
    static int WatchExposure(void* self, SDL_Event* event)
    {
        auto* device = static_cast<GLDevice*>(self);
        if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_EXPOSED &&
            event->window.windowID == device->mWindowId)
            device->mbExposed.store(true, std::memory_order_relaxed);
        return 1;
    }

    static uint64_t HashBytes(uint64_t hash, const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (; size >= 8; size -= 8, bytes += 8)
        {
            uint64_t word;
            std::memcpy(&word, bytes, 8);
            hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
            hash ^= hash >> 31;
        }
        for (; size > 0; --size, ++bytes)
            hash = (hash ^ *bytes) * 0x100000001B3ull;
        return hash;
    }

    uint64_t DrawHash(D3DPRIMITIVETYPE type, UINT start, UINT primitiveCount, bool indexed, int32_t baseVertex)
    {
        uint64_t hash = HashBytes(0x44726177ull, &mState, sizeof(mState));
        const int32_t words[5] = {static_cast<int32_t>(type), static_cast<int32_t>(start), static_cast<int32_t>(primitiveCount),
                                  indexed ? 1 : 0, baseVertex};
        hash = HashBytes(hash, words, sizeof(words));
        if (auto* vertex = static_cast<RecVertexShader*>(mState.mpVertexShader))
            hash = HashBytes(hash, vertex->GetSource().data(), vertex->GetSource().size());
        if (auto* pixel = static_cast<RecPixelShader*>(mState.mpPixelShader))
            hash = HashBytes(hash, pixel->GetSource().data(), pixel->GetSource().size());
        if (auto* declaration = static_cast<RecDeclaration*>(mState.mpDeclaration))
            hash = HashBytes(hash, declaration->Elements().data(), declaration->Elements().size() * sizeof(D3DVERTEXELEMENT9));
        for (const DeviceStateMirror::Stream& stream : mState.mStreams)
            if (auto* buffer = static_cast<RecVertexBuffer*>(stream.mpBuffer))
                hash = HashBytes(hash, buffer->Bytes().data(), buffer->Bytes().size());
        if (indexed)
            if (auto* indices = static_cast<RecIndexBuffer*>(mState.mpIndices))
                hash = HashBytes(hash, indices->Bytes().data(), indices->Bytes().size());
        for (IDirect3DBaseTexture9* bound : mState.mTextures)
        {
            if (!bound || bound->GetType() != D3DRTYPE_TEXTURE)
                continue;
            IDirect3DSurface9* level = nullptr;
            if (FAILED(static_cast<IDirect3DTexture9*>(bound)->GetSurfaceLevel(0, &level)) || !level)
                continue;
            auto* surface = static_cast<RecSurface*>(level);
            // A target's texels come from this frame's own commands; other texels are hashed.
            if (!IsRenderTarget(surface))
            {
                const D3DSURFACE_DESC& desc = surface->Desc();
                const size_t rows = FormatBlockBytes(desc.Format) ? (desc.Height + 3) / 4 : desc.Height;
                hash = HashBytes(hash, surface->Bits(), static_cast<size_t>(surface->Pitch()) * rows);
            }
            level->Release();
        }
        return hash;
    }

    // The frame's next command: true when it is to be drawn.
    bool NoteCommand(uint64_t hash)
    {
        BeginStillFrame();
        const size_t at = mFrameCommands.size();
        mFrameCommands.push_back(hash);
        if (mbSkipping && (at >= mShownCommands.size() || mShownCommands[at] != hash))
            mbDiverged = true;
        return !mbSkipping;
    }

    void BeginStillFrame()
    {
        if (mbFrameBegun)
            return;
        mbFrameBegun = true;
        mbDiverged = false;
        mbReadThisFrame = false;
        mFrameCommands.clear();
        const bool exposed = mbExposed.exchange(false, std::memory_order_relaxed);
        mbSkipping = mStillRepeats >= kStillAfter && mStillSkipped < kStillRefresh && !exposed &&
                     !mbKeepAsked.load(std::memory_order_relaxed) && !mbWindowGone;
    }

    // At Present: false when the frame was not drawn (no swap).
    bool EndStillFrame()
    {
        BeginStillFrame();
        mbFrameBegun = false;
        if (mbSkipping)
        {
            if (!mbDiverged && mFrameCommands.size() == mShownCommands.size())
                ++mStillSkipped;
            else
                mStillRepeats = mStillSkipped = 0;
            return false;
        }
        const bool same = !mbReadThisFrame && !mFrameCommands.empty() && mFrameCommands == mShownCommands;
        mStillRepeats = same ? mStillRepeats + 1 : 0;
        mStillSkipped = 0;
        mShownCommands.swap(mFrameCommands);
        return true;
    }

    void ForgetStillFrames()
    {
        mbFrameBegun = mbSkipping = mbDiverged = false;
        mStillRepeats = mStillSkipped = 0;
        mShownCommands.clear();
        mFrameCommands.clear();
    }

    // Presents wait for the display (one frame per refresh), except where the device was
    // asked to present at once.
    int WantedSwapInterval() const { return mParameters.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1; }

    void ApplySwapInterval()
    {
        mSwapInterval = WantedSwapInterval();
        SDL_GL_SetSwapInterval(mSwapInterval);
    }

    // The refresh period of the window's display; 60 Hz where the display tells no usable rate.
    static std::chrono::nanoseconds DisplayPeriod(SDL_Window* window)
    {
        SDL_DisplayMode mode;
        const int display = SDL_GetWindowDisplayIndex(window);
        int rate = 60;
        if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate >= 24 &&
            mode.refresh_rate <= 360)
            rate = mode.refresh_rate;
        return std::chrono::nanoseconds(1000000000LL / rate);
    }

    // A driver that does not wait for the display at a swap (a software one on a virtual
    // display often does not) would let frames run as fast as they are drawn: the present
    // sleeps out the rest of the display period itself.
    void WaitForDisplay()
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point now = Clock::now();
        if (mSwapInterval == 0 || mLastPresent == Clock::time_point())
        {
            mLastPresent = now;
            return;
        }
        const Clock::time_point due = mLastPresent + mDisplayPeriod;
        if (now + std::chrono::milliseconds(1) < due)
        {
            std::this_thread::sleep_until(due);
            mLastPresent = due;
        }
        else
            mLastPresent = now;
    }

    bool IsOwner()
    {
        std::lock_guard<std::mutex> lock(mBindLock);
        return mOwnerThread == std::this_thread::get_id();
    }

    // Only the owner (the device-token holder) makes the context current: a thread that merely
    // finds it free never takes it, or the owner would find it taken for good.
    bool MakeCurrent()
    {
        std::lock_guard<std::mutex> lock(mBindLock);
        if (!mContext || mbWindowGone || sDisplayGone.load())
            return false;
        const std::thread::id self = std::this_thread::get_id();
        if (mCurrentThread == self)
            return true;
        if (mOwnerThread != self || mCurrentThread != std::thread::id())
            return false;
        tSdlThreadData.mbUsed = true;
        if (SDL_GL_MakeCurrent(mpWindow, mContext) != 0)
            return false;
        mCurrentThread = self;
        return true;
    }

    SDL_Window* mpWindow;
    SDL_GLContext mContext = nullptr;
    std::mutex mBindLock;
    std::thread::id mCurrentThread;
    std::thread::id mOwnerThread;
    // Still frames (see kStillAfter).
    bool mbStillFrames = false;
    bool mbWatching = false;
    uint32_t mWindowId = 0;
    std::atomic<bool> mbExposed{false};
    bool mbFrameBegun = false;
    bool mbSkipping = false;
    bool mbDiverged = false;
    bool mbReadThisFrame = false;
    int32_t mStillRepeats = 0;
    int32_t mStillSkipped = 0;
    std::vector<uint64_t> mFrameCommands;
    std::vector<uint64_t> mShownCommands;
    int mSwapInterval = 0;
    std::chrono::nanoseconds mDisplayPeriod{16666667};
    std::chrono::steady_clock::time_point mLastPresent;
    bool mbOwnerClashReported = false;
    bool mbWindowGone = false;
    GLFunctions gl;
    std::map<std::pair<void*, void*>, LinkedProgram> mPrograms;
    GLuint mVertexArray = 0;
    GLuint mStreamBuffers[16] = {};
    GLuint mIndexBuffer = 0;
    GLuint mTextureNames[kPixelSamplerCount + kVertexSamplerCount] = {};
    bool mbClipControl = false;
    // Render-target surfaces and the framebuffer objects over them; a surface may go on any
    // thread, so these are guarded and dead names wait for the context's thread.
    std::mutex mObjectLock;
    std::unordered_map<const RecSurface*, SurfaceObject> mSurfaceObjects;
    std::map<FramebufferKey, GLuint> mFramebuffers;
    std::vector<GLuint> mDeadTextures;
    std::vector<GLuint> mDeadFramebuffers;
    std::vector<const void*> mDeadShaders;
    std::vector<GLuint> mDeadShaderNames;
    bool mbIncompleteReported = false;
    // Drawing the back buffer straight into the window (no copy at present) while nobody reads it.
    bool mbWindowReady = false;
    bool mbWindowFrame = false;
    bool mbWindowBound = false;
    bool mbWindowOrigin = false;
    bool mbReadSincePresent = false;
    int32_t mCleanPresents = 0;
    Home mHome = Home::eTexture;
    // Someone asked to read the frame being drawn after its Present (any thread).
    std::atomic<bool> mbKeepAsked{false};
};
} // namespace

void MarkDisplayGone()
{
    sDisplayGone.store(true);
}

int64_t GetWindowPresentCount()
{
    return sWindowPresents.load(std::memory_order_relaxed);
}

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
