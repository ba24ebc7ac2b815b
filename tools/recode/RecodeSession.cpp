/*
 * Converts the items of m_List one at a time by running external analyser and encoder processes.
 * StartNextItem loads an item into m_Current, RunPhase picks the step for its status, and
 * LaunchRun starts a process when the step needs one. Runner callbacks only fill the Run and post
 * to the owner's thread, where OnRunEndedForRunner handles the result. AdvancePhase then sets the
 * next status, writes the item back and posts StartNextItem again, so each phase starts from the
 * list's copy. m_Current is guarded by m_CurrentLock, and each launch closes the runner before it.
 */
#include "tools/recode/RecodeSession.h"

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "common/core/ProgramFolders.h"
#include "common/core/TraceLog.h"
#include "platform/ui/UiThread.h"
#include "tools/ffmpeg-run/ConsoleProcessRunner.h"
#include "tools/recode/ExtCliRecode.h"

namespace fs = std::filesystem;

// Owned by the session while its runner lives; what a runner thread posts
// co-owns it, so a run closed in the meantime is still there to say so.
struct RecodeSession::Run : std::enable_shared_from_this<RecodeSession::Run> {
    // Expires when the session resets m_pAlive; posted work must lock it before it touches the raw
    // session pointer.
    std::weak_ptr<int> alive;
    Poster post;
    RecodeSession* session = nullptr;
    bool probe = false;
    bool alone = false;  // an analysis of its own, no item moves
    // Set by CloseRunner on the owner's side, so that progress or end messages still queued for
    // this run do nothing.
    std::atomic<bool> closed{false};
    // Holds the first error code reported, 0 while there is none.
    std::atomic<int> error{0};
    // Written by the runner's threads until the run has ended.
    MediaAnalysis analysis;
    // Points into this same object, so a Run has to stay at one address for its whole life.
    ProbeParser parser{&analysis};
    FfmpegProgress progress;
    // Both are empty for an analysis, which leaves CloseRunner no file to remove.
    std::string finalPath, tempPath;
};

namespace {

using Run = RecodeSession::Run;

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Reads a fixed-size field that may lack a terminator. With size 4, the bytes 'a','b',0,'x' give
// "ab", and four non-zero bytes give all four.
std::string Text(const char* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n] != 0) ++n;
    return std::string(field, n);
}

// Hands the end of a run to the owner's thread; nothing happens there once
// the run has been closed or the session has gone.
void PostEnd(Run* run) {
    std::weak_ptr<int> alive = run->alive;
    RecodeSession* session = run->session;
    // Capturing self keeps the Run alive until the post has been handled, even if the session has
    // dropped it by then.
    run->post([alive, session, self = run->shared_from_this()] {
        if (alive.lock() && !self->closed.load()) session->OnRunEndedForRunner(self.get());
    });
}

void OnProbeLine(const char* bytes, unsigned count, void* user) {
    auto* run = static_cast<Run*>(user);
    // Parses into run->analysis without a lock. That holds only because the owner reads the
    // analysis after the run has ended.
    CutOutputLines(bytes, count, [run](std::string_view line) { run->parser.ParseLine(line); });
}

void OnEncodeProgress(const char* bytes, unsigned count, void* user) {
    auto* run = static_cast<Run*>(user);
    CutOutputLines(bytes, count, [run](std::string_view line) { run->progress.ParseLine(line); });
    // Posts only when TakeAdvance yields a value, so output without an advance costs the owner's
    // thread nothing.
    if (auto percent = run->progress.TakeAdvance()) {
        std::weak_ptr<int> alive = run->alive;
        RecodeSession* session = run->session;
        const int p = *percent;
        run->post([alive, session, self = run->shared_from_this(), p] {
            if (alive.lock() && !self->closed.load()) session->ShowRunProgress(p);
        });
    }
}

void OnRunStart(int, void* user) {
    auto* run = static_cast<Run*>(user);
    if (run->probe) AddTrace("\r\n##### MEDIA INFO START ######\r\n", 1, 30);
}

void OnRunError(int code, void* user) {
    auto* run = static_cast<Run*>(user);
    int none = 0;
    // The exchange succeeds only while error is 0, so a later code cannot replace the first:
    // silence followed by a bad exit code still reads as silence.
    run->error.compare_exchange_strong(none, code);
    // A failed start has no end callback: its end is the error.
    if (code == ConsoleProcessRunner::kErrorStart) PostEnd(run);
}

void OnRunEnd(int, void* user) {
    PostEnd(static_cast<Run*>(user));
}

}  // namespace

RecodeSession::RecodeSession(RecodeHost* host, Poster post)
    : m_pHost(host), m_Post(std::move(post)), m_pAlive(std::make_shared<int>(0)) {
    // Without a poster from the caller, work goes to the UI thread.
    if (!m_Post) m_Post = [](std::function<void()> fn) { hx::postToUiThread(std::move(fn)); };
    // An empty program folder becomes ".", which makes both default paths relative to the current
    // folder.
    const std::string bin =
        GetProgramFolders().program.empty() ? std::string(".") : GetProgramFolders().program;
    m_strAnalyser = bin + "/ExtPlugBin/Quaddex/ffprobe.bin";
    m_strEncoder = bin + "/ExtPlugBin/Quaddex/ffmpeg.bin";
}

RecodeSession::~RecodeSession() {
    // The runner is closed while the session is still whole; dropping m_pAlive afterwards also
    // disarms the posts from PostNext, which have no Run to check.
    CloseRunner();
    m_pAlive.reset();
}

// Replaces both paths as given, an empty string included. A run already started keeps the
// arguments it was launched with.
void RecodeSession::SetPrograms(std::string analyser, std::string encoder) {
    m_strAnalyser = std::move(analyser);
    m_strEncoder = std::move(encoder);
}

void RecodeSession::SetReporting(ExtCliRecode* link, bool notify) {
    // Held as a plain pointer and not owned here; it is used when an output file has been
    // finished.
    m_pLink = link;
    m_bNotify = notify;
}

void RecodeSession::Log(const std::string& text, int level) {
    AddTrace(text, 1, level);
}

void RecodeSession::ShowRunProgress(int percent) {
    if (m_pHost) m_pHost->ShowProgress(percent);
}

void RecodeSession::Start() {
    if (m_bConverting) return;
    m_bConverting = true;
    // Must come before StartNextItem: with nothing left to convert, that call sets the host idle
    // again at once, and the reverse order would leave it busy.
    if (m_pHost) m_pHost->SetIdle(false);
    StartNextItem();
}

void RecodeSession::PostNext() {
    std::weak_ptr<int> alive = m_pAlive;
    m_Post([alive, this] {
        // A Stop between the post and this call clears m_bConverting, and the step is then
        // dropped.
        if (alive.lock() && m_bConverting) StartNextItem();
    });
}

void RecodeSession::UpdateListItem() {
    // The item is copied under the lock and the list updated after its release, so m_CurrentLock
    // is not held during list work.
    XDbConv copy;
    {
        CLockGuard g(m_CurrentLock, 0);
        copy = m_Current;
    }
    m_List.UpdateById(copy);
}

void RecodeSession::StartNextItem() {
    if (!m_bConverting) return;
    XDbConv next;
    // This is often the item just worked on, come back for its next phase, since AdvancePhase
    // stored its new status in the list.
    if (!m_List.FirstUnfinished(&next)) {
        Log("##### END OF THE LIST ######\r\n");
        CloseRunner();
        m_bConverting = false;
        if (m_pHost) {
            m_pHost->ShowProgress(0);
            m_pHost->SetIdle(true);
            m_pHost->ListChanged();
        }
        return;
    }
    if (m_pHost) m_pHost->ShowProgress(0);
    {
        CLockGuard g(m_CurrentLock, 0);
        m_Current = next;
        // Only a waiting item is moved on to analysis; an item in a later phase keeps its status
        // and continues there.
        if (m_Current.status == kConvWaiting) m_Current.status = kConvAnalysing;
    }
    m_nItemFiles = 0;
    UpdateListItem();
    if (m_pHost) m_pHost->ListChanged();
    RunPhase();
}

void RecodeSession::RunPhase() {
    const std::string ext = Upper(m_pHost ? m_pHost->TargetExtension() : std::string());
    m_bAvi = ext.find(".AVI") != std::string::npos;
    m_bMpv = ext.find(".MPV") != std::string::npos;
    // Stays 0 for a target that is neither AVI nor MPV, and RunPhase then skips the audio step.
    int enableAudio = 0;
    if ((m_bAvi || m_bMpv) && m_pHost) enableAudio = m_pHost->ReadSettings(m_bMpv).iEnableAudio;

    int status;
    std::string source;
    {
        CLockGuard g(m_CurrentLock, 0);
        status = m_Current.status;
        source = Text(m_Current.sourcePath, sizeof m_Current.sourcePath);
    }
    switch (status) {
    case kConvWaiting: AdvancePhase(); break;
    case kConvAnalysing: RunAnalysis(source, false); break;
    case kConvAudio:
        // iEnableAudio picks the steps: 0 or 1 skips the WAV step and encodes, 2 runs both, and 3
        // runs the WAV step but not the encoding.
        if (enableAudio == 0 || enableAudio == 1)
            AdvancePhase();
        else
            RunAudioExtraction(source);
        break;
    case kConvEncoding:
        if (enableAudio == 3)
            AdvancePhase();
        else
            RunEncoding(source);
        break;
    default: break;
    }
}

void RecodeSession::AnalyseFile(const std::string& source) {
    // Refused during a conversion, because a lone analysis would close the current runner and
    // replace the m_pAnalysis that the later phases rely on.
    if (m_bConverting) return;
    RunAnalysis(source, true);
}

void RecodeSession::RunAnalysis(const std::string& source, bool alone) {
    m_pAnalysis = std::make_unique<MediaAnalysis>();
    // Only the message is written here; LaunchRun does the cancelling when it closes the old
    // runner.
    if (m_pRunner && m_pRunner->GetState() == ConsoleProcessRunner::kRunning)
        Log("##### CANCEL #####\r\n");
    LaunchRun(ProbeArguments(m_strAnalyser, source), true, alone);
}

void RecodeSession::RunAudioExtraction(const std::string& source) {
    // A source known to have no audio passes this step without a process and without an error.
    // With no analysis at all, the extraction is tried.
    if (m_pAnalysis && m_pAnalysis->audioStreams == 0) {
        AdvancePhase();
        return;
    }
    std::string fileName;
    {
        CLockGuard g(m_CurrentLock, 0);
        fileName = Text(m_Current.fileName, sizeof m_Current.fileName);
    }
    const std::string output =
        ClaimOutput(OutputPathFor(m_strOutputFolder, fileName, ".WAV"), source);
    Log("##### START WAV FILE CONVERSION #####\r\n");
    Log("SOURCE:  " + source + "\r\n");
    Log("DESTINATION:  " + output + "\r\n");
    LaunchRun(WavArguments(m_strEncoder, source, TemporaryOutputPath(output)), false, false,
              output);
}

void RecodeSession::RunEncoding(const std::string& source) {
    if (m_pAnalysis && m_pAnalysis->videoStreams == 0) {
        AdvancePhase();
        return;
    }
    std::string ext = Upper(m_pHost ? m_pHost->TargetExtension() : std::string());
    // RunPhase may have seen an empty extension and left m_bAvi false. The fallback to ".AVI" is
    // why both flags are worked out again below.
    if (ext.empty()) ext = ".AVI";
    m_bAvi = ext.find(".AVI") != std::string::npos;
    m_bMpv = ext.find(".MPV") != std::string::npos;
    const bool still = m_pAnalysis && m_pAnalysis->IsStill();
    // Stills are let through for any target because they are written as .PNG. A video for ".MPV"
    // stops here and counts as an error.
    if (!still && !m_bAvi) {
        Log("## NO ENCODER FOR THE TARGET FORMAT " + ext + " ##\r\n", 10);
        {
            CLockGuard g(m_CurrentLock, 0);
            ++m_Current.errorCount;
        }
        AdvancePhase();
        return;
    }
    const RecodeEncodeSettings settings =
        m_pHost ? m_pHost->ReadSettings(false) : RecodeEncodeSettings{};
    std::string fileName;
    {
        CLockGuard g(m_CurrentLock, 0);
        fileName = Text(m_Current.fileName, sizeof m_Current.fileName);
    }
    const std::string output = ClaimOutput(
        OutputPathFor(m_strOutputFolder, fileName, still ? std::string(".PNG") : ext), source);
    const std::string temp = TemporaryOutputPath(output);
    Log("##### START AV FILE CONVERSION #####\r\n");
    Log("SOURCE:  " + source + "\r\n");
    Log(std::string(settings.iEnableAudio == 1 ? "DESTINATION AV:  " : "DESTINATION VID:  ") +
        output + "\r\n");
    LaunchRun(EncodeArguments(m_strEncoder, source, temp, settings, still), false, false, output);
}

// Picks an output path that is neither the source nor claimed by another item, and records it
// under the current item's id. The same item gets its own earlier path back, so repeating it does
// not add a suffix.
std::string RecodeSession::ClaimOutput(const std::string& path, const std::string& source) {
    std::string id;
    {
        CLockGuard g(m_CurrentLock, 0);
        id = Text(m_Current.id, sizeof m_Current.id);
    }
    auto taken = [&](const std::string& candidate) {
        std::error_code ec;
        // equivalent() recognises one file under two spellings, but reports an error for a path
        // that does not exist; the plain comparison covers equal names then.
        if (fs::equivalent(candidate, source, ec) || candidate == source) return true;
        const auto it = m_Claimed.find(candidate);
        return it != m_Claimed.end() && it->second != id;
    };
    std::string candidate = path;
    const fs::path p(path);
    // Each suffix is built from the original path, not the last candidate: when clip.AVI is taken
    // the next tries are clip_2.AVI and clip_3.AVI, not clip_2_3.AVI.
    for (int n = 2; taken(candidate); ++n)
        candidate = (p.parent_path() /
                     (p.stem().string() + "_" + std::to_string(n) + p.extension().string()))
                        .string();
    m_Claimed[candidate] = id;
    return candidate;
}

void RecodeSession::LaunchRun(std::vector<std::string> args, bool probe, bool alone,
                              const std::string& finalPath) {
    // Has to come before m_pRun is replaced, since CloseRunner marks the old run closed and
    // removes its temporary file.
    CloseRunner();
    auto run = std::make_shared<Run>();
    run->alive = m_pAlive;
    run->post = m_Post;
    run->session = this;
    run->probe = probe;
    run->alone = alone;
    // The bar follows the encoder's own progress channel against the
    // duration the analyser gave.
    if (!probe) {
        run->progress.SetTotalMs(m_pAnalysis ? m_pAnalysis->DurationMs() : 0);
        const std::vector<std::string> progress =
            FfmpegProgressArguments(ConsoleProcessRunner::kChannelFd);
        // Inserted behind the first argument, which must therefore exist: {enc, a, b} with {p, q}
        // becomes {enc, p, q, a, b}.
        args.insert(args.begin() + 1, progress.begin(), progress.end());
    }
    if (!finalPath.empty()) {
        run->finalPath = finalPath;
        // Must give the same path the caller put into the arguments; otherwise the finished file
        // would not be found at the end of the run.
        run->tempPath = TemporaryOutputPath(finalPath);
    }
    m_pRun = run;
    // Copied before the arguments are moved into the runner.
    m_LastArgs = args;

    m_pRunner = std::make_unique<ConsoleProcessRunner>();
    m_pRunner->SetArguments(std::move(args));
    m_pRunner->SetIdleLimit(m_nIdleLimitMs);
    // The encoder's log is drained unread: it carries the source's tags,
    // which may read like anything; its progress comes on its own channel.
    m_pRunner->m_pLine = probe ? OnProbeLine : nullptr;
    if (!probe) m_pRunner->m_pChannel = OnEncodeProgress;
    m_pRunner->m_pStart = OnRunStart;
    m_pRunner->m_pError = OnRunError;
    m_pRunner->m_pEnd = OnRunEnd;
    // The callbacks get a bare pointer, so m_pRun has to hold the run for as long as the runner
    // can call back.
    m_pRunner->m_pLineUser = run.get();
    m_pRunner->m_pChannelUser = run.get();
    m_pRunner->m_pStartUser = run.get();
    m_pRunner->m_pEndUser = run.get();
    if (!probe) {
        {
            CLockGuard g(m_CurrentLock, 0);
            m_Current.reserved60 = 0;
        }
        if (m_pHost) m_pHost->ShowProgress(0);
    }
    m_pRunner->Start();
}

void RecodeSession::CloseRunner() {
    // Marked before Close, so whatever the runner's threads post while they are shut down is
    // already void.
    if (m_pRun) m_pRun->closed = true;
    if (m_pRunner) {
        m_pRunner->Close();
        m_pRunner.reset();
    }
    // Done after the runner has gone, so the process is no longer expected to write the file. A
    // finished run has left m_pRun by then, and its output is not touched.
    if (m_pRun && !m_pRun->tempPath.empty()) {
        std::error_code ec;
        fs::remove(m_pRun->tempPath, ec);
    }
    m_pRun.reset();
}

void RecodeSession::OnRunEndedForRunner(Run* run) {
    // Drops an end that belongs to an earlier run, or a second end for the same one; a run that
    // ended by itself does not have closed set.
    if (!m_pRun || m_pRun.get() != run) return;
    // The runner's threads are done with the run; keep it past CloseRunner.
    std::shared_ptr<Run> keep = m_pRun;
    // Closed but not destroyed, because FinishOutputRun still asks the runner for its exit code.
    if (m_pRunner) {
        m_pRunner->Close();
    }
    if (run->probe) {
        m_pAnalysis = std::make_unique<MediaAnalysis>(run->analysis);
        for (const std::string& line : MediaInfoLines(*m_pAnalysis)) Log(line);
        if (run->error.load() == ConsoleProcessRunner::kErrorStart) {
            Log("## THE ANALYSER CANNOT BE STARTED ##\r\n", 10);
            // The error is counted, yet the item still moves on to the audio and encoding phases.
            // A lone analysis must not touch m_Current.
            if (!run->alone) {
                CLockGuard g(m_CurrentLock, 0);
                ++m_Current.errorCount;
            }
        }
        m_pRunner.reset();
        m_pRun.reset();
        if (run->alone) return;
        int status;
        {
            CLockGuard g(m_CurrentLock, 0);
            status = m_Current.status;
        }
        if (status == kConvAnalysing) AdvancePhase();
        return;
    }
    FinishOutputRun(run);
}

void RecodeSession::FinishOutputRun(Run* run) {
    // Read before the runner is destroyed two lines below.
    const int exitCode = m_pRunner ? m_pRunner->GetExitCode() : -1;
    const int error = run->error.load();
    m_pRunner.reset();
    // Takes the run out of the session, so a CloseRunner called from here on cannot delete its
    // files.
    std::shared_ptr<Run> keep = std::move(m_pRun);

    std::error_code ec;
    // On failure file_size returns the largest value, which passes "> 0"; the check of ec after it
    // is what rejects a missing file.
    bool ok = error == 0 && exitCode == 0 && fs::file_size(run->tempPath, ec) > 0 && !ec;
    switch (error) {
    case ConsoleProcessRunner::kErrorStart: Log("## CREATION  ERROR ##\r\n", 10); break;
    case ConsoleProcessRunner::kErrorExitCode: Log("## CONVERSION  ERROR ##\r\n", 10); break;
    case ConsoleProcessRunner::kErrorSilent:
        Log("## THE ENCODER STOPPED WRITING, IT WAS ENDED ##\r\n", 10);
        break;
    default:
        if (!ok) Log("## NO OUTPUT FILE WRITTEN ##\r\n", 10);
        break;
    }
    if (ok) {
        // The final name appears only after a complete run, so a stopped or failed encoding leaves
        // no partial file under it. An existing file of that name is replaced.
        fs::rename(run->tempPath, run->finalPath, ec);
        if (ec) {
            Log("## THE OUTPUT CANNOT BE RENAMED: " + ec.message() + " ##\r\n", 10);
            ok = false;
        }
    }
    if (!ok) {
        // CloseRunner no longer knows this run, so its temporary file has to be removed here.
        fs::remove(run->tempPath, ec);
        CLockGuard g(m_CurrentLock, 0);
        ++m_Current.errorCount;
    }
    if (m_pHost) m_pHost->ShowProgress(ok ? 100 : 0);
    Log("## END CONVERSION ##\r\n");
    if (ok) {
        ++m_nItemFiles;
        m_Written.push_back(run->finalPath);
        if (m_bNotify && m_pLink && m_pAnalysis) m_pLink->SendFileRecoded(run->finalPath);
    }
    AdvancePhase();
}

void RecodeSession::AdvancePhase() {
    {
        CLockGuard g(m_CurrentLock, 0);
        switch (m_Current.status) {
        case kConvWaiting:
            m_Current.status = kConvAudio;
            m_Current.errorCount = 0;
            break;
        case kConvAnalysing: m_Current.status = kConvAudio; break;
        case kConvAudio: m_Current.status = kConvEncoding; break;
        case kConvEncoding:
            // An item that wrote nothing has failed, whatever the steps said.
            m_Current.status =
                (m_Current.errorCount == 0 && m_nItemFiles > 0) ? kConvSuccess : kConvError;
            break;
        default: break;
        }
    }
    // Must precede PostNext: StartNextItem reloads the item from the list, and without this it
    // would repeat the old phase and lose the error count.
    UpdateListItem();
    if (m_pHost) m_pHost->ListChanged();
    PostNext();
}

void RecodeSession::Stop() {
    // Worked out before CloseRunner, which clears both pointers. A lone analysis is left out, so
    // stopping it does not mark the item in m_Current as failed.
    const bool wasRunning = m_pRunner && m_pRun && !m_pRun->alone &&
        m_pRunner->GetState() != ConsoleProcessRunner::kEnded &&
        m_pRunner->GetState() != ConsoleProcessRunner::kStartFailed;
    if (wasRunning) Log("##### REQUEST STOP CURRENT CONVERSION..... ######\r\n");
    CloseRunner();
    // Only an item whose process was cut off becomes an error; when stopped between two phases it
    // keeps the status it has in the list.
    if (wasRunning) {
        {
            CLockGuard g(m_CurrentLock, 0);
            m_Current.status = kConvError;
        }
        UpdateListItem();
    }
    m_bConverting = false;
    if (m_pHost) {
        m_pHost->ShowProgress(0);
        m_pHost->SetIdle(true);
        m_pHost->ListChanged();
    }
}
