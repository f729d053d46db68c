#pragma once
#include <cstdint>

// Window messages as the engine's window code reads them: the numeric ids, parameter
// packing and flag values of the desktop window system the engine was written against.
namespace Host
{

using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;

// Message ids.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_POWERBROADCAST = 0x0218;
constexpr uint32_t WM_INPUT = 0x00FF;
constexpr uint32_t WM_KEYFIRST = 0x0100;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_DEADCHAR = 0x0103;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_SYSDEADCHAR = 0x0107;
constexpr uint32_t WM_UNICHAR = 0x0109;
constexpr uint32_t WM_KEYLAST = 0x0109;
constexpr uint32_t WM_INITDIALOG = 0x0110;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_MOUSEFIRST = 0x0200;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_XBUTTONDOWN = 0x020B;
constexpr uint32_t WM_XBUTTONUP = 0x020C;
constexpr uint32_t WM_XBUTTONDBLCLK = 0x020D;
constexpr uint32_t WM_MOUSEHWHEEL = 0x020E;
constexpr uint32_t WM_MOUSELAST = 0x020E;
constexpr uint32_t WM_ENTERSIZEMOVE = 0x0231;
constexpr uint32_t WM_EXITSIZEMOVE = 0x0232;
constexpr uint32_t WM_MOUSELEAVE = 0x02A3;
// First id free for a program's own messages.
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

// WM_ACTIVATE: low word of wParam.
constexpr uint32_t WA_INACTIVE = 0;
constexpr uint32_t WA_ACTIVE = 1;
constexpr uint32_t WA_CLICKACTIVE = 2;

// WM_SIZE: wParam.
constexpr uint32_t SIZE_RESTORED = 0;
constexpr uint32_t SIZE_MINIMIZED = 1;
constexpr uint32_t SIZE_MAXIMIZED = 2;

// WM_POWERBROADCAST: wParam.
constexpr uint32_t PBT_APMSUSPEND = 4;
constexpr uint32_t PBT_APMRESUMESUSPEND = 7;

// WM_SETCURSOR: hit-test code in the low word of lParam.
constexpr uint32_t HTCLIENT = 1;

// WM_INPUT: wParam.
constexpr uint32_t RIM_INPUT = 0;
constexpr uint32_t RIM_INPUTSINK = 1;

// Mouse-message key-state flags (wParam of mouse messages, low word of WM_MOUSEWHEEL's wParam).
constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_MBUTTON = 0x0010;
constexpr uint32_t MK_XBUTTON1 = 0x0020;
constexpr uint32_t MK_XBUTTON2 = 0x0040;
// High word of the X-button messages' wParam.
constexpr uint32_t XBUTTON1 = 0x0001;
constexpr uint32_t XBUTTON2 = 0x0002;
// One notch of a wheel.
constexpr int32_t WHEEL_DELTA = 120;

// ShowWindow commands.
constexpr int32_t SW_HIDE = 0;
constexpr int32_t SW_SHOWNORMAL = 1;
constexpr int32_t SW_SHOWMINIMIZED = 2;
constexpr int32_t SW_SHOWMAXIMIZED = 3;
constexpr int32_t SW_SHOWNOACTIVATE = 4;
constexpr int32_t SW_SHOW = 5;
constexpr int32_t SW_MINIMIZE = 6;
constexpr int32_t SW_SHOWMINNOACTIVE = 7;
constexpr int32_t SW_SHOWNA = 8;
constexpr int32_t SW_RESTORE = 9;

// Window styles.
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_DLGFRAME = 0x00400000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
// Window-class style: double clicks arrive as *DBLCLK messages.
constexpr uint32_t CS_DBLCLKS = 0x0008;

// Key-message lParam bits.
constexpr uint32_t KF_EXTENDED_BIT = 1u << 24;
constexpr uint32_t KF_ALTDOWN_BIT = 1u << 29;
constexpr uint32_t KF_REPEAT_BIT = 1u << 30;
constexpr uint32_t KF_UP_BIT = 1u << 31;

constexpr uint16_t LoWord(uint64_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
constexpr uint16_t HiWord(uint64_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }

// Two 16-bit halves, low first; signed values keep their 16-bit two's-complement form.
constexpr LPARAM MakeLParam(int32_t lo, int32_t hi)
{
    return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}
constexpr WPARAM MakeWParam(int32_t lo, int32_t hi)
{
    return static_cast<WPARAM>(static_cast<uint32_t>(MakeLParam(lo, hi)));
}

// Client coordinates of mouse messages: signed 16-bit halves of lParam.
constexpr int32_t GetXLParam(LPARAM l) { return static_cast<int16_t>(LoWord(static_cast<uint64_t>(l))); }
constexpr int32_t GetYLParam(LPARAM l) { return static_cast<int16_t>(HiWord(static_cast<uint64_t>(l))); }
constexpr int32_t GetWheelDeltaWParam(WPARAM w) { return static_cast<int16_t>(HiWord(w)); }

// lParam of a key message: repeat count 1, scan code, extended-key flag, context (Alt) flag,
// previous key state (set for an automatic repeat and for every release) and transition state.
constexpr LPARAM MakeKeyLParam(uint32_t scanCode, bool extended, bool altDown, bool wasDown, bool isUp)
{
    uint32_t v = 1u | ((scanCode & 0xFFu) << 16);
    if (extended)
        v |= KF_EXTENDED_BIT;
    if (altDown)
        v |= KF_ALTDOWN_BIT;
    if (wasDown)
        v |= KF_REPEAT_BIT;
    if (isUp)
        v |= KF_UP_BIT;
    return static_cast<LPARAM>(v);
}
constexpr bool IsKeyRepeat(LPARAM l) { return (static_cast<uint64_t>(l) & KF_REPEAT_BIT) != 0; }

} // namespace Host
