#pragma once
#include <cstdint>

#include "Host/window/WindowMessages.h"

class RenderContext;

// What window messages mean at the moment: every message the game window does not handle
// itself goes to its active mode.
class GameWindowMode
{
public:
    virtual ~GameWindowMode() = default;
    virtual void Enter() {}
    virtual void Leave() {}
    virtual void DrawOverlay(RenderContext* /*context*/) {}
    // True when handled, with the result for the window procedure.
    virtual bool HandleMessage(uint32_t window, uint32_t message, Host::WPARAM wParam, Host::LPARAM lParam,
                               Host::LRESULT& result, uint32_t messageMapId) = 0;
    virtual void Hook1() {}
    virtual void Hook2() {}
};

// While the game plays: keyboard and mouse messages become input events; the cursors are
// drawn over every frame.
class GameWindow_PlayMode : public GameWindowMode
{
public:
    void Enter() override;
    void Leave() override;
    void DrawOverlay(RenderContext* context) override;
    bool HandleMessage(uint32_t window, uint32_t message, Host::WPARAM wParam, Host::LPARAM lParam,
                       Host::LRESULT& result, uint32_t messageMapId) override;
};

// While a system message shows: input off, key releases swallowed.
class GameWindow_SystemMessageMode : public GameWindowMode
{
public:
    void Enter() override;
    void Leave() override;
    bool HandleMessage(uint32_t window, uint32_t message, Host::WPARAM wParam, Host::LPARAM lParam,
                       Host::LRESULT& result, uint32_t messageMapId) override;
};

// The window's own mode: forwards to the sub-mode at the current index (0 empty, 1 play,
// 2 system message).
class GameWindow_GameMode : public GameWindowMode
{
public:
    static constexpr int32_t kPlay = 1;
    static constexpr int32_t kSystemMessage = 2;

    GameWindow_GameMode();
    ~GameWindow_GameMode() override;

    void SwitchTo(int32_t index);
    int32_t GetCurrentIndex() const { return mCurrent; }

    void Enter() override;
    void Leave() override;
    void DrawOverlay(RenderContext* context) override;
    bool HandleMessage(uint32_t window, uint32_t message, Host::WPARAM wParam, Host::LPARAM lParam,
                       Host::LRESULT& result, uint32_t messageMapId) override;
    void Hook1() override;
    void Hook2() override;

private:
    GameWindowMode* Current() const;

    int32_t mCurrent = kPlay;
    GameWindowMode* mpModes[3] = {};
};
