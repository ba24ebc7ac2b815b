// A timeline view of the tests' own: shown at 1000 x 150 on one timeline and
// laid out, with every command it handles recorded in order.
#pragma once

#include <QTest>
#include <memory>
#include <vector>

#include "app/timeline/TimelineView.h"
#include "app/timeline/tests/TimelineTestSupport.h"

namespace tltest {

// Null when the window never came up.
inline std::unique_ptr<CTimelineView>
ShowTimelineView(CTimeline* timeline, std::vector<int>& handled, hx::tl::TimelineLinks links = {}) {
    auto view = std::make_unique<CTimelineView>(timeline, nullptr, nullptr, links);
    view->commandTrace = [&handled](int id) { handled.push_back(id); };
    view->resize(1000, 150);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get())) return nullptr;
    view->OnInitialUpdate();
    Flush();
    return view;
}

}  // namespace tltest
