// The files of the program's Data folder that the repository's generated
// clips read: the test pictures (black, white, colour bars at 4:3 and 16:9)
// and the simple DMX presets (fixed zero, middle and full levels, fade in,
// fade out).
#pragma once

#include <string>

namespace content {

// Writes every data file into folder (made when missing); false, with the
// reason on stderr, when one cannot be written.
bool WriteDataFiles(const std::string& folder);

}  // namespace content
