// Pressing a dialog's button through its widget, as a user's click would.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>

#include "common/kit/KitWindows.h"

namespace hx::clipui {

inline void Click(CCustomDialog& d, int id) {
    auto* b = qobject_cast<QAbstractButton*>(d.GetDlgItem(id));
    ASSERT_NE(b, nullptr) << id;
    b->click();
}

}  // namespace hx::clipui
