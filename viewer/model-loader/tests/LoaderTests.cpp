// The viewer's models through the loader's process: a model comes back as
// the import makes it, each file is asked for once, and files that make the
// model library crash, loop or allocate without bound (found by the fuzzer)
// end the loader, never this process, which goes on loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "viewer/model-loader/ModelImport.h"
#include "viewer/render/ModelLoader.h"

namespace fs = std::filesystem;

namespace {

std::string TestModel(const std::string& name) {
    return std::string(STAGE_TEST_MODELS) + "/" + name;
}

std::string Tmp(const std::string& name) {
    const char* t = std::getenv("HALVEX_TEST_TMP");
    const fs::path dir = fs::path(t ? t : "/tmp") / "loader";
    fs::create_directories(dir);
    return (dir / name).string();
}

// The largest this process has been, in kB.
long PeakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

TEST(ModelLoaderProcess, AModelComesBackAsTheImportMakesItAndIsAskedForOnce) {
    ModelLoader& loader = ModelLoader::Shared();
    int notices = 0;
    loader.SetFailureNotice(
        [&](const std::string&, ModelLoader::Failure, const std::string&) { ++notices; });
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "geometry");
        ImportedModel direct;
        std::string error;
        ASSERT_TRUE(ImportModelFile(TestModel("head.dae"), full, &direct, &error)) << error;
        ModelLoader::Failure failure = ModelLoader::Failure::kUnreadable;
        const std::optional<ImportedModel> loaded =
            loader.Load(TestModel("head.dae"), full, &failure, &error);
        ASSERT_TRUE(loaded) << error;
        EXPECT_EQ(failure, ModelLoader::Failure::kNone);
        EXPECT_EQ(EncodeModel(*loaded), EncodeModel(direct));
    }
    // The same file again (a stage using a model many times) is not asked
    // of the loader; a file that is no model is refused with the library's
    // words, and the loader stays.
    const int started = loader.LoadersStarted();
    EXPECT_GE(started, 1);
    ModelLoader::Failure failure{};
    std::string detail;
    EXPECT_TRUE(loader.Load(TestModel("head.dae"), true, &failure, &detail));
    const std::string text = Tmp("text.dae");
    std::ofstream(text) << "<COLLADA>not really</COLLADA>";
    EXPECT_FALSE(loader.Load(text, true, &failure, &detail));
    EXPECT_EQ(failure, ModelLoader::Failure::kUnreadable);
    EXPECT_FALSE(detail.empty());
    EXPECT_EQ(notices, 1);
    // Refused until the file changes.
    EXPECT_FALSE(loader.Load(text, true, &failure, &detail));
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(loader.Load(TestModel("floor.dae"), true, &failure, &detail)) << detail;
    EXPECT_EQ(loader.LoadersStarted(), started);
    loader.SetFailureNotice({});
}

// Each file the fuzzer kept makes the library crash, loop or allocate
// without bound; through the loader each is refused, this process stays
// small, and the next model loads.
TEST(ModelLoaderProcess, FilesThatBreakTheLibraryEndTheLoaderNotTheViewer) {
    ModelLoader& loader = ModelLoader::Shared();
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(MALFORMED_MODELS)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    const long before = PeakKb();
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ModelLoader::Failure failure{};
        std::string detail;
        EXPECT_FALSE(loader.Load(file, true, &failure, &detail));
        EXPECT_NE(failure, ModelLoader::Failure::kNone);
        EXPECT_NE(failure, ModelLoader::Failure::kNoLoader) << detail;
        EXPECT_FALSE(detail.empty());
        EXPECT_TRUE(loader.Load(TestModel("floor.dae"), false, &failure, &detail)) << detail;
    }
    // What the files made the library take stayed in the loader's process.
    EXPECT_LT(PeakKb() - before, 512L * 1024);
}

TEST(ModelLoaderProcess, NoLoaderProgramIsSaid) {
    ModelLoader& loader = ModelLoader::Shared();
    loader.SetProgram(Tmp("no-such-loader"));
    ModelLoader::Failure failure{};
    std::string detail;
    EXPECT_FALSE(loader.Load(TestModel("wall.dae"), true, &failure, &detail));
    EXPECT_EQ(failure, ModelLoader::Failure::kNoLoader);
    EXPECT_FALSE(detail.empty());
    loader.SetProgram(std::string(std::getenv("HALVEX_BIN_DIR")) + "/OrvaneModelLoader");
    EXPECT_TRUE(loader.Load(TestModel("lightcone.dae"), true, &failure, &detail)) << detail;
}

}  // namespace
