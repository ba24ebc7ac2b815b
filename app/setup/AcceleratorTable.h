// The program's keyboard shortcuts (accelerator table 194) and the texts the
// hot-key page and the key-list export show for them.
//
// An entry is a virtual-key entry (kVirtKey set: key is a virtual-key code,
// 'A'..'Z' and '0'..'9' being their characters) or a character entry (key is
// the character typed). The main frame installs the program's table as its
// shortcuts; the hot-key page and the key-list export are handed the table
// they list. Qt-free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hx::accel {

inline constexpr uint8_t kVirtKey = 0x01;
inline constexpr uint8_t kShift = 0x04;
inline constexpr uint8_t kControl = 0x08;
inline constexpr uint8_t kAlt = 0x10;

struct Entry {
    uint8_t flags;  // kVirtKey | kShift | kControl | kAlt
    uint16_t key;
    uint16_t command;
};

// Resource 194, in resource order.
const std::vector<Entry>& ProgramTable();

// "None", or the modifiers in the order Alt, Shift, Ctrl joined with "+".
std::string ModifierText(const Entry& e);
// "F1".."F24", a key name ("BACKSPACE", "LEFT", "+", ...), else the key's
// character (a character entry: the character itself).
std::string KeyText(const Entry& e);
// The command's text in the current language up to its first control
// character (below 24, or DEL), every "." turned into a blank; empty when the
// string table has no text for it.
std::string DescriptionOf(uint16_t command);

// The key list as the export writes it: for each entry with a command, the
// description padded with blanks to 40 characters, " \t\t", the modifiers,
// "  \t\t", the key and CR LF.
std::string KeyListText(const std::vector<Entry>& table);

}  // namespace hx::accel
