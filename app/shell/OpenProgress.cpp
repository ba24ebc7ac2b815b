#include "app/shell/OpenProgress.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QString>
#include <QWindow>
#include <filesystem>
#include <system_error>

#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

namespace fs = std::filesystem;

namespace {
// How long the first step waits for the window to come onto the screen (a
// server that is slow to map it gets the steps painted once it has).
constexpr qint64 kExposeWaitMs = 1000;

const char* say(const char* english, const char* italian) {
    return hx::primaryLanguage(g_nUiLanguage.load()) == 16 ? italian : english;
}
}  // namespace

int64_t OpenProgress::TimelineBytes(const std::string& projectPath) {
    std::error_code ec;
    const fs::path folder = fs::path(projectPath).parent_path() / "Database" / "Timeline";
    int64_t bytes = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError)) continue;
        const uintmax_t size = it->file_size(sizeError);
        if (!sizeError) bytes += static_cast<int64_t>(size);
    }
    return bytes;
}

OpenProgress::OpenProgress(QWidget* owner, const std::string& projectPath)
    : name_(fs::path(projectPath).stem().string()) {
    if (!QCoreApplication::instance() || TimelineBytes(projectPath) < kShownFromBytes) return;
    dialog_ = std::make_unique<QProgressDialog>(owner);
    dialog_->setWindowTitle(QStringLiteral("DmxHalvex"));
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setCancelButton(nullptr);  // an open is not left half done
    dialog_->setRange(0, 4);
    dialog_->setMinimumDuration(0);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumWidth(420);
}

OpenProgress::~OpenProgress() {
    Close();
}

void OpenProgress::Close() {
    if (dialog_) dialog_->close();
    dialog_.reset();
}

void OpenProgress::Step(int value, const char* english, const char* italian) {
    if (!dialog_) return;
    dialog_->setLabelText(
        QString::fromUtf8(say(english, italian)).arg(QString::fromStdString(name_)));
    dialog_->setValue(value);
    if (!dialog_->isVisible()) {
        // The first step comes before the project changes: the events that
        // bring the window onto the screen run while nothing is half opened.
        dialog_->show();
        QElapsedTimer waited;
        waited.start();
        while (!(dialog_->windowHandle() && dialog_->windowHandle()->isExposed()) &&
               waited.elapsed() < kExposeWaitMs)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    // Painted now: the step that follows holds the event loop.
    dialog_->repaint();
}

void OpenProgress::Reading() {
    Step(0, "Opening the project %1: reading its timelines and repositories...",
         "Apertura del progetto %1: lettura di timeline e repository...");
}

void OpenProgress::LayingOut() {
    Step(1, "Opening the project %1: setting up the windows and outputs...",
         "Apertura del progetto %1: preparazione delle finestre e delle uscite...");
}

void OpenProgress::FillingTimeline() {
    Step(3, "Opening the project %1: laying out the timeline's clips...",
         "Apertura del progetto %1: disposizione delle clip della timeline...");
}
