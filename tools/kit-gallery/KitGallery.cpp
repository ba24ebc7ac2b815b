/*
 * Builds one main window that holds the kit's controls in fixed states, so that a grab of it can
 * be checked pixel by pixel. BuildKitGallery loads the cursors, makes the window, then fills a
 * two-column grid on the form view row by row, with the log across the bottom. The small classes
 * before it are samples that exist only to be drawn or opened from here. Qt's parent links own the
 * widgets, and KitGallery keeps plain pointers to those a caller wants to reach. The cursor set
 * and the trace data are owned by KitGallery itself and must outlive the window.
 */
#include "tools/kit-gallery/KitGallery.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "common/kit/BitmapSlider.h"
#include "common/kit/Bars.h"
#include "common/kit/Buttons.h"
#include "common/kit/ChildFakeWin.h"
#include "common/kit/Controls.h"
#include "common/kit/CursorSet.h"
#include "common/kit/FileChoosers.h"
#include "common/kit/KitMessages.h"
#include "common/kit/KitStyle.h"
#include "common/kit/KitWindows.h"
#include "common/kit/TraceWindow.h"

namespace hx::kit {

namespace {

// A small tool-bar icon drawn in the theme.
QIcon toolIcon(int kind) {
    QPixmap pix(20, 20);
    // A new QPixmap has undefined pixels, so it is cleared before drawing; what the shape leaves
    // uncovered stays see-through on the tool bar.
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(theme(ThemeColor::COLOR_FG_TEXT), 1.6));
    switch (kind) {
    case 0:  // play
        p.setBrush(theme(ThemeColor::COLOR_MRKIN_COL));
        p.drawPolygon(QPolygonF({QPointF(6, 4), QPointF(16, 10), QPointF(6, 16)}));
        break;
    case 1:  // stop
        p.setBrush(theme(ThemeColor::COLOR_MRKOUT_COL));
        p.drawRect(QRectF(5, 5, 10, 10));
        break;
    default:  // folder
        // A fixed colour, unlike the other two kinds, so a change of theme colours does not reach
        // this fill.
        p.setBrush(QColor(255, 182, 50));
        p.drawRect(QRectF(3, 6, 14, 10));
        break;
    }
    return QIcon(pix);
}

// Track rows and clips as window-less children of one painted widget.
class FakeTrackView : public QWidget {
public:
    explicit FakeTrackView(QWidget* parent) : QWidget(parent) {
        setMinimumSize(380, 66);
        const ThemeColor rows[3] = {ThemeColor::COLOR_BK_TEXT_VIDEO,
                                    ThemeColor::COLOR_BK_TEXT_AUDIO,
                                    ThemeColor::COLOR_BK_TEXT_EFFECT};
        // Rows stand 22 pixels apart and are 21 high, which leaves one free line between them:
        // tops at 0, 22 and 44. Three rows need 66 pixels, the minimum height set above, so a
        // change of pitch or row count must change that too.
        for (int i = 0; i < 3; ++i) {
            m_rows[i] = std::make_unique<CChildFakeWin>(this);
            m_rows[i]->Place(0, i * 22, 380, 21, i);
            m_rows[i]->Show();
            m_rowColours[i] = rows[i];
        }
    }

protected:
    // The rows have no window of their own and get no paint event, so this widget draws them all,
    // reading each place back from Rect(). Order matters: background, row, clip, then the cursor
    // line over everything.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), theme(ThemeColor::SFONDO_WINDOW));
        const ThemeColor clips[3] = {ThemeColor::COLOR_BK_COMP_VIDEO,
                                     ThemeColor::COLOR_BK_COMP_AUDIO,
                                     ThemeColor::COLOR_BK_COMP_EFFECT};
        for (int i = 0; i < 3; ++i) {
            const KitRect& r = m_rows[i]->Rect();
            const QRect row(r.left, r.top, r.width(), r.height());
            p.fillRect(row, theme(m_rowColours[i]));
            p.setPen(theme(ThemeColor::GRAY_LINE));
            p.drawLine(row.bottomLeft(), row.bottomRight());
            // Each clip starts 30 pixels further right than the one above: x is 40, 70 and 100,
            // each 150 wide. All three therefore lie under the cursor line at x 170.
            const QRect clip(row.left() + 40 + i * 30, row.top() + 2, 150, row.height() - 4);
            p.fillRect(clip, theme(clips[i]));
            // Only the first clip gets the selected outline, so both looks can be compared in one
            // picture.
            p.setPen(theme(i == 0 ? ThemeColor::LAST_SELECTED_LINE : ThemeColor::CLIP_3DBORDER_HI));
            // A one-pixel pen draws the outline one pixel past the rectangle's width and height,
            // hence the -1. The first clip fills columns 40 to 189, and the shortened outline
            // falls on exactly those two.
            p.drawRect(clip.adjusted(0, 0, -1, -1));
            p.setPen(theme(ThemeColor::COLOR_FG_TEXT));
            p.drawText(clip.adjusted(4, 0, 0, 0), Qt::AlignVCenter,
                       QStringLiteral("Clip %1").arg(i + 1));
        }
        // Drawn last, since any later fill would cover it.
        p.setPen(QPen(theme(ThemeColor::COLOR_TIM_CURSOR), 2));
        p.drawLine(170, 0, 170, height());
    }

private:
    std::unique_ptr<CChildFakeWin> m_rows[3];
    ThemeColor m_rowColours[3];
};

// Every cursor of the set, drawn side by side.
class CursorStrip : public QWidget {
public:
    explicit CursorStrip(QWidget* parent) : QWidget(parent) {
        // Cursors are drawn 32 wide at steps of 22, so the last one reaches past its step and the
        // strip needs extra width. With a Count of 10 the strip is 232 wide, and the last cursor,
        // index 9, covers 176 to 208.
        setFixedSize(static_cast<int>(KitCursor::Count) * 22 + 12, 34);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), theme(ThemeColor::SFONDO_WINDOW_LOW));
        // Starts at 1, so value 0 is not drawn; the (i - 1) below puts the first drawn cursor at
        // the left edge.
        for (int i = 1; i < static_cast<int>(KitCursor::Count); ++i) {
            const QCursor* c = CursorSet::Get(static_cast<KitCursor>(i));
            // A cursor the set does not have leaves its place empty, and the others keep their
            // positions.
            if (c == nullptr) continue;
            p.drawPixmap(QRect((i - 1) * 22, 1, 32, 32), c->pixmap());
        }
    }
};

// A sample child panel with two buttons. Its controls are made in OnInitDialog, which nothing here
// calls directly: running it is left to the base class, so the constructor must not count on them.
class GalleryPanel : public CChildDialog {
public:
    explicit GalleryPanel(QWidget* parent) : CChildDialog(300, parent) {}

protected:
    void OnInitDialog() override {
        auto* l = new QGridLayout(this);
        l->setContentsMargins(8, 8, 8, 8);
        auto* label = new QLabel(QStringLiteral("Panel (gradient background)"), this);
        label->setStyleSheet(QStringLiteral("color: rgb(10,10,15);"));
        l->addWidget(label, 0, 0, 1, 2);
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        // No clicked signal is connected in this class; the control id is the only link it sets up
        // between a button and its role. The same holds for GalleryDialog.
        SetControlId(ok, kIdOk);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        SetControlId(cancel, kIdCancel);
        l->addWidget(ok, 1, 0);
        l->addWidget(cancel, 1, 1);
    }
};

// The sample modal dialog, made anew on the stack for each click on the "Dialog..." button, which
// reads a DoModal result of 1 as OK.
class GalleryDialog : public CCustomDialog {
public:
    explicit GalleryDialog(QWidget* parent) : CCustomDialog(301, parent) {
        setWindowTitle(QStringLiteral("Dialog"));
    }

protected:
    void OnInitDialog() override {
        auto* l = new QGridLayout(this);
        l->addWidget(new QLabel(QStringLiteral("A modal dialog of the kit."), this), 0, 0, 1, 2);
        auto* edit = new CCustomEdit(this);
        edit->setText(QStringLiteral("Name"));
        l->addWidget(edit, 1, 0, 1, 2);
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        SetControlId(ok, kIdOk);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        SetControlId(cancel, kIdCancel);
        l->addWidget(ok, 2, 0);
        l->addWidget(cancel, 2, 1);
    }
};

// The images of an image list cut from one drawn strip.
class ImageListView : public QWidget {
public:
    explicit ImageListView(QWidget* parent) : QWidget(parent) {
        QImage strip(16 * 6, 16, QImage::Format_ARGB32);
        // The ground is filled with the same colour that LoadStrip gets below as its last
        // argument; the two must stay equal for the ground to be told from the circles.
        strip.fill(QColor(255, 0, 255));
        QPainter p(&strip);
        p.setRenderHint(QPainter::Antialiasing, true);
        const ThemeColor colours[6] = {
            ThemeColor::COLOR_BK_COMP_VIDEO,  ThemeColor::COLOR_BK_COMP_AUDIO,
            ThemeColor::COLOR_BK_COMP_EFFECT, ThemeColor::COLOR_BK_COMP_DMX,
            ThemeColor::COLOR_BK_COMP_FIREW,  ThemeColor::COLOR_BK_COMP_TITLE};
        for (int i = 0; i < 6; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme(colours[i]));
            // Each cell is 16 wide and its circle 12, so two pixels stay free on every side and no
            // circle runs into the next cell. Circle 2 covers x 34 to 46 within the cell from 32
            // to 48.
            p.drawEllipse(QRectF(i * 16 + 2, 2, 12, 12));
        }
        // Drawing must be finished before the strip is handed on, as the painter would otherwise
        // still be active on the image.
        p.end();
        m_list.LoadStrip(strip, 6, QColor(255, 0, 255));
        setFixedSize(6 * 20, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int i = 0; i < m_list.Count(); ++i) p.drawPixmap(i * 20, 1, m_list.Image(i));
    }

private:
    CTCImageList m_list;
};

QGroupBox* group(const QString& title, QWidget* parent) {
    auto* g = new QGroupBox(title, parent);
    // The QGroupBox selector keeps the colour to group boxes. A bare colour rule would pass down
    // to the controls inside the box as well.
    g->setStyleSheet(QStringLiteral("QGroupBox { color: rgb(170,170,170); }"));
    return g;
}

}  // namespace

// The window goes first, while logData still lives, because the log was given a plain pointer to
// it; members are destroyed only after this body. The destructor stands here since the header only
// forward-declares the types its unique_ptrs hold, and deleting them needs the full types.
KitGallery::~KitGallery() {
    delete window;
    window = nullptr;
}

std::unique_ptr<KitGallery> BuildKitGallery() {
    auto g = std::make_unique<KitGallery>();
    // Loaded before any widget exists, since CursorStrip is not handed this object but asks the
    // static CursorSet::Get while painting.
    g->cursors = std::make_unique<CursorSet>();
    g->cursors->Load();

    auto* win = new QMainWindow();
    g->window = win;
    win->setWindowTitle(QStringLiteral("DmxHalvex kit gallery"));

    // Menu, tool bar and status bar.
    QMenu* file = win->menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Open Project..."))->setData(57601);
    file->addAction(QStringLiteral("Save Project"))->setData(57603);
    win->menuBar()->addMenu(QStringLiteral("&Edit"));
    win->menuBar()->addMenu(QStringLiteral("&View"));
    auto* tb = new CCustomToolBar(QStringLiteral("Main"), win);
    tb->addAction(toolIcon(2), QStringLiteral("Open"));
    tb->addAction(toolIcon(0), QStringLiteral("Play"));
    tb->addAction(toolIcon(1), QStringLiteral("Stop"));
    win->addToolBar(tb);
    g->statusBar = new CCustomStatusBar(win);
    // The four entries stand for panes 0 to 3 filled below, so the list comes first and must cover
    // the highest index used. Pane 0 also reports the results of the chooser and dialog buttons.
    g->statusBar->SetIndicators({240, 260, 60, 150});
    win->setStatusBar(g->statusBar);
    g->statusBar->SetPaneText(0, "Ready");
    g->statusBar->SetPaneText(1, "Project Backup at Time: 09:12:30");
    g->statusBar->SetPaneText(2, "NUM");
    g->statusBar->SetPaneText(3, "Device: Monitor");

    auto* view = new CCustomFormView(0, win);
    g->surface = view;
    win->setCentralWidget(view);
    auto* grid = new QGridLayout(view);
    // The margin keeps the view's corner free of controls; the screenshot test reads the
    // background colour at (3, 3) there.
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);

    // Buttons.
    auto* buttons = group(QStringLiteral("Buttons"), view);
    auto* bl = new QGridLayout(buttons);
    g->normalButton = new GradientButton(QStringLiteral("OK"), buttons);
    g->hoverButton = new GradientButton(QStringLiteral("Hover"), buttons);
    g->pressedButton = new GradientButton(QStringLiteral("Pressed"), buttons);
    g->disabledButton = new GradientButton(QStringLiteral("Off"), buttons);
    g->disabledButton->EnableButton(false);
    g->pressedButton->SetPressed(true);
    // A still picture has no mouse over the button, so the hover state is brought about by a
    // made-up enter event. sendEvent delivers at once, which is why the event may live on the
    // stack.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QCoreApplication::sendEvent(g->hoverButton, &enter);
    auto* swatch = new GradientButton(QString(), buttons);
    swatch->m_bSwatch = true;
    swatch->m_SwatchColor = ThemeColors::get(ThemeColor::COLOR_BK_COMP_VIDEO);
    auto* strip = new GradientButton(buttons);
    strip->LoadStateBitmap(TraceWindow::FlushButtonStrip());
    int col = 0;
    for (GradientButton* b :
         {g->normalButton, g->hoverButton, g->pressedButton, g->disabledButton, swatch}) {
        b->setMinimumSize(86, 26);
        bl->addWidget(b, 0, col++);
    }
    // After the loop col is 5, the column behind the five buttons. The strip stays out of the loop
    // so that it does not get their minimum size.
    bl->addWidget(strip, 0, col);
    auto* check = new CCustomCheckButton(QStringLiteral("Auto scroll"),
                                         CCustomCheckButton::CheckBox, buttons);
    check->setChecked(true);
    auto* check2 = new CCustomCheckButton(QStringLiteral("Disabled option"),
                                          CCustomCheckButton::CheckBox, buttons);
    check2->EnableButton(false);
    auto* r1 =
        new CCustomCheckButton(QStringLiteral("Normal"), CCustomCheckButton::RadioButton, buttons);
    auto* r2 = new CCustomCheckButton(QStringLiteral("Trace All"), CCustomCheckButton::RadioButton,
                                      buttons);
    r1->setChecked(true);
    bl->addWidget(check, 1, 0, 1, 2);
    bl->addWidget(check2, 1, 2, 1, 2);
    bl->addWidget(r1, 1, 4);
    bl->addWidget(r2, 1, 5);
    // The choosers and the modal dialog, opened from buttons.
    auto* openFile = new GradientButton(QStringLiteral("Open File..."), buttons);
    auto* pickFolder = new GradientButton(QStringLiteral("Pick Folder..."), buttons);
    auto* modal = new GradientButton(QStringLiteral("Dialog..."), buttons);
    // The status bar pointer is copied into the lambda because g is a local that is gone from here
    // by the time of a click. With win as context object the connection ends with the window, so
    // no handler runs on a deleted one.
    QObject::connect(openFile, &QAbstractButton::clicked, win, [win, sb = g->statusBar] {
        CXFileDialog dlg(win);
        dlg.m_nFileKind = CXFileDialog::kAllMedia;
        dlg.m_strCaption = "Import Media";
        const int r = dlg.DoModal();
        // Runs before the result is looked at, so it happens after a cancel too.
        dlg.SaveFilterIndex();
        // The path list is touched only when the result is 1, as front() on an empty list is
        // undefined.
        sb->SetPaneText(0, r == 1 ? dlg.GetPaths().front().c_str() : "Cancelled");
    });
    QObject::connect(pickFolder, &QAbstractButton::clicked, win, [win, sb = g->statusBar] {
        std::string folder;
        // The condition is evaluated before either branch, so folder.c_str() is read only after
        // BrowseForFolder has returned.
        sb->SetPaneText(0,
                        BrowseForFolder(folder, "Project Directory", win, "/", nullptr) == 1
                            ? folder.c_str()
                            : "Cancelled");
    });
    QObject::connect(modal, &QAbstractButton::clicked, win, [win, sb = g->statusBar] {
        GalleryDialog dlg(win);
        sb->SetPaneText(0, dlg.DoModal() == 1 ? "Dialog: OK" : "Dialog: Cancel");
    });
    bl->addWidget(openFile, 2, 0);
    bl->addWidget(pickFolder, 2, 1);
    bl->addWidget(modal, 2, 2);
    bl->addWidget(new ImageListView(buttons), 2, 3, 1, 2);
    grid->addWidget(buttons, 0, 0, 1, 2);

    // Tabs.
    auto* tabsBox = group(QStringLiteral("Tabs"), view);
    auto* tl = new QVBoxLayout(tabsBox);
    g->tabs = new CCustomTabCtrl(tabsBox);
    for (const char* t : {"Program", "Timeline", "Player", "DMX", "Advance"})
        g->tabs->addTab(QString::fromLatin1(t));
    g->tabs->setCurrentIndex(1);
    // A right release on the tabs opens a context menu whose command goes to
    // the application through the command bus.
    QObject::connect(g->tabs, &CCustomTabCtrl::RightButtonUp, win,
                     [tabs = g->tabs](Qt::MouseButtons, QPoint) {
                         // The menu is on the heap and deletes itself on closing, so it does not
                         // depend on this handler's scope and right clicks do not pile up menus
                         // under the tabs.
                         auto* menu = new QMenu(tabs);
                         menu->setAttribute(Qt::WA_DeleteOnClose);
                         menu->addAction(QStringLiteral("Close Tab"))->setData(57602);
                         menu->addAction(QStringLiteral("Rename Tab"))->setData(57603);
                         TrackContextMenu(menu, tabs);
                     });
    tl->addWidget(g->tabs);
    // A stock Qt tab bar beside the kit's own, showing what the application's style alone makes of
    // it.
    auto* plain = new QTabBar(tabsBox);
    plain->addTab(QStringLiteral("Timeline 1"));
    plain->addTab(QStringLiteral("Repository"));
    tl->addWidget(plain);
    grid->addWidget(tabsBox, 1, 0);

    // Sliders.
    auto* sliders = group(QStringLiteral("Sliders"), view);
    auto* sl = new QGridLayout(sliders);
    g->slider = new CBitmapSlider(sliders);
    // Channel and widget are both 220 by 24, so image pixels and widget pixels match one to one.
    // The screenshot test makes the same channel and thumb images and compares them with the grab,
    // so sizes changed here must change there.
    g->slider->LoadChannelBitmaps(MakeFaderChannelImage(220, 24, false, false), QImage());
    g->slider->LoadThumbBitmaps(MakeFaderThumbImage(12, 24, false, false), QImage());
    g->slider->SetRange(0, 100);
    g->slider->SetPos(40);
    g->slider->setFixedSize(220, 24);
    g->fader = new CBitmapSlider(sliders);
    g->fader->m_bVertical = 1;
    // Here both loads get a second image, made with the last argument true, where the slider above
    // passes an empty one.
    g->fader->LoadChannelBitmaps(MakeFaderChannelImage(24, 110, true, false),
                                 MakeFaderChannelImage(24, 110, true, true));
    g->fader->LoadThumbBitmaps(MakeFaderThumbImage(22, 12, true, false),
                               MakeFaderThumbImage(22, 12, true, true));
    g->fader->SetMargins(1, 1, 1, 1);
    g->fader->SetDrawFocusRect(false, false);
    g->fader->SetRange(0, 100);
    g->fader->SetPos(65);
    g->fader->setFixedSize(24, 110);
    auto* qslider = new CCustomSliderCtrl(Qt::Horizontal, sliders);
    qslider->setRange(0, 100);
    qslider->setValue(70);
    auto* scroll = new CCustomScrollBar(Qt::Horizontal, sliders);
    scroll->setRange(0, 100);
    sl->addWidget(g->slider, 0, 0);
    // Spans three rows, so the tall fader stands beside the three horizontal controls instead of
    // stretching one row.
    sl->addWidget(g->fader, 0, 1, 3, 1);
    sl->addWidget(qslider, 1, 0);
    sl->addWidget(scroll, 2, 0);
    grid->addWidget(sliders, 1, 1);

    // Other controls.
    auto* others = group(QStringLiteral("Controls"), view);
    auto* ol = new QGridLayout(others);
    g->timecode = new CStaticTimecode(others);
    g->timecode->m_strText = QStringLiteral("00:01:23:12");
    g->timecode->m_nFontWeight = 700;
    g->timecode->m_TextColor = ThemeColors::get(ThemeColor::COLOR_BIG_TIMECODE);
    g->timecode->setMinimumSize(150, 28);
    auto* combo = new CVisualComboBox(others);
    combo->addItems(
        {QStringLiteral("Warm white"), QStringLiteral("Deep blue"), QStringLiteral("No colour")});
    // The colours go by item index, so the items are added first. Item 2 gets none and shows the
    // plain look.
    combo->SetItemColor(0, hx::rgb(255, 220, 160), true);
    combo->SetItemColor(1, hx::rgb(40, 60, 200), true);
    combo->SetRowHeight(20);
    auto* edit = new CCustomEdit(others);
    edit->setText(QStringLiteral("Untitled show"));
    auto* tree = new CEditTreeCtrl(others);
    tree->SetUserValue(100);
    auto* top = new QTreeWidgetItem(tree, {QStringLiteral("Backups")});
    // The parent item owns its children, so these pointers need not be kept.
    new QTreeWidgetItem(top, {QStringLiteral("Show.Bk1")});
    new QTreeWidgetItem(top, {QStringLiteral("Show.Bk2")});
    top->setExpanded(true);
    tree->setFixedHeight(70);
    ol->addWidget(g->timecode, 0, 0);
    ol->addWidget(combo, 0, 1);
    ol->addWidget(edit, 1, 0);
    ol->addWidget(tree, 1, 1, 2, 1);
    auto* cursorStrip = new CursorStrip(others);
    ol->addWidget(cursorStrip, 2, 0);
    grid->addWidget(others, 2, 0);

    // Panel, window-less rows and the log.
    auto* right = group(QStringLiteral("Panels"), view);
    auto* rl = new QVBoxLayout(right);
    g->panel = new GalleryPanel(right);
    // The panel is created hidden, given its height and only then shown in its group. The main
    // window is itself not shown yet, so nothing appears on screen here.
    g->panel->CreateHiddenWithFlag(kBkGradientV);
    g->panel->setMinimumHeight(64);
    g->panel->ShowInParent(right);
    rl->addWidget(g->panel);
    rl->addWidget(new FakeTrackView(right));
    grid->addWidget(right, 2, 1);

    // Made before the log window, which takes a plain pointer to it, and kept in g so that it
    // lasts as long as that window.
    g->logData = std::make_unique<TraceControl>();
    g->log = new TraceWindow(view, g->logData.get());
    g->log->CreateHidden(view);
    g->log->setMinimumHeight(200);
    g->log->ShowInParent(view);
    grid->addWidget(g->log, 3, 0, 1, 2);
    // The lines go straight to the log window with times written into the text, so the log reads
    // the same on every run.
    g->log->OnTraceAppend("13 Dec-09.12.30 [30] # Trace process started.\r\n");
    g->log->OnTraceAppend("13 Dec-09.12.31 [30] # Device manager: 3 plug-ins loaded.\r\n");

    win->resize(980, 900);
    return g;
}

}  // namespace hx::kit
