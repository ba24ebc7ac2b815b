// Where the tool's target devices and their stored settings come from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/recode/RecodeCommands.h"
#include "tools/recode/RecodeDialog.h"

// The recode devices of the loaded recode plug-ins that write video: those
// of the tool's own folder, or of pluginRoot (loaded at the first call).
std::vector<std::shared_ptr<RecodeTarget>> LoadRecodeTargets();
std::vector<std::shared_ptr<RecodeTarget>> LoadRecodeTargetsFrom(const std::string& pluginRoot);
// Releases the plug-ins at the end.
void UnloadRecodeTargets();
// The stored settings of the AVI (mpv false) or MPV recode devices, with the
// readers' defaults for what was never stored.
RecodeEncodeSettings ReadRecodeSettings(bool mpv);
