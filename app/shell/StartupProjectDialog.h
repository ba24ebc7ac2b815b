// StartupProjectDialog: the greeting after a clean start. Offers a new
// project, an existing one by file, a recent or a demonstration project, or
// leaving the program; it only records the choice and, for recent and demo
// projects, the path.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "common/kit/KitWindows.h"

class QComboBox;
class QMenu;
class GradientButton;

class StartupProjectDialog : public CCustomDialog {
    Q_OBJECT
public:
    enum Choice : int {
        StartChoiceNew = 0,
        StartChoiceOpenExisting = 1,
        StartChoiceRecent = 2,
        StartChoiceExit = 3,
        StartChoiceDemo = 4
    };
    static constexpr int kTemplateId = 143;
    static constexpr int kIdNew = 1085, kIdLoad = 1021, kIdDemo = 1573, kIdRecent = 1026,
                         kIdExit = 1089;
    static constexpr int kIdStore = 1004;
    static constexpr int kRecentFirst = 32992, kRecentLast = 32999;
    static constexpr int kDemoFirst = 33852, kDemoLast = 33951;
    static constexpr int kMaxDemoItems = 100;

    explicit StartupProjectDialog(QWidget* parent);
    ~StartupProjectDialog() override;

    int m_nStartChoice = StartChoiceNew;
    std::string m_strProjectPath;
    std::vector<std::unique_ptr<std::string>> m_RecentProjects;
    std::vector<std::unique_ptr<std::string>> m_DemoProjects;

    void OnNewProject();
    void OnLoadExisting();
    void OnExitProgram();
    void OnRecentProject(int id);
    void OnDemoProject(int id);
    // The two menus (the caller owns them); shown by the menu buttons.
    QMenu* BuildRecentMenu();
    QMenu* BuildDemoMenu();
    // A demo project's menu name: the file name cut before its last dot
    // unless that dot is the name's first character.
    static std::string DemoDisplayName(const std::string& path);

    bool RecentEnabled() const;
    bool DemoEnabled() const;

protected:
    void OnInitDialog() override;
    void DoDataExchange() override;

private:
    void close(int choice);
    void showMenu(QMenu* menu, int buttonId);

    QComboBox* m_pStore = nullptr;
    GradientButton* m_pRecentButton = nullptr;
    GradientButton* m_pDemoButton = nullptr;
};
