// Tone, title and recode: settings, names, files and the programs' start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "RepositoryCmdTestSupport.h"
#include "app/repository/MediaTools.h"
#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "common/link/ExtLinkEndpoints.h"
#include "common/testing/WaitFor.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;
using namespace hx::repo;

TEST(ToneSettingsStore, DefaultsRoundTripAndTheToneProgramsKey) {
    CRegistryAccess reg;
    reg.SetBaseKey("Software");
    // The defaults show only while nothing is stored, so this read has to come before
    // WriteToneSettings below.
    const ToneSettings first = ReadToneSettings();
    EXPECT_EQ(first.durationMs, 10000u);
    EXPECT_EQ(first.frequencyHz, 1000u);
    EXPECT_EQ(first.LevelIndex(), 1) << "-20DB";
    EXPECT_EQ(ToneSecondsText(first.durationMs), "10.00");

    ToneSettings s;
    // The text is in seconds and the setting in milliseconds: "2.5" becomes 2500, which reads back
    // as "2.50".
    s.durationMs = static_cast<uint32_t>(ToneDurationFromText("2.5"));
    s.frequencyHz = 440;
    s.peak = ToneSettings::kPeak18Db;
    WriteToneSettings(s);
    EXPECT_EQ(reg.ReadDword("DmxHalvex", "ToneDuration", 0), 2500u);
    EXPECT_EQ(reg.ReadDword("DmxHalvex", "ToneFrequence", 0), 440u);
    // The peak lives where the tone program reads it.
    EXPECT_EQ(
        reg.ReadDword("Clipfold\\Tonesmith\\Configuration\\TonePeakValue", "TonePeakValue", 0),
        4130u);
    const ToneSettings next = ReadToneSettings();
    EXPECT_EQ(ToneSecondsText(next.durationMs), "2.50");
    EXPECT_EQ(next.LevelIndex(), 0) << "-18DB";

    // A result of -1 marks text that is no number or is negative. It has to be told apart before a
    // cast to uint32_t like the one above, which would turn it into 4294967295 ms.
    EXPECT_EQ(ToneDurationFromText("0.1"), 100);
    EXPECT_EQ(ToneDurationFromText("abc"), -1);
    EXPECT_EQ(ToneDurationFromText("-3"), -1);
}

TEST(ToneTool, ArgumentsAndARealToneFile) {
    // The list starts with the program itself, the duration and the frequency each carry a
    // trailing comma, and the output path moves from second parameter to last argument.
    EXPECT_EQ(
        ToneToolArguments("/opt/tools/TONEMKR.BIN", "/out/Tone.wav", 10000, 1000),
        (std::vector<std::string>{"/opt/tools/TONEMKR.BIN", "10000,", "1000,", "/out/Tone.wav"}));
    EXPECT_EQ(RunToneTool("/opt/tools/TONEMKR.BIN", "/out/x.wav", 100, 440), -1)
        << "a missing program cannot start";

    // Through the program the build makes, when it is there.
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    // A path must not be built from a null pointer, hence the empty string. Without the variable
    // or the program the real run is left out and the test still passes.
    const fs::path program = fs::path(bin ? bin : "") / "Tonesmith";
    if (bin && fs::exists(program)) {
        const fs::path out = repo_test::Scratch("tone") / "Tone_1.wav";
        EXPECT_EQ(RunToneTool(program.string(), out.string(), 200, 440), 0);
        // A plain PCM WAV header takes 44 bytes, so a larger file holds samples as well.
        EXPECT_GT(fs::file_size(out), 44u);
    }
}

TEST(TitleFiles, NamesStayInTheirFolderAndCopyTheTemplates) {
    // An extension is optional, but a separator of either kind, a bare ".." or an empty name is
    // refused, so a title cannot land outside its folder.
    struct Name {
        const char* name;
        bool plain;
    } const names[] = {{"Opening.PAG", true}, {"Opening", true}, {"../up", false}, {"a/b", false},
                       {"..", false},         {"", false},       {"C:\\x", false}};
    for (const Name& n : names) EXPECT_EQ(IsPlainFileName(n.name, nullptr), n.plain) << n.name;

    // A missing final separator is added and a name without an extension gets .PAG. An extension
    // already there stays on the page file, while the thumbnail swaps it for .THM. The dot in
    // "/g.v2/" belongs to the folder and must not be taken for the start of an extension.
    struct Paths {
        const char* folder;
        const char* name;
        const char* pag;
        const char* thm;
    } const paths[] = {
        {"/g/", "x", "/g/x.PAG", "/g/x.THM"},
        {"/g", "x.PAG", "/g/x.PAG", "/g/x.THM"},
        {"/g.v2/", "x.txt", "/g.v2/x.txt", "/g.v2/x.THM"},
        {"/g.v2/", "x", "/g.v2/x.PAG", "/g.v2/x.THM"},
    };
    for (const Paths& p : paths) {
        const TitlePaths t = TitleFilePaths(p.folder, p.name);
        EXPECT_EQ(t.pag, p.pag);
        EXPECT_EQ(t.thm, p.thm);
    }

    const fs::path program = repo_test::Scratch("title-program");
    // The templates are looked up in the data folder of these process-wide settings, so they are
    // pointed at an empty scratch folder first. The first CreateTitleFiles call therefore finds
    // none, and must fail without leaving a page file behind.
    InitProgramFolders(true, program.string());
    const fs::path target = repo_test::Scratch("title-target");
    const TitlePaths t = TitleFilePaths(target.string(), "x");
    EXPECT_EQ(CreateTitleFiles(t, kTitleRoll), -1) << "no templates";
    EXPECT_FALSE(fs::exists(t.pag));
    repo_test::Touch(fs::path(GetProgramFolders().data) / "default_Roll.PAG", "page");
    repo_test::Touch(fs::path(GetProgramFolders().data) / "default_Roll.THM", "thumb");
    ASSERT_EQ(CreateTitleFiles(t, kTitleRoll), 0);
    std::ifstream pag(t.pag), thm(t.thm);
    std::string a, b;
    // Each template holds a single word, so one formatted read fetches its whole content and shows
    // which template went to which file.
    pag >> a;
    thm >> b;
    EXPECT_EQ(a, "page");
    EXPECT_EQ(b, "thumb");
}

TEST(RecodeProgram, DatagramMissingProgramAndTheHandedLink) {
    const std::vector<uint8_t> d = RecodeShowDatagram();
    ASSERT_EQ(d.size(), 2052u);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 4),
              (std::vector<uint8_t>{0x0a, 0x00, 0x28, 0x01}));
    // The numbers are stored low byte first: 10000 is 0x2710, so byte 8 is 0x10 and byte 9 is
    // 0x27.
    EXPECT_EQ(d[8] | (d[9] << 8), 10000);
    EXPECT_EQ(d[12] | (d[13] << 8), 10351);
    for (size_t i = 16; i < d.size(); ++i) ASSERT_EQ(d[i], 0) << i;

    const fs::path dir = repo_test::Scratch("recode");
    const std::string program = (dir / "HalvexRecode64").string();
    std::string error;
    bool handed = false;
    // This callback only records that it was called, which shows that the program file is checked
    // before any link is handed over.
    const RecodeLinkHandOver noHandOver = [&](hx::SpawnOptions*) -> uint16_t {
        handed = true;
        return 0;
    };
    EXPECT_EQ(StartRecodeProgram(program, (dir / "AV_In/").string(), &error, noHandOver), -1);
    EXPECT_EQ(error, "File: " + (dir / "HalvexRecode64").string() + " Not Found!");
    EXPECT_FALSE(handed) << "nothing is handed to a program that is not there";

    // A stand-in program records its arguments, what it was handed, and the
    // request that reaches it through the socket this program bound for it
    // (the port it then listens on, whatever else runs on the machine).
    hx::link::PeerEndpoint socket;
    const uint16_t toolPort = socket.Reserve(0);
    ASSERT_NE(toolPort, 0);
    const RecodeLinkHandOver handOver = [&](hx::SpawnOptions* options) -> uint16_t {
        return socket.HandTo(options, 4321) ? socket.Port() : 0;
    };
    const fs::path report = dir / "report.txt";
    // The script writes to a .part file and renames it when complete, because the test waits only
    // for the report to exist and could otherwise read half of it. Its receive timeout ends the
    // script if no request arrives. The file is created without execute permission, so the chmod
    // after it is needed before the start.
    repo_test::Touch(dir / "HalvexRecode64",
                     "#!/usr/bin/env python3\n"
                     "import os, socket, sys\n"
                     "link = socket.socket(fileno=int(os.environ['HALVEX_LINK_SOCKET']))\n"
                     "link.settimeout(120)\n"
                     "data = link.recv(4096)\n"
                     "with open('" +
                         report.string() +
                         ".part', 'w') as out:\n"
                         "    out.write('|'.join(sys.argv[1:]) + '\\n')\n"
                         "    out.write('%s %s %d %d\\n' % (os.environ['HALVEX_LINK_SOCKET'],\n"
                         "        os.environ['HALVEX_LINK_PEER_PORT'], len(data),\n"
                         "        data[12] | data[13] << 8))\n"
                         "os.rename('" +
                         report.string() + ".part', '" + report.string() + "')\n");
    ::chmod((dir / "HalvexRecode64").c_str(), 0755);
    // The folder name contains a space on purpose: the script joins its arguments with '|', so a
    // path split in two would show up in the first line of the report.
    ASSERT_EQ(StartRecodeProgram(program, (dir / "AV In/").string(), &error, handOver), 0) << error;
    ASSERT_TRUE(hx::testing::WaitFor([&] { return fs::exists(report); }));
    std::ifstream in(report);
    std::string arguments, link;
    std::getline(in, arguments);
    std::getline(in, link);
    EXPECT_EQ(arguments, (dir / "AV In").string()) << "one argument, no final separator";
    // In order: descriptor 3, the first after the three standard streams; the peer port given to
    // HandTo; the size of the received datagram; and the number in its bytes 12 and 13, the same
    // values checked on RecodeShowDatagram above.
    EXPECT_EQ(link, "3 4321 2052 10351");
}
