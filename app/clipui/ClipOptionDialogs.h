// Small modal dialogs that ask one question about the selected clips:
// scale, description, enable, play direction, level link, how an inserted
// clip makes room, how a replacing clip takes its length and effects, what
// to do about missing media, and where a clip is used. The caller presets
// the members, runs the dialog and applies the answer after OK.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "common/kit/KitWindows.h"

class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace hx::clipui {

// A dialog whose answer is the checked button of radio groups.
class ClipChoiceDialog : public CCustomDialog {
    Q_OBJECT
public:
    using CCustomDialog::CCustomDialog;
    QRadioButton* Radio(int group, int index) const;

protected:
    // Builds the groups (title, texts with ids, checked index) and OK/Cancel.
    struct Group {
        const char* title;
        std::vector<std::pair<const char*, int>> items;
        int* value;
    };
    void BuildGroups(const std::vector<Group>& groups, QWidget* extraButton = nullptr);
    // The checked button of every group into its value.
    void TakeChoices();
    void OnOK() override;

    std::vector<std::vector<QRadioButton*>> m_Radios;
    std::vector<int*> m_Values;
};

class ClipScaleDialog : public ClipChoiceDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11133;
    explicit ClipScaleDialog(QWidget* parent);
    int m_nScaleMode = 0;  // 0 none, 1 fast, 2 linear, 3 cubic
    int m_nArCorrection = 0;  // 0 none, 1 crop, 2 letter box

protected:
    void OnInitDialog() override;
};

class ClipMuteDialog : public ClipChoiceDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11155;
    explicit ClipMuteDialog(QWidget* parent);
    int m_nState = 0;  // 0 enabled, 1 disabled

protected:
    void OnInitDialog() override;
};

class ClipReverseDialog : public ClipChoiceDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11122;
    explicit ClipReverseDialog(QWidget* parent);
    int m_nDirection = 0;  // 0 normal, 1 reverse

protected:
    void OnInitDialog() override;
};

class ClipLevelLinkDialog : public ClipChoiceDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11126;
    explicit ClipLevelLinkDialog(QWidget* parent);
    int m_nMode = 0;  // 0 unlink, 1 link

protected:
    void OnInitDialog() override;
};

class ClipInsertDialog : public ClipChoiceDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11156;
    explicit ClipInsertDialog(QWidget* parent);
    int m_nMode = 0;  // 0..6
    // Whether there is room for modes 0 to 3 (4 to 6 always fit).
    int m_nAvailable[4] = {1, 1, 1, 1};

protected:
    void OnInitDialog() override;
};

class ClipReplaceDialog : public ClipChoiceDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11157;
    explicit ClipReplaceDialog(QWidget* parent);
    int m_nDurationMode = 0;  // 0 source's duration, 1 target's
    int m_nSourceAvailable = 1;
    int m_nTargetAvailable = 1;
    int m_nEffectsOption = -1;  // 0 target's, 1 source's, 2 none; -1 the stored choice

protected:
    void OnInitDialog() override;
    void OnOK() override;
};

class ClipRestoreDialog : public ClipChoiceDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11134;
    explicit ClipRestoreDialog(QWidget* parent);
    int m_nChoice = 0;  // 0 retry, 1 skip this, 2 skip all
    std::string m_strDirectory, m_strFileName, m_strCurrentPath;

    // The "..." button: a folder chooser rooted at the directory.
    void BrowseDirectory();

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_pDirectory = nullptr;
    QLineEdit* m_pFileName = nullptr;
    QLineEdit* m_pCurrent = nullptr;
};

class ClipSetDescDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20251;
    explicit ClipSetDescDialog(QWidget* parent);
    std::string m_strDescription;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_pEdit = nullptr;
};

class ClipUseLog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20249;
    explicit ClipUseLog(QWidget* parent);
    std::string m_strText;

protected:
    void OnInitDialog() override;

private:
    QPlainTextEdit* m_pText = nullptr;
};

}  // namespace hx::clipui
