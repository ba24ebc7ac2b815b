#include "common/core/TraceLog.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/core/Paths.h"
#include "platform/core/Thread.h"

std::atomic<TraceControl*> g_pTrace{nullptr};

TraceControl::TraceControl() = default;

TraceControl::~TraceControl() {
    Close();
    m_QueueLock.Close();
    m_TextLock.Close();
}

std::string TraceControl::TimeStamp(long long unixSeconds) {
    // Month names fixed in English: the process locale (set by the UI
    // toolkit) must not change the log's format.
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tmv {};
    if (localtime_r(&t, &tmv) == nullptr || tmv.tm_mon < 0 || tmv.tm_mon > 11) return {};
    char buf[128];
    std::snprintf(buf, sizeof buf, "%02d %s-%02d.%02d.%02d ", tmv.tm_mday, kMonths[tmv.tm_mon],
                  tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

std::string TraceControl::MonthlyFileName(const std::string& logPath, int month, int year) {
    // The stem is the path up to the first dot of the file name; dots in
    // folder names do not count.
    const size_t sep = logPath.find_last_of("/\\");
    const size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    const size_t dot = logPath.find('.', nameStart);
    std::string stem = dot == std::string::npos ? logPath : logPath.substr(0, dot);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "_%02d_%04d.Log", month, year);
    return stem + suffix;
}

std::string TraceControl::CurrentMonthlyFile() const {
    const time_t now = std::time(nullptr);
    struct tm tmv {};
    int month = 0, year = 0;
    if (localtime_r(&now, &tmv) != nullptr) {
        month = tmv.tm_mon + 1;
        year = tmv.tm_year + 1900;
    }
    return MonthlyFileName(m_strFilePath, month, year);
}

void TraceControl::Open(const std::string& name, int mode) {
    {
        CLockGuard g(m_QueueLock, 0);
        if (m_bOpen.load() != 0) return;
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr)
            m_strFilePath = hx::joinPath(cwd, hx::normalizeSeparators(name));
        else
            m_strFilePath.clear();
        m_nMode = mode;
        m_bOpen.store(1);
    }
    StartThread();
}

void TraceControl::AddLine(const std::string& text, int withTime, int level) {
    if (m_bOpen.load() == 0 || m_bStopThread.load() == 1 || level > m_nLevelThreshold.load())
        return;
    std::string line;
    if (withTime == 1) line = TimeStamp(static_cast<long long>(std::time(nullptr)));
    if (m_bLevelPrefix.load() != 0) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "[%02d] # ", level);
        line += prefix;
    }
    line += text;
    CLockGuard g(m_QueueLock, 0);
    // Checked again under the lock: Close drains the queue under it.
    if (m_bOpen.load() != 0) m_Queue.push_back(std::move(line));
}

void AddTrace(TraceControl* log, const std::string& text, int withTime, int level) {
    if (log != nullptr) log->AddLine(text, withTime, level);
}

void AddTrace(const std::string& text, int withTime, int level) {
    AddTrace(g_pTrace.load(), text, withTime, level);
}

void TraceControl::StartThread() {
    if (m_pThread && m_pThread->running()) return;
    m_bStopThread.store(0);
    if (!m_pThread) m_pThread = std::make_unique<hx::Thread>();
    // Queued here rather than by the thread, so it is the first line even
    // when the log closes before the thread has run.
    AddLine("Trace process started.\r\n", 1, 30);
    // Every pass: a line is in the file within 50 ms of being logged, so a
    // killed run leaves its log behind.
    m_pThread->start(
        [this](hx::Event& stop) {
            for (;;) {
                if (stop.wait(50)) break;
                if (m_bStopThread.load() == 1) break;
                Flush();
            }
        },
        "TraceFlush");
}

void TraceControl::StopThread() {
    if (!m_pThread) return;
    m_bStopThread.store(1);
    // Bounded: a flush stuck on a slow disk is logged and left to finish.
    m_pThread->stop(2000);
}

void TraceControl::Flush() {
    if (m_bOpen.load() == 0 || m_bStopThread.load() == 1) return;
    FlushQueued();
}

void TraceControl::FlushQueued() {
    std::deque<std::string> lines;
    {
        CLockGuard g(m_QueueLock, 0);
        lines.swap(m_Queue);
    }
    if (lines.empty()) return;
    std::string text;
    for (const std::string& l : lines) text += l;
    CLockGuard g(m_TextLock, 0);
    m_strText += text;
    m_nUnsaved += text.size();
    WriteUnsavedLocked();
    if (m_pSink != nullptr) m_pSink->OnTraceAppend(text);
    if (m_strText.size() > kOverflowChars) SaveToMonthlyFileLocked();
}

int TraceControl::WriteUnsavedLocked() {
    if (m_nMode == 0) return 0;
    if (WriteMonthlyFile(m_strText.substr(m_strText.size() - m_nUnsaved)) != 0) return -1;
    m_nUnsaved = 0;
    return 0;
}

int TraceControl::WriteMonthlyFile(const std::string& text) {
    if (m_strFilePath.empty()) return -1;
    const std::string path = CurrentMonthlyFile();
    FILE* f = std::fopen(path.c_str(), "rb+");
    if (f == nullptr) f = std::fopen(path.c_str(), "wb+");
    if (f == nullptr) return -1;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    if (ok && !text.empty()) ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok ? 0 : -1;
}

int TraceControl::SaveToMonthlyFileLocked() {
    if (m_nMode == 0) return 0;
    if (WriteUnsavedLocked() != 0) return -1;  // the text stays for the next try
    m_strText.clear();
    if (m_pSink != nullptr) m_pSink->OnTraceClear();
    return 0;
}

int TraceControl::SaveToMonthlyFile() {
    CLockGuard g(m_TextLock, 0);
    return SaveToMonthlyFileLocked();
}

int TraceControl::AppendToMonthlyFile(const std::string& text) {
    if (m_nMode == 0) return 0;
    return WriteMonthlyFile(text);
}

void TraceControl::Close() {
    if (m_bOpen.load() == 0) return;
    StopThread();
    {
        CLockGuard g(m_QueueLock, 0);
        m_bOpen.store(0);
    }
    // Lines queued before the close still reach the text and the file.
    FlushQueued();
    CLockGuard g(m_TextLock, 0);
    if (m_nUnsaved > 0) WriteUnsavedLocked();
}

std::string TraceControl::GetText() {
    CLockGuard g(m_TextLock, 0);
    return m_strText;
}

void TraceControl::SetWindowSink(TraceWindowSink* sink) {
    CLockGuard g(m_TextLock, 0);
    m_pSink = sink;
}

std::string TraceControl::AttachWindowSink(TraceWindowSink* sink) {
    CLockGuard g(m_TextLock, 0);
    m_pSink = sink;
    return m_strText;
}
