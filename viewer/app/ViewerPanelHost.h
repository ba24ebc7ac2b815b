// The main window's side of its panels: it opens the object and stage
// libraries, the NDI input settings and the fixture manual control, adds the
// chosen library object to the stage, loads the chosen prebuilt stage, and
// keeps the manual-control override that lies over the received DMX.
#pragma once

#include <QPoint>
#include <QPointer>
#include <memory>
#include <string>

#include "common/model/Component.h"

class ViewerLibraryPictures;
class ViewerMainWindow;
class ViewerManualPanel;
class ViewerObjectPanel;
class ViewerStagePanel;

namespace vcmd {
enum : int {
    kNdiInputs = 32833,
    kOpenStages = 32866,
    kAddObject = 32797,
    kAddObjectButton = 1087,
    kObjectSettings = 32805,
    kObjectSettingsButton = 1101,
};
}

class ViewerPanelHost {
public:
    explicit ViewerPanelHost(ViewerMainWindow& window);
    ~ViewerPanelHost();
    ViewerPanelHost(const ViewerPanelHost&) = delete;
    ViewerPanelHost& operator=(const ViewerPanelHost&) = delete;

    // True when the command is one of the panels'.
    bool OnCommand(int id);

    // The library folders (the program's Fixtures3D and Stage3D by default).
    void SetLibraryFolders(std::string objects, std::string stages);

    // The libraries' pictures (made with the first library shown).
    ViewerLibraryPictures* Pictures() const { return m_pictures.get(); }
    // Repaints the libraries (a picture is ready).
    void RefreshPictures();

    ViewerObjectPanel* ObjectPanel() const;
    ViewerStagePanel* StagePanel() const;
    ViewerManualPanel* ManualPanel() const;
    bool ManualActive() const { return m_manualOn; }
    // Commands the panels posted, oldest first (inspection).
    const std::vector<int>& Posted() const { return m_posted; }

private:
    void OpenObjects();
    void OpenStages();
    void AddClickedObject();
    void LoadClickedStage();
    void OpenManualControl();
    void UpdateManual();
    void SaveManual();
    void ClearManual();
    void Post(int id);
    void EnsurePictures();

    ViewerMainWindow& m_window;
    std::string m_objectRoot, m_stageRoot;
    QPointer<ViewerObjectPanel> m_objects;
    QPointer<ViewerStagePanel> m_stages;
    QPointer<ViewerManualPanel> m_manual;

    // The manual control: the shared clip, the object it stands for, and the
    // override (values and which channels) of the four universes.
    CComponent m_manualClip;
    int32_t m_manualObject = 0;
    bool m_manualOn = false;
    uint8_t m_manualValues[4][512] = {};
    uint8_t m_manualMask[4][512] = {};
    QPoint m_manualPosition;
    bool m_manualPlaced = false;
    std::vector<int> m_posted;
    // Destroyed after the panels that ask it for pictures.
    std::unique_ptr<ViewerLibraryPictures> m_pictures;
};
