// RecodeSession: the conversion loop of the recode tool. It takes the
// unfinished items of its list one after the other and runs, each as one
// child process, the media analysis, the audio extraction into a WAV file and
// the encoding into an AVI file (a PNG file for a still picture), as the
// target device's settings ask; every file written is reported to the main
// program when the tool was started by it.
//
// Every state change happens on the owner's thread (the UI thread): the
// runners' callbacks only collect what the child prints and post the end of
// a run back, so a run closed by Stop or by the next run changes nothing.
// A run writes under a temporary name; the file takes its name only after
// the child has ended with exit code 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/core/LockObj.h"
#include "tools/recode/ConvList.h"
#include "tools/recode/MediaAnalysis.h"
#include "tools/recode/RecodeCommands.h"

class ConsoleProcessRunner;
class ExtCliRecode;

// What the loop asks of the window and of the target device. Called on the
// owner's thread.
class RecodeHost {
public:
    virtual ~RecodeHost() = default;
    // The target device's file extension (".AVI"); empty without a device.
    virtual std::string TargetExtension() = 0;
    // The stored settings of the AVI (mpv false) or MPV recode devices.
    virtual RecodeEncodeSettings ReadSettings(bool mpv) = 0;
    virtual void ShowProgress(int percent) = 0;
    virtual void SetIdle(bool idle) = 0;
    // The list's items changed (status, count).
    virtual void ListChanged() = 0;
};

class RecodeSession {
public:
    using Poster = std::function<void(std::function<void()>)>;

    // post queues work for the owner's thread (hx::postToUiThread when null).
    explicit RecodeSession(RecodeHost* host, Poster post = {});
    ~RecodeSession();  // Stop()
    RecodeSession(const RecodeSession&) = delete;
    RecodeSession& operator=(const RecodeSession&) = delete;

    // The analyser and encoder programs (by default "ExtPlugBin/Quaddex/
    // ffprobe.bin" and "ffmpeg.bin" in the program folder).
    void SetPrograms(std::string analyser, std::string encoder);
    void SetOutputFolder(std::string folder) { m_strOutputFolder = std::move(folder); }
    const std::string& OutputFolder() const { return m_strOutputFolder; }
    // Reports go through link when notify is set.
    void SetReporting(ExtCliRecode* link, bool notify);
    // Silence after which a child is killed.
    void SetIdleLimit(uint32_t ms) { m_nIdleLimitMs = ms; }

    XDbConvList& List() { return m_List; }

    // Start Recode: converting, then the first unfinished item.
    void Start();
    // Stops the run in progress (its item ends as Error, nothing is
    // reported and no output is left) and the loop.
    void Stop();
    bool IsConverting() const { return m_bConverting; }
    // Runs the analysis of one file alone (no item moves); the result goes
    // to the log.
    void AnalyseFile(const std::string& source);

    // The analysis of the last analysis run (null before the first).
    const MediaAnalysis* Analysis() const { return m_pAnalysis.get(); }
    // Arguments of the last child started.
    const std::vector<std::string>& LastArguments() const { return m_LastArgs; }
    // Files reported (or, without reporting, written) so far, in order.
    const std::vector<std::string>& WrittenFiles() const { return m_Written; }

    struct Run;
    // Called on the owner's thread by what the runners post.
    void OnRunEndedForRunner(Run* run);
    void ShowRunProgress(int percent);

private:
    void StartNextItem();
    void RunPhase();
    void RunAnalysis(const std::string& source, bool alone);
    void RunAudioExtraction(const std::string& source);
    void RunEncoding(const std::string& source);
    void AdvancePhase();
    void PostNext();
    void CloseRunner();
    void LaunchRun(std::vector<std::string> args, bool probe, bool alone,
                   const std::string& finalPath = {});
    void FinishOutputRun(Run* run);
    std::string ClaimOutput(const std::string& path, const std::string& source);
    void UpdateListItem();
    void Log(const std::string& text, int level = 30);

    RecodeHost* m_pHost;
    Poster m_Post;
    std::shared_ptr<int> m_pAlive;
    XDbConvList m_List;
    CLockObj m_CurrentLock;
    XDbConv m_Current;
    int m_nItemFiles = 0;  // files the current item has written
    std::unique_ptr<MediaAnalysis> m_pAnalysis;
    std::unique_ptr<ConsoleProcessRunner> m_pRunner;
    std::shared_ptr<Run> m_pRun;
    std::string m_strAnalyser, m_strEncoder;
    std::string m_strOutputFolder;
    ExtCliRecode* m_pLink = nullptr;
    bool m_bNotify = false;
    bool m_bConverting = false;
    bool m_bAvi = false, m_bMpv = false;
    uint32_t m_nIdleLimitMs = 10000;
    std::map<std::string, std::string> m_Claimed;  // output path -> item id
    std::vector<std::string> m_LastArgs;
    std::vector<std::string> m_Written;
};
