// Tonesmith: writes a sine test tone of a given duration and frequency into
// a stereo 48 kHz 16-bit WAV file, showing a small wait window meanwhile.
//   Tonesmith <duration ms> <frequency Hz> <output.wav>
// Exit status: 0 written, 1 cancelled, 2 bad arguments, 3 failed (the reason
// is logged and written to stderr); no file is left behind unless 0.
#include <QApplication>
#include <cstdlib>
#include <string>

#include "tools/aux-common/ToolSupport.h"
#include "tools/aux-common/WaitDialog.h"
#include "tools/tonesmith/ToneJob.h"

namespace {
constexpr const char* kProgram = "Tonesmith";

// The leading decimal digits of text (a trailing comma is ignored).
bool leadingInt(const char* text, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || v < -2147483647L || v > 2147483647L) return false;
    *out = static_cast<int>(v);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    hx::tool::ToolLog log("Tonesmith.Log");
    int duration = 0, frequency = 0;
    if (argc < 4 || !leadingInt(argv[1], &duration) || !leadingInt(argv[2], &frequency) ||
        argv[3][0] == '\0') {
        hx::tool::ReportError(kProgram,
                              "usage: Tonesmith <duration ms> <frequency Hz> <output.wav>");
        return 2;
    }
    hx::tool::SelectToolLanguage();
    const std::string output = argv[3];
    hx::tool::RegisterFilterServers({"PolyreelFilters"});

    ToneJob job(duration, frequency, ReadTonePeak());
    return hx::tool::RunBehindWaitDialog(job, kProgram, "  Wait...   Exporting ", output);
}
