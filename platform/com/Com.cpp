/*
 * Converts GUIDs to and from text and strings between UTF-8 and 32-bit wide characters, and backs
 * the COM task allocator with the C heap. GUID parsing checks the layout first, then reads each
 * hex group through one helper and assembles the bytes. Both string converters put U+FFFD in place
 * of input they reject instead of failing. Nothing here keeps state between calls.
 */
#include "platform/com/Com.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace hx {

std::string guidToString(const GUID& g) {
    // The text is always 38 characters, so with the terminator it needs 39 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Does no bounds check, so the caller must ensure pos + digits lies within s. At most 16 digits
// fit in v; *out is written only on success.
bool readHex(std::string_view s, size_t pos, int digits, uint64_t* out) {
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int h = hexValue(s[pos + i]);
        if (h < 0) return false;
        v = (v << 4) | static_cast<uint64_t>(h);
    }
    *out = v;
    return true;
}
}  // namespace

bool guidFromString(std::string_view t, GUID* out) {
    if (!out) return false;
    if (t.size() == 38) {
        if (t.front() != '{' || t.back() != '}') return false;
        t = t.substr(1, 36);
    }
    // The length test must come first: it short-circuits the indexing here and makes the fixed
    // offsets below valid.
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
    uint64_t a, b, c, d, e;
    if (!readHex(t, 0, 8, &a) || !readHex(t, 9, 4, &b) || !readHex(t, 14, 4, &c) ||
        !readHex(t, 19, 4, &d) || !readHex(t, 24, 12, &e))
        return false;
    GUID g{};
    g.Data1 = static_cast<uint32_t>(a);
    g.Data2 = static_cast<uint16_t>(b);
    g.Data3 = static_cast<uint16_t>(c);
    g.Data4[0] = static_cast<uint8_t>(d >> 8);
    g.Data4[1] = static_cast<uint8_t>(d);
    // The last group is stored high byte first: for 4A69600DB623, i = 0 shifts by 40 and gives 4A,
    // i = 5 shifts by 0 and gives 23.
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(e >> (8 * (5 - i)));
    *out = g;
    return true;
}

// UTF-8 <-> UTF-32 (wchar_t is 32-bit here). Invalid bytes become U+FFFD.
std::wstring toWide(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size()) {
                ok = false;
                break;
            }
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(L'\uFFFD');
            // Skip only the lead byte, so the bytes after it are decoded afresh: E2 41 yields
            // U+FFFD and then 'A'.
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += extra + 1;
    }
    return out;
}

std::string fromWide(std::wstring_view w) {
    std::string out;
    out.reserve(w.size());
    for (wchar_t wc : w) {
        uint32_t cp = static_cast<uint32_t>(wc);
        // Surrogates are replaced one by one, not joined into pairs, since each wide character is
        // taken as a whole code point.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80)
            out.push_back(static_cast<char>(cp));
        else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Example: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace hx

void* CoTaskMemAlloc(size_t size) {
    // Asking for at least one byte means null signals only a failed allocation, not an empty
    // request.
    return std::malloc(size ? size : 1);
}
void* CoTaskMemRealloc(void* p, size_t size) {
    // A size of 0 shrinks the block to one byte and keeps it allocated. On failure the result is
    // null and the old block still belongs to the caller.
    return std::realloc(p, size ? size : 1);
}
void CoTaskMemFree(void* p) {
    std::free(p);
}

// Ignores its argument and returns S_OK on repeated calls too, never S_FALSE.
HRESULT CoInitialize(void*) {
    return S_OK;
}
HRESULT CoInitializeEx(void*, DWORD) {
    return S_OK;
}
void CoUninitialize() {}
