// Dragging clips out of a repository browser onto a timeline: a press on a
// clip and a move past the drag distance prepare the selected clips as the
// browser's "StartMove" does (the timelines hear of it) and carry them in a
// Qt drag that a timeline view takes where it is released.
#pragma once

#include <Qt>
#include <functional>

class CRepositoryView;
class QDrag;

void InstallClipDrag(CRepositoryView& view);

// Runs a drag to its end and gives the action the drop took (QDrag::exec by
// default; tests replace it).
std::function<Qt::DropAction(QDrag&)>& ClipDragRunner();
