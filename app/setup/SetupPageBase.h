// What the pages of the settings window share: load on show, save on every
// change, posting commands to the settings window, and the builders and
// exchange helpers of their controls (placed in dialog units of the pages'
// 300 x 230 templates).
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <QPointer>
#include <functional>
#include <vector>

#include "app/setup/SetupServices.h"
#include "common/kit/KitWindows.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class CCustomCheckButton;
class CCustomEdit;
class CVisualComboBox;

namespace hx::setup {

// Two arrow buttons beside a number field: each press steps the field's
// number by one within the range and reports it (the spin's notification).
class SpinArrows : public QWidget {
    Q_OBJECT
public:
    SpinArrows(QLineEdit* buddy, int lo, int hi, QWidget* parent);
    void Step(int delta);
    int Low() const { return m_nLow; }
    int High() const { return m_nHigh; }
signals:
    void Stepped();

private:
    QLineEdit* m_pBuddy;
    int m_nLow, m_nHigh;
};

// Texts of the number checks (the class library's standard messages).
inline constexpr uint32_t kStrEnterInteger = 59090;
inline constexpr uint32_t kStrEnterIntegerRange = 59091;
inline constexpr uint32_t kStrPreferences = 59092;
inline constexpr uint32_t kStrWarningCaption = 59093;
inline constexpr uint32_t kStrKeyListNotWritten = 59094;
inline constexpr uint32_t kStrTabEmail = 59095;
inline constexpr uint32_t kStrPasswordInKeyring = 59096;
inline constexpr uint32_t kStrPasswordSessionOnly = 59097;

}  // namespace hx::setup

class CSetupPage : public CChildDialog {
    Q_OBJECT
public:
    // services: what the page asks of the program; it must outlive the page.
    CSetupPage(int templateId, QWidget* parent, hx::setup::SetupServices& services);
    ~CSetupPage() override;

    // The base operation, then LoadFromSettings.
    void ShowInParent(QWidget* parent) override;
    // Reads the record again from the settings store and fills the controls.
    virtual void LoadFromSettings() = 0;
    // Takes the controls into the record and stores it.
    virtual void SaveToSettings() = 0;

    // Dialog units to pixels (the templates' 8-point font).
    static QRect Du(int x, int y, int w, int h);

protected:
    // Enter and Escape belong to the settings window (OK and Cancel), not to
    // the page: they travel on to it instead of hiding the page.
    void keyPressEvent(QKeyEvent* e) override;

    // Posts the command to the page's parent window (the settings window),
    // which passes what it does not handle on to the application.
    void PostToParent(int commandId);

    // The settings record's Load, Save and SaveMain on the process's
    // settings store, the mail password through the services' keyring.
    int LoadStored();
    int SaveStored();
    int SaveMainStored();

    hx::setup::SetupServices& m_Services;

    QLabel* AddLabel(int id, const QString& text, const QRect& r);
    CVisualComboBox* AddList(int id, const QStringList& items, const QRect& r);
    CCustomCheckButton* AddCheck(int id, const QString& text, const QRect& r);
    CCustomCheckButton* AddRadio(QButtonGroup* group, int value, int id, const QString& text,
                                 const QRect& r);
    CCustomEdit* AddEdit(int id, const QRect& r, int maxLength);
    hx::setup::SpinArrows* AddSpin(int id, QLineEdit* buddy, int lo, int hi, const QRect& r);
    GradientButton* AddButton(int id, const QString& text, const QRect& r);

    // Runs fn when w loses the keyboard focus.
    void OnFocusOut(QWidget* w, std::function<void()> fn);

    // List index exchange: an index the list does not have selects nothing;
    // nothing selected reads as -1.
    static void SetListIndex(QComboBox* list, int index);
    static int ListIndex(const QComboBox* list);
    // Radio group exchange: a value without a button checks none; none
    // checked reads as -1.
    static void SetRadioValue(QButtonGroup* group, int value);
    static int RadioValue(const QButtonGroup* group);
    static void SetCheck(CCustomCheckButton* box, int value);
    static int Check(const CCustomCheckButton* box);

    // One control and its member either way (save: control into member;
    // load: member into control), so a page's Exchange lists each field
    // once instead of once per direction.
    static void ExchangeList(bool save, QComboBox* list, int& member);
    static void ExchangeCheck(bool save, CCustomCheckButton* box, int& member);
    static void ExchangeRadio(bool save, QButtonGroup* group, int& member);
    static void ExchangeText(bool save, QLineEdit* field, QString& member);
    // Saving goes through TakeNumber, so a refused number is never taken.
    void ExchangeNumber(bool save, QLineEdit* field, int& member, int lo, int hi);

    // Takes the field's number into member when it is an integer within
    // lo..hi (no range when lo > hi). Otherwise shows the standard message,
    // puts the member's value back into the field and leaves member as it
    // was, so a refused number is never stored. Returns whether it was taken.
    bool TakeNumber(QLineEdit* field, int& member, int lo, int hi);

    // Carries a page's table of {int member, one-byte record field} pairs
    // either way (store: members into the record, narrowed to the byte).
    template <class Page, class Record, class Table>
    static void CarryBytes(Page* page, Record& record, const Table& table, bool store) {
        for (const auto& f : table) {
            if (store)
                record.*f.field = static_cast<int8_t>(page->*f.member);
            else
                page->*f.member = record.*f.field;
        }
    }

private:
    // Removed first when the page goes: a field that loses the focus while
    // it is being destroyed must not call back into a page that is gone.
    std::vector<QPointer<QObject>> m_FocusFilters;
};
