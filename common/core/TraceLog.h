// Trace log: the program's technical log. Any thread writes a line with
// AddTrace; lines up to the log's level threshold are queued, and a flush
// thread moves them every 50 ms into the log's text and appends them to a
// monthly file beside the log's path, so a run that is killed or crashes
// leaves its log behind up to its last moments. When the text grows past
// 40000 characters (or on SaveToMonthlyFile, the window's Flush button) it
// is emptied.
//
// The text stands in for the log window's edit control. A window shows it
// through a TraceWindowSink; the sink is called on the flush thread and must
// hand the update to its GUI thread itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "common/core/LockObj.h"

namespace hx {
class Thread;
}

// Called with the log's text lock held: a sink must not call back into the
// log (GetText, SaveToMonthlyFile), or it waits for itself.
class TraceWindowSink {
public:
    virtual ~TraceWindowSink() = default;
    // text was appended to the log's text (called with the text lock held).
    virtual void OnTraceAppend(const std::string& text) = 0;
    // The log's text was emptied (saved to the monthly file).
    virtual void OnTraceClear() = 0;
};

class TraceControl {
public:
    static constexpr size_t kOverflowChars = 40000;
    static constexpr int kDefaultThreshold = 30;  // "Normal"
    static constexpr int kTraceAllThreshold = 40;  // "Trace All"

    TraceControl();
    ~TraceControl();  // Close
    TraceControl(const TraceControl&) = delete;
    TraceControl& operator=(const TraceControl&) = delete;

    // name is taken relative to the current folder (an absolute path stays
    // as it is). mode 0: no file; 1 and 2: every flushed batch is appended
    // to the monthly file as it comes. Opening an open log changes nothing.
    // Starts the flush thread.
    void Open(const std::string& name, int mode);
    // Stops the flush thread, then writes the lines still queued into the text
    // and the file, so nothing logged is lost at exit.
    void Close();

    // Moves the queued lines into the text and the file (the flush thread
    // calls it every 50 ms).
    void Flush();
    // When the mode keeps a file: empties the text, once what a failed write
    // left out of the file is written (creating the file when it is
    // missing). 0, or -1 when the file cannot be written (the text stays for
    // the next try).
    int SaveToMonthlyFile();
    // A mode that keeps a file: appends text to the monthly file. 0 or -1.
    int AppendToMonthlyFile(const std::string& text);

    void StartThread();
    void StopThread();

    // Queues one line when open and level <= threshold (see AddTrace).
    void AddLine(const std::string& text, int withTime, int level);

    void SetLevelThreshold(int level) { m_nLevelThreshold.store(level); }
    int GetLevelThreshold() const { return m_nLevelThreshold.load(); }
    void SetLevelPrefix(bool on) { m_bLevelPrefix.store(on ? 1 : 0); }
    bool IsOpen() const { return m_bOpen.load() != 0; }
    int GetMode() const { return m_nMode; }
    const std::string& GetFilePath() const { return m_strFilePath; }
    std::string GetText();

    // The window hook (not owned); null removes it.
    void SetWindowSink(TraceWindowSink* sink);
    // Hooks sink and answers the text it has not been told of, in one step:
    // a window built while other threads log neither misses nor repeats a
    // line.
    std::string AttachWindowSink(TraceWindowSink* sink);

    // The monthly file for logPath: the path up to the first dot of its file
    // name (dots in folder names do not count) followed by "_%02d_%04d.Log"
    // with month and year.
    static std::string MonthlyFileName(const std::string& logPath, int month, int year);
    // The same for the current local month of this log.
    std::string CurrentMonthlyFile() const;

    // "%d %b-%H.%M.%S " of a time (seconds since the epoch) in local time,
    // English month names.
    static std::string TimeStamp(long long unixSeconds);

private:
    void FlushQueued();  // no open / stop checks
    int SaveToMonthlyFileLocked();  // caller holds m_TextLock
    // Appends the end of the text a failed write left out (caller holds
    // m_TextLock); 0 or -1.
    int WriteUnsavedLocked();
    int WriteMonthlyFile(const std::string& text);

    std::string m_strFilePath;
    CLockObj m_QueueLock;
    CLockObj m_TextLock;
    int m_nMode = 0;
    std::atomic<int> m_bOpen{0};
    std::atomic<int> m_nLevelThreshold{kDefaultThreshold};
    std::atomic<int> m_bLevelPrefix{1};
    std::deque<std::string> m_Queue;
    std::atomic<int> m_bStopThread{0};
    std::unique_ptr<hx::Thread> m_pThread;
    std::string m_strText;
    // The last characters of m_strText not in the file (a write failed).
    size_t m_nUnsaved = 0;
    TraceWindowSink* m_pSink = nullptr;
};

// The program's log; null when there is none.
extern std::atomic<TraceControl*> g_pTrace;

// Queues one line: the time stamp when withTime is 1, the level prefix
// "[%02d] # " when enabled, then text (which carries its own "\r\n").
// Dropped when log is null or not open, or level is above the threshold.
void AddTrace(TraceControl* log, const std::string& text, int withTime, int level);
// The same on g_pTrace.
void AddTrace(const std::string& text, int withTime, int level);
