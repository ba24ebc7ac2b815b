// How long a search for NDI sources lists them (the viewer's source dialogs).
#pragma once

inline constexpr int kNdiSearchMs = 8000;
