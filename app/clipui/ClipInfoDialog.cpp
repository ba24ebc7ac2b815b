/*
 * Shows one clip's data as a form and lets a few values be edited. The constructor copies the
 * caller's clip into m_Clip, and FillInfo turns that copy into 30 texts, kept in m_Values and
 * shown in the edits. The field mode and aspect ratio buttons open small dialogs, change m_Clip
 * and call FillInfo again. Only OnOK writes the copy back to the caller's clip, so cancelling
 * drops the changes.
 */
#include "app/clipui/ClipInfoDialog.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "app/clipui/ClipDialogParts.h"
#include "common/core/Timecode.h"
#include "common/kit/KitMessages.h"
#include "platform/ui/StringTable.h"
#include "platform/core/FixedText.h"

namespace hx::clipui {
namespace {

// The constructors of all three dialogs call this, and call_once keeps the pairs from being
// registered again each time one opens.
void RegisterClipInfoTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const hx::TextPair kTexts[] = {
            {" Clip Info", " Info clip"},
            {"File Name", "Nome file"},
            {"File Type", "Tipo file"},
            {"Quality", "Qualità"},
            {"Fields", "Campi"},
            {"Bits", "Bit"},
            {"Dim X-Y", "Dimensioni X-Y"},
            {"Audio", "Sonoro"},
            {"Title", "Titolo"},
            {"Note", "Nota"},
            {"Tape", "Nastro"},
            {"Initial TimeCode", "Timecode iniziale"},
            {"FPS", "FPS"},
            {"Source In", "Sorgente In"},
            {"Out", "Uscita"},
            {"Duration", "Durata"},
            {"Frames", "Fotogrammi"},
            {"Trim In", "Inizio taglio"},
            {"Rel In", "Rel. ingresso"},
            {"Effects", "Effetti"},
            {"Speed", "Velocità"},
            {"Start", "Inizio"},
            {"Stop", "Fine"},
            {"Interl.", "Interlac."},
            {"AR", "AR"},
            {"GoTo", "Vai al file"},
            {"Field Mode", "Modo campi"},
            {"Aspect Ratio", "Rapporto d'aspetto"},
            {"As Project", "Come il progetto"},
            {"Set Clip Field Mode", "Imposta il modo campi della clip"},
            {"Set Clip Aspect Ratio", "Imposta il rapporto d'aspetto della clip"},
            {"Frame", "Fotogramma"},
            {"Field1", "Campo1"},
            {"Field2", "Campo2"},
            {"X", "X"},
            {"Y", "Y"},
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}

// In the same order as ClipInfoDialog::kIds: one index stands for label, control id, value and
// edit alike, so an entry can't be moved in one place only. The aspect ratio has index 29 and is
// handled apart from both tables.
const char* const kLabels[29] = {
    "File Name",
    "File Type",
    "Quality",
    "Fields",
    "Bits",
    "Dim X-Y",
    "Audio",
    "Title",
    "Note",
    "Tape",
    "Initial TimeCode",
    "FPS",
    "Source In",
    "Out",
    "Duration",
    "Frames",
    "Trim In",
    "Out",
    "Rel In",
    "Out",
    "Duration",
    "Frames",
    "Effects",
    "Speed",
    "Start",
    "Stop",
    "Duration",
    "Frames",
    "Interl.",
};

// Maps a control id to its index: 1114 gives 0, 1141 gives 28, and 1142, the aspect ratio, gives
// 29 although it is not in kIds. An unknown id gives -1.
int IndexOf(int id) {
    for (int i = 0; i < 29; ++i)
        if (ClipInfoDialog::kIds[i] == id) return i;
    return id == 1142 ? 29 : -1;
}

// A drawn icon for the picture buttons: a folder, the two fields of a
// frame, or a frame of a given shape.
QIcon DrawnIcon(int kind) {
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(220, 220, 220), 1.5));
    if (kind == 0) {
        p.setBrush(QColor(230, 190, 80));
        p.drawRect(2, 6, 16, 11);
        p.drawRect(2, 4, 7, 3);
    } else if (kind == 1) {
        for (int y = 4; y <= 16; y += 4) p.drawLine(3, y, 17, y);
    } else {
        p.setBrush(Qt::NoBrush);
        p.drawRect(2, 5, 16, 10);
    }
    return QIcon(pm);
}

}  // namespace

// Returns a reference, so assigning to the result replaces the function for later calls. The
// static inside the function is set up on first use, which avoids depending on the order in which
// globals are initialised.
std::function<bool(const std::string&)>& RevealFileHook() {
    static std::function<bool(const std::string&)> hook = RevealFileInManager;
    return hook;
}

bool RevealFileInManager(const std::string& path) {
    const QString file = QString::fromStdString(path);
    const QUrl url = QUrl::fromLocalFile(file);
    QDBusInterface fm(QStringLiteral("org.freedesktop.FileManager1"),
                      QStringLiteral("/org/freedesktop/FileManager1"),
                      QStringLiteral("org.freedesktop.FileManager1"),
                      QDBusConnection::sessionBus());
    // An error reply does not end the attempt; it falls through to opening the folder, just as
    // when no file manager answers on the bus.
    if (fm.isValid()) {
        const QDBusMessage reply =
            fm.call(QStringLiteral("ShowItems"), QStringList{url.toString()}, QString());
        if (reply.type() != QDBusMessage::ErrorMessage) return true;
    }
    // A bare file name such as "clip.mov" has no parent path, so the folder is empty and the
    // result is false.
    const QString folder =
        QString::fromStdString(std::filesystem::path(path).parent_path().string());
    return !folder.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// The caller's clip is kept as a plain pointer until OnOK and has to stay alive that long. With a
// null clip the form shows a default component and OK writes nothing back.
ClipInfoDialog::ClipInfoDialog(QWidget* parent, CComponent* clip)
    : CCustomDialog(kTemplateId, parent), m_pCaller(clip) {
    RegisterClipInfoTexts();
    setWindowTitle(QStringLiteral(" Clip Info"));
    if (clip) m_Clip.CopyFrom(*clip);
}

// Gives an empty text for an unknown id, and for a known one too as long as FillInfo has not run.
std::string ClipInfoDialog::Value(int id) const {
    const int i = IndexOf(id);
    return i < 0 ? std::string() : m_Values[i];
}

// Rebuilds all the texts from m_Clip, with or without a window. Negative start values are set to 0
// in the copy itself, not just on screen, so OK carries the correction into the caller's clip.
void ClipInfoDialog::FillInfo() {
    CComponentData& h = m_Clip.header;
    if (h.timelineStart < 0) h.timelineStart = 0;
    if (h.sourceIn < 0) h.sourceIn = 0;
    if (h.mediaIn < 0) h.mediaIn = 0;
    // The clip's own rate where it has one.
    const bool ownRate = h.frameDuration > 0;
    const double fps = ownRate ? 10000000.0 / h.frameDuration : CTimecode().GetFps();
    auto tc = [&](double ms, bool nominal) {
        CTimecode t;
        t.SetFps(fps);
        t.SetMs(ms);
        return nominal ? t.ToNominalString() : t.ToString();
    };
    auto frames = [&](double ms) {
        CTimecode t;
        t.SetFps(fps);
        t.SetMs(ms);
        return std::to_string(t.GetFrame());
    };
    const bool layer = IsEffectLayer();
    // Indexed like kLabels, with the aspect ratio at 29. Texts the clip has no data for stay
    // empty.
    std::string v[30];
    const std::string path = hx::FieldText(h.mediaPath, sizeof h.mediaPath);
    // A live clip (its flag shares the free-length byte) names its input.
    v[0] = h.freeLength ? "LIVE CLIP " + std::to_string(static_cast<int>(h.liveInput) + 1) : path;
    const std::string name = std::filesystem::path(path).filename().string();
    // The type is whatever follows the last dot, in capitals: "shot.v2.mov" gives "MOV", and a
    // name without a dot gives nothing.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        v[1] = name.substr(dot + 1);
        std::transform(v[1].begin(), v[1].end(), v[1].begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    if (h.depth > 0) v[4] = std::to_string(h.depth);
    if (layer)
        v[5] = "As Project";
    else if (h.width > 0 && h.height > 0)
        v[5] = std::to_string(h.width) + " x " + std::to_string(h.height);
    if (h.audioChannels > 0) {
        // A rate of 48000 with 2 channels of 16 bits reads "48.0 kHz,Channel 2,Bits 16".
        char a[80];
        std::snprintf(a, sizeof a, "%2.1f kHz,Channel %d,Bits %d", h.sampleRate / 1000.0,
                      static_cast<int>(h.audioChannels), static_cast<int>(h.audioBits));
        v[6] = a;
    }
    v[7] = hx::FieldText(h.name, sizeof h.name);
    v[8] = hx::FieldText(h.notes, sizeof h.notes);
    v[9] = hx::FieldText(h.reelName, sizeof h.reelName);
    v[10] = tc(h.mediaTimecode, true);
    if (layer) {
        v[11] = "As Project";
    } else if (ownRate) {
        char f[32];
        std::snprintf(f, sizeof f, "%2.2f", fps);
        v[11] = f;
    }
    v[12] = tc(h.mediaTimecode + h.sourceIn, true);
    v[13] = tc(h.mediaTimecode + h.sourceIn + h.fileDuration, true);
    v[14] = tc(h.fileDuration, true);
    v[15] = frames(h.fileDuration);
    // Trim In and its Out count from the start of the media, while Rel In and its Out add the
    // media's own timecode. With mediaTimecode 3600000, mediaIn 5000 and mediaLength 10000 (all
    // ms), the trim runs from 5 s to 15 s, and the relative pair from 1 h 5 s to 1 h 15 s.
    v[16] = tc(h.mediaIn, false);
    v[17] = tc(h.mediaIn + h.mediaLength, false);
    v[18] = tc(h.mediaTimecode + h.mediaIn, false);
    v[19] = tc(h.mediaTimecode + h.mediaIn + h.mediaLength, false);
    v[20] = tc(h.mediaLength, false);
    v[21] = frames(h.mediaLength);
    char speed[32];
    // speed is a factor, so 1.5 reads "150.00 %".
    std::snprintf(speed, sizeof speed, "%2.2f %%", static_cast<double>(h.speed) * 100.0);
    v[23] = speed;
    // The offset moves only Start and Stop. The duration below is their difference, where it would
    // cancel out.
    const auto ref = static_cast<double>(m_nReferenceMs);
    v[24] = tc(h.timelineStart + ref, false);
    v[25] = tc(h.timelineEnd + ref, false);
    v[26] = tc(h.timelineEnd - h.timelineStart, false);
    v[27] = frames(h.timelineEnd - h.timelineStart);
    static const char* const kModes[] = {"Progr.", "Field1", "Field2"};
    // The range check guards the index into kModes; a field order outside 0 to 2 gives an empty
    // text.
    v[28] = layer                                ? "As Project"
        : h.fieldOrder >= 0 && h.fieldOrder <= 2 ? kModes[h.fieldOrder]
                                                 : "";
    if (layer)
        v[29] = "As Project";
    else if (h.aspectX != 0 && h.aspectY != 0)
        v[29] = std::to_string(h.aspectX) + "/" + std::to_string(h.aspectY);
    else
        v[29] = "--";
    // m_Values is filled even when there are no edits yet, so Value works without the dialog
    // having been opened.
    for (int i = 0; i < 30; ++i) {
        m_Values[i] = v[i];
        if (m_pEdits[i]) m_pEdits[i]->setText(QString::fromStdString(v[i]));
    }
}

void ClipInfoDialog::OnInitDialog() {
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);
    for (int i = 0; i < 30; ++i) {
        const int id = i < 29 ? kIds[i] : 1142;
        const char* label = i < 29 ? kLabels[i] : "AR";
        auto* edit = new QLineEdit(this);
        // Only title, note and tape can be typed into. They are the edits 7, 8 and 9 that OnOK
        // reads back, so the two places have to agree.
        edit->setReadOnly(!(id == 1160 || id == 1161 || id == 1162));
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 12);
        hx::kit::SetControlId(edit, id);
        m_pEdits[i] = edit;
        // Two columns: file and format on the left, times on the right.
        const int column = i < 12 || i == 28 || i == 29 ? 0 : 2;
        // On the left, indices 0 to 11 keep their number as the row, and 28 and 29 follow in rows
        // 12 and 13. On the right, indices 12 to 27 fill rows 0 to 15.
        const int row = column == 0 ? (i < 12 ? i : i - 16) : i - 12;
        grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, column);
        grid->addWidget(edit, row, column + 1);
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    auto* buttons = new QHBoxLayout;
    const struct {
        const char* tip;
        int id, icon;
    } kButtons[] = {{"GoTo", 3, 0}, {"Field Mode", 4, 1}, {"Aspect Ratio", 5, 2}};
    for (const auto& b : kButtons) {
        auto* button = new QPushButton(DrawnIcon(b.icon), QString(), this);
        button->setToolTip(QString::fromStdString(hx::translateText(b.tip)));
        hx::kit::SetControlId(button, b.id);
        buttons->addWidget(button);
        // The lambda runs after this function has returned, when kButtons is gone, so it captures
        // a copy of the id and not the reference b.
        const int id = b.id;
        connect(button, &QPushButton::clicked, this, [this, id] {
            if (id == 3) OnGoTo();
            if (id == 4) OnFieldMode();
            if (id == 5) OnAspectRatio();
        });
    }
    buttons->addStretch();
    outer->addLayout(buttons);
    AddOkCancel(this, outer);
    // Comes last because the edits must exist to receive their texts.
    FillInfo();
}

// Live clips and effect layers are passed over, as is an empty path. The wait cursor covers the
// time the file manager takes to answer, and each override set has to be matched by one restore.
void ClipInfoDialog::OnGoTo() {
    if (m_Clip.header.freeLength || IsEffectLayer()) return;
    const std::string path = hx::FieldText(m_Clip.header.mediaPath, sizeof m_Clip.header.mediaPath);
    if (path.empty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (RevealFileHook()) RevealFileHook()(path);
    QApplication::restoreOverrideCursor();
}

// Works on m_Clip only, so the new mode reaches the caller's clip when this dialog itself is
// accepted. FillInfo then refreshes the text.
void ClipInfoDialog::OnFieldMode() {
    if (IsEffectLayer()) return;
    ClipFieldModeDialog d(this);
    d.m_nFieldMode = m_Clip.header.fieldOrder;
    const int r = runModal ? runModal(d, "clip-field-mode") : d.DoModal();
    if (r != 1) return;
    m_Clip.header.fieldOrder = d.m_nFieldMode;
    FillInfo();
}

void ClipInfoDialog::OnAspectRatio() {
    if (IsEffectLayer()) return;
    ClipAspectRatioDialog d(this);
    d.m_nX = m_Clip.header.aspectX;
    d.m_nY = m_Clip.header.aspectY;
    const int r = runModal ? runModal(d, "clip-aspect-ratio") : d.DoModal();
    if (r != 1) return;
    // Clamped before the cast to a byte, since 300 would otherwise wrap round to 44 instead of
    // stopping at 255.
    m_Clip.header.aspectX = static_cast<uint8_t>(std::clamp(d.m_nX, 0, 255));
    m_Clip.header.aspectY = static_cast<uint8_t>(std::clamp(d.m_nY, 0, 255));
    // A ratio with one side missing is no ratio, so both sides become 0 and FillInfo shows "--".
    if (m_Clip.header.aspectX == 0 || m_Clip.header.aspectY == 0)
        m_Clip.header.aspectX = m_Clip.header.aspectY = 0;
    FillInfo();
}

void ClipInfoDialog::OnOK() {
    CComponentData& h = m_Clip.header;
    // The typed texts must be stored before FillInfo runs, because it sets the edits from m_Clip
    // and would overwrite them. The null checks allow for OK without the form having been built.
    if (m_pEdits[7]) hx::CopyText(h.name, sizeof h.name, Text(m_pEdits[7]));
    if (m_pEdits[8]) hx::CopyText(h.notes, sizeof h.notes, Text(m_pEdits[8]));
    if (m_pEdits[9]) hx::CopyText(h.reelName, sizeof h.reelName, Text(m_pEdits[9]));
    FillInfo();
    // Copies the whole component, so changes made to the caller's clip while the dialog was open
    // are replaced too.
    if (m_pCaller) m_pCaller->CopyFrom(m_Clip);
    CCustomDialog::OnOK();
}

// ---- the two small dialogs ------------------------------------------------------

ClipFieldModeDialog::ClipFieldModeDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterClipInfoTexts();
    setWindowTitle(QStringLiteral("Set Clip Field Mode"));
}

void ClipFieldModeDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    // The button order is the stored value: 0 Frame, 1 Field1, 2 Field2. The clamp makes sure one
    // button is ticked even for a value out of range, so 7 shows as Field2.
    AddRadios(this, l, "", {{"Frame", 1249}, {"Field1", 1250}, {"Field2", 1251}},
              std::clamp(m_nFieldMode, 0, 2), &m_Radios);
    AddOkCancel(this, l);
}

void ClipFieldModeDialog::OnOK() {
    m_nFieldMode = CheckedIndex(m_Radios);
    CCustomDialog::OnOK();
}

ClipAspectRatioDialog::ClipAspectRatioDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterClipInfoTexts();
    setWindowTitle(QStringLiteral("Set Clip Aspect Ratio"));
}

void ClipAspectRatioDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("X"), this));
    m_pX = new QLineEdit(QString::number(m_nX), this);
    hx::kit::SetControlId(m_pX, 1113);
    row->addWidget(m_pX);
    row->addWidget(new QLabel(QStringLiteral("/"), this));
    row->addWidget(new QLabel(QStringLiteral("Y"), this));
    m_pY = new QLineEdit(QString::number(m_nY), this);
    hx::kit::SetControlId(m_pY, 1116);
    row->addWidget(m_pY);
    l->addLayout(row);
    AddOkCancel(this, l);
}

// toInt gives 0 for text that is not a whole number, so typing "16:9" into X yields 0, which
// OnAspectRatio turns into no ratio at all. The range is limited there, not here.
void ClipAspectRatioDialog::OnOK() {
    m_nX = m_pX->text().toInt();
    m_nY = m_pY->text().toInt();
    CCustomDialog::OnOK();
}

}  // namespace hx::clipui

#include "moc_ClipInfoDialog.cpp"
