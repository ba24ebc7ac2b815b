// The fixture windows a repository browser opens on its DMX clips: the
// fixture library's selection, the Fixture Editor and the manual control.
// Those windows build on the browser (the library panel is one), so the
// fixture side implements this and the program hands it to the repository
// window when it makes it; a browser without one leaves those commands
// without effect.
#pragma once

class CComponent;
class QWidget;

namespace hx::repo {

class FixtureWindows {
public:
    virtual ~FixtureWindows() = default;
    // The library's selection dialog over owner: true with the chosen library
    // clip in *chosen after "Apply".
    virtual bool ChooseLibraryFixture(QWidget* owner, CComponent* chosen) = 0;
    // The Fixture Editor over a copy of a show clip's settings, at *left,
    // *top (where it was closed afterwards); the edited clip, from 0 over
    // clip's length, in *edited. IDOK (1) when the edit is to be kept.
    virtual int EditFixtureClip(QWidget* owner, const CComponent& clip, CComponent* edited,
                                int* left, int* top) = 0;
    // owner's manual control over clip for a manual-control command (one per
    // owner, opened where its last one stood). 0 opened, -1 not (no fixture
    // of the command's family: the warning is shown then).
    virtual int OpenManualControl(QWidget* owner, const CComponent& clip, int command) = 0;
};

}  // namespace hx::repo
