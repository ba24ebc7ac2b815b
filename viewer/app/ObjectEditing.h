// The commands that change the stage objects of the open project: copy,
// paste, delete, undo and redo, the DMX base channel and universe of the
// selected lights, the fixtures saved from manual control and an object
// added from the object library. They work on the selection and the 3D
// cursor, record their undo steps before the change and count the change so
// that the render worker rebuilds the scene.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/kit/KitWindows.h"

class C3dProject;
class CComponent;
class CFixture;
class DMX_DevViewer3d;
class QComboBox;
class QLineEdit;
class QMenu;
class QPoint;
class QWidget;
class ViewerCursor;
class ViewerLinkSync;
class ViewerSelection;

// Command ids of the object editing commands.
namespace vedit {
enum : int {
    kCopy = 57634,
    kPaste = 57637,
    kDelete = 32776,
    kCut = 57635,  // deletes; copies nothing
    kSetChannel = 32804,
    kSetUniverse = 32881,
    kAddFromLibrary = 32825,
    kSaveManualChange = 32874,
    kClearManualChange = 32872,
    kManualEffect = 33724,
    kObjectSettings = 32805,
    kRotate = 32801,
    kDeleteButton = 1088,
    kCopyButton = 1089,
    kPasteButton = 1090,
};
}

// The DMX base channel of the selected lights.
class ViewerDmxChannelDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 160;
    explicit ViewerDmxChannelDialog(QWidget* parent = nullptr);
    std::string m_strChannel = "1";
    QLineEdit* Edit() const { return m_edit; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_edit = nullptr;
};

// The DMX universe of the selected lights.
class ViewerDmxUniverseDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20252;
    explicit ViewerDmxUniverseDialog(QWidget* parent = nullptr);
    int m_nUniverse = 0;
    QComboBox* List() const { return m_list; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QComboBox* m_list = nullptr;
};

class ViewerObjectEditor {
public:
    ViewerObjectEditor(C3dProject* doc, ViewerCursor& cursor, ViewerSelection& selection,
                       QWidget* owner);
    ~ViewerObjectEditor();

    // The command of a key of the main window, 0 when the key is none of
    // these commands'.
    static int KeyCommand(int key, int modifiers);
    // Runs one of the commands above; false when id is not one of them.
    bool OnCommand(int id);

    void Copy();
    int Paste();  // the number pasted
    // Asks first; the number deleted (0 when nothing or cancelled).
    int Delete();
    // -1 without a selection (told), 0 cancelled, else the number changed.
    int SetDmxChannel();
    int SetDmxUniverse();
    // The manual control's fixtures replace those of object id; -1 when no
    // object has it.
    int SaveManualChange(int32_t id, const std::vector<CFixture*>& fixtures);
    // An object the library hands over (a DMX clip) is added as the editor's
    // hand-over adds devices. The number added.
    int AddFromLibrary(CComponent& clip, ViewerLinkSync& sync);

    size_t ClipboardSize() const { return m_clipboard.size(); }

    // The dialogs' answers (tests replace them): the channel text, or
    // nothing when cancelled; the universe, or nothing when cancelled.
    std::function<std::optional<std::string>(const std::string& initial)> askChannel;
    std::function<std::optional<int>(int initial)> askUniverse;
    // Called after a command changed what the status row shows.
    std::function<void()> onSelectionChanged;

private:
    bool NoSelection();
    int ApplyToSelection(const std::function<bool(DMX_DevViewer3d&)>& change);

    C3dProject* m_doc;
    ViewerCursor& m_cursor;
    ViewerSelection& m_selection;
    QWidget* m_owner;
    std::vector<std::unique_ptr<DMX_DevViewer3d>> m_clipboard;
};

// Registers the Italian of the editing texts (once).
void RegisterObjectEditingStrings();

// The object menu of a right-button release in edit mode: the editing
// commands, the rotation and the object settings, shown centred over
// globalPos and 2 pixels above it. Each item calls run with its command;
// the menu deletes itself when it closes.
QMenu* ShowObjectMenu(QWidget* parent, const QPoint& globalPos,
                      const std::function<void(int)>& run);
