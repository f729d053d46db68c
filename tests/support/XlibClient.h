#pragma once
// The few X calls the window tests make, taken from the client libraries at run time so that the
// test programs need no link to them: find the game's window by its title, read its pixels, ask it
// to close, and move and press the pointer as a player's mouse does (the server's test input).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

struct XlibClient
{
    void* mLibrary = nullptr;
    decltype(&XOpenDisplay) OpenDisplay = nullptr;
    decltype(&XCloseDisplay) CloseDisplay = nullptr;
    decltype(&XDefaultRootWindow) RootOf = nullptr;
    decltype(&XQueryTree) QueryTree = nullptr;
    decltype(&XFree) Free = nullptr;
    decltype(&XFetchName) FetchName = nullptr;
    decltype(&XGetWindowAttributes) GetWindowAttributes = nullptr;
    decltype(&XGetImage) GetImage = nullptr;
    decltype(&XInternAtom) InternAtom = nullptr;
    decltype(&XSendEvent) SendEvent = nullptr;
    decltype(&XFlush) Flush = nullptr;
    decltype(&XTranslateCoordinates) TranslateCoordinates = nullptr;
    // The test-input calls of the server's input extension (libXtst): a pointer motion to a
    // place of the screen and a button going down or up, each as a real device event.
    void* mTestInputLibrary = nullptr;
    Bool (*QueryTestInput)(Display*, int*, int*, int*, int*) = nullptr;
    int (*FakeMotion)(Display*, int screen, int x, int y, unsigned long delay) = nullptr;
    int (*FakeButton)(Display*, unsigned int button, Bool press, unsigned long delay) = nullptr;

    XlibClient() = default;
    XlibClient(const XlibClient&) = delete;
    XlibClient& operator=(const XlibClient&) = delete;
    ~XlibClient()
    {
        if (mTestInputLibrary)
            dlclose(mTestInputLibrary);
        if (mLibrary)
            dlclose(mLibrary);
    }

    bool Load()
    {
        mLibrary = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!mLibrary)
            return false;
        auto get = [this](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(mLibrary, name));
            return fn != nullptr;
        };
        return get(OpenDisplay, "XOpenDisplay") && get(CloseDisplay, "XCloseDisplay") &&
               get(RootOf, "XDefaultRootWindow") && get(QueryTree, "XQueryTree") && get(Free, "XFree") &&
               get(FetchName, "XFetchName") && get(GetWindowAttributes, "XGetWindowAttributes") &&
               get(GetImage, "XGetImage") && get(InternAtom, "XInternAtom") && get(SendEvent, "XSendEvent") &&
               get(Flush, "XFlush") && get(TranslateCoordinates, "XTranslateCoordinates");
    }

    // The test-input calls; false when the library is missing or the server lacks the extension.
    bool LoadTestInput(Display* display)
    {
        mTestInputLibrary = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!mTestInputLibrary)
            return false;
        auto get = [this](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(mTestInputLibrary, name));
            return fn != nullptr;
        };
        int event = 0, error = 0, major = 0, minor = 0;
        return get(QueryTestInput, "XTestQueryExtension") && get(FakeMotion, "XTestFakeMotionEvent") &&
               get(FakeButton, "XTestFakeButtonEvent") && QueryTestInput(display, &event, &error, &major, &minor);
    }

    // The screen place of a point of the window's client area.
    bool ToScreen(Display* display, Window window, int x, int y, int& screenX, int& screenY)
    {
        Window child = 0;
        return TranslateCoordinates(display, window, RootOf(display), x, y, &screenX, &screenY, &child) != 0;
    }

    // The pointer moves to a screen place, then its left button goes down and up there.
    void MoveAndClick(Display* display, int screenX, int screenY)
    {
        FakeMotion(display, -1, screenX, screenY, CurrentTime);
        FakeButton(display, 1, True, CurrentTime);
        FakeButton(display, 1, False, CurrentTime);
        Flush(display);
    }

    void MoveTo(Display* display, int screenX, int screenY)
    {
        FakeMotion(display, -1, screenX, screenY, CurrentTime);
        Flush(display);
    }

    // The first window below window whose name is the title, depth first.
    Window FindByTitle(Display* display, Window window, const char* title, int depth = 0)
    {
        char* name = nullptr;
        if (FetchName(display, window, &name) && name)
        {
            const bool match = std::strcmp(name, title) == 0;
            Free(name);
            if (match)
                return window;
        }
        if (depth > 4)
            return 0;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!QueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && !found; ++i)
            found = FindByTitle(display, children[i], title, depth + 1);
        if (children)
            Free(children);
        return found;
    }

    // The window's pixels as RGB rows; false while the window is not viewable.
    bool Grab(Display* display, Window window, int& width, int& height, std::vector<uint8_t>& rgb)
    {
        XWindowAttributes attributes{};
        if (!GetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
            return false;
        XImage* image = GetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                 static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (!image)
            return false;
        width = attributes.width;
        height = attributes.height;
        rgb.clear();
        rgb.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
            {
                const unsigned long pixel = image->f.get_pixel(image, column, row);
                rgb.push_back(static_cast<uint8_t>((pixel & image->red_mask) >> 16));
                rgb.push_back(static_cast<uint8_t>((pixel & image->green_mask) >> 8));
                rgb.push_back(static_cast<uint8_t>(pixel & image->blue_mask));
            }
        image->f.destroy_image(image);
        return true;
    }

    // The close a window manager sends when the user closes the window.
    void SendClose(Display* display, Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = InternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(InternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        SendEvent(display, window, False, NoEventMask, &event);
        Flush(display);
    }
};
