#pragma once
// The legacy dialog runtime for tests: the dialog runtime world with the legacy dialog types,
// the playback controller services and the dialog hooks installed, and the dialog manager, the
// dialog UI and the controllers emptied again afterwards.
#include "LegacyDialogTestUtil.h"
#include "animation/PlaybackController.h"
#include "animation/PlaybackControllerServices.h"
#include "dialog/DlgRuntimeTestUtil.h"

class LegacyDialogRuntimeFixture : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        DlgRuntimeFixture::SetUp();
        RegisterLegacyDialogTypes();
        CreateDefaultDialogObjectProps();
        InstallPlaybackControllerServices();
        InstallLegacyDialogHooks();
        SetLegacyDialogServices(LegacyDialogServices());
    }
    void TearDown() override
    {
        TimedText::sTimedTextUseCreateChores = 0;
        DialogUI::Get().Reset();
        DialogUI::Get().ClearCallbacks();
        DialogManager::Get().Clear();
        DialogManager::Get().mBehaviorFlags = 0;
        PlaybackController::KillAll();
        PlaybackController::UpdateAll(0.0f, 0.0f);
        DlgRuntimeFixture::TearDown();
    }

    // A resource the handle table owns, under its name.
    Handle<DialogResource> AddResource(const char* name, DialogResource*& pRes)
    {
        pRes = new DialogResource();
        pRes->mResourceName = name;
        return Handle<DialogResource>(HandleObjectInfoTable::Get()->AddObject(
            ResourceAddress(Symbol(name), eResourceScheme_Locator), GetMetaClassDescription<DialogResource>(), pRes));
    }
};
