// WaveExtract: decodes the audio of a media file into a PCM WAV file,
// showing a small wait window meanwhile.
//   WaveExtract <source> <destination.wav>
// Exit status: 0 written, 1 cancelled, 2 bad arguments, 3 failed (the reason
// is logged and written to stderr); no file is left behind unless 0.
#include <QApplication>
#include <string>

#include "tools/aux-common/ToolSupport.h"
#include "tools/aux-common/WaitDialog.h"
#include "tools/wave-extract/ExtractJob.h"

namespace {
constexpr const char* kProgram = "WaveExtract";
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    hx::tool::ToolLog log("WaveExtract.Log");
    if (argc < 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        hx::tool::ReportError(kProgram, "usage: WaveExtract <source> <destination.wav>");
        return 2;
    }
    hx::tool::SelectToolLanguage();
    const std::string output = argv[2];
    hx::tool::RegisterFilterServers({"Resamplex"});

    ExtractJob job(argv[1]);
    return hx::tool::RunBehindWaitDialog(job, kProgram, "  Wait...   Converting to Wave", output);
}
