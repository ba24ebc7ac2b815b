/*
 * Builds the throughput tester's window and runs one measurement per button click. The constructor
 * registers the translations, fills both lists from the shared choice arrays and creates the
 * buttons from the test table, each click leading to RunTest. RunTest turns the current list
 * positions back into numbers, calls the bench on the GUI thread and shows the returned line. The
 * bench is only borrowed, so it must outlive the dialog.
 */
#include "tools/throughput-bench/BenchDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <iterator>

#include "common/kit/TextFit.h"
#include "platform/ui/StringTable.h"

namespace {
QString ui(const char* english) {
    return QString::fromStdString(hx::translateText(english));
}
}  // namespace

void RegisterBenchTexts() {
    // The English half is the key that ui() passes on, so a spelling such as "Converstion Tests"
    // has to change here and at its call together.
    static const hx::TextPair kPairs[] = {
        {"ThroughputBench 2.0", "ThroughputBench 2.0"},
        {"Test Params", "Parametri del test"},
        {"Iterations", "Iterazioni"},
        {"Frame Size", "Dimensione fotogramma"},
        {"Bandwidth Tests", "Test di banda"},
        {"Converstion Tests", "Test di conversione"},
        {"GPU Effect Tests (Internal CPU->GPU->RENDER)",
         "Test degli effetti GPU (interni CPU->GPU->RENDER)"},
        {"Make GPU->CPU final Transfert", "Trasferimento finale GPU->CPU"},
        {"Test Result", "Risultato del test"},
        {"started...", "avviato..."},
        {"Glow", "Bagliore"},
        {"Blur", "Sfocatura"},
        {"BokenDisk", "Disco bokeh"},
    };
    hx::registerTextPairs(kPairs, std::size(kPairs));
}

BenchDialog::BenchDialog(ThroughputBench* bench, QWidget* owner) : QDialog(owner), m_bench(bench) {
    // Comes before the first ui() call, because the texts are translated once, while the widgets
    // are created.
    RegisterBenchTexts();
    setWindowTitle(ui("ThroughputBench 2.0"));
    auto* box = new QVBoxLayout(this);

    auto* params = new QGroupBox(ui("Test Params"), this);
    auto* form = new QFormLayout(params);
    m_iterations = new QComboBox(params);
    // Entries must stay in array order: RunTest hands only the position to IterationsOfChoice, so
    // a sorted or filtered list would run a different count from the one shown.
    for (int n : kIterationChoices) m_iterations->addItem(QString::number(n));
    m_iterations->setCurrentIndex(8);  // 1000
    m_size = new QComboBox(params);
    for (const auto& s : kFrameSizeChoices)
        m_size->addItem(QString("%1x%2").arg(s.width).arg(s.height));
    m_size->setCurrentIndex(2);  // 1920x1080
    form->addRow(ui("Iterations"), m_iterations);
    form->addRow(ui("Frame Size"), m_size);
    box->addWidget(params);

    size_t count = 0;
    const BenchTestInfo* tests = BenchTests(&count);
    // Makes one titled box with buttons for the table entries from "from" up to but not including
    // "to". The fixed bounds 0, 6 and 8 below depend on the table's order, so a test inserted
    // there shifts the groups.
    auto group = [&](const char* title, size_t from, size_t to, int columns) {
        auto* g = new QGroupBox(ui(title), this);
        auto* grid = new QGridLayout(g);
        for (size_t i = from; i < to; ++i) {
            auto* b = new QPushButton(ui(tests[i].label), g);
            // In a QDialog push buttons are auto-default, so Enter could otherwise start a test.
            b->setAutoDefault(false);
            const BenchTest test = tests[i].test;
            connect(b, &QPushButton::clicked, this, [this, test] { RunTest(test); });
            m_buttons.emplace_back(test, b);
            // Counts from the group's own start: entry 12 in the group from 8 is at 4, which with
            // three columns is row 1, column 1.
            const int at = static_cast<int>(i - from);
            grid->addWidget(b, at / columns, at % columns);
        }
        box->addWidget(g);
        return grid;
    };
    group("Bandwidth Tests", 0, 6, 3);
    group("Converstion Tests", 6, 8, 2);
    QGridLayout* effects = group("GPU Effect Tests (Internal CPU->GPU->RENDER)", 8, count, 3);
    m_readBack = new QCheckBox(ui("Make GPU->CPU final Transfert"), this);
    // rowCount() is the first free row, so the check box sits below the last effect buttons,
    // across all three columns.
    effects->addWidget(m_readBack, effects->rowCount(), 0, 1, 3);

    auto* resultRow = new QFormLayout;
    m_result = new QLineEdit(this);
    m_result->setReadOnly(true);
    m_result->setMinimumWidth(m_result->fontMetrics().horizontalAdvance(
        "Dim=4096x2160  FPS=10000.000  FT:100.00ms  Band=100000.00MB  Err=4000"));
    resultRow->addRow(ui("Test Result"), m_result);
    box->addLayout(resultRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    box->addWidget(buttons);
    hx::kit::FitTexts(this);
}

QPushButton* BenchDialog::TestButton(BenchTest test) const {
    // The buttons belong to their group boxes; these pointers hold only as long as the dialog
    // lives.
    for (const auto& [t, b] : m_buttons)
        if (t == test) return b;
    return nullptr;
}

void BenchDialog::RunTest(BenchTest test) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_result->setText(ui("started..."));
    // Run blocks the event loop until all passes are done, so a merely scheduled update would not
    // show "started..." in time.
    m_result->repaint();
    const FrameSizeChoice size = FrameSizeOfChoice(m_size->currentIndex());
    const BenchResult r = m_bench->Run(test, IterationsOfChoice(m_iterations->currentIndex()),
                                       size.width, size.height, m_readBack->isChecked());
    m_result->setText(QString::fromStdString(r.Line()));
    QApplication::restoreOverrideCursor();
}

#include "moc_BenchDialog.cpp"
