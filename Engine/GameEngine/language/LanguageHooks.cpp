/*
 * Keeps the one table of routines through which the language records call other areas. Setting
 * replaces the whole table, so a caller changing one slot starts from a copy of the current one.
 */
#include "language/LanguageHooks.h"

#include "core/Seams.h"
namespace
{
LanguageHooks sHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sLanguageHooksSeams("LanguageHooks", {
    SEAM_MEMBER_WITH_DEFAULT(sHooks, mpAllowEndlessAliasChain),
    SEAM_MEMBER(sHooks, mpGetCachedSoundLength),
    SEAM_MEMBER(sHooks, mpGetSoundDataLength),
    SEAM_MEMBER(sHooks, mpParseActingCommand),
    SEAM_MEMBER(sHooks, mpGetDialogLanguageIDs),
    SEAM_MEMBER(sHooks, mpGetCurrentDialogInstanceID),
    SEAM_MEMBER(sHooks, mpGetLegacyDialogInstanceID),
    SEAM_MEMBER(sHooks, mpGetSoundEventData),
    SEAM_MEMBER(sHooks, mpGetStyleIdle),
});
}

void SetLanguageHooks(const LanguageHooks& hooks)
{
    sHooks = hooks;
}

const LanguageHooks& GetLanguageHooks()
{
    // This is a reference to the live table, so later changes show through it.
    return sHooks;
}
