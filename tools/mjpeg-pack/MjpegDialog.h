#pragma once
// The MJPEG transcoder's window: source, AVI and WAV destinations with their
// shortcuts, the encode options, the log and the progress bar. Encode runs
// ffmpeg on a worker (FfmpegRun); its events come back to the window through
// queued calls. In command-line mode the window is reduced, starts the AVI
// encode at once and closes when it ends.

#include <QDialog>
#include <atomic>
#include <memory>
#include <string>

#include "common/core/TraceLog.h"
#include "tools/ffmpeg-run/ConsoleProcessRunner.h"
#include "tools/ffmpeg-run/FfmpegText.h"
#include "tools/mjpeg-pack/FfmpegRun.h"
#include "tools/mjpeg-pack/MjpegCommands.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

// The command line: "source,destination[,quality]" (fields as they stand).
struct MjpegCommandLine {
    bool convert = false;  // two or more fields
    std::string source, destination;
    int quality = 2;
};
MjpegCommandLine ParseMjpegCommandLine(const std::string& text);

class MjpegDialog : public QDialog, private TraceWindowSink {
    Q_OBJECT
public:
    // ffmpeg, analyser: the encoder and the media analyser (paths or names;
    // the analyser gives the source's duration the progress bar runs to);
    // logFolder: where the log "ConvMjpegPack.Log" keeps its monthly files.
    MjpegDialog(const MjpegCommandLine& commandLine, std::string ffmpeg, std::string analyser,
                std::string logFolder, QWidget* owner = nullptr);
    ~MjpegDialog() override;

    void EncodeAvi();
    void EncodeWav();
    void MediaInfo(const std::string& path);
    void Cancel();
    void Defaults();
    // The shortcut buttons.
    void Shortcut(int id);

    bool Converting() const { return m_converting; }
    // 0 when the last conversion ended well.
    int LastResult() const { return m_lastResult.load(); }
    int Progress() const;
    std::string LogText() { return m_log.GetText(); }
    QWidget* Control(int id) const;
    const MjpegOptions& Options() const { return m_options; }
    void SetPaths(const std::string& source, const std::string& avi, const std::string& wav);
    std::string Source() const;
    std::string AviDestination() const;
    std::string WavDestination() const;

signals:
    void conversionEnded(int result);

private:
    void OnTraceAppend(const std::string& text) override;
    void OnTraceClear() override;
    void Build();
    void Reduce();
    void SetConverting(bool on);
    void ToControls();
    void FromControls();
    void Store(const char* name, int value);
    void Store(const char* name, const std::string& text);
    void Browse(int id);
    void ShowInFileManager(int id);
    // Stops the runs going on: the encoder's and its analyser's.
    void CloseRuns();
    // Starts the analyser on source, whose duration becomes the bar's total.
    void StartDurationRun(const std::string& source);
    // Starts a conversion run writing to a temporary file beside destination.
    void StartEncode(std::vector<std::string> argv, const std::string& part,
                     const std::string& destination);
    void Post(std::function<void()> fn);
    // Takes the controls' values and enters the converting state; a source
    // that is the destination is refused (logged, nothing deleted): false.
    bool BeginEncode(bool sameFile);

    const bool m_commandLineMode;
    const std::string m_ffmpeg, m_analyser;
    MjpegOptions m_options;
    std::string m_source, m_avi, m_wav;
    // The run's bar: its total from the analyser's run, its time from the
    // encoder's progress channel (each on its runner's threads).
    FfmpegProgress m_progress;
    std::atomic<bool> m_infoOpen{false};
    std::atomic<int> m_lastResult{-1};
    bool m_converting = false;
    TraceControl m_log;
    TraceControl* m_previousTrace = nullptr;  // the process's log before this window's
    std::unique_ptr<FfmpegRun> m_run;
    std::unique_ptr<ConsoleProcessRunner> m_durationRun;  // the analyser, beside an encode

    QLineEdit *m_sourceEdit = nullptr, *m_aviEdit = nullptr, *m_wavEdit = nullptr;
    QComboBox *m_quality = nullptr, *m_resize = nullptr, *m_fps = nullptr;
    QCheckBox* m_noAudio = nullptr;
    QPlainTextEdit* m_logView = nullptr;
    QProgressBar* m_bar = nullptr;
};

void RegisterMjpegTexts();
