/*
 * Shows a modal window with a Cancel button while a GraphJob writes its file. RunBehindWaitDialog
 * sets the cancel step, starts the job and enters the dialog's event loop; the worker's end
 * callback then closes the dialog through Finish. The result returned comes from the job, not from
 * the way the dialog closed.
 */
#include "tools/aux-common/WaitDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cstdlib>
#include <iterator>

#include "common/kit/TextFit.h"
#include "platform/ui/StringTable.h"
#include "tools/aux-common/GraphJob.h"
#include "tools/aux-common/ToolSupport.h"

namespace hx::tool {

namespace {
QString ui(const char* english) {
    return QString::fromStdString(hx::translateText(english));
}
}  // namespace

void RegisterToolTexts() {
    static const hx::TextPair kPairs[] = {
        {"  Wait...   Exporting ", "  Attendere...   Esportazione in corso "},
        {"  Wait...   Converting to Wave", "  Attendere...   Conversione in WAV"},
        {"Cancel", "Annulla"},
    };
    hx::registerTextPairs(kPairs, std::size(kPairs));
}

WaitDialog::WaitDialog(const char* title, const std::string& path, QWidget* owner)
    : QDialog(owner) {
    // Must come before the ui() calls below, which look up the title and the button text.
    RegisterToolTexts();
    setWindowTitle(ui(title));
    auto* box = new QVBoxLayout(this);
    m_path = new QLabel(QString::fromStdString(path), this);
    m_path->setObjectName("path");
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(m_path);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    box->addWidget(line);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_button = new QPushButton(ui("Cancel"), this);
    // Keeps the Enter key from pressing Cancel.
    m_button->setAutoDefault(false);
    row->addWidget(m_button);
    row->addStretch(1);
    box->addLayout(row);
    box->setSizeConstraint(QLayout::SetMinimumSize);
    connect(m_button, &QPushButton::clicked, this, &WaitDialog::reject);
    hx::kit::FitTexts(this);
}

// Called on the worker thread, so the closing is queued to the dialog's own thread. A job that
// ends before exec starts is covered too: the call waits for the event loop.
void WaitDialog::Finish(int result) {
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            m_finished = true;
            done(result);
        },
        Qt::QueuedConnection);
}

void WaitDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QRect area;
    if (QWidget* owner = parentWidget())
        area = owner->window()->frameGeometry();
    else if (QScreen* s = screen())
        area = s->availableGeometry();
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

// The Cancel button, Escape and closing the window all end here. m_finished keeps the cancel step
// from running for a job that has ended, or a second time.
void WaitDialog::reject() {
    if (!m_finished && m_cancel) m_cancel();
    m_finished = true;
    QDialog::reject();
}

int RunBehindWaitDialog(GraphJob& job, const char* program, const char* title,
                        const std::string& output) {
    WaitDialog dialog(title, output);
    dialog.SetCancelStep([&job, program] {
        if (!job.Cancel(4000)) {
            ReportError(program, "the worker did not stop; leaving");
            // _Exit runs no destructors, so nothing the worker still uses is destroyed under it;
            // the process ends with code 1.
            std::_Exit(GraphJob::kCancelled);
        }
    });
    job.Start(output, [&dialog](int result) { dialog.Finish(result); });
    dialog.exec();
    // A cancel that comes just after the file was put in place still returns kDone.
    const int result = job.Wait(hx::kInfinite);
    if (result == GraphJob::kFailed) ReportError(program, job.Error());
    return result;
}

}  // namespace hx::tool

#include "moc_WaitDialog.cpp"
