// MjpegPack: turns a media file into an AVI file with MJPEG video and PCM
// audio, or extracts its audio into a 48 kHz WAV file, through ffmpeg.
//   MjpegPack                                  the window
//   MjpegPack <source>,<destination.avi>[,q]   converts at once and closes
// In the second form the exit status is 0 when the AVI file was written.
#include <QApplication>
#include <filesystem>
#include <string>

#include "platform/core/Paths.h"
#include "tools/aux-common/ToolSupport.h"
#include "tools/mjpeg-pack/MjpegDialog.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    hx::tool::SelectToolLanguage();
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    const MjpegCommandLine commandLine = ParseMjpegCommandLine(line);
    // The encoder and analyser beside the program when it ships them, else
    // the system's.
    const std::string folder = hx::tool::ToolFolder();
    auto program = [&folder](const std::string& name) {
        const std::string beside = folder + "/" + name + ".bin";
        return std::filesystem::exists(beside) ? beside : name;
    };
    // The log goes to the user's own folder: the program folder is never written.
    const std::string state = hx::userFolder(hx::UserFolder::State);
    MjpegDialog dialog(commandLine, program("ffmpeg"), program("ffprobe"),
                       hx::makeUserFolder(state) ? state : std::string("."));
    dialog.exec();
    if (!commandLine.convert) return 0;
    const int result = dialog.LastResult();
    return result == 0 ? 0 : result < 0 ? 1 : 3;
}
