// The sequence settings dialog: its start values, the saved defaults under
// its own sub-key, and Cancel writing nothing.
#include <QTimer>
#include <functional>

#include "app/setup/SequenceConfDialog.h"
#include "app/setup/tests/SetupTestSupport.h"
#include "common/kit/Buttons.h"

using namespace setuptest;

namespace {

constexpr const char* kKey = "DmxHalvex\\Configuration\\SequenceConfDialog";

class SequenceConfDialogTest : public SetupFixture {
protected:
    // Runs the dialog modally; act sees it open and ends it.
    int run(SequenceConfDialog& dlg, std::function<void(SequenceConfDialog&)> act) {
        // The zero timer is queued before DoModal and fires once the modal loop runs. The act must
        // end the dialog, or DoModal would not return.
        QTimer::singleShot(0, &dlg, [&dlg, act] { act(dlg); });
        return dlg.DoModal();
    }
    static void set(SequenceConfDialog& d, int id, const QString& text) {
        item<QLineEdit>(&d, id)->setText(text);
    }
    // An absent value comes back as nullopt, which compares unequal to any expected number.
    static std::optional<uint32_t> saved(const char* name) {
        return hx::SettingsStore::instance().getDword(kKey, name);
    }
};

TEST_F(SequenceConfDialogTest, OpensOnTheSavedDefaultsOrTheBuiltInOnes) {
    struct Case {
        std::optional<uint32_t> x, y, mode;
        const char* showX;
        const char* showY;
        int format;
    };
    // An empty optional means the value is not written at all, so the first row meets the built-in
    // 4, 3 and format 0. In the last row 0xFFFFFFFF shows as -1 because the stored DWORD is read
    // as a signed number.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "4", "3", 0},
        {16, 9, 5, "16", "9", 5},
        {0xFFFFFFFF, 1, 99, "-1", "1", 0},  // an index the list lacks: the first format
    };
    for (const Case& k : cases) {
        // Values left by the previous case would otherwise stand in for those this case leaves
        // out.
        hx::SettingsStore::instance().deleteKey(kKey);
        if (k.x) hx::SettingsStore::instance().setDword(kKey, "m_AspectX", *k.x);
        if (k.y) hx::SettingsStore::instance().setDword(kKey, "m_AspectY", *k.y);
        if (k.mode) hx::SettingsStore::instance().setDword(kKey, "m_FormatMode", *k.mode);
        SequenceConfDialog dlg;
        dlg.m_bUseSavedDefaults = 1;
        dlg.m_strTitle = "Seq";
        // The texts are copied out while the dialog is open and compared after it has closed.
        QString x, y, format, title;
        run(dlg, [&](SequenceConfDialog& d) {
            x = item<QLineEdit>(&d, 1118)->text();
            y = item<QLineEdit>(&d, 1119)->text();
            format = item<QComboBox>(&d, 1003)->currentText();
            title = item<QLineEdit>(&d, 1113)->text();
            d.EndDialog(2);
        });
        EXPECT_EQ(x, k.showX);
        EXPECT_EQ(y, k.showY);
        EXPECT_EQ(format, SequenceConfDialog::FormatNames()[k.format]);
        EXPECT_EQ(title, "Seq");
    }
    // Without the flag the caller's values stay.
    SequenceConfDialog dlg;
    // The saved-defaults flag is left alone here, although the last case's values are still in the
    // store: X is -1 there, so a "5" shows that they were not read.
    dlg.m_strAspectX = "5";
    dlg.m_nFormat = 3;
    QString x;
    int format = -1;
    run(dlg, [&](SequenceConfDialog& d) {
        x = item<QLineEdit>(&d, 1118)->text();
        format = item<QComboBox>(&d, 1003)->currentIndex();
        d.EndDialog(2);
    });
    EXPECT_EQ(x, "5");
    EXPECT_EQ(format, 3);
}

TEST_F(SequenceConfDialogTest, OkStoresTheDefaultsOnlyWhenAsked) {
    struct Case {
        const char* x;
        const char* y;
        int format;
        bool saveDefault;
        uint32_t storedX, storedY;
    };
    // The stored number is the leading digits of the text: "16:9" gives 16 and "abc" gives 0. The
    // dialog's own member keeps the text as typed.
    const Case cases[] = {
        {"16", "9", 5, true, 16, 9},
        {"16:9", "abc", 2, true, 16, 0},
        {"7", "7", 1, false, 0, 0},
    };
    for (const Case& k : cases) {
        hx::SettingsStore::instance().deleteKey(kKey);
        SequenceConfDialog dlg;
        const int result = run(dlg, [&](SequenceConfDialog& d) {
            set(d, 1118, k.x);
            set(d, 1119, k.y);
            item<QComboBox>(&d, 1003)->setCurrentIndex(k.format);
            if (k.saveDefault) item<QAbstractButton>(&d, 1254)->click();
            // Control 1 is OK, and its id is also the result that DoModal returns.
            item<QAbstractButton>(&d, 1)->click();
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(dlg.m_nFormat, k.format);
        EXPECT_EQ(dlg.m_strAspectX, k.x);
        if (k.saveDefault) {
            EXPECT_EQ(saved("m_AspectX"), k.storedX) << k.x;
            EXPECT_EQ(saved("m_AspectY"), k.storedY) << k.y;
            EXPECT_EQ(saved("m_FormatMode"), static_cast<uint32_t>(k.format));
            EXPECT_EQ(hx::SettingsStore::instance().keyClass(kKey), "Clipfold Data");
        } else {
            // Without the box checked not even an empty key may be created.
            EXPECT_FALSE(hx::SettingsStore::instance().keyExists(kKey));
        }
    }
}

TEST_F(SequenceConfDialogTest, CancelWritesNothing) {
    SequenceConfDialog dlg;
    const int result = run(dlg, [&](SequenceConfDialog& d) {
        // The save-defaults box is clicked first, so a write made in spite of Cancel would show up
        // in the store.
        item<QAbstractButton>(&d, 1254)->click();
        item<QAbstractButton>(&d, 2)->click();
    });
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(hx::SettingsStore::instance().keyExists(kKey));
}

}  // namespace
