// Media made by the browser's tools: a tone, a title, the recode list.
#include "app/repository/RepositoryCommandParts.h"

#include "common/kit/KitStyle.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/model/Project.h"
#include "app/repository/MediaTools.h"
#include "app/repository/Relink.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/repository/RepositoryToolDialogs.h"
#include "app/repository/RepositoryView.h"
#include "app/windows/ModalRunner.h"
#include "app/windows/LanguageText.h"
#include "app/repository/RepositoryFrame.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;

namespace hx::repo::cmd {

// ---------------------------------------------------------------- media tools

void OnNewTone(CRepositoryView& v) {
    if (!v.Project()) return;
    Fetch(v);
    ExportToneDialog d(&v);
    char folder[260] = {};
    v.Project()->GetAudioFolder(folder);
    d.m_strFolder = folder;
    if (hx::app::RunModal(v.Parts().modals, d, "tone-export") != hx::IDOK) return;
    const std::string path = JoinFolderAndName(d.m_strFolder, d.m_strFileName + ".wav");
    // The question comes up only when a file of that name is already there, and its preselected
    // button is the second one, No, so a stray Enter keeps the old file. Anything but Yes leaves
    // before the tool runs.
    if (fs::exists(path) &&
        hx::messageBox(
            &v, path + "\n\n" + Tr("The file exists. Replace it?", "Il file esiste. Sostituirlo?"),
            Tr("Warning", "Attenzione"),
            hx::mb::YESNO | hx::mb::ICONWARNING | hx::mb::DEFBUTTON2) != hx::IDYES)
        return;
    // Qt keeps override cursors on a stack, so this call needs its restore below; a return added
    // between the two would leave the wait cursor on the whole application.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    RunToneTool(v.Parts().tools.tone, path, ToneDurationFromText(d.m_strDuration),
                std::atoi(d.m_strFrequency.c_str()));
    QApplication::restoreOverrideCursor();
    // The import gets the same path the tool was given, and runs after the cursor is restored.
    v.ImportFiles({path});
}

// A title is a pair of files, pag and thm, derived from one folder and one name. Unlike the tone,
// it is not imported here: the command ends once the pair is created.
void OnNewTitle(CRepositoryView& v) {
    if (!v.Project()) return;
    NewTitleDialog d(&v);
    char folder[260] = {};
    v.Project()->GetGraphicsFolder(folder);
    d.m_strFolder = folder;
    if (hx::app::RunModal(v.Parts().modals, d, "new-title") != hx::IDOK) return;
    const TitlePaths paths = TitleFilePaths(d.m_strFolder, d.m_strFileName);
    // One existing half is enough to ask, because the answer covers both files. The text names the
    // pag path even when only the thm is there.
    if ((fs::exists(paths.pag) || fs::exists(paths.thm)) &&
        hx::messageBox(&v,
                       paths.pag + "\n\n" +
                           Tr("The file exists. Replace it?", "Il file esiste. Sostituirlo?"),
                       Tr("Warning", "Attenzione"),
                       hx::mb::YESNO | hx::mb::ICONWARNING | hx::mb::DEFBUTTON2) != hx::IDYES)
        return;
    // The dialog's kind is cast straight to TitleKind, so its numbering has to stay in step with
    // that enum.
    if (CreateTitleFiles(paths, static_cast<TitleKind>(d.m_nKind)) != 0)
        Warn(&v,
             paths.pag + "\n\n" +
                 Tr("The title templates of the program are missing.",
                    "Mancano i modelli dei titoli del programma."));
}

// The format settings are written from the project's output mode before the external program is
// started on the project's folder. A nonzero result shows the text the start left in error.
void OnRecode(CRepositoryView& v) {
    if (!v.Project()) return;
    WriteRecodeFormatSettings(&v.Project()->m_OutputMode);
    char folder[260] = {};
    v.Project()->GetAvInFolder(folder);
    std::string error;
    if (StartRecodeProgram(v.Parts().tools.recode, folder, &error, v.Parts().recodeLink) != 0)
        hx::messageBox(&v, error, Tr("Error", "Errore"), hx::mb::OK | hx::mb::ICONERROR);
}

}  // namespace hx::repo::cmd
