// The kit gallery: one window showing every control of the UI kit in the dark
// theme, for looking at the theme and for screenshot tests.
#pragma once

#include <memory>

class QMainWindow;
class QWidget;
class GradientButton;
class CCustomTabCtrl;
class CBitmapSlider;
class CCustomStatusBar;
class CChildDialog;
class CStaticTimecode;
class CursorSet;
class TraceWindow;
class TraceControl;

namespace hx::kit {

struct KitGallery {
    QMainWindow* window = nullptr;  // owns everything below
    QWidget* surface = nullptr;  // the themed view holding the controls
    GradientButton* normalButton = nullptr;
    GradientButton* hoverButton = nullptr;
    GradientButton* pressedButton = nullptr;
    GradientButton* disabledButton = nullptr;
    CCustomTabCtrl* tabs = nullptr;
    CBitmapSlider* slider = nullptr;
    CBitmapSlider* fader = nullptr;
    CCustomStatusBar* statusBar = nullptr;
    CChildDialog* panel = nullptr;
    CStaticTimecode* timecode = nullptr;
    TraceWindow* log = nullptr;
    std::unique_ptr<CursorSet> cursors;
    std::unique_ptr<TraceControl> logData;  // shown by `log`, never opened

    ~KitGallery();
};

// Builds the gallery window (not shown). Needs a QApplication with the kit
// style installed.
std::unique_ptr<KitGallery> BuildKitGallery();

}  // namespace hx::kit
