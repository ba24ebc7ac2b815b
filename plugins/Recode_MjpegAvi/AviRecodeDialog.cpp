/*
 * Builds the AVI recode dialog in code and moves values between its controls and a settings record
 * passed in by pointer. Refresh copies the record into the controls; Store copies the controls
 * back into the record and saves it. Combo boxes and the output type group put their index or
 * button id in the record, not the shown text, so the order of their entries is part of the stored
 * settings.
 */
#include "plugins/Recode_MjpegAvi/AviRecodeDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

namespace {

// The sizes of the "Encoding Video Size" entries 2 to 11.
constexpr int kSizes[][2] = {{640, 480},  {720, 480},   {720, 486},   {720, 576},   {1024, 768},
                             {1280, 720}, {1440, 1080}, {1920, 1080}, {2048, 1556}, {3840, 2160}};

// A value outside the list clears the selection: with 4 entries, 3 selects the last one, while 4
// gives index -1, which a later Store writes to the record.
void SetIndex(QComboBox* box, int value) {
    box->setCurrentIndex(value >= 0 && value < box->count() ? value : -1);
}

// Parses as 64 bits so that a number too large for 32 is clamped: 3000000000 becomes 2147483647.
// Empty or non-numeric text gives 0.
int IntOf(const QLineEdit* edit) {
    bool ok = false;
    const long long v = edit->text().trimmed().toLongLong(&ok);
    return ok ? static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX)) : 0;
}

}  // namespace

// The base and m_record share the caller's pointer, so the record must outlive the dialog. The
// timecodes are only kept for the accessors.
AviRecodeDialog::AviRecodeDialog(QWidget* parent, AviDeviceConfiguration* record, bool modal,
                                 int32_t tcInMs, int32_t tcOutMs)
    : ExportSettingsDialog(
          parent, {record, &kAviDefaults, sizeof *record, kAviPresetExtension, kAviRecodeKey},
          modal),
      m_record(record),
      m_tcIn(tcInMs),
      m_tcOut(tcOutMs) {
    setWindowTitle(ExportText(" Halvex  AV Recoder  (AVI+WAV) Encoder",
                              " Halvex  AV Recoder  (AVI+WAV) - codificatore"));
    // Must run before the FPS list below is filled from m_rates.
    BuildAviFrameRates(m_rates);

    auto* box = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(
        new QLabel(ExportText("Encoding Video Size", "Dimensione video codificato"), this), 0, 0);
    m_size = new QComboBox(this);
    // Entries 0 and 1 have no fixed size, so kSizes starts at index 2, an offset that
    // OnSizeSelected takes off again.
    m_size->addItem(ExportText("Same as Input", "Come l'ingresso"));
    m_size->addItem(ExportText("Custom Size", "Dimensione personalizzata"));
    for (const auto& s : kSizes) m_size->addItem(QString(" %1 x %2").arg(s[0]).arg(s[1]));
    grid->addWidget(m_size, 0, 1, 1, 3);

    grid->addWidget(new QLabel(ExportText("DimX", "Larghezza"), this), 1, 0);
    m_dimX = new QLineEdit(this);
    m_dimX->setValidator(new QIntValidator(0, 16384, m_dimX));
    grid->addWidget(m_dimX, 1, 1);
    grid->addWidget(new QLabel(ExportText("DimY", "Altezza"), this), 1, 2);
    m_dimY = new QLineEdit(this);
    m_dimY->setValidator(new QIntValidator(0, 16384, m_dimY));
    grid->addWidget(m_dimY, 1, 3);

    grid->addWidget(new QLabel(ExportText("FPS", "Fotogrammi/s"), this), 2, 0);
    m_fps = new QComboBox(this);
    m_fps->addItem(ExportText("Same as Input", "Come l'ingresso"));
    // Starts at 1 because entry 0 is "Same as Input"; list index, m_rates index and FpsVal stay
    // equal. Two decimals tell 23.98 from 24.00.
    for (int i = 1; i < kAviFrameRateCount; ++i)
        m_fps->addItem(QString::asprintf("%2.2f", m_rates[i]));
    grid->addWidget(m_fps, 2, 1);
    grid->addWidget(new QLabel(ExportText("Max Threads", "Thread massimi"), this), 2, 2);
    m_threads = new QComboBox(this);
    // The record gets the index, not the count: "8" is stored as 4.
    m_threads->addItems({"Auto", "2", "4", "6", "8", "10", "12"});
    grid->addWidget(m_threads, 2, 3);

    grid->addWidget(new QLabel(ExportText("Vid.Bitrate  MBits", "Bitrate video  MBit"), this), 3,
                    0);
    m_bitRate = new QLineEdit(this);
    grid->addWidget(m_bitRate, 3, 1);
    m_deinterlace = new QCheckBox(ExportText("Deinterlace", "Deinterlaccia"), this);
    m_deinterlace->setEnabled(false);
    grid->addWidget(m_deinterlace, 3, 2, 1, 2);
    box->addLayout(grid);

    auto* type = new QGroupBox(ExportText("Output Type", "Tipo di uscita"), this);
    auto* typeGrid = new QGridLayout(type);
    m_outputType = new QButtonGroup(this);
    const QString types[] = {ExportText("Video Only", "Solo video"),
                             ExportText("Video+PCM Audio", "Video+audio PCM"),
                             ExportText("Video+Ext. Wave", "Video+Wave esterno"),
                             ExportText("Audio Wave Only", "Solo audio Wave")};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QRadioButton(types[i], type);
        // The id is the value kept in iEnableAudio, from 0 for video only to 3 for audio only.
        m_outputType->addButton(b, i);
        typeGrid->addWidget(b, i / 2, i % 2);
    }
    box->addWidget(type);

    // The encoder's own controls, kept below the visible area and disabled.
    auto* encoder = new QGroupBox(ExportText("Encoder", "Codificatore"), this);
    // Refresh fills these controls and Store reads them although they are hidden, so the record's
    // encoder values pass through them.
    auto* encoderGrid = new QGridLayout(encoder);
    m_encoderType = new QComboBox(encoder);
    m_encoderType->addItems({"H264", "H265"});
    m_encoderLevel = new QComboBox(encoder);
    m_encoderLevel->addItems({"Baseline", "Main", "High"});
    m_gopMode = new QComboBox(encoder);
    m_gopMode->addItems({"I", "IP", "IBP", "IBBP"});
    m_gopSize = new QLineEdit(encoder);
    m_cpuGpu = new QComboBox(encoder);
    m_cpuGpu->addItems({"Use CPU", "Use NVIDIA GPU", "Use AMD GPU", "Use INTEL Quick Sync"});
    encoderGrid->addWidget(m_encoderType, 0, 0);
    encoderGrid->addWidget(m_encoderLevel, 0, 1);
    encoderGrid->addWidget(m_gopMode, 1, 0);
    encoderGrid->addWidget(m_gopSize, 1, 1);
    encoderGrid->addWidget(m_cpuGpu, 2, 0, 1, 2);
    encoder->setEnabled(false);
    encoder->hide();
    box->addWidget(encoder);
    box->addWidget(ButtonRow());
    DefaultButton()->setEnabled(false);

    // These signals come from user actions, not from setCurrentIndex, setText or setChecked. With
    // change signals, the first control set by Refresh would start a Store that overwrites the
    // record from controls not yet filled.
    connect(m_size, &QComboBox::activated, this, [this] { OnSizeSelected(); });
    for (QLineEdit* e : {m_dimX, m_dimY, m_bitRate, m_gopSize})
        connect(e, &QLineEdit::editingFinished, this, [this] { Store(); });
    for (QComboBox* c : {m_fps, m_threads, m_encoderType, m_encoderLevel, m_gopMode, m_cpuGpu})
        connect(c, &QComboBox::activated, this, [this] { Store(); });
    connect(m_outputType, &QButtonGroup::idClicked, this, [this] { Store(); });
    connect(m_deinterlace, &QCheckBox::clicked, this, [this] { Store(); });
    // Comes last, when the controls that Refresh and Store dereference exist.
    Start();
}

void AviRecodeDialog::ClampRecord() {
    m_record->iVideoQuality = std::clamp(m_record->iVideoQuality, kAviBitRateMin, kAviBitRateMax);
}

void AviRecodeDialog::Refresh() {
    const AviDeviceConfiguration& r = *m_record;
    // Clamped for display only; the record itself is changed by ClampRecord or Store.
    m_bitRate->setText(
        QString::number(std::clamp(r.iVideoQuality, kAviBitRateMin, kAviBitRateMax)));
    SetIndex(m_cpuGpu, r.iCpuGpu);
    m_gopSize->setText(QString::number(r.m_GopSize));
    m_dimX->setText(QString::number(r.m_cmbResX));
    m_dimY->setText(QString::number(r.m_cmbResY));
    SetIndex(m_size, r.OutSetResize);
    SetIndex(m_encoderLevel, r.m_VEncLevel);
    SetIndex(m_gopMode, r.m_VGopMode);
    SetIndex(m_encoderType, r.m_VType);
    SetIndex(m_threads, r.iMP4TuningMode);
    if (QAbstractButton* b = m_outputType->button(r.iEnableAudio)) {
        b->setChecked(true);
    } else {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted while all are cleared. checkedId is then -1.
        m_outputType->setExclusive(false);
        for (QAbstractButton* any : m_outputType->buttons()) any->setChecked(false);
        m_outputType->setExclusive(true);
    }
    SetIndex(m_fps, r.FpsVal);
    m_deinterlace->setChecked(r.FpsDeinterl != 0);
}

// Reads all the controls, not just the edited one, then saves the whole record. Fields without a
// control keep their values, apart from the two set to 0 below.
void AviRecodeDialog::Store() {
    AviDeviceConfiguration& r = *m_record;
    r.iVideoQuality = std::clamp(IntOf(m_bitRate), kAviBitRateMin, kAviBitRateMax);
    r.iCpuGpu = m_cpuGpu->currentIndex();
    r.m_GopSize = IntOf(m_gopSize);
    r.m_cmbResX = IntOf(m_dimX);
    r.m_cmbResY = IntOf(m_dimY);
    r.OutSetResize = m_size->currentIndex();
    r.m_VEncLevel = m_encoderLevel->currentIndex();
    r.m_VGopMode = m_gopMode->currentIndex();
    r.m_VType = m_encoderType->currentIndex();
    r.iMP4TuningMode = m_threads->currentIndex();
    r.iEnableAudio = m_outputType->checkedId();
    r.FpsVal = m_fps->currentIndex();
    r.FpsDeinterl = m_deinterlace->isChecked() ? 1 : 0;
    r.iMP4VCodecDATA = 0;
    r.iMP4ACodecDATA = 0;
    SaveRecord();
    // Shows the value really stored, since the typed one may have been clamped.
    m_bitRate->setText(QString::number(r.iVideoQuality));
}

// Fills DimX and DimY from the chosen entry: index 9 takes kSizes[7], 1920 x 1080. "Custom Size"
// leaves both as they are.
void AviRecodeDialog::OnSizeSelected() {
    const int index = m_size->currentIndex();
    if (index == 0) {
        m_dimX->setText("0");
        m_dimY->setText("0");
    } else if (index >= 2 && index < 2 + static_cast<int>(std::size(kSizes))) {
        m_dimX->setText(QString::number(kSizes[index - 2][0]));
        m_dimY->setText(QString::number(kSizes[index - 2][1]));
    }
    Store();
}

// Builds the new record aside so that the three paths can be copied from the old one before it is
// overwritten. Neither the controls nor the stored settings change here.
void AviRecodeDialog::ResetToDefaults() {
    AviDeviceConfiguration fresh;
    fresh.OutInterpolation = 7;
    fresh.OutFieldProcess = 3;
    // Button id 2, "Video+Ext. Wave"; a value missing from the store reads as 1 instead.
    fresh.iEnableAudio = 2;
    fresh.iVideoQuality = 80;
    std::memcpy(fresh.outputPath, m_record->outputPath, sizeof fresh.outputPath);
    std::memcpy(fresh.sDPSPath, m_record->sDPSPath, sizeof fresh.sDPSPath);
    std::memcpy(fresh.sLutFile, m_record->sLutFile, sizeof fresh.sLutFile);
    *m_record = fresh;
}

#include "moc_AviRecodeDialog.cpp"
