// The settings window's texts in Italian, looked up by their English wording.
#pragma once

namespace hx::setup {
// Registers them once (the first page built does it).
void RegisterSetupTexts();
}  // namespace hx::setup
