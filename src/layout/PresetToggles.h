// Write-back of a preset's viewing options into calinput.cfg: its eye swap,
// its viewing mode and its description, each into the "frontend" block of
// the model's configuration file in memory and, when made permanent, into
// the file on disk.
//
// A model without an open file is warned about ("Failed to load
// configfile!") and nothing is written; its own fields still change. Each
// returns false when the file was to be written and was not (a warning says
// so); true otherwise.
#pragma once

class panoryx;

// "ToggleStereo" := the nine values of toggleStereo.
bool updateStereoToggle(panoryx &model, bool makePermanent);

// Entry selectedVC of toggleViewMode := the mode of the choice (0 stereo real,
// 1 stereo dynamic, 2 mono real, 3 mono dynamic); "ToggleViewMode" := the
// nine values. The caller then brings the renderer and projectors into that
// mode (viewModeSwitch without force, an exchange's steps).
bool updateViewConfigToggle(panoryx &model, bool IsStereo, bool IsDynamic, bool makePermanent);

// "ViewConfigDesc<selectedVC>" := entry selectedVC of Presets.
bool updateCurrentViewConfigDescriptions(panoryx &model, bool makePermanent);
