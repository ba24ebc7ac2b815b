/*
 * Builds the widgets of each dialog in OnInitDialog from values preset in its members, and copies
 * the answers back into those members in OnOK. The radio dialogs share two parallel lists: one
 * holds the buttons of each group, the other a pointer to the int that receives the group's
 * answer. BuildGroups fills both lists and TakeChoices walks them, so an answer is the position of
 * the checked button and not its control id. The replace dialog also carries its choices from one
 * run to the next through the registry, while the description and usage dialogs stand apart from
 * the radio mechanism.
 */
#include "app/clipui/ClipOptionDialogs.h"

#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/clipui/ClipDialogParts.h"
#include "app/clipui/ClipTimingDialogs.h"
#include "common/core/RegistryAccess.h"
#include "common/kit/KitMessages.h"
#include "platform/ui/Dialogs.h"

namespace hx::clipui {

// ---- ClipChoiceDialog -------------------------------------------------------------

QRadioButton* ClipChoiceDialog::Radio(int group, int index) const {
    // Out-of-range indexes give null, and so does any call made before the groups are built,
    // because the list is still empty then. Callers that use the result directly rely on having
    // just built the group they ask for.
    if (group < 0 || static_cast<size_t>(group) >= m_Radios.size()) return nullptr;
    const auto& g = m_Radios[static_cast<size_t>(group)];
    return index >= 0 && static_cast<size_t>(index) < g.size() ? g[static_cast<size_t>(index)]
                                                               : nullptr;
}

// Every g.value must point to an int that lives as long as the dialog, since TakeChoices writes
// through it much later. The dialogs here pass the addresses of their own members. Call this once
// per dialog: it installs the top-level layout and appends to the lists without clearing them.
void ClipChoiceDialog::BuildGroups(const std::vector<Group>& groups, QWidget* extraButton) {
    auto* l = new QVBoxLayout(this);
    for (const Group& g : groups) {
        auto* box = new QGroupBox(QString::fromUtf8(g.title), this);
        auto* v = new QVBoxLayout(box);
        std::vector<QRadioButton*> radios;
        for (const auto& [text, id] : g.items) {
            // The group box is the parent, and Qt makes radio buttons exclusive among siblings, so
            // checking one in this group leaves the other groups alone.
            auto* r = new QRadioButton(QString::fromUtf8(text), box);
            hx::kit::SetControlId(r, id);
            v->addWidget(r);
            radios.push_back(r);
        }
        // A preset outside the group leaves every button unchecked. With three buttons, 2 checks
        // the last one and 3 or -1 checks none.
        const int checked = *g.value;
        if (checked >= 0 && static_cast<size_t>(checked) < radios.size())
            radios[static_cast<size_t>(checked)]->setChecked(true);
        l->addWidget(box);
        // Both lists grow in the same pass, so entry g of one belongs to entry g of the other. The
        // buttons are moved out here, so the local vector must not be used after this line.
        m_Radios.push_back(std::move(radios));
        m_Values.push_back(g.value);
    }
    auto* row = new QHBoxLayout;
    // The extra button goes in before the stretch, which keeps it at the left edge while OK and
    // Cancel sit at the right.
    if (extraButton) row->addWidget(extraButton);
    row->addStretch();
    AddButton(this, row, "OK", 1)->setDefault(true);
    AddButton(this, row, "Cancel", 2);
    l->addLayout(row);
}

// A group with nothing checked keeps its old value, so an out-of-range preset survives unless the
// user picks something.
void ClipChoiceDialog::TakeChoices() {
    for (size_t g = 0; g < m_Radios.size(); ++g)
        for (size_t i = 0; i < m_Radios[g].size(); ++i)
            if (m_Radios[g][i]->isChecked()) *m_Values[g] = static_cast<int>(i);
}

void ClipChoiceDialog::OnOK() {
    TakeChoices();
    CCustomDialog::OnOK();
}

// ---- the one-question dialogs -------------------------------------------------

ClipScaleDialog::ClipScaleDialog(QWidget* parent) : ClipChoiceDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral(" Clip Scale"));
}

void ClipScaleDialog::OnInitDialog() {
    // The ids skip 1253, but that has no effect on the answers. "Crop" has id 1255 and is second
    // in its group, so choosing it stores 1 in m_nArCorrection.
    BuildGroups({{"Scale Mode",
                  {{"None", 1249}, {"Fast", 1250}, {"Linear", 1251}, {"Cubic", 1252}},
                  &m_nScaleMode},
                 {"Aspect Ratio Correction",
                  {{"None", 1254}, {"Crop", 1255}, {"Letter Box", 1256}},
                  &m_nArCorrection}});
}

ClipMuteDialog::ClipMuteDialog(QWidget* parent) : ClipChoiceDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Enable/Disable"));
}

void ClipMuteDialog::OnInitDialog() {
    // "Enabled" comes first, so zero means the clip is on and 1 means it is off. Swapping the two
    // entries would invert the answer for callers.
    BuildGroups({{"State", {{"Enabled", 1249}, {"Disabled", 1250}}, &m_nState}});
}

ClipReverseDialog::ClipReverseDialog(QWidget* parent) : ClipChoiceDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Play Direction"));
}

void ClipReverseDialog::OnInitDialog() {
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    hx::kit::SetControlId(clear, 3);
    // The button has to exist before this call, which places it in the button row.
    BuildGroups({{"Direction", {{"Normal", 1249}, {"Reverse", 1250}}, &m_nDirection}}, clear);
    // Clear only moves the check mark to "Normal"; m_nDirection changes when OK collects the
    // choice. The lookup cannot give null here because group 0 was built just above.
    connect(clear, &QPushButton::clicked, this, [this] { Radio(0, 0)->setChecked(true); });
}

ClipLevelLinkDialog::ClipLevelLinkDialog(QWidget* parent) : ClipChoiceDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Link level tracks"));
}

void ClipLevelLinkDialog::OnInitDialog() {
    // The order of the entries is the contract with the caller: "Unlink" yields 0 and "Link"
    // yields 1.
    BuildGroups({{"Level Handles", {{"Unlink", 1249}, {"Link", 1250}}, &m_nMode}});
}

// ---- ClipInsertDialog ---------------------------------------------------------------

namespace {
// A small drawing of how an insert mode makes room: existing clips grey,
// the inserted clip orange, arrows for what moves.
QPixmap InsertPicture(int mode) {
    // The pixmap is 192 by 56 pixels, but with a ratio of 2 the painter works in 96 by 28 logical
    // units, so all coordinates below are in that smaller space and edges stay sharp on dense
    // screens.
    const qreal dpr = 2.0;
    QPixmap pm(QSize(96, 28) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor grey(150, 150, 150), orange(235, 150, 50);
    // Modes 2 and 3 affect one track only, so the second track is drawn below as a single lighter
    // block that does not take part.
    const bool singleTrack = mode == 2 || mode == 3;
    // Two tracks of existing clips with a gap in the middle of the first.
    p.setPen(Qt::NoPen);
    p.setBrush(grey);
    p.drawRect(QRectF(4, 3, 28, 9));
    p.drawRect(QRectF(64, 3, 28, 9));
    if (!singleTrack) {
        p.drawRect(QRectF(12, 16, 30, 9));
        p.drawRect(QRectF(58, 16, 30, 9));
    } else {
        p.setBrush(QColor(190, 190, 190));
        p.drawRect(QRectF(20, 16, 56, 9));
    }
    // The inserted clip, trimmed where the mode trims it.
    QRectF clip(34, 3, 28, 9);
    // The untrimmed clip spans x 34 to 62. Mode 4 cuts its start to give 40 to 62, mode 5 cuts its
    // end to give 34 to 56, and mode 6 cuts both to give 38 to 58.
    if (mode == 4) clip.setLeft(40);
    if (mode == 5) clip.setRight(56);
    if (mode == 6) clip.adjust(4, 0, -4, 0);
    p.setBrush(orange);
    p.drawRect(clip);
    // Arrows: later clips move right, earlier ones left.
    if (mode <= 3) {
        const bool right = mode == 0 || mode == 2;
        p.setPen(QPen(QColor(235, 235, 235), 1.4));
        // For a single track the arrow runs through the middle of the first row, 3 + 9 / 2 = 7.5.
        // Otherwise it lies at 14, in the gap between the rows at 12 and 16, to stand for both.
        const qreal y = singleTrack ? 7.5 : 14;
        const qreal x0 = right ? 70 : 26, x1 = right ? 88 : 8;
        p.drawLine(QPointF(x0, y), QPointF(x1, y));
        // The head strokes run back from the tip, against the direction of travel: a right arrow
        // ending at x 88 gets strokes to 85, a left one ending at 8 gets strokes to 11.
        const qreal d = right ? -3 : 3;
        p.drawLine(QPointF(x1, y), QPointF(x1 + d, y - 3));
        p.drawLine(QPointF(x1, y), QPointF(x1 + d, y + 3));
    }
    return pm;
}
}  // namespace

ClipInsertDialog::ClipInsertDialog(QWidget* parent) : ClipChoiceDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Insert Clip"));
}

void ClipInsertDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    auto* box = new QGroupBox(QStringLiteral("Insert Mode"), this);
    auto* grid = new QGridLayout(box);
    // The row number is the mode, and it also selects the picture. The last three texts are
    // identical, so only the picture tells those modes apart.
    static const std::pair<const char*, int> kItems[7] = {
        {"Ripple Following Clips  (All Tracks)", 1249},
        {"Ripple  Earlier Clips  (All Tracks)", 1250},
        {"Shift Following Clips  (Single Track)", 1251},
        {"Shift Earlier Clips (Single Track)", 1252},
        {"Trim inserted clip", 1254},
        {"Trim inserted clip", 1255},
        {"Trim inserted clip", 1256}};
    std::vector<QRadioButton*> radios;
    for (int i = 0; i < 7; ++i) {
        auto* picture = new QLabel(box);
        picture->setPixmap(InsertPicture(i));
        grid->addWidget(picture, i, 0);
        auto* r = new QRadioButton(QString::fromUtf8(kItems[i].first), box);
        hx::kit::SetControlId(r, kItems[i].second);
        grid->addWidget(r, i, 1);
        radios.push_back(r);
    }
    l->addWidget(box);
    // Each mode without room passes the choice on to the next one.
    m_nMode = std::clamp(m_nMode, 0, 6);
    // One ascending pass is enough, because a choice pushed to i + 1 is tested again on the next
    // turn. With mode 1 preset and modes 1 and 2 unavailable, the choice goes 1, 2, 3 and stays at
    // 3. If 3 is unavailable too it ends at 4, which is never disabled.
    for (int i = 0; i < 4; ++i)
        if (!m_nAvailable[i]) {
            radios[static_cast<size_t>(i)]->setEnabled(false);
            if (m_nMode == i) m_nMode = i + 1;
        }
    radios[static_cast<size_t>(m_nMode)]->setChecked(true);
    // This dialog lays out its own grid instead of calling BuildGroups, so it must register its
    // buttons and target here for the inherited OnOK to store the answer.
    m_Radios.push_back(std::move(radios));
    m_Values.push_back(&m_nMode);
    AddOkCancel(this, l);
}

// ---- ClipReplaceDialog -------------------------------------------------------------

ClipReplaceDialog::ClipReplaceDialog(QWidget* parent) : ClipChoiceDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Clip Replace"));
}

void ClipReplaceDialog::OnInitDialog() {
    const CRegistryAccess r = Settings();
    const std::string key = std::string(kConfigKey) + "\\ClipReplaceDialog";
    // A preset other than -1 wins over the stored effects choice. The duration mode below has no
    // such marker and is always taken from the registry. Clamping keeps a stray stored number on a
    // real button, so 7 becomes 2.
    if (m_nEffectsOption == -1)
        m_nEffectsOption = std::clamp(static_cast<int>(r.ReadDword(key, "iEffectOption", 1)), 0, 2);
    m_nDurationMode = std::clamp(static_cast<int>(r.ReadDword(key, "m_ReplaceMode", 0)), 0, 1);
    // A stored mode whose duration is unavailable gives way to the other one. This must come
    // before BuildGroups, which reads the value to decide which button to check.
    if (!m_nSourceAvailable && m_nDurationMode == 0) m_nDurationMode = 1;
    if (!m_nTargetAvailable && m_nDurationMode == 1) m_nDurationMode = 0;
    BuildGroups({{"Duration",
                  {{"Use Source Clip Duration", 1249}, {"Use Target Clip Duration", 1250}},
                  &m_nDurationMode},
                 {"Effects",
                  {{"Use Effects of The Target Clip", 1251},
                   {"Copy Effects From Source Clip", 1252},
                   {"No Effects", 1253}},
                  &m_nEffectsOption}});
    Radio(0, 0)->setEnabled(m_nSourceAvailable != 0);
    Radio(0, 1)->setEnabled(m_nTargetAvailable != 0);
}

void ClipReplaceDialog::OnOK() {
    // The choices must be collected before they are written to the registry. The base dialog's
    // OnOK is then called directly, as ClipChoiceDialog's version would only collect them again.
    TakeChoices();
    CRegistryAccess r = Settings();
    const std::string key = std::string(kConfigKey) + "\\ClipReplaceDialog";
    r.WriteDword(key, "iEffectOption", static_cast<uint32_t>(m_nEffectsOption));
    r.WriteDword(key, "m_ReplaceMode", static_cast<uint32_t>(m_nDurationMode));
    CCustomDialog::OnOK();
}

// ---- ClipRestoreDialog ---------------------------------------------------------------

ClipRestoreDialog::ClipRestoreDialog(QWidget* parent) : ClipChoiceDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Restore Clip"));
}

void ClipRestoreDialog::OnInitDialog() {
    BuildGroups({{"Missing Media",
                  {{"Retry", 1249}, {"Skip This", 1250}, {"Skip All", 1251}},
                  &m_nChoice}});
    // The cast holds because BuildGroups has just installed a QVBoxLayout on this dialog.
    auto* l = static_cast<QVBoxLayout*>(layout());
    auto* fields = new QVBoxLayout;
    m_pCurrent = AddEdit(this, fields, "Current Path", 1115, m_strCurrentPath);
    m_pCurrent->setReadOnly(true);
    m_pFileName = AddEdit(this, fields, "Filename", 1113, m_strFileName);
    auto* dirRow = new QHBoxLayout;
    m_pDirectory = AddEdit(this, dirRow, "Retry in Directory...", 1114, m_strDirectory);
    QPushButton* browse = AddButton(this, dirRow, "...", 1359);
    connect(browse, &QPushButton::clicked, this, &ClipRestoreDialog::BrowseDirectory);
    fields->addLayout(dirRow);
    // Index 0 is the group box, so inserting at 1 puts the fields between it and the button row.
    l->insertLayout(1, fields);
}

void ClipRestoreDialog::BrowseDirectory() {
    // Text typed so far is taken first, so the chooser starts from the directory now in the field
    // and not from the preset.
    m_strDirectory = Text(m_pDirectory);
    m_strFileName = Text(m_pFileName);
    hx::FileDialogRequest request;
    request.mode = hx::FileDialogRequest::Mode::Folder;
    request.owner = this;
    request.title = "Object Directory";
    request.folder = m_strDirectory;
    const std::optional<std::string> chosen = hx::chooseFolder(request);
    // Leaving without a folder keeps the field as typed. The emptiness test also makes the back()
    // call below valid.
    if (!chosen || chosen->empty()) return;
    std::string folder = *chosen;
    // The directory always ends in a separator after browsing: "D:/media" becomes "D:/media/",
    // while "D:/media/" stays as it is.
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    m_strDirectory = folder;
    m_pDirectory->setText(QString::fromStdString(folder));
}

void ClipRestoreDialog::OnOK() {
    // The fields are read before the base call, which stores the radio choice and then finishes
    // the dialog.
    m_strDirectory = Text(m_pDirectory);
    m_strFileName = Text(m_pFileName);
    ClipChoiceDialog::OnOK();
}

// ---- ClipSetDescDialog and ClipUseLog ------------------------------------------------

ClipSetDescDialog::ClipSetDescDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Set Clip Description"));
}

void ClipSetDescDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    m_pEdit = AddEdit(this, l, "Description", 1536, m_strDescription);
    // The minimum width is that of 24 capital Ms in the edit's own font, so it follows the font
    // size.
    m_pEdit->setMinimumWidth(m_pEdit->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 24);
    AddOkCancel(this, l);
}

void ClipSetDescDialog::OnOK() {
    m_strDescription = Text(m_pEdit);
    CCustomDialog::OnOK();
}

ClipUseLog::ClipUseLog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterClipDialogTexts();
    setWindowTitle(QStringLiteral("Clip Use"));
}

void ClipUseLog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    m_pText = new QPlainTextEdit(this);
    hx::kit::SetControlId(m_pText, 1002);
    m_pText->setReadOnly(true);
    // Set as plain text, so any markup characters in the log appear literally.
    m_pText->setPlainText(QString::fromStdString(m_strText));
    l->addWidget(m_pText, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    AddButton(this, row, "Close", 2);
    l->addLayout(row);
    resize(420, 300);
}

}  // namespace hx::clipui

#include "moc_ClipOptionDialogs.cpp"
