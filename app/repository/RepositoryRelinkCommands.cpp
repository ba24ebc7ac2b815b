// Relinking virtual clips to their files and importing image sequences.
#include "app/repository/RepositoryCommandParts.h"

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

#include "app/clipui/ClipOptionDialogs.h"
#include "app/model/Project.h"
#include "app/repository/GeneratedClips.h"
#include "app/media/MediaImport.h"
#include "app/repository/MediaTools.h"
#include "app/repository/Relink.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/repository/RepositoryCommands.h"
#include "app/repository/RepositoryState.h"
#include "app/repository/RepositoryView.h"
#include "app/media/ThumbnailServer.h"
#include "app/repository/WatchFolder.h"
#include "app/windows/ModalRunner.h"
#include "app/setup/SequenceConfDialog.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "common/model/DeviceMode.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "common/core/Timecode.h"
#include "common/kit/FileChoosers.h"
#include "common/media/MediaFilterTable.h"
#include "common/media/MediaProbe.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Thread.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;

namespace hx::repo::cmd {

// ---------------------------------------------------------------- relink

RestoreAsker DialogAsker(CRepositoryView& v, std::shared_ptr<hx::clipui::ClipRestoreDialog> d) {
    // The lambda captures the modal runner and the shared dialog by value, so it keeps the dialog
    // alive and holds no reference to the view. One dialog serves a whole series of questions,
    // which is why its four fields are loaded again for each.
    return [modals = v.Parts().modals, d](RestoreQuestion& q) {
        d->m_strCurrentPath = q.currentPath;
        d->m_strDirectory = q.folder;
        d->m_strFileName = q.fileName;
        d->m_nChoice = q.choice;
        const int r = hx::app::RunModal(modals, *d, "clip-restore");
        // The fields are copied back whatever button ended the dialog; the caller has to tell an
        // accepted answer from the return value.
        q.folder = d->m_strDirectory;
        q.fileName = d->m_strFileName;
        q.choice = d->m_nChoice;
        return r == hx::IDOK ? 1 : r;
    };
}

// Works on a copy of the clips: the missing flags are renewed there, the copies replace the
// originals by id, and the result is stored. Answers -1 without a project, otherwise 0.
int UpdateVirtualStatus(CRepositoryView& v) {
    if (!v.Project()) return -1;
    Fetch(v);
    CComponentList changed;
    changed.CopyFrom(v.m_Repository.clips);
    UpdateMissingFlags(&changed);
    hx::tl::DragContext().status = 0;
    ReplaceById(v.m_Repository.clips, changed);
    StoreAndRebuild(v);
    // Despite its name the list holds all the clips, not just those whose flag moved, so the
    // cached thumbnails of each path are dropped. This follows the store; without a cache it is
    // skipped.
    if (v.Parts().thumbnails)
        for (int i = 0; i < changed.GetSize(); ++i)
            v.Parts().thumbnails->RemoveFile(changed.GetAt(i)->header.mediaPath, false);
    return 0;
}

// With all set, the candidates are the clips whose media file is absent; otherwise they are the
// selected clips, whether their file is present or not.
void Restore(CRepositoryView& v, bool all) {
    if (!v.Project()) return;
    CComponentList in, out;
    if (all) {
        CComponentList everything;
        // The clips come from two collections, one per value of the flag, and are joined into one
        // list before the files are checked.
        v.CollectClips(&everything, false);
        CComponentList rest;
        v.CollectClips(&rest, true);
        // Copies are added instead of the pointers held by rest, so that no clip object sits in
        // two lists.
        for (int i = 0; i < rest.GetSize(); ++i) {
            auto* c = new CComponent();
            c->CopyFrom(*rest.GetAt(i));
            everything.Add(c);
        }
        for (int i = 0; i < everything.GetSize(); ++i)
            if (!IsMediaFilePresent(everything.GetAt(i)->header.mediaPath)) {
                auto* c = new CComponent();
                c->CopyFrom(*everything.GetAt(i));
                in.Add(c);
            }
    } else {
        Selection(v, &in);
    }
    auto dialog = std::make_shared<hx::clipui::ClipRestoreDialog>(&v);
    // Only an answer of 1 goes on to store; with any other the command ends here and what was
    // relinked in out is discarded.
    if (RestoreClips(&in, &out, DialogAsker(v, dialog)) != 1) return;
    hx::tl::DragContext().status = 0;
    StoreRoad(v, out);
    // Has to follow the store of the relinked clips, since it fetches the repository afresh and
    // sets the missing flags from the paths it finds there.
    UpdateVirtualStatus(v);
}

// ---------------------------------------------------------------- image sequences

int ImportImageSequence(CRepositoryView& v, const std::string& path) {
    MediaFileInfo probe;
    // Probing first means a sequence that cannot be read returns its code before the operator is
    // asked anything.
    const int rc = ProbeImageSequence(path.c_str(), &probe);
    if (rc != 0) return rc;
    SequenceConfDialog d(&v);
    d.m_strTitle = QString::fromStdString(fs::path(path).filename().string());
    d.m_strStartImageFile = QString::fromStdString(path);
    // The probed value is cut to a whole number, so 250.0 is proposed as 250. The same number goes
    // to ApplySequenceSettings below, beside the text the operator may have changed.
    d.m_strFrames = QString::number(static_cast<int>(probe.dFrameValue));
    d.m_strTape = QStringLiteral("[Created with halvex]");
    CTimecode tc;
    tc.SetHmsf(0, 0, 0, 0);
    char text[16] = {};
    tc.FormatNominalText(text, sizeof text);
    d.m_strTapeTcIn = QString::fromLatin1(text);
    d.m_strAspectX = QStringLiteral("4");
    d.m_strAspectY = QStringLiteral("3");
    d.m_nFormat = 0;
    // Nothing has been imported yet at this point, so a dismissed dialog leaves the clips as they
    // were.
    if (hx::app::RunModal(v.Parts().modals, d, "sequence-settings") != hx::IDOK) return -1;
    // The old size is also the index of an appended clip: with 12 clips before, a successful
    // import leaves 13 and the new one is at 12. If the count did not grow by exactly one, the
    // settings are applied to no clip.
    const int before = v.m_Repository.clips.GetSize();
    const int status =
        ImportMediaFile(&v.m_Repository, path.c_str(), v.Project(), v.Parts().tools.waveExtract)
            .status;
    // The clip the import appended takes what the operator set.
    if (status == 0 && v.m_Repository.clips.GetSize() == before + 1) {
        SequenceSettings s;
        s.tape = d.m_strTape.toStdString();
        s.tapeTimecodeIn = d.m_strTapeTcIn.toStdString();
        s.frames = d.m_strFrames.toStdString();
        s.aspectX = d.m_strAspectX.toStdString();
        s.aspectY = d.m_strAspectY.toStdString();
        s.format = d.m_nFormat;
        ApplySequenceSettings(*v.m_Repository.clips.GetAt(before), s,
                              static_cast<long>(probe.dFrameValue));
    }
    return status;
}

// The command id picks the folder the chooser opens in: 33473 the project's media folder, 33474
// the sPrefDir setting, any other id sSystemDir.
void AddSequence(CRepositoryView& v, int id) {
    if (!v.Project()) return;
    char folder[260] = {};
    if (id == 33473)
        v.Project()->GetMediaFolder(folder);
    else
        std::snprintf(folder, sizeof folder, "%s",
                      id == 33474 ? g_ConfigStore.mainConfig.sPrefDir
                                  : g_ConfigStore.mainConfig.sSystemDir);
    const std::vector<std::string> chosen =
        ChooseFilesOfKind(&v, CXFileDialog::kImageSequence, "OPEN", folder);
    // Stands before the empty check so that the view is refreshed after a cancelled choice too.
    v.InvalidateItems();
    if (chosen.empty()) return;
    // Only 33475 remembers where the file was found: choosing /media/shots/a_0001.tga stores
    // /media/shots/, which is where that command opens next time.
    if (id == 33475)
        std::snprintf(g_ConfigStore.mainConfig.sSystemDir,
                      sizeof g_ConfigStore.mainConfig.sSystemDir, "%s/",
                      fs::path(chosen.front()).parent_path().string().c_str());
    // The import appends to the view's own copy of the repository, so that copy is fetched just
    // before and stored just after. Only the first chosen file is used, as it stands for its whole
    // sequence.
    Fetch(v);
    ImportImageSequence(v, chosen.front());
    StoreAndRebuild(v);
}

}  // namespace hx::repo::cmd
