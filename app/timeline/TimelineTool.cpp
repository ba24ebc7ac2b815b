/*
 * Builds the row of transport controls under the timeline and keeps it in step with the play
 * kernel. Clicks either drive the kernel directly or go as command ids to the target given to the
 * constructor, while a timer polls the kernel and refreshes the position, buttons, gauge and
 * shuttle speed. The bar works on its own copy of the timeline: it fetches from the project before
 * it reads or edits the marks or the loop flag, and stores an edit back. Search results arrive
 * through shared counters that the same timer watches. The controls exist only after OnInitDialog,
 * so methods reachable earlier test their pointers.
 */
#include "app/timeline/TimelineTool.h"
#include "app/timelinecore/edit/ClipLists.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/timeline/TimelineIcons.h"
#include "common/kit/KitMessages.h"
#include "app/timelinecore/state/TimelineState.h"
#include "common/core/Timecode.h"
#include "common/kit/KitTheme.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/StringTable.h"

// Names the current bar. The destructor withdraws a bar's own entry and leaves another bar's entry
// alone.
std::atomic<CTimelineTool*> TransportBarInstance{nullptr};

namespace {

// Turns a position in milliseconds into timecode text, shifted by the timeline's start offset. The
// offset is also in milliseconds and CTimecode wants microseconds, so 1500.5 becomes 1500500.
// Lengths pass 0, since a duration must not be shifted.
std::string Format(double ms, double offsetMs) {
    CTimecode tc;
    tc.SetMs(ms);
    tc.SetOffsetUs(static_cast<int64_t>(offsetMs * 1000.0));
    char text[40] = {};
    tc.FormatText(text, sizeof text);
    return text;
}

// The status line's column names in Italian.
void RegisterInfoCaptions() {
    // Every caption translation calls this function, but the pairs need registering only once per
    // run.
    static std::once_flag once;
    std::call_once(once, [] {
        static const hx::TextPair kTexts[] = {
            {"Clip Start", "Inizio clip"},
            {"Clip Stop", "Fine clip"},
            {"Movie Start", "Inizio filmato"},
            {"Movie Stop", "Fine filmato"},
            {"Audio Start", "Inizio audio"},
            {"Audio Stop", "Fine audio"},
            {"Dmx Start", "Inizio DMX"},
            {"Dmx Stop", "Fine DMX"},
            {"Efx. Start", "Inizio effetto"},
            {"Efx. Stop", "Fine effetto"},
            {"Gap Start", "Inizio spazio"},
            {"Gap Stop", "Fine spazio"},
            {"Level Value", "Valore livello"},
            {"Level Start", "Inizio livello"},
            {"LevelVar", "Var. livello"},
            {"Ignition", "Accensione"},
            {"End", "Fine"},
            {"Duration", "Durata"},
            {"Timeline In", "Ingresso timeline"},
            {"Timeline Out", "Uscita timeline"},
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}

// A caption of column names, each followed by the blanks that line it up
// with its value below, in the language in use: every name is translated
// and keeps its column's width (at least two blanks after a longer name).
QString TranslatedCaption(const std::string& caption) {
    // The pairs must be registered before the first hx::translateText below, or the names would be
    // looked up without them.
    RegisterInfoCaptions();
    std::string out;
    size_t at = 0;
    while (at < caption.size()) {
        size_t start = caption.find_first_not_of(' ', at);
        // Only blanks are left, or nothing: they are copied as they stand and the walk ends.
        if (start == std::string::npos) {
            out += caption.substr(at);
            break;
        }
        // Blanks before the first name are kept. On later rounds this adds nothing, because at
        // already stands on the start of a name.
        out += caption.substr(at, start - at);
        // A name ends at two blanks in a row (or at the end).
        size_t end = caption.find("  ", start);
        // The last name has no double blank after it and runs to the end. The loop below then
        // strips a single trailing blank, so that "End " is looked up as "End".
        if (end == std::string::npos) end = caption.size();
        while (end > start && caption[end - 1] == ' ') --end;
        size_t next = caption.find_first_not_of(' ', end);
        if (next == std::string::npos) next = caption.size();
        const std::string name = caption.substr(start, end - start);
        const std::string shown = hx::translateText(name);
        // The column runs from the start of this name to the start of the next. In "Clip Start
        // End" the first column is 12 wide; "Inizio clip" has 11 letters and cannot keep two
        // blanks within 12, so it gets two blanks and the next name moves right by one.
        const size_t width = next - start;
        out += shown;
        // A last name whose length is unchanged takes the other branch, which copies its own
        // trailing blanks, so a caption that needs no translation comes back unchanged.
        if (next < caption.size() || shown.size() != name.size())
            out += std::string(shown.size() + 2 <= width ? width - shown.size() : 2, ' ');
        else
            out += caption.substr(end, next - end);
        // next lies beyond start, so every round moves forward and the loop ends.
        at = next;
    }
    return QString::fromUtf8(out.c_str());
}

// The caption as shown: each name starts where its value starts in the line
// below, measured in the two labels' fonts, so that the names stand over
// their values and take no more room than the values do, whatever the fonts
// and the language. Names are separated by two blanks or more, values by two
// blanks; without a value for every name the caption stays as it is.
QString CaptionOverValues(const QString& caption, const QString& values, const QFont& nameFont,
                          const QFont& valueFont) {
    static const QRegularExpression gap(QStringLiteral(" {2,}"));
    // Only runs of two or more blanks separate names; the single blank inside "Clip Start" stays
    // part of the name.
    const QStringList names = caption.trimmed().split(gap, Qt::SkipEmptyParts);
    // The pixel position at which each value starts, measured in the value font.
    std::vector<int> starts;
    const QFontMetrics valueFm(valueFont);
    int at = 0;
    while (at < values.size()) {
        while (at < values.size() && values[at] == QLatin1Char(' ')) ++at;
        if (at >= values.size()) break;
        // The whole text to the left is measured, separators included. In "00:00:01:00
        // 00:00:02:00" the second value starts at character 13, so its position is the width of
        // the first 13 characters.
        starts.push_back(valueFm.horizontalAdvance(values.left(at)));
        const int end = values.indexOf(QStringLiteral("  "), at);
        at = end < 0 ? values.size() : end;
    }
    // Surplus values are accepted and simply get no name above them; too few values would leave a
    // name without a position to stand on.
    if (names.isEmpty() || starts.size() < static_cast<size_t>(names.size())) return caption;
    const QFontMetrics nameFm(nameFont);
    QString out;
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0) out += QStringLiteral("  ");
        // Adds blanks until the name's start is reached. With 50 pixels used, a start at 80 and
        // blanks 3 pixels wide, ten are added. A name that already reaches past the next start
        // adds none here, and the next name follows after the two separating blanks.
        while (nameFm.horizontalAdvance(out) < starts[static_cast<size_t>(i)])
            out += QLatin1Char(' ');
        out += names[i];
    }
    return out;
}

// The parent owns the label and deletes it; the caller only has to place it in a layout.
QLabel* MakeLabel(QWidget* parent, const QFont& font, ThemeColor colour, Qt::Alignment align) {
    auto* l = new QLabel(parent);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, hx::kit::theme(colour));
    l->setPalette(pal);
    l->setAlignment(align);
    return l;
}

}  // namespace

// Takes a copy of the timeline and creates no controls. A null t leaves the copy in its default
// state until FetchTimeline or SetTimeline fills it.
CTimelineTool::CTimelineTool(QWidget* parent, const CTimeline* t, hx::CommandTarget* commands,
                             hx::tl::TimelineLinks links)
    : CChildDialog(142, parent), m_pCommands(commands), m_Shared(links.state), m_Links(links) {
    m_bClosable = 0;
    if (t) timeline.CopyFrom(*t);
    // Mirrors the offset in the header. FetchTimeline and SetTimeline repeat this after they
    // replace the copy, and new code that replaces it must do the same.
    m_StartOffsetMs = timeline.header.timecodeOffset;
    setOwnerTarget(commands);
}

CTimelineTool::~CTimelineTool() {
    StopPolling();
    CTimelineTool* self = this;
    // Clears the global only if it still points to this bar, so a bar registered later keeps its
    // place. The local variable is needed because a failed exchange writes the value it found into
    // its first argument.
    TransportBarInstance.compare_exchange_strong(self, nullptr);
}

void CTimelineTool::StopPolling() {
    // There is no timer before OnInitDialog, and the destructor comes through here even if the
    // dialog was never initialised.
    if (m_pTimer) m_pTimer->stop();
}

// Makes a button owned by the bar; the caller adds it to the row and connects it. The control id
// is not always the command sent: find-next carries 1079 but sends 33728.
QToolButton* CTimelineTool::AddButton(int id, const char* icon, const char* tip) {
    auto* b = new QToolButton(this);
    b->setIcon(hx::timeline::TimelineIcon(icon));
    b->setIconSize(QSize(16, 16));
    b->setToolTip(QString::fromUtf8(tip));
    b->setAutoRaise(true);
    // Takes the focus by the Tab key but not by a click, so clicking a button does not pull the
    // keyboard focus out of the field or view that has it.
    b->setFocusPolicy(Qt::TabFocus);
    hx::kit::SetControlId(b, id);
    return b;
}

// Creates the controls first, connects them next and fills them last, since the calls at the end
// write to nearly every control made above.
void CTimelineTool::OnInitDialog() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 1);
    row->setSpacing(2);

    auto* info = new QVBoxLayout;
    info->setSpacing(0);
    QFont small(QStringLiteral("Small Fonts"));
    small.setPixelSize(11);
    QFont arial13(QStringLiteral("Arial"));
    arial13.setPixelSize(13);
    m_pCaption =
        MakeLabel(this, small, ThemeColor::COLOR_GRAYHI_TEXT, Qt::AlignLeft | Qt::AlignVCenter);
    m_pValues =
        MakeLabel(this, arial13, ThemeColor::COLOR_FG_TEXT, Qt::AlignLeft | Qt::AlignVCenter);
    // Room for the widest line of values (five timecodes) and the names laid
    // over them, with a little to spare for a long last name.
    const int infoWidth = m_pValues->fontMetrics().horizontalAdvance(
                              QStringLiteral("00:00:00:00  00:00:00:00  00:00:00:00  00:00:00:00  "
                                             "00:00:00:00")) +
        24;
    // The column's width is its own, not its text's: a line's text changes
    // as the pointer moves over clips and buttons, and a column sized by it
    // moved the transport buttons from under the pointer. The room left
    // over goes to the buffer gauge and the find box.
    m_pCaption->setFixedWidth(infoWidth);
    // Both labels get the same width so that names and values start from the same left edge;
    // SetInfoText later widens them together.
    m_pValues->setFixedWidth(infoWidth);
    info->addWidget(m_pCaption);
    info->addWidget(m_pValues);
    row->addLayout(info);

    m_pLoop = AddButton(1059, "loop", "Play Loop");
    m_pLoop->setCheckable(true);
    auto* prevSeg = AddButton(1062, "prev-segment", "Previous segment");
    auto* back = AddButton(1064, "back-frame", "Back 1 Frame");
    // Play and Pause are two buttons that share one place in the row; ShowPlaying shows one and
    // hides the other.
    m_pPlay = AddButton(1066, "play", "Play/Stop");
    m_pPause = AddButton(1083, "pause", "Play/Stop");
    auto* fwd = AddButton(1068, "fwd-frame", "Forward 1 Frame");
    auto* nextSeg = AddButton(1070, "next-segment", "Next segment");
    for (QToolButton* b : {m_pLoop, prevSeg, back, m_pPlay, m_pPause, fwd, nextSeg})
        row->addWidget(b);

    QFont big(QStringLiteral("Arial"));
    big.setPixelSize(20);
    big.setBold(true);
    m_pTimecode = MakeLabel(this, big, ThemeColor::COLOR_BIG_TIMECODE, Qt::AlignCenter);
    m_pTimecode->setText(QStringLiteral("00:00:00:00"));
    // Reserves room for a full timecode, so the controls to the right do not shift as the digits
    // change.
    m_pTimecode->setMinimumWidth(
        m_pTimecode->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00:00")) + 8);
    row->addWidget(m_pTimecode);

    m_pBuffer = new QProgressBar(this);
    m_pBuffer->setRange(0, 100);
    m_pBuffer->setValue(0);
    m_pBuffer->setTextVisible(false);
    m_pBuffer->setMaximumHeight(10);
    // Narrow when room is short: the status line's columns come first.
    m_pBuffer->setMinimumWidth(24);
    row->addWidget(m_pBuffer);
    m_pShuttle = MakeLabel(this, font(), ThemeColor::COLOR_FG_TEXT, Qt::AlignCenter);
    m_pShuttle->setMinimumWidth(
        m_pShuttle->fontMetrics().horizontalAdvance(QStringLiteral("-32.00")) + 4);
    row->addWidget(m_pShuttle);

    auto* markIn = AddButton(1071, "mark-in", "Set Mark In");
    auto* gotoIn = AddButton(1073, "goto-in", "Go to Mark In");
    m_pMarkIn = new QLineEdit(this);
    m_pMarkOut = new QLineEdit(this);
    for (QLineEdit* e : {m_pMarkIn, m_pMarkOut}) {
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00:00")) + 14);
        // Matches the 40 characters that ApplyMarkEntry reads.
        e->setMaxLength(40);
    }
    hx::kit::SetControlId(m_pMarkIn, 1076);
    hx::kit::SetControlId(m_pMarkOut, 1078);
    auto* gotoOut = AddButton(1074, "goto-out", "Go to Mark Out");
    auto* markOut = AddButton(1072, "mark-out", "Set Mark Out");
    m_pDuration =
        MakeLabel(this, font(), ThemeColor::COLOR_FG_TEXT, Qt::AlignLeft | Qt::AlignVCenter);
    m_pDuration->setMinimumWidth(
        m_pDuration->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00:00")) + 4);
    for (QWidget* w : std::initializer_list<QWidget*>{markIn, gotoIn, m_pMarkIn, m_pMarkOut,
                                                      gotoOut, markOut, m_pDuration})
        row->addWidget(w);

    m_pFindCount = new QLineEdit(this);
    m_pFindCount->setReadOnly(true);
    m_pFindCount->setAlignment(Qt::AlignRight);
    m_pFindCount->setMaximumWidth(
        m_pFindCount->fontMetrics().horizontalAdvance(QStringLiteral("000/000")) + 10);
    m_pFind = new QLineEdit(this);
    // The same limit as the cut to 100 characters made when the text is handed to the find
    // commands.
    m_pFind->setMaxLength(100);
    // The find commands of the timeline views search for what the box holds.
    connect(m_pFind, &QLineEdit::textChanged, this,
            [](const QString& text) { hx::tl::FindText() = text.left(100).toStdString(); });
    m_pFind->setMinimumWidth(32);
    hx::kit::SetControlId(m_pFind, 1077);
    auto* findAll = AddButton(1081, "find-all", "Find All");
    auto* findPrev = AddButton(1075, "find-prev", "Find Prev");
    auto* findNext = AddButton(1079, "find-next", "Find Next");
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_pFindCount, m_pFind, findAll, findPrev, findNext})
        row->addWidget(w);

    // Asks for the kernel at each click instead of keeping a pointer, and the handlers accept
    // null.
    auto kernel = [this] { return m_Links.Kernel(); };
    connect(m_pLoop, &QToolButton::clicked, this, [this] { ToggleLoop(); });
    // The segment steps are the active timeline view's: it pauses the kernel,
    // steps to the edit, keeps its cursor frame and centres the cursor.
    auto stepSegment = [this](int id) {
        Send(id);
        ShowPlaying(false);
        Post(33471);
    };
    connect(prevSeg, &QToolButton::clicked, this, [stepSegment] { stepSegment(1062); });
    connect(nextSeg, &QToolButton::clicked, this, [stepSegment] { stepSegment(1070); });
    connect(back, &QToolButton::clicked, this, [this, kernel] {
        // The kernel gets the loop flag and range again before each step, as it does before play
        // and pause.
        ApplyLoopAndRange();
        if (auto* k = kernel()) k->StepBackward(1);
        ShowPlaying(false);
        Post(33471);
    });
    connect(fwd, &QToolButton::clicked, this, [this, kernel] {
        ApplyLoopAndRange();
        if (auto* k = kernel()) k->StepForward(1);
        ShowPlaying(false);
        Post(33471);
    });
    connect(m_pPlay, &QToolButton::clicked, this, [this, kernel] {
        ApplyLoopAndRange();
        if (auto* k = kernel()) k->Play(0);
        ShowPlaying(true);
    });
    connect(m_pPause, &QToolButton::clicked, this, [this] { Pause(); });
    connect(markIn, &QToolButton::clicked, this, [this] { Post(33352); });
    connect(markOut, &QToolButton::clicked, this, [this] { Post(33353); });
    // So are the jumps to the marks (the view seeks its working copy's mark,
    // repaints and centres the cursor); then the timeline takes the focus.
    auto gotoMark = [this](int id) {
        Send(id);
        Post(33471);
        Post(33077);
    };
    connect(gotoIn, &QToolButton::clicked, this, [gotoMark] { gotoMark(1073); });
    connect(gotoOut, &QToolButton::clicked, this, [gotoMark] { gotoMark(1074); });
    connect(findPrev, &QToolButton::clicked, this, [this] { Send(33729); });
    connect(findNext, &QToolButton::clicked, this, [this] { Send(33728); });
    connect(findAll, &QToolButton::clicked, this, [this] { Send(33782); });
    // 0 means mark in and 1 mark out, the numbering MarkEdit and MarkText use too.
    connect(m_pMarkIn, &QLineEdit::editingFinished, this, [this] { ApplyMarkEntry(0); });
    connect(m_pMarkOut, &QLineEdit::editingFinished, this, [this] { ApplyMarkEntry(1); });

    SetInfoText("", "");
    FetchTimeline();
    // setChecked does not emit clicked, so setting the button here does not run ToggleLoop and
    // flip the stored flag.
    m_pLoop->setChecked(timeline.header.loop != 0);
    if (m_Links.Kernel()) ApplyLoopAndRange();
    m_pTimer = new QTimer(this);
    // About 32 passes a second. UpdateDisplay counts its slower work in these passes, so a change
    // here changes those rates too.
    m_pTimer->setInterval(31);
    connect(m_pTimer, &QTimer::timeout, this, [this] { UpdateDisplay(); });
    m_pTimer->start();
    // Opening the bar pauses the kernel and hides the Pause button, so bar and kernel start out in
    // agreement.
    Pause();
    ShowMarkFields();
    ShowFindCount();
}

void CTimelineTool::Post(int id) {
    hx::CommandBus::instance().post(m_pCommands, id);
}

void CTimelineTool::Send(int id) {
    hx::CommandBus::instance().send(m_pCommands, id);
}

void CTimelineTool::Pause() {
    // Loop and range go to the kernel before it pauses. Without a kernel the Play button is still
    // shown and 33471 is still posted.
    ApplyLoopAndRange();
    if (AppPlayKernel* k = m_Links.Kernel()) k->Pause();
    ShowPlaying(false);
    Post(33471);
}

void CTimelineTool::ShowPlaying(bool playing) {
    // Tests one pointer for both buttons, since OnInitDialog creates them together.
    if (!m_pPlay) return;
    m_pPlay->setVisible(!playing);
    m_pPause->setVisible(playing);
}

bool CTimelineTool::PlayShown() const {
    // isHidden tells whether the button itself was hidden. isVisible would also be false while the
    // whole bar is out of sight, and UpdateDisplay would then misread the state.
    return m_pPlay && !m_pPlay->isHidden();
}

// Overwrites the bar's copy, so an edit must come after the fetch and be stored before the next
// one. Without a project the copy stays as it is.
void CTimelineTool::FetchTimeline() {
    if (m_Links.project) m_Links.project->FetchTimeline(&timeline);
    m_StartOffsetMs = timeline.header.timecodeOffset;
}

void CTimelineTool::SetTimeline(const CTimeline* t) {
    if (!t) return;
    timeline.CopyFrom(*t);
    m_StartOffsetMs = timeline.header.timecodeOffset;
    // The fields are not written here; the next timer pass sees the flag and calls ShowMarkFields.
    refreshMarks = 1;
}

// Uses the loop flag and length the copy holds on entry; the fetch comes afterwards, inside
// ShowMarkFields. Callers that need the project's latest values fetch first, as OnInitDialog and
// ToggleLoop do. Without a kernel nothing happens, and the mark fields are not refreshed either.
void CTimelineTool::ApplyLoopAndRange() {
    AppPlayKernel* k = m_Links.Kernel();
    if (!k) return;
    k->SetLoop(timeline.header.loop);
    k->SetPlayRange(0, timeline.header.length);
    ShowMarkFields();
}

void CTimelineTool::ShowMarkFields() {
    FetchTimeline();
    if (!m_pMarkIn) return;
    const double offset = timeline.header.timecodeOffset;
    const double in = timeline.header.markIn, out = timeline.header.markOut;
    m_pMarkIn->setText(QString::fromStdString(Format(in, offset)));
    m_pMarkOut->setText(QString::fromStdString(Format(out, offset)));
    // Whole milliseconds only: marks at 2000 and 5000.7 give 3000. A mark out at or before the
    // mark in, or less than one millisecond after it, leaves the duration blank.
    const double d = std::trunc(out - in);
    m_pDuration->setText(d > 0 ? QString::fromStdString(Format(d, 0)) : QString());
}

void CTimelineTool::ApplyMarkEntry(int which) {
    QLineEdit* edit = MarkEdit(which);
    if (!edit) return;
    // Fetched first so that the store below changes this one mark and does not write back older
    // values for the rest of the timeline.
    FetchTimeline();
    // Read back with the start offset the field shows, so the shown text
    // typed again is the same mark.
    CTimecode tc;
    tc.SetOffsetUs(static_cast<int64_t>(timeline.header.timecodeOffset * 1000.0));
    tc.ParseRelative(edit->text().left(40).toStdString());
    const double ms = tc.GetMs();
    (which == 0 ? timeline.header.markIn : timeline.header.markOut) = ms;
    // Writes the value back as it was understood, so the field shows normal timecode form whatever
    // was typed.
    edit->setText(QString::fromStdString(Format(ms, timeline.header.timecodeOffset)));
    // Stored before the command goes out and before ShowMarkFields, whose fetch would otherwise
    // bring the old mark back.
    if (m_Links.project) m_Links.project->StoreTimeline(&timeline);
    if (AppPlayKernel* k = m_Links.Kernel()) {
        k->Pause();
        // The kernel stands on the new mark before the command is sent; it is the same command
        // that the Set Mark In or Set Mark Out button posts.
        k->Seek(ms, 1);
        Send(which == 0 ? 33352 : 33353);
    }
    ShowMarkFields();
}

void CTimelineTool::ToggleLoop() {
    FetchTimeline();
    // The new state comes from the stored flag, not from the button, which has already flipped
    // itself on the click. Any nonzero flag counts as on.
    const bool on = timeline.header.loop == 0;
    if (AppPlayKernel* k = m_Links.Kernel()) k->SetLoop(on ? 1 : 0);
    timeline.header.loop = on ? 1 : 0;
    if (m_pLoop) m_pLoop->setChecked(on);
    // Must come before ApplyLoopAndRange, which ends in a fetch that would replace the new flag in
    // the copy with the project's old one.
    if (m_Links.project) m_Links.project->StoreTimeline(&timeline);
    ApplyLoopAndRange();
}

// Null texts count as empty. The caption is translated first and then laid over the values,
// because its place depends on the widths of the translated names.
void CTimelineTool::SetInfoText(const char* caption, const char* values) {
    const QString c = TranslatedCaption(caption ? caption : "");
    const QString v = QString::fromUtf8(values ? values : "");
    if (!m_pCaption) return;
    const QString shown = CaptionOverValues(c, v, m_pCaption->font(), m_pValues->font());
    // Keeps the translated caption without the alignment blanks; InfoCaption returns this, not the
    // label's text.
    m_strCaption = c;
    // A label is written, and the repaint counted, only when its text really changes; the same
    // line sent again costs no repaint.
    if (m_pCaption->text() != shown) {
        m_pCaption->setText(shown);
        ++m_nInfoRepaints;
    }
    if (m_pValues->text() != v) {
        m_pValues->setText(v);
        ++m_nInfoRepaints;
    }
    // A longer line (a longer name in the language in use) widens its column
    // once, so it shows whole; the column never shrinks back and jumps.
    int need = m_pCaption->minimumWidth();
    for (QLabel* l : {m_pCaption, m_pValues})
        need = std::max(need, l->fontMetrics().horizontalAdvance(l->text()) + 2);
    // The minimum width is the current fixed width. At 400, a text of 410 needs 412, so both
    // labels grow to 412 and stay there for shorter lines.
    if (need > m_pCaption->minimumWidth())
        for (QLabel* l : {m_pCaption, m_pValues}) l->setFixedWidth(need);
}

QString CTimelineTool::InfoCaption() const {
    return m_pCaption ? m_strCaption : QString();
}
QString CTimelineTool::InfoValues() const {
    return m_pValues ? m_pValues->text() : QString();
}

// The timer's work. The timecode is checked on every pass, the gauge and buttons on every fifth
// (about 155 ms) and the shuttle on every eleventh (about 341 ms).
void CTimelineTool::UpdateDisplay() {
    AppPlayKernel* k = m_Links.Kernel();
    if (!k || !m_pTimecode) return;
    const int state = k->GetState();
    const double t = std::trunc(k->GetShownPositionMs());
    const std::string text = Format(t, timeline.header.timecodeOffset);
    // Compares the text rather than the time, so the label is not set again while the shown
    // timecode stays the same.
    if (text != lastTimecodeText) {
        m_pTimecode->setText(QString::fromStdString(text));
        lastTimecodeText = text;
    }
    ++m_nPass;
    if (m_nPass % 5 == 0) {
        // Scaled so that the gauge is full from a fill of 77 upwards: 50 shows as 65, and 77 gives
        // 100.1, which is cut to 100.
        const int fill = std::min(100, static_cast<int>(k->GetBufferFill() * 1.3));
        if (m_pBuffer->value() != fill) m_pBuffer->setValue(fill);
        // Catches playback started or stopped elsewhere, including by the Space key below, which
        // does not touch the buttons. A state above kPlayPlaying leaves them as they are.
        if (state == kPlayPlaying && PlayShown()) ShowPlaying(true);
        if (state < kPlayPlaying && !PlayShown()) ShowPlaying(false);
        const bool loop = k->GetLoop() != 0;
        if (m_pLoop->isChecked() != loop) m_pLoop->setChecked(loop);
    }
    if (m_nPass % 11 == 0) {
        const int s = k->ShuttleStep();
        if (s != 0) {
            // Shows twice the step's speed. Results from -1 to 1 get two decimals and others are
            // cut to a whole number: a speed of 0.25 reads 0.50 and a speed of 4 reads 8x.
            const double v = 2.0 * static_cast<double>(ShuttleSpeedForStep(s));
            char buf[32];
            if (v >= -1.0 && v <= 1.0)
                std::snprintf(buf, sizeof buf, "%2.2f", v);
            else
                std::snprintf(buf, sizeof buf, "%dx", static_cast<int>(v));
            m_pShuttle->setText(QString::fromLatin1(buf));
        } else if (lastShuttleStep != 0) {
            // Cleared once, when the step returns to zero; lastShuttleStep keeps later passes from
            // clearing it again.
            m_pShuttle->clear();
        }
        lastShuttleStep = s;
    }
    if (refreshMarks) {
        refreshMarks = 0;
        ShowMarkFields();
    }
    // Compares change counters, not results, so two searches that find the same count still
    // refresh the field.
    if (s_nFindChanges != lastFindCounter) {
        lastFindCounter = s_nFindChanges;
        ShowFindCount();
    }
}

void CTimelineTool::ShowFindCount() {
    if (!m_pFindCount) return;
    const int n = s_nFindCount;
    // The index counts from 0 and the display from 1: index 2 of 7 matches reads 3/7. No matches
    // leave the field empty.
    m_pFindCount->setText(n != 0 ? QStringLiteral("%1/%2").arg(s_nFindIndex + 1).arg(n)
                                 : QString());
}

// place counts from 1, and zero or less falls back to the first match, so (7, 3) shows 3/7 and (7,
// 0) shows 1/7. No control is touched here; a bar picks up the change on its next timer pass.
void CTimelineTool::PublishFind(int matches, int place) {
    s_nFindCount = matches;
    s_nFindIndex = place > 0 ? place - 1 : 0;
    ++s_nFindChanges;
}

// Like the readers below, gives an empty or zero result while the controls do not exist yet.
QString CTimelineTool::FindCountText() const {
    return m_pFindCount ? m_pFindCount->text() : QString();
}

QString CTimelineTool::TimecodeText() const {
    return m_pTimecode ? m_pTimecode->text() : QString();
}
QString CTimelineTool::ShuttleText() const {
    return m_pShuttle ? m_pShuttle->text() : QString();
}
int CTimelineTool::BufferValue() const {
    return m_pBuffer ? m_pBuffer->value() : 0;
}
QString CTimelineTool::DurationText() const {
    return m_pDuration ? m_pDuration->text() : QString();
}
QString CTimelineTool::MarkText(int which) const {
    const QLineEdit* e = MarkEdit(which);
    return e ? e->text() : QString();
}

void CTimelineTool::paintEvent(QPaintEvent* e) {
    CChildDialog::paintEvent(e);
    QPainter p(this);
    p.setPen(hx::kit::theme(ThemeColor::BORDER_LOWLINE));
    p.drawLine(0, 0, width(), 0);
    p.setPen(hx::kit::theme(ThemeColor::BORDER_HILINE));
    p.drawLine(1, 1, width(), 1);
    // Forgetting the last text makes the next timer pass set the timecode label again after a
    // repaint.
    lastTimecodeText.clear();
}

void CTimelineTool::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The entry applies its value when it loses the focus.
        if (focusWidget() == m_pMarkIn || focusWidget() == m_pMarkOut || focusWidget() == m_pFind)
            focusNextChild();
        // Enter stops here even when none of the three fields has the focus, so the base class
        // never handles it.
        return;
    // Resets the edit state in the shared timeline state, so the effect reaches beyond this bar.
    case Qt::Key_Escape: m_Shared.Get().editState = 0; return;
    case Qt::Key_Space:
        // Unlike the Play button, this starts the kernel with the loop and range it already has.
        // The buttons follow within five timer passes.
        if (AppPlayKernel* k = m_Links.Kernel()) {
            if (k->GetState() == kPlayPlaying)
                k->Pause();
            else
                k->Play(0);
        }
        return;
    default: CChildDialog::keyPressEvent(e);
    }
}

#include "moc_TimelineTool.cpp"
