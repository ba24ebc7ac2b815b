/*
 * Holds the shortcut table and turns entries into readable text. KeyListText walks the table it is
 * given and builds each line from DescriptionOf, ModifierText and KeyText, which keep no state and
 * can be called on their own. Row order matters, because on installation the first of two entries
 * with the same keys wins: Alt+Right is listed for 33658 and later for 33665, so 33658 gets the
 * key.
 */
#include "app/setup/AcceleratorTable.h"

#include <cstdio>

#include "platform/ui/StringTable.h"

namespace hx::accel {
namespace {

// Short names for the rows below; V | S | C is 0x01 + 0x04 + 0x08 = 0x0D. A row without V holds a
// typed character instead of a virtual-key code.
constexpr uint8_t V = kVirtKey;
constexpr uint8_t S = kShift;
constexpr uint8_t C = kControl;
constexpr uint8_t A = kAlt;

// Virtual-key codes the table uses.
enum : uint16_t {
    kBack = 8,
    kEscape = 27,
    kPrior = 33,
    kNext = 34,
    kEnd = 35,
    kHome = 36,
    kLeft = 37,
    kUp = 38,
    kRight = 39,
    kDown = 40,
    kInsert = 45,
    kDelete = 46,
    kAdd = 107,
    kSubtract = 109,
    kF1 = 112,
    kOemPlus = 187,
    kOemMinus = 189,
};
// F(5) is 112 + 5 - 1 = 116. The argument is not checked; KeyText names 1 to 24 as function keys.
constexpr uint16_t F(int n) {
    return static_cast<uint16_t>(kF1 + n - 1);
}

// The keys of the program; Shift+G (Live Settings) and Shift+E (Export DMX
// Tracks) are the ones the main menu names for those items.
const std::vector<Entry> kTable194 = {
    {V | A, kLeft, 33657},   {V | A, kRight, 33658},  {V | A, kRight, 33665},
    {V | A, 'V', 33757},     {V, kBack, 33618},       {V | C, kBack, 33619},
    {V, 'M', 33776},         {V, F(7), 33196},        {V, F(8), 33195},
    {V | S | C, 'P', 33325}, {V | A, 'Z', 33447},     {V | S, 'B', 33056},
    {V, F(5), 32810},        {V, 'Z', 32921},         {V | S, 'S', 32910},
    {V | A, '8', 32912},     {V | A, '9', 32913},     {V, kEscape, 32768},
    {V | S, F(5), 33112},    {V, 'C', 32925},         {V | S, F(1), 57669},
    {V | S | C, 'F', 33711}, {V | S, 'F', 33696},     {V | C, 'C', 57634},
    {V | C, kInsert, 57634}, {V | C, 'X', 57635},     {V | C, 'V', 57637},
    {V | S, kInsert, 57637}, {V | C, 'Y', 57644},     {V | C, 'A', 57642},
    {V | C, 'Z', 57643},     {V | S | C, 'K', 33678}, {V | S, 'W', 33676},
    {V | S, '9', 32812},     {V | S, '0', 32813},     {V | C, 'N', 57600},
    {V | C, 'O', 57601},     {V | C, 'S', 57603},     {V | A, 'M', 33766},
    {V | A, 'P', 33771},     {V, 'F', 33720},         {V | C, 'G', 33573},
    {V, 'G', 32933},         {V, F(1), 57670},        {V, kRight, 33043},
    {V, kLeft, 33044},       {V, '1', 33797},         {V, '2', 33798},
    {V, '3', 33799},         {V, '4', 33800},         {V, '5', 33801},
    {V, '6', 33802},         {V, '7', 33803},         {V, '8', 33804},
    {V, '9', 33805},         {0, ':', 33264},         {0, ';', 33265},
    {V, kDelete, 32938},     {V, F(6), 57680},        {V | A, 'T', 33274},
    {V | A | C, 'V', 33812}, {V | A, kBack, 32959},   {V | A, 'A', 32958},
    {V | S, 'H', 33366},     {V | A, 'I', 32961},     {V, kDown, 33310},
    {V, kUp, 33309},         {V | A, 'D', 32967},     {V, 'X', 32811},
    {V | C, 'H', 33336},     {V | A, 'C', 32966},     {V | S, 'X', 33326},
    {V, 'S', 33036},         {V, kEnd, 33059},        {V, kHome, 33064},
    {V | C, kRight, 33219},  {V | C, kLeft, 33220},   {V, kNext, 33066},
    {V, kPrior, 33062},      {0, '.', 33241},         {V, 'I', 33352},
    {V, 'O', 33353},         {V | C, '1', 33356},     {V | C, '2', 33357},
    {0, ',', 33239},         {V | C, 'B', 33389},     {V, kAdd, 33311},
    {V, kOemPlus, 33311},    {V | C, kUp, 33311},     {V | C, kDown, 33312},
    {V, kOemMinus, 33312},   {V, kSubtract, 33312},   {V | C, 'T', 32836},
    {V | S, 'G', 33497},     {V | S, 'E', 33675},     {V | A, kLeft, 33829},
};

// Null means the code has no name here, and KeyText then shows it as a character: 'M' (77) comes
// out as "M". The keypad's plus is "ADD" (107) and the main keyboard's is "+" (187), so the two
// stay distinct.
const char* virtualKeyName(uint16_t key) {
    switch (key) {
    case 8: return "BACKSPACE";
    case 13: return "RETURN";
    case 27: return "ESCAPE";
    case 28: return "CONVERT";
    case 31: return "MODECHANGE";
    case 32: return "SPACE";
    case 33: return "PRIOR";
    case 34: return "NEXT";
    case 35: return "END";
    case 36: return "HOME";
    case 37: return "LEFT";
    case 38: return "UP";
    case 39: return "RIGHT";
    case 40: return "DOWN";
    case 41: return "SELECT";
    case 42: return "PRINT";
    case 43: return "EXECUTE";
    case 44: return "SNAPSHOT";
    case 45: return "INSERT";
    case 46: return "DELETE";
    case 47: return "HELP";
    case 106: return "MULTIPLY";
    case 107: return "ADD";
    case 108: return "SEPARATOR";
    case 109: return "SUBTRACT";
    case 110: return "DECIMAL";
    case 111: return "DIVIDE";
    case 187: return "+";
    case 189: return "-";
    default: return nullptr;
    }
}

// The character with the given code as UTF-8 (codes above 127 are Latin-1
// characters; a code past that range has no character and shows as its
// number, so no invalid bytes reach the list or the file).
std::string characterOf(uint16_t code) {
    std::string s;
    if (code < 0x80) {
        s.push_back(static_cast<char>(code));
    } else if (code < 0x100) {
        // Two-byte UTF-8: the code's top two bits go into the lead byte, the low six into the
        // second, so 0xE9 gives 0xC3 0xA9.
        s.push_back(static_cast<char>(0xC0 | (code >> 6)));
        s.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        s.assign(1, '#');
        s += std::to_string(code);
    }
    return s;
}

// Characters (not bytes) of a UTF-8 text.
size_t characterCount(const std::string& s) {
    // Continuation bytes look like 10xxxxxx and are skipped, so a two-byte accented letter counts
    // once.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// The vector is filled during static initialization, so a static initializer in another source
// file cannot rely on it being ready.
const std::vector<Entry>& ProgramTable() {
    return kTable194;
}

std::string ModifierText(const Entry& e) {
    std::string s;
    auto add = [&s](const char* part) {
        if (!s.empty()) s += '+';
        s += part;
    };
    // kVirtKey is no modifier and is ignored: V | S | C gives "Shift+Ctrl".
    if (e.flags & kAlt) add("Alt");
    if (e.flags & kShift) add("Shift");
    if (e.flags & kControl) add("Ctrl");
    return s.empty() ? std::string("None") : s;
}

std::string KeyText(const Entry& e) {
    // Has to come first, because characters and virtual-key codes overlap: '.' is 46, which is
    // also DELETE, and ',' is 44, which is also SNAPSHOT.
    if ((e.flags & kVirtKey) == 0) return characterOf(e.key);
    auto numbered = [](const char* prefix, int n) {
        std::string text = prefix;
        text += std::to_string(n);
        return text;
    };
    if (e.key >= 112 && e.key <= 135) return numbered("F", e.key - 111);
    if (e.key >= 96 && e.key <= 105) return numbered("NUMPAD", e.key - 96);
    if (const char* name = virtualKeyName(e.key)) return name;
    return characterOf(e.key);
}

std::string DescriptionOf(uint16_t command) {
    const std::string text = hx::loadString(command);
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where plain char is signed, the bytes of accented letters would be negative, fall below
        // 24 and end the text early. As an example of the whole loop, "Open...", a tab and
        // "Ctrl+O" become "Open" and three blanks, since the tab (9) stops it.
        const auto c = static_cast<unsigned char>(ch);
        // Bytes of 128 and above belong to accented letters: they stay.
        if (c < 24 || c == 127) break;
        out.push_back(ch == '.' ? ' ' : ch);
    }
    return out;
}

std::string KeyListText(const std::vector<Entry>& table) {
    std::string out;
    // A command with several keys gets a line for each: 33311 is listed with ADD, with + and with
    // Ctrl and UP.
    for (const Entry& e : table) {
        if (e.command == 0) continue;
        std::string line = DescriptionOf(e.command);
        // Counting characters instead of bytes keeps the columns aligned for accented text. A
        // description longer than 40 is not cut.
        for (size_t n = characterCount(line); n < 40; ++n) line.push_back(' ');
        line += " \t\t";
        line += ModifierText(e);
        line += "  \t\t";
        line += KeyText(e);
        line += "\r\n";
        out += line;
    }
    return out;
}

}  // namespace hx::accel
