// The fixture commands of the browser: a library fixture added, and a
// filtered DMX clip handed to the manual control panel.
#include "app/repository/RepositoryCommandParts.h"
#include "app/repository/RepositoryCommandsUi.h"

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

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/repository/GeneratedClips.h"
#include "app/media/MediaImport.h"
#include "app/repository/MediaTools.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/repository/RepositoryCommands.h"
#include "app/repository/RepositoryState.h"
#include "app/repository/RepositoryView.h"
#include "app/windows/LanguageText.h"
#include "app/repository/FixtureWindows.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "common/model/DeviceMode.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "platform/core/Thread.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;

namespace hx::repo::cmd {

// ---------------------------------------------------------------- fixtures

void OnAddFixtureFromLibrary(CRepositoryView& v) {
    // Choosing comes first: without a fixture service, or when the dialog returns false, the
    // function leaves before Fetch, so nothing in the view is touched. The view's own m_Repository
    // is then fetched, extended and stored, in that order.
    CComponent chosen;
    if (!v.Fixtures() || !v.Fixtures()->ChooseLibraryFixture(v.window(), &chosen)) return;
    Fetch(v);
    std::string path = chosen.header.mediaPath;
    std::string upper = path;
    // This upper-case copy serves only the extension test, so "par.fix" and "PAR.FIX" both pass;
    // the import below gets the path as chosen. The cast to unsigned char matters because toupper
    // is undefined for negative char values, which accented bytes may be.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A path without the fixture extension ends here, before the import and the store.
    if (upper.find(".FIX") == std::string::npos) return;
    ImportMediaFile(&v.m_Repository, path.c_str(), v.Project(), v.Parts().tools.waveExtract);
    StoreAndRebuild(v);
}

void OnManualControl(CRepositoryView& v, int id) {
    // The kind is read only after GetClickedClip has succeeded, so an unfilled component is not
    // tested. Clips other than DMX are ignored without a message.
    CComponent clicked;
    if (!v.GetClickedClip(&clicked) || clicked.header.kind != kClipDmx) return;
    // One per browser, opened where the last one stood; it filters and
    // warns itself.
    if (v.Fixtures()) v.Fixtures()->OpenManualControl(&v, clicked, id);
}

}  // namespace hx::repo::cmd
