/*
 * Converts between SDL keys and Windows-style key codes, which combine a virtual key, a PC scan
 * code and an extended flag. Two constant tables hold the data: one row per non-letter key, and a
 * plain array of scan codes for the letters. KeyFromSdl goes from an SDL event's key to a key
 * code, letting the layout decide letters and the position decide the rest. KeyFromVirtualKey goes
 * the other way and searches the same rows, so their order decides which physical key stands for a
 * virtual key that several share. Left and right modifiers share one virtual key in the table, and
 * SidedVirtualKeyFromSdlScancode tells them apart.
 */
#include "Host/window/VirtualKeys.h"

#include <SDL.h>

namespace Host
{
namespace
{

// One row of the position table, read in both directions: by mSdl when a key arrives from SDL, and
// by mVirtualKey when only the virtual key is known.
struct ScancodeKey
{
    SDL_Scancode mSdl;
    uint32_t mVirtualKey;
    uint32_t mScanCode; // standard PC keyboard scan code
    // Separates keys that share a scan code: 0x1C is the main Enter when false and the keypad
    // Enter when true, and 0x47 is keypad 7 or Home.
    bool mExtended;
};

// Keys whose virtual key follows the position on the keyboard. Letters are handled apart
// because their virtual key follows the layout.
constexpr ScancodeKey kScancodeKeys[] = {
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, false},
    {SDL_SCANCODE_1, '1', 0x02, false},
    {SDL_SCANCODE_2, '2', 0x03, false},
    {SDL_SCANCODE_3, '3', 0x04, false},
    {SDL_SCANCODE_4, '4', 0x05, false},
    {SDL_SCANCODE_5, '5', 0x06, false},
    {SDL_SCANCODE_6, '6', 0x07, false},
    {SDL_SCANCODE_7, '7', 0x08, false},
    {SDL_SCANCODE_8, '8', 0x09, false},
    {SDL_SCANCODE_9, '9', 0x0A, false},
    {SDL_SCANCODE_0, '0', 0x0B, false},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C, false},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0x0D, false},
    {SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E, false},
    {SDL_SCANCODE_TAB, VK_TAB, 0x0F, false},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, 0x1B, false},
    {SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, false},
    {SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D, false},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28, false},
    {SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29, false},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A, false},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5, 0x2B, false},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5, 0x2B, false},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0x33, false},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, VK_OEM_2, 0x35, false},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36, false},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37, false},
    {SDL_SCANCODE_LALT, VK_MENU, 0x38, false},
    {SDL_SCANCODE_SPACE, VK_SPACE, 0x39, false},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A, false},
    {SDL_SCANCODE_F1, VK_F1 + 0, 0x3B, false},
    {SDL_SCANCODE_F2, VK_F1 + 1, 0x3C, false},
    {SDL_SCANCODE_F3, VK_F1 + 2, 0x3D, false},
    {SDL_SCANCODE_F4, VK_F1 + 3, 0x3E, false},
    {SDL_SCANCODE_F5, VK_F1 + 4, 0x3F, false},
    {SDL_SCANCODE_F6, VK_F1 + 5, 0x40, false},
    {SDL_SCANCODE_F7, VK_F1 + 6, 0x41, false},
    {SDL_SCANCODE_F8, VK_F1 + 7, 0x42, false},
    {SDL_SCANCODE_F9, VK_F1 + 8, 0x43, false},
    {SDL_SCANCODE_F10, VK_F1 + 9, 0x44, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45, true},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46, false},
    {SDL_SCANCODE_KP_7, VK_NUMPAD0 + 7, 0x47, false},
    {SDL_SCANCODE_KP_8, VK_NUMPAD0 + 8, 0x48, false},
    {SDL_SCANCODE_KP_9, VK_NUMPAD0 + 9, 0x49, false},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A, false},
    {SDL_SCANCODE_KP_4, VK_NUMPAD0 + 4, 0x4B, false},
    {SDL_SCANCODE_KP_5, VK_NUMPAD0 + 5, 0x4C, false},
    {SDL_SCANCODE_KP_6, VK_NUMPAD0 + 6, 0x4D, false},
    {SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E, false},
    {SDL_SCANCODE_KP_1, VK_NUMPAD0 + 1, 0x4F, false},
    {SDL_SCANCODE_KP_2, VK_NUMPAD0 + 2, 0x50, false},
    {SDL_SCANCODE_KP_3, VK_NUMPAD0 + 3, 0x51, false},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0 + 0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0x53, false},
    {SDL_SCANCODE_KP_CLEAR, VK_CLEAR, 0x4C, false},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, 0x56, false},
    {SDL_SCANCODE_F11, VK_F1 + 10, 0x57, false},
    {SDL_SCANCODE_F12, VK_F1 + 11, 0x58, false},
    {SDL_SCANCODE_F13, VK_F1 + 12, 0x64, false},
    {SDL_SCANCODE_F14, VK_F1 + 13, 0x65, false},
    {SDL_SCANCODE_F15, VK_F1 + 14, 0x66, false},
    {SDL_SCANCODE_F16, VK_F1 + 15, 0x67, false},
    {SDL_SCANCODE_F17, VK_F1 + 16, 0x68, false},
    {SDL_SCANCODE_F18, VK_F1 + 17, 0x69, false},
    {SDL_SCANCODE_F19, VK_F1 + 18, 0x6A, false},
    {SDL_SCANCODE_F20, VK_F1 + 19, 0x6B, false},
    {SDL_SCANCODE_F21, VK_F1 + 20, 0x6C, false},
    {SDL_SCANCODE_F22, VK_F1 + 21, 0x6D, false},
    {SDL_SCANCODE_F23, VK_F1 + 22, 0x6E, false},
    {SDL_SCANCODE_F24, VK_F1 + 23, 0x76, false},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true},
    {SDL_SCANCODE_RCTRL, VK_CONTROL, 0x1D, true},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, true},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, true},
    {SDL_SCANCODE_RALT, VK_MENU, 0x38, true},
    {SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45, false},
    {SDL_SCANCODE_HOME, VK_HOME, 0x47, true},
    {SDL_SCANCODE_UP, VK_UP, 0x48, true},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR, 0x49, true},
    {SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, true},
    {SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, true},
    {SDL_SCANCODE_END, VK_END, 0x4F, true},
    {SDL_SCANCODE_DOWN, VK_DOWN, 0x50, true},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, true},
    {SDL_SCANCODE_INSERT, VK_INSERT, 0x52, true},
    {SDL_SCANCODE_DELETE, VK_DELETE, 0x53, true},
    {SDL_SCANCODE_LGUI, VK_LWIN, 0x5B, true},
    {SDL_SCANCODE_RGUI, VK_RWIN, 0x5C, true},
    {SDL_SCANCODE_APPLICATION, VK_APPS, 0x5D, true},
    {SDL_SCANCODE_SLEEP, VK_SLEEP, 0x5F, true},
    {SDL_SCANCODE_HELP, VK_HELP, 0, false},
    {SDL_SCANCODE_SELECT, VK_SELECT, 0, false},
    {SDL_SCANCODE_EXECUTE, VK_EXECUTE, 0, false},
    {SDL_SCANCODE_KP_COMMA, VK_SEPARATOR, 0x7E, false},
    {SDL_SCANCODE_MUTE, VK_VOLUME_MUTE, 0x20, true},
    {SDL_SCANCODE_VOLUMEDOWN, VK_VOLUME_DOWN, 0x2E, true},
    {SDL_SCANCODE_VOLUMEUP, VK_VOLUME_UP, 0x30, true},
    {SDL_SCANCODE_AUDIONEXT, VK_MEDIA_NEXT_TRACK, 0x19, true},
    {SDL_SCANCODE_AUDIOPREV, VK_MEDIA_PREV_TRACK, 0x10, true},
    {SDL_SCANCODE_AUDIOSTOP, VK_MEDIA_STOP, 0x24, true},
    {SDL_SCANCODE_AUDIOPLAY, VK_MEDIA_PLAY_PAUSE, 0x22, true},
    {SDL_SCANCODE_MAIL, VK_LAUNCH_MAIL, 0x6C, true},
    {SDL_SCANCODE_MEDIASELECT, VK_LAUNCH_MEDIA_SELECT, 0x6D, true},
    {SDL_SCANCODE_AC_BACK, VK_BROWSER_BACK, 0x6A, true},
    {SDL_SCANCODE_AC_FORWARD, VK_BROWSER_FORWARD, 0x69, true},
    {SDL_SCANCODE_AC_REFRESH, VK_BROWSER_REFRESH, 0x67, true},
    {SDL_SCANCODE_AC_STOP, VK_BROWSER_STOP, 0x68, true},
    {SDL_SCANCODE_AC_SEARCH, VK_BROWSER_SEARCH, 0x65, true},
    {SDL_SCANCODE_AC_BOOKMARKS, VK_BROWSER_FAVORITES, 0x66, true},
    {SDL_SCANCODE_AC_HOME, VK_BROWSER_HOME, 0x32, true},
};

// Scan codes of the letter keys, in scan-code order of SDL_SCANCODE_A..Z.
constexpr uint8_t kLetterScanCodes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// Linear search by SDL position. Letter positions have no row, so they give null just as unknown
// keys do, and callers have to deal with letters before or apart from this lookup.
const ScancodeKey* FindScancodeKey(int32_t sdlScancode)
{
    for (const ScancodeKey& key : kScancodeKeys)
    {
        if (key.mSdl == sdlScancode)
            return &key;
    }
    return nullptr;
}

} // namespace

// Tries three sources in order: the Latin letter the key types, then the letter at its position,
// then the position table. A key found in none of them comes back with the KeyCode defaults.
KeyCode KeyFromSdl(int32_t sdlKeycode, int32_t sdlScancode)
{
    KeyCode key;
    const bool letterPosition = sdlScancode >= SDL_SCANCODE_A && sdlScancode <= SDL_SCANCODE_Z;
    // The range test above keeps the index within 0 to 25. The scan code is set before the layout
    // is looked at because it describes the physical position, whichever letter is typed there.
    if (letterPosition)
        key.mScanCode = kLetterScanCodes[sdlScancode - SDL_SCANCODE_A];

    // A key that types a Latin letter in the current layout is that letter's virtual key,
    // wherever it sits (the 'A' of a French keyboard is at the Q position).
    if (sdlKeycode >= SDLK_a && sdlKeycode <= SDLK_z)
    {
        // For the French 'A', SDLK_a arrives with SDL_SCANCODE_Q: the virtual key becomes 'A'
        // while the scan code stays 0x10, that of the Q position.
        key.mVirtualKey = static_cast<uint32_t>('A' + (sdlKeycode - SDLK_a));
        // Some layouts type a letter from a key outside the A to Z positions. The French M sits at
        // the semicolon position, so it gets virtual key 'M' with scan code 0x27 from the table.
        // Without a row, only the virtual key is filled in.
        if (!letterPosition)
        {
            if (const ScancodeKey* found = FindScancodeKey(sdlScancode))
            {
                key.mScanCode = found->mScanCode;
                key.mExtended = found->mExtended;
            }
        }
        return key;
    }
    if (letterPosition)
    {
        // A non-Latin layout: the letter at that position.
        key.mVirtualKey = static_cast<uint32_t>('A' + (sdlScancode - SDL_SCANCODE_A));
        return key;
    }
    // Everything else goes by position alone, so the top-row key 1 gives '1' even in a layout
    // where it types a symbol unshifted.
    if (const ScancodeKey* found = FindScancodeKey(sdlScancode))
    {
        key.mVirtualKey = found->mVirtualKey;
        key.mScanCode = found->mScanCode;
        key.mExtended = found->mExtended;
    }
    return key;
}

// Finds a physical key for a virtual key. With no match, the virtual key is still returned and the
// other fields keep their defaults.
KeyCode KeyFromVirtualKey(uint32_t virtualKey)
{
    KeyCode key;
    key.mVirtualKey = virtualKey;
    // Letters have no rows in the table, so they must be answered before the searches below.
    if (virtualKey >= 'A' && virtualKey <= 'Z')
    {
        key.mScanCode = kLetterScanCodes[virtualKey - 'A'];
        return key;
    }
    // The table lists modifiers under their side-neutral virtual keys, so a sided one would never
    // match by value. It is turned into an SDL position first, which picks the row of the correct
    // side.
    SDL_Scancode sided = SDL_SCANCODE_UNKNOWN;
    switch (virtualKey)
    {
    case VK_LSHIFT: sided = SDL_SCANCODE_LSHIFT; break;
    case VK_RSHIFT: sided = SDL_SCANCODE_RSHIFT; break;
    case VK_LCONTROL: sided = SDL_SCANCODE_LCTRL; break;
    case VK_RCONTROL: sided = SDL_SCANCODE_RCTRL; break;
    case VK_LMENU: sided = SDL_SCANCODE_LALT; break;
    case VK_RMENU: sided = SDL_SCANCODE_RALT; break;
    default: break;
    }
    if (sided != SDL_SCANCODE_UNKNOWN)
    {
        // Used without a null check because all six positions chosen above have rows; removing one
        // of those rows would break this.
        const ScancodeKey* found = FindScancodeKey(sided);
        // Replaces the sided key with the neutral one: VK_RCONTROL comes back as VK_CONTROL, scan
        // code 0x1D, extended, so the side survives only in the scan code and flag.
        key.mVirtualKey = found->mVirtualKey;
        key.mScanCode = found->mScanCode;
        key.mExtended = found->mExtended;
        return key;
    }
    for (const ScancodeKey& entry : kScancodeKeys)
    {
        // The first matching row wins. VK_RETURN therefore gives the main Enter rather than the
        // keypad one, and VK_SHIFT, VK_CONTROL and VK_MENU give the left key; reordering the rows
        // can change these answers.
        if (entry.mVirtualKey == virtualKey)
        {
            key.mScanCode = entry.mScanCode;
            key.mExtended = entry.mExtended;
            return key;
        }
    }
    return key;
}

// Restores the side that KeyFromSdl leaves out of its virtual key, since both Shift keys give
// VK_SHIFT there. The result is 0 for a key that is not one of these six modifiers.
uint32_t SidedVirtualKeyFromSdlScancode(int32_t sdlScancode)
{
    switch (sdlScancode)
    {
    case SDL_SCANCODE_LSHIFT: return VK_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return VK_RSHIFT;
    case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
    case SDL_SCANCODE_LALT: return VK_LMENU;
    case SDL_SCANCODE_RALT: return VK_RMENU;
    default: return 0;
    }
}

} // namespace Host
