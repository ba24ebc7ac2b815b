// The viewer's two small child windows: the 3D cursor settings and the
// rotation of the selected objects.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/kit/KitWindows.h"

class C3dProject;
class QLineEdit;
class QRadioButton;
class QSlider;
class ViewerCursor;

class Cursor3dSettingDialog : public CChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20246;
    explicit Cursor3dSettingDialog(QWidget* parent = nullptr);

    void SetCursor(ViewerCursor* cursor) { m_cursor = cursor; }
    // The record's values into the edits and the radio.
    void ShowValues();
    // The edits and the radio into the record; -1 without a record.
    int Apply();
    // One increment along the chosen direction, then apply.
    int Advance();

    QLineEdit* Edit(int i) const { return m_edits[static_cast<size_t>(i)]; }
    QRadioButton* Radio(int i) const { return m_radios[static_cast<size_t>(i)]; }
    int RadioIndex() const;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    ViewerCursor* m_cursor = nullptr;
    std::array<QLineEdit*, 6> m_edits{};  // x, x inc, y, y inc, z, z inc
    std::array<QRadioButton*, 6> m_radios{};
};

class Obj3dRotationDialog : public CChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11158;
    explicit Obj3dRotationDialog(QWidget* parent = nullptr);

    // The objects to rotate (by identifier) and the starting angles.
    void SetTarget(C3dProject* doc, std::vector<int32_t> ids, float a, float b, float c);
    // A thumb dragged to position on slider 0 (X), 1 (Y) or 2 (Z); snaps
    // near 90, 180 and 270 unless ctrl.
    void ThumbMoved(int slider, int position, bool ctrl);
    float Angle(int i) const { return m_angles[static_cast<size_t>(i)]; }
    QSlider* Slider(int i) const { return m_sliders[static_cast<size_t>(i)]; }
    QLineEdit* Edit(int i) const { return m_edits[static_cast<size_t>(i)]; }
    // Shows the angles and rotates the objects; true when one changed.
    bool ShowAndApply();

protected:
    void OnInitDialog() override;

private:
    C3dProject* m_doc = nullptr;
    std::vector<int32_t> m_ids;
    std::array<float, 3> m_angles{};
    std::array<QSlider*, 3> m_sliders{};
    std::array<QLineEdit*, 3> m_edits{};
};
