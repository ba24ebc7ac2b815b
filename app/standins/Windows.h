// STAND-IN windows of the timeline, repository, meter, trim and fixture
// subsystems: the frames and tool windows the shell creates, places,
// shows and destroys, and the dialogs its commands run. Each shows a titled,
// empty themed area and records what it was asked, so start-up, the project
// commands, the window presets and shutdown run end to end. The owning
// subsystems replace them with the same names and calls.
#pragma once

#include <QString>
#include <string>

#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/devices/manager/DeviceDialogs.h"
#include "app/devices/manager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "app/shell/ChildFrame.h"
#include "app/timeline/NewTimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "common/kit/KitWindows.h"
#include "common/model/DeviceMode.h"

class QLineEdit;
class QLabel;

// ---- document frames --------------------------------------------------------

class StandinFrame : public CChildFrame {
    Q_OBJECT
public:
    StandinFrame(int slot, const QString& title, QWidget* parent);
    // The view's refresh (OnUpdate with no sender and no hint).
    void OnUpdate() { ++m_nUpdates; }
    int m_nUpdates = 0;
    int m_nLastForwarded = 0;  // last command passed on to the frame
    int m_nForwardCount = 0;
};

class CVUMeterFrame : public StandinFrame {
    Q_OBJECT
public:
    explicit CVUMeterFrame(QWidget* parent);
    ~CVUMeterFrame() override;
};

class CPreviewTrimFrame : public StandinFrame {
    Q_OBJECT
public:
    explicit CPreviewTrimFrame(QWidget* parent);
    ~CPreviewTrimFrame() override;
};

extern CVUMeterFrame* g_pVuMeterFrame;
extern CPreviewTrimFrame* g_pPreviewTrimFrame;

// The VU-meter view: lives with its frame.
class CVUMeterView {
public:
    void RebuildMeters(bool full);
    int SetAllGains(float gain);
    int SetChangedGains(const float* gains, int* changed);
    int m_nRebuilds = 0;
    float m_fGains[16] = {};
};
extern CVUMeterView* g_pVuMeterView;

// ---- tool windows -----------------------------------------------------------

class TrimWindowDlg : public CChildDialog {
    Q_OBJECT
public:
    TrimWindowDlg(QWidget* parent, void* clip);
    ~TrimWindowDlg() override;

protected:
    void OnInitDialog() override;
};
extern TrimWindowDlg* g_pTrimWindow;

// ---- dialogs ----------------------------------------------------------------

// A small modal dialog with a message and OK/Cancel.
class StandinDialog : public CCustomDialog {
    Q_OBJECT
public:
    StandinDialog(int templateId, const QString& title, const QString& text, QWidget* parent);

protected:
    void OnInitDialog() override;
    QString m_strTitle, m_strText;
};
