/*
 * Checks the translation between SDL keys and Windows-style key codes in both directions. A table
 * feeds keycode and scancode pairs to KeyFromSdl and compares the virtual key, the hardware scan
 * code and the extended flag. A second table goes the other way, from a virtual key through
 * KeyFromVirtualKey to a keyboard key, and a small test between them covers the lookup that tells
 * left modifiers from right ones. The functions are called directly, with no window, event queue
 * or state carried between rows.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include "Host/window/VirtualKeys.h"

using namespace Host;

TEST(HostWindowKeys, SdlKeysToVirtualKeys)
{
    // The first two fields are the input and the last three the expected result.
    struct Row
    {
        SDL_Keycode keycode;
        SDL_Scancode scancode;
        uint32_t vk;
        uint32_t scan;
        // Tells apart keys that share a scan code: both Enter keys give VK_RETURN with 0x1C, and
        // just the keypad one is extended.
        bool extended;
    };
    // Modifiers come out unsided. The two Shift keys still differ by scan code (0x2A and 0x36),
    // while the two Ctrl keys share 0x1D and differ by the extended flag alone. Digits follow the
    // position, so '&' typed on the 1 key is still '1'. A key with no counterpart yields zeros and
    // no extended flag.
    const Row rows[] = {
        {SDLK_a, SDL_SCANCODE_A, 'A', 0x1E, false},
        {SDLK_z, SDL_SCANCODE_Z, 'Z', 0x2C, false},
        // French layout: the key at the Q position types 'a' and is the A key.
        {SDLK_a, SDL_SCANCODE_Q, 'A', 0x10, false},
        // A non-Latin layout keeps the letter of the position.
        {0x0444, SDL_SCANCODE_A, 'A', 0x1E, false},
        {SDLK_1, SDL_SCANCODE_1, '1', 0x02, false},
        {SDLK_AMPERSAND, SDL_SCANCODE_1, '1', 0x02, false},
        {SDLK_0, SDL_SCANCODE_0, '0', 0x0B, false},
        {SDLK_RETURN, SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, false},
        {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true},
        {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, false},
        {SDLK_SPACE, SDL_SCANCODE_SPACE, VK_SPACE, 0x39, false},
        {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E, false},
        {SDLK_TAB, SDL_SCANCODE_TAB, VK_TAB, 0x0F, false},
        {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A, false},
        {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36, false},
        {SDLK_LCTRL, SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D, false},
        {SDLK_RCTRL, SDL_SCANCODE_RCTRL, VK_CONTROL, 0x1D, true},
        {SDLK_LALT, SDL_SCANCODE_LALT, VK_MENU, 0x38, false},
        {SDLK_RALT, SDL_SCANCODE_RALT, VK_MENU, 0x38, true},
        {SDLK_LEFT, SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, true},
        {SDLK_UP, SDL_SCANCODE_UP, VK_UP, 0x48, true},
        {SDLK_RIGHT, SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, true},
        {SDLK_DOWN, SDL_SCANCODE_DOWN, VK_DOWN, 0x50, true},
        {SDLK_HOME, SDL_SCANCODE_HOME, VK_HOME, 0x47, true},
        {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, true},
        {SDLK_DELETE, SDL_SCANCODE_DELETE, VK_DELETE, 0x53, true},
        {SDLK_F1, SDL_SCANCODE_F1, VK_F1, 0x3B, false},
        {SDLK_F4, SDL_SCANCODE_F4, VK_F4, 0x3E, false},
        {SDLK_F10, SDL_SCANCODE_F10, VK_F10, 0x44, false},
        {SDLK_F12, SDL_SCANCODE_F12, 0x7B, 0x58, false},
        {SDLK_F24, SDL_SCANCODE_F24, VK_F24, 0x76, false},
        {SDLK_KP_0, SDL_SCANCODE_KP_0, VK_NUMPAD0, 0x52, false},
        {SDLK_KP_9, SDL_SCANCODE_KP_9, VK_NUMPAD0 + 9, 0x49, false},
        {SDLK_KP_MULTIPLY, SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37, false},
        {SDLK_KP_DIVIDE, SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, true},
        {SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0x53, false},
        {SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29, false},
        {SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27, false},
        {SDLK_QUOTE, SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28, false},
        {SDLK_MINUS, SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C, false},
        {SDLK_EQUALS, SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0x0D, false},
        {SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A, false},
        {SDLK_LESS, SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, 0x56, false},
        {SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A, false},
        {SDLK_PAUSE, SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45, false},
        {SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, true},
        {SDLK_LGUI, SDL_SCANCODE_LGUI, VK_LWIN, 0x5B, true},
        {SDLK_APPLICATION, SDL_SCANCODE_APPLICATION, VK_APPS, 0x5D, true},
        {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, 0, 0, false},
        {SDLK_CURRENCYUNIT, SDL_SCANCODE_CURRENCYUNIT, 0, 0, false},
    };
    for (const Row& row : rows)
    {
        // Both arguments matter: a Latin letter is taken from the keycode, the scan code from the
        // position. SDLK_a at the Q position therefore gives 'A' with 0x10, not 0x1E.
        const KeyCode key = KeyFromSdl(row.keycode, row.scancode);
        // EXPECT keeps the loop going after a mismatch, and the scancode name says which row
        // failed.
        EXPECT_EQ(key.mVirtualKey, row.vk) << SDL_GetScancodeName(row.scancode);
        EXPECT_EQ(key.mScanCode, row.scan) << SDL_GetScancodeName(row.scancode);
        EXPECT_EQ(key.mExtended, row.extended) << SDL_GetScancodeName(row.scancode);
    }
}

TEST(HostWindowKeys, SidedModifiers)
{
    // KeyFromSdl reports VK_SHIFT for both Shift keys, so the side has to come from this separate
    // lookup on the scancode.
    EXPECT_EQ(SidedVirtualKeyFromSdlScancode(SDL_SCANCODE_LSHIFT), VK_LSHIFT);
    EXPECT_EQ(SidedVirtualKeyFromSdlScancode(SDL_SCANCODE_RSHIFT), VK_RSHIFT);
    EXPECT_EQ(SidedVirtualKeyFromSdlScancode(SDL_SCANCODE_LCTRL), VK_LCONTROL);
    EXPECT_EQ(SidedVirtualKeyFromSdlScancode(SDL_SCANCODE_RCTRL), VK_RCONTROL);
    EXPECT_EQ(SidedVirtualKeyFromSdlScancode(SDL_SCANCODE_LALT), VK_LMENU);
    EXPECT_EQ(SidedVirtualKeyFromSdlScancode(SDL_SCANCODE_RALT), VK_RMENU);
    // Zero is the answer for a key that is not a modifier.
    EXPECT_EQ(SidedVirtualKeyFromSdlScancode(SDL_SCANCODE_A), 0u);
}

TEST(HostWindowKeys, VirtualKeysBackToKeyboardKeys)
{
    struct Row
    {
        uint32_t vk;
        // Differs from vk for sided modifiers: VK_RSHIFT comes back as VK_SHIFT, with the side
        // kept in scan code 0x36.
        uint32_t expectedVk;
        uint32_t scan;
        bool extended;
    };
    // The last row fixes the fallback: a code without a known key passes through unchanged with
    // scan code 0.
    const Row rows[] = {
        {'Q', 'Q', 0x10, false},     {'7', '7', 0x08, false},          {VK_RETURN, VK_RETURN, 0x1C, false},
        {VK_LEFT, VK_LEFT, 0x4B, true}, {VK_RSHIFT, VK_SHIFT, 0x36, false}, {VK_RCONTROL, VK_CONTROL, 0x1D, true},
        {VK_LMENU, VK_MENU, 0x38, false}, {0xFF, 0xFF, 0, false},
    };
    for (const Row& row : rows)
    {
        const KeyCode key = KeyFromVirtualKey(row.vk);
        EXPECT_EQ(key.mVirtualKey, row.expectedVk) << "vk " << row.vk;
        EXPECT_EQ(key.mScanCode, row.scan) << "vk " << row.vk;
        EXPECT_EQ(key.mExtended, row.extended) << "vk " << row.vk;
    }
}
