// ClipInfoDialog (" Clip Info"): everything known about one clip (file,
// format, picture, audio, source and trim times, speed, place on the
// timeline) with its title, note and tape name editable, and buttons that
// reveal the media file, set the field mode and set the aspect ratio. It
// works on its own copy; OK writes the copy into the caller's clip.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "common/kit/KitWindows.h"
#include "common/model/Component.h"

class QLineEdit;
class QRadioButton;

namespace hx::clipui {

class ClipInfoDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 152;
    // The control ids of the shown values, in the order of the form.
    static constexpr int kIds[29] = {1114, 1117, 1121, 1125, 1140, 1158, 1159, 1160, 1161, 1162,
                                     1163, 1164, 1165, 1166, 1167, 1168, 1169, 1170, 1171, 1177,
                                     1088, 1172, 1173, 1174, 1175, 1176, 1033, 1178, 1141};

    ClipInfoDialog(QWidget* parent, CComponent* clip);

    // The timeline's reference offset added to Start and Stop (ms).
    int64_t m_nReferenceMs = 0;
    CComponent m_Clip;
    // The text shown for a control id (also the aspect ratio, 1142).
    std::string Value(int id) const;
    void FillInfo();
    void OnGoTo();
    void OnFieldMode();
    void OnAspectRatio();

    // Runs the small dialogs (tests script them); DoModal without one.
    std::function<int(CCustomDialog&, const std::string& name)> runModal;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    bool IsEffectLayer() const { return m_Clip.header.kind == kClipEffectLayer; }
    CComponent* m_pCaller;
    std::string m_Values[31];
    QLineEdit* m_pEdits[31] = {};
};

class ClipFieldModeDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11146;
    explicit ClipFieldModeDialog(QWidget* parent);
    int m_nFieldMode = 0;  // 0 frame, 1 field 1 first, 2 field 2 first

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    std::vector<QRadioButton*> m_Radios;
};

class ClipAspectRatioDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20184;
    explicit ClipAspectRatioDialog(QWidget* parent);
    int m_nX = 0, m_nY = 0;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_pX = nullptr;
    QLineEdit* m_pY = nullptr;
};

// Shows a file selected in the desktop's file manager (its D-Bus ShowItems),
// else opens its folder; the path is passed as one argument, never through
// a shell. False when neither worked. Tests replace it.
std::function<bool(const std::string& path)>& RevealFileHook();
bool RevealFileInManager(const std::string& path);

}  // namespace hx::clipui
