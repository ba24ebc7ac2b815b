// ModelLoader: the viewer's models are imported by the model loader, a small
// program of the program folder ("OrvaneModelLoader") run as a process of
// its own with limits on its memory and its processor time. A stage, a
// library or a model folder can name any file, and the model library that
// imports it is not ours: a file that makes it crash, loop or take all the
// memory ends the loader, never the viewer. The loader hands the model back
// as checked bytes (viewer/model-data).
//
// One loader serves the process's loads one after the other and is started
// again after a failure; a file is tried a second time in a fresh loader
// when one that had served others ended on it (its heap may have been what
// ran out). Models are kept per file (path, size and time) while they are
// small, and a file that could not be loaded is not tried again until it
// changes, so a stage that uses a model many times loads it once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "viewer/model-data/ImportedModel.h"

class ModelLoader {
public:
    // Why a model could not be loaded.
    enum class Failure {
        kNone,
        kUnreadable,  // the model library refused the file (or it is missing)
        kTooLarge,  // past what a stage model may hold, or the memory a load may take
        kTooSlow,  // the loader ran past its time
        kLoaderEnded,  // the loader ended on the file (a crash, or its memory ran out)
        kNoLoader,  // the loader program cannot be started
    };
    // The loader's limits: its address space and processor time for one
    // model, and how long a load is waited for in all.
    static constexpr uint64_t kMemoryBytes = uint64_t(1536) << 20;
    static constexpr int kCpuSeconds = 30;
    static constexpr int kWaitMs = 60000;

    // The process's loader.
    static ModelLoader& Shared();

    // The model at path; nothing, with the reason, when it cannot be loaded.
    // detail: the model library's or the loader's own words (English, for
    // the log). Any thread; loads run one at a time.
    std::optional<ImportedModel> Load(const std::string& path, bool full, Failure* failure,
                                      std::string* detail);

    // The loader program: by default "OrvaneModelLoader" beside the running
    // program, else in the program folder HALVEX_BIN_DIR names.
    void SetProgram(std::string path);
    // Called (on the loading thread) once for each file that is there but
    // could not be loaded, until it changes; empty: none. The viewer's window tells the
    // user. Replaced by the next call.
    void SetFailureNotice(
        std::function<void(const std::string& path, Failure failure, const std::string& detail)>
            notice);

    // The loader processes started so far (inspection).
    int LoadersStarted() const;

    struct Impl;

private:
    ModelLoader();
    std::unique_ptr<Impl> m_impl;
};
