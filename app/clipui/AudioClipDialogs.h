// The audio dialogs of the timeline's audio commands: channel routing to
// output channels, pan and mute of one channel, and the clip gain (0..100,
// 20 unchanged, shown as 20 minus the value).
#pragma once

#include <QString>
#include <functional>

#include "common/kit/KitWindows.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace hx::clipui {

class AudioRoutingDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20226;
    static constexpr int kRows = 16;
    explicit AudioRoutingDialog(QWidget* parent);

    int m_nRouting[kRows];  // output channel per source channel, -1 none
    int m_nSourceChannels = 0;  // 1: a mono clip
    int m_nOutputChannels = 0;
    int m_nSelection[kRows];

    // Rows shown: 2 for a mono clip, else the source channel count.
    int RowCount() const;
    QComboBox* Combo(int row) const { return m_pCombos[row]; }
    QLabel* Label(int row) const { return m_pLabels[row]; }
    void Reset();

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    bool Mono() const { return m_nSourceChannels == 1; }
    QComboBox* m_pCombos[kRows] = {};
    QLabel* m_pLabels[kRows] = {};
};

class ClipPanningDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11158;
    explicit ClipPanningDialog(QWidget* parent);

    int m_nMute = 0;
    float m_fPan = 50.0f;  // 0 left, 50 centre, 100 right
    // Whether Ctrl is held (keeps a pan near the centre off the snap).
    std::function<bool()> ctrlDown;

    QSlider* Slider() const { return m_pSlider; }
    QString LeftText() const;
    QString RightText() const;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void OnSlider(int pos);
    QSlider* m_pSlider = nullptr;
    QLabel* m_pLeft = nullptr;
    QLabel* m_pRight = nullptr;
    QCheckBox* m_pMute = nullptr;
};

class ClipVolumeDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20195;
    explicit ClipVolumeDialog(QWidget* parent);

    float m_fGain = 20.0f;

    QSlider* Slider() const { return m_pSlider; }
    QString ValueText() const;
    void Clear();

protected:
    void OnInitDialog() override;

private:
    QSlider* m_pSlider = nullptr;
    QLabel* m_pValue = nullptr;
};

}  // namespace hx::clipui
