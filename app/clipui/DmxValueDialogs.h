// The DMX dialogs of the level commands: the base channel text, one level
// value, a universe, and the main level scale that the selected DMX clips
// follow live while it is open.
#pragma once

#include <functional>
#include <string>

#include "common/kit/KitWindows.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QTimer;

namespace hx::clipui {

class DmxSetChDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 160;
    explicit DmxSetChDialog(QWidget* parent);
    std::string m_strChannels = "1";

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_pEdit = nullptr;
};

class DmxSetValDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 161;
    explicit DmxSetValDialog(QWidget* parent);
    float m_fValue = 0.0f;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_pEdit = nullptr;
};

class DmxSetUniverseDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20252;
    explicit DmxSetUniverseDialog(QWidget* parent);
    int m_nUniverse = 0;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QComboBox* m_pList = nullptr;
};

// The slider runs from -100 % (left) through 0 (centre) to +100 % (right);
// every 80 ms a changed position goes to onChange.
class DmxSetMainDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20242;
    static constexpr int kTickMs = 80;
    explicit DmxSetMainDialog(QWidget* parent);

    std::function<void(double percent)> onChange;
    double m_fMainChange = 0.0;
    int m_nChanged = 0;

    QSlider* Slider() const { return m_pSlider; }
    QString ValueText() const;
    // What the timer does: a changed position is shown and handed on.
    void Tick();

protected:
    void OnInitDialog() override;

private:
    QSlider* m_pSlider = nullptr;
    QLabel* m_pValue = nullptr;
    QTimer* m_pTimer = nullptr;
};

}  // namespace hx::clipui
