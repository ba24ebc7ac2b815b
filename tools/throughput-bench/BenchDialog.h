#pragma once
// The throughput tester's window: iteration count and frame size, one button
// per test, the read-back choice of the effect tests and the result line.

#include <QDialog>
#include <memory>

#include "tools/throughput-bench/BenchCore.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class BenchDialog : public QDialog {
    Q_OBJECT
public:
    // bench: the tester the buttons run (not owned).
    explicit BenchDialog(ThroughputBench* bench, QWidget* owner = nullptr);

    // Runs one test with the dialog's choices and shows its line.
    void RunTest(BenchTest test);
    QPushButton* TestButton(BenchTest test) const;
    QComboBox* Iterations() const { return m_iterations; }
    QComboBox* FrameSize() const { return m_size; }
    QCheckBox* ReadBack() const { return m_readBack; }
    QLineEdit* Result() const { return m_result; }

private:
    ThroughputBench* m_bench;
    QComboBox* m_iterations = nullptr;
    QComboBox* m_size = nullptr;
    QCheckBox* m_readBack = nullptr;
    QLineEdit* m_result = nullptr;
    std::vector<std::pair<BenchTest, QPushButton*>> m_buttons;
};

// Registers the window's English and Italian texts.
void RegisterBenchTexts();
