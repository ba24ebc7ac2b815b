// What the NDI source dialogs of the main program's input device and of the
// viewer share: the list of found sources (a number and a name column) and
// the search behind it, run on the dialog's thread, one at a time in the
// process, with its results handed to the dialog's (GUI) thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

#include "platform/core/Thread.h"
#include "platform/devices/ndi/NdiSourceSearch.h"

class QObject;
class QTreeWidget;
class QWidget;

// A two-column list, "number" (the source's place, from 1) and "name"; whole
// rows are selected.
QTreeWidget* MakeNdiSourceList(QWidget* parent, const QString& number, const QString& name);

// Lists found in order; each row's Qt::UserRole holds its index in found.
void FillNdiSourceList(QTreeWidget* list, const std::vector<NdiFoundSource>& found);

enum class NdiSearchStart { Started, Busy, Failed };

struct NdiSearchCalls {
    // Widgets of the receiver disabled once the finder runs (the receiver
    // enables them again when the search has ended).
    std::vector<QWidget*> busy;
    // searched is false when the runtime or its finder could not start.
    std::function<void(bool searched, std::vector<NdiFoundSource> found)> ended;
};

// Starts a search of searchMs on thread unless one runs in the process
// (Busy) or the thread does not start (Failed). The calls run on receiver's
// thread, and only while receiver lives; its owner finishes thread before it
// goes.
NdiSearchStart StartNdiSourceSearch(hx::Thread& thread, QObject* receiver, uint32_t searchMs,
                                    NdiSearchCalls calls);

// True while a search of this process runs.
bool NdiSourceSearchRunning();
