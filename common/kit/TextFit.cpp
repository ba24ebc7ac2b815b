#include "common/kit/TextFit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTextDocument>
#include <algorithm>
#include <climits>

#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

namespace hx::kit {

namespace {

QString tr(const QString& english) {
    if (english.isEmpty()) return english;
    return QString::fromStdString(hx::translateText(english.toStdString()));
}

// Widest line of text as drawn by w's font, without accelerator marks.
int textWidth(const QWidget* w, QString text) {
    text.remove(QLatin1Char('&'));
    const QFontMetrics fm(w->font());
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

bool isItalianUi() {
    return hx::primaryLanguage(g_nUiLanguage.load()) == hx::primaryLanguage(hx::kLangItalian);
}

// Widgets that take part in the sibling checks: those that show something.
bool showsContent(const QWidget* w) {
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
        qobject_cast<const QComboBox*>(w) || qobject_cast<const QLineEdit*>(w) ||
        qobject_cast<const QAbstractSpinBox*>(w);
}

QString describe(const QWidget* w, const QString& text) {
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), text);
}

QString textOf(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    return {};
}

}  // namespace

void TranslateTexts(QWidget* root) {
    if (root == nullptr || !isItalianUi()) return;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        // The root's title too: a tool window built inside the main window
        // becomes a window of its own only when it is first shown.
        if (w->isWindow() || w == root) w->setWindowTitle(tr(w->windowTitle()));
        if (!w->toolTip().isEmpty()) w->setToolTip(tr(w->toolTip()));
        if (auto* l = qobject_cast<QLabel*>(w)) {
            l->setText(tr(l->text()));
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setText(tr(b->text()));
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            g->setTitle(tr(g->title()));
        } else if (auto* c = qobject_cast<QComboBox*>(w); c != nullptr && !c->isEditable()) {
            for (int i = 0; i < c->count(); ++i) c->setItemText(i, tr(c->itemText(i)));
        } else if (auto* t = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i) t->setTabText(i, tr(t->tabText(i)));
        }
    }
}

int RequiredTextWidth(const QWidget* w) {
    if (w == nullptr) return 0;
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->wordWrap() || l->text().isEmpty() || Qt::mightBeRichText(l->text())) return 0;
        const QMargins m = l->contentsMargins();
        return textWidth(l, l->text()) + m.left() + m.right() + 2 * l->margin() +
            std::max(0, l->indent());
    }
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
        if (b->text().isEmpty()) return 0;
        // A plain push button's size hint carries the style's minimum width;
        // only the text and the bevel count here.
        if (b->metaObject() == &QPushButton::staticMetaObject) return textWidth(b, b->text()) + 12;
        // Buttons that may shrink say how far in their minimum size hint.
        return std::min(b->sizeHint().width(), b->minimumSizeHint().width());
    }
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title().isEmpty() ? 0 : textWidth(g, g->title()) + 16;
    if (auto* c = qobject_cast<const QComboBox*>(w)) {
        int widest = 0;
        for (int i = 0; i < c->count(); ++i)
            widest = std::max(widest, textWidth(c, c->itemText(i)));
        if (widest == 0) return 0;
        // Frame, margins and the drop-down arrow as the style draws them.
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        opt.frame = c->hasFrame();
        return c->style()
                   ->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(widest, c->height()), c)
                   .width() +
            4;
    }
    if (auto* e = qobject_cast<const QLineEdit*>(w)) {
        if (!e->isReadOnly() || e->text().isEmpty()) return 0;
        const QMargins m = e->textMargins();
        return textWidth(e, e->text()) + m.left() + m.right() + 10;  // frame and inner margins
    }
    return 0;
}

void FitTexts(QWidget* root) {
    if (root == nullptr) return;
    QList<QWidget*> containers = root->findChildren<QWidget*>();
    containers.prepend(root);
    for (QWidget* container : containers) {
        QList<QWidget*> kids;
        for (QObject* o : container->children())
            if (auto* w = qobject_cast<QWidget*>(o); w != nullptr && !w->isWindow())
                kids.push_back(w);
        if (kids.isEmpty()) continue;
        if (container->layout() != nullptr) {
            // An explicit minimum replaces the widget's own hint in the
            // layout: set one only where the hint is short of the text.
            for (QWidget* w : kids) {
                const int need = RequiredTextWidth(w);
                if (need > w->minimumWidth() && need > w->minimumSizeHint().width())
                    w->setMinimumWidth(need);
            }
            continue;
        }
        // Placed controls: widen, and move what starts right of the old
        // edge by as much, so columns stay aligned. Of the controls that end
        // on one edge (a column of labels), those short of their text widen
        // and the rest moves once, by the most any of them needs; a row with a control across
        // that edge keeps its own spacing and stays.
        auto sameRow = [](const QWidget* a, const QWidget* b) {
            return a->y() < b->y() + b->height() && b->y() < a->y() + a->height();
        };
        // A control kept hidden (a store of values, a control the page does
        // not offer) shows no text: it never widens nor pushes the others.
        auto needsWidth = [container](const QWidget* w) {
            return w->isVisibleTo(container) && RequiredTextWidth(w) > w->width();
        };
        for (int round = 0; round < kids.size(); ++round) {
            int edge = INT_MAX;
            for (QWidget* w : kids)
                if (needsWidth(w)) edge = std::min(edge, w->x() + w->width());
            if (edge == INT_MAX) break;
            int delta = 0;
            std::vector<QWidget*> growing;
            for (QWidget* w : kids)
                if (w->x() + w->width() == edge && needsWidth(w)) {
                    delta = std::max(delta, RequiredTextWidth(w) - w->width());
                    growing.push_back(w);
                }
            std::vector<QWidget*> moving;
            for (QWidget* o : kids) {
                if (o->x() < edge - 1) continue;
                bool across = false;
                for (QWidget* p : kids)
                    if (p != o && sameRow(p, o) && p->x() < edge - 1 && p->x() + p->width() > edge)
                        across = true;
                if (!across) moving.push_back(o);
            }
            for (QWidget* w : growing) w->resize(w->width() + delta, w->height());
            for (QWidget* o : moving) o->move(o->x() + delta, o->y());
        }
    }
}

void LocalizeAndFit(QWidget* root) {
    TranslateTexts(root);
    FitTexts(root);
}

std::vector<QString> FindCutTexts(const QWidget* root) {
    std::vector<QString> faults;
    if (root == nullptr) return faults;
    const QWidget* window = root->window();
    QList<QWidget*> all = root->findChildren<QWidget*>();
    for (const QWidget* w : all) {
        if (w->isWindow() || !w->isVisibleTo(window)) continue;
        const QString text = textOf(w);
        if (auto* tabs = qobject_cast<const QTabBar*>(w)) {
            int sum = 0;
            for (int i = 0; i < tabs->count(); ++i) {
                const QRect r = tabs->tabRect(i);
                sum += r.width();
                if (r.width() < textWidth(tabs, tabs->tabText(i)) + 4)
                    faults.push_back(
                        QStringLiteral("tab \"%1\" narrower than its text").arg(tabs->tabText(i)));
            }
            if (sum > tabs->width())
                faults.push_back(QStringLiteral("tab strip needs %1 pixels, has %2")
                                     .arg(sum)
                                     .arg(tabs->width()));
            continue;
        }
        const int need = RequiredTextWidth(w);
        if (need == 0) continue;
        if (need > w->width())
            faults.push_back(describe(w, text) +
                             QStringLiteral(" is %1 wide, needs %2").arg(w->width()).arg(need));
        // Out of its window.
        const QRect inWindow(w->mapTo(window, QPoint(0, 0)),
                             QSize(std::min(need, w->width()), w->height()));
        if (!window->rect().contains(inWindow))
            faults.push_back(describe(w, text) + QStringLiteral(" reaches out of its window"));
        // Its text runs under a sibling (placed, or squeezed by a layout
        // that has less room than its minimum).
        const QWidget* parent = w->parentWidget();
        if (parent == nullptr) continue;
        const QRect textRect(w->pos(), QSize(need, w->height()));
        for (QObject* o : parent->children()) {
            auto* s = qobject_cast<const QWidget*>(o);
            if (s == nullptr || s == w || s->isWindow() || !s->isVisibleTo(window) ||
                !showsContent(s))
                continue;
            if (textRect.adjusted(0, 2, 0, -2).intersects(s->geometry()))
                faults.push_back(describe(w, text) + QStringLiteral(" runs under ") +
                                 describe(s, textOf(s)));
        }
    }
    return faults;
}

std::vector<QString> VisibleTexts(const QWidget* root) {
    std::vector<QString> texts;
    if (root == nullptr) return texts;
    const QWidget* window = root->window();
    if (root->isWindow() || !root->windowTitle().isEmpty()) texts.push_back(root->windowTitle());
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(window)) continue;
        if (auto* c = qobject_cast<const QComboBox*>(w)) {
            if (!c->isEditable())
                for (int i = 0; i < c->count(); ++i) texts.push_back(c->itemText(i));
            continue;
        }
        if (auto* t = qobject_cast<const QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i) texts.push_back(t->tabText(i));
            continue;
        }
        // A list of fixed rows: its column titles and what its cells say.
        if (auto* v = qobject_cast<const QAbstractItemView*>(w);
            v != nullptr && v->model() != nullptr && !qobject_cast<const QComboBox*>(w->parent())) {
            const QAbstractItemModel* m = v->model();
            for (int c = 0; c < m->columnCount(); ++c)
                texts.push_back(m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
            for (int r = 0; r < m->rowCount(); ++r)
                for (int c = 0; c < m->columnCount(); ++c)
                    texts.push_back(m->index(r, c).data(Qt::DisplayRole).toString());
            continue;
        }
        if (qobject_cast<const QLineEdit*>(w)) continue;  // data, not wording
        const QString text = textOf(w);
        if (!text.isEmpty()) texts.push_back(text);
    }
    return texts;
}

}  // namespace hx::kit
