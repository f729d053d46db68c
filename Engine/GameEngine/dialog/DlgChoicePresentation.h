#pragma once
// How choices are shown: the module's presentation defaults and the project's own set, which the
// preference key "Choice Presentation Properties" makes the defaults' only parent.
#include "resources/Handle.h"

class PropertySet;

// "module_dlg_choice_presentation.prop".
Handle<PropertySet> GetChoicePresentationProps();
// Key callback of "Choice Presentation Properties": a set that loads becomes the module set's only
// parent; a missing, empty or unloadable value changes nothing.
void OnChoicePresentationPropsChanged();
