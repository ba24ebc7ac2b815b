// The Dmx Device page: local addresses, Art-Net nodes, the interface choice
// and when the DMX output is asked to restart.
#include <QFile>
#include <filesystem>
#include <memory>

#include "app/setup/SetupDmx.h"
#include "app/setup/tests/SetupTestSupport.h"
#include "common/kit/Buttons.h"
#include "platform/ui/CommandIds.h"

using namespace setuptest;

namespace {

class SetupDmxTest : public SetupFixture {
protected:
    // The last applied interface type is static and outlives a page, so it is reset for each test.
    // Without this, whether the first radio click posts a restart would depend on the tests run
    // before.
    void SetUp() override {
        SetupFixture::SetUp();
        SetupDmx::ResetLastAppliedInterfaceType();
    }
    // A page as the settings window makes it: created once, then shown.
    std::unique_ptr<SetupDmx> open() {
        auto page = std::make_unique<SetupDmx>(&owner, services);
        page->CreateHiddenWithFlag(0);
        page->ShowInParent(&owner);
        return page;
    }
    // The port count is passed on unchecked, so that the cases can hand the page a negative count
    // or more ports than it has fields.
    static hx::setup::ArtnetNodeInfo node(const char* shortName, const char* longName, int ports) {
        hx::setup::ArtnetNodeInfo n;
        hx::SetText(n.shortName, shortName);
        hx::SetText(n.longName, longName);
        n.numPorts = ports;
        return n;
    }
    // A button that is not found counts as disabled.
    static bool enabled(QWidget* page, int id) {
        auto* b = item<GradientButton>(page, id);
        return b != nullptr && b->isEnabled();
    }

    // Parent of the pages. They are unique_ptr locals of the test bodies and are destroyed before
    // this member, so the parent has none left to delete.
    CChildDialog owner{162};
};

TEST_F(SetupDmxTest, LocalInterfaceListFollowsTheAddressTable) {
    struct Case {
        std::vector<std::string> addresses;
        std::string storedLocal;
        bool enabled;
        int selected;
    };
    const Case cases[] = {
        {{}, "10.0.0.9", false, -1},
        {{"192.168.7.3"}, "10.0.0.9", false, 0},
        {{"10.0.0.1", "10.0.0.9", "172.16.0.4"}, "10.0.0.9", true, 1},
        {{"10.0.0.1", "10.0.0.9"}, "10.0.0.99", true, -1},  // no exact match: no selection
    };
    for (const Case& k : cases) {
        writeString("Dmx", "sLocalAddress", k.storedLocal);
        services.addresses = k.addresses;
        auto page = open();
        auto* list = item<QComboBox>(page.get(), 1003);
        EXPECT_EQ(list->count(), static_cast<int>(k.addresses.size()));
        EXPECT_EQ(list->isEnabled(), k.enabled) << k.addresses.size();
        EXPECT_EQ(list->currentIndex(), k.selected) << k.addresses.size();
        if (k.addresses.size() == 1) {
            EXPECT_EQ(list->currentText().toStdString(), k.addresses[0]);
        }
    }
}

TEST_F(SetupDmxTest, ChoosingALocalInterfaceStoresItAtOnceAndNoAddressKeepsTheStoredOne) {
    services.addresses = {"10.0.0.1", "10.0.0.9", "172.16.0.4"};
    auto page = open();
    choose(page.get(), 1003, 2);
    EXPECT_EQ(hx::GetText(stored().sLocalAddress), "172.16.0.4");

    writeString("Dmx", "sLocalAddress", "10.1.1.1");
    services.addresses.clear();
    auto bare = open();
    // Clicking a different control saves the page while its address list is empty. The stored
    // address must not be blanked by that, and the changed USB flag shows that a save did take
    // place.
    click(bare.get(), 1261);
    EXPECT_EQ(hx::GetText(stored().sLocalAddress), "10.1.1.1");
    EXPECT_EQ(stored().iEnableExternalUsb, 1);
}

TEST_F(SetupDmxTest, MoreAddressesThanTheTableHoldsAreCut) {
    services.addresses.clear();
    // Sixty addresses are more than the table takes; the surplus is dropped from the table and the
    // list alike.
    for (int i = 0; i < 60; ++i) services.addresses.push_back("10.0.1." + std::to_string(i));
    auto page = open();
    EXPECT_EQ(page->LocalAddressCount(), LocalIpTable::kCapacity);
    EXPECT_EQ(item<QComboBox>(page.get(), 1003)->count(), LocalIpTable::kCapacity);
}

TEST_F(SetupDmxTest, FirstRadioClickOfARunRestartsDmxEvenForTheStoredType) {
    // Type 1 is stored before the page opens, so the first click below picks the type that is
    // already in the record.
    writeDword("Dmx", "iInterfaceType", 1);
    auto page = open();
    // Shown with Art-Net: the lower Rescan is the live one.
    EXPECT_FALSE(enabled(page.get(), 1018));
    EXPECT_TRUE(enabled(page.get(), 1019));

    click(page.get(), 1456);
    // posted() also empties the queue, so each check sees just the commands posted since the one
    // before.
    EXPECT_EQ(posted(), std::vector<int>{hx::cmd::Restart_DMX});
    // The type now equals the last applied one, so the same click posts nothing.
    click(page.get(), 1456);
    EXPECT_TRUE(posted().empty());

    // Control 935 is type 2, which uses neither Rescan button; 1455 is type 0 and brings the upper
    // one to life.
    click(page.get(), 935);
    EXPECT_EQ(stored().iInterfaceType, 2);
    EXPECT_EQ(posted(), std::vector<int>{hx::cmd::Restart_DMX});
    EXPECT_FALSE(enabled(page.get(), 1018));
    EXPECT_FALSE(enabled(page.get(), 1019));
    click(page.get(), 1455);
    EXPECT_TRUE(enabled(page.get(), 1018));
    EXPECT_FALSE(enabled(page.get(), 1019));
    EXPECT_EQ(SetupDmx::LastAppliedInterfaceType(), 0);
}

TEST_F(SetupDmxTest, ListAndAddressChangesRestartDmxOnlyForArtnet) {
    auto page = open();  // USB interface (default)
    choose(page.get(), 1006, 3);
    EXPECT_EQ(stored().iDmxDelayShift, 3);
    EXPECT_EQ(item<QComboBox>(page.get(), 1006)->itemText(3), "30ms");
    type(page.get(), 1113, "10.0.0.50");
    EXPECT_EQ(hx::GetText(stored().sRemoteAddress), "10.0.0.50");
    EXPECT_TRUE(posted().empty());

    click(page.get(), 1456);
    // Switching to Art-Net posts a restart of its own. It is thrown away here, so that the three
    // changes below are counted alone.
    posted();
    choose(page.get(), 1006, 25);
    choose(page.get(), 1005, 2);
    type(page.get(), 1113, "10.0.0.51");
    // Three changes give three commands; they are not merged into one.
    EXPECT_EQ(posted(),
              (std::vector<int>{hx::cmd::Restart_DMX, hx::cmd::Restart_DMX, hx::cmd::Restart_DMX}));
    EXPECT_EQ(stored().iDmxDelayShift, 25);
    EXPECT_EQ(stored().iClearUnusedChannel, 2);

    click(page.get(), 1019);  // Rescan always restarts
    EXPECT_EQ(posted(), std::vector<int>{hx::cmd::Restart_DMX});
}

TEST_F(SetupDmxTest, UniverseTextsFollowTheFirstNode) {
    struct Case {
        std::vector<hx::setup::ArtnetNodeInfo> nodes;
        int count;  // what the count answers (-1: the list's size)
        const char* list;
        bool listEnabled;
        const char* universes[4];
    };
    // The page has four universe fields. Two ports fill the first two and leave "Disabled" in the
    // rest, nine ports are cut to the four fields, and -3 counts as no port. The second node of
    // the third case adds a list entry but does not reach the universe texts.
    const Case cases[] = {
        {{}, -1, "Disabled", false, {"Disabled", "Disabled", "Disabled", "Disabled"}},
        {{node("NODE-A", "Stage left node", 2)},
         -1,
         "Stage left node",
         false,
         {"NODE-A  Port:1", "NODE-A  Port:2", "Disabled", "Disabled"}},
        {{node("BIG", "Many ports", 9), node("B", "Second", 1)},
         -1,
         "Many ports",
         true,
         {"BIG  Port:1", "BIG  Port:2", "BIG  Port:3", "BIG  Port:4"}},
        // The list emptied between the count and the lookup.
        {{}, 2, "Disabled", false, {"Disabled", "Disabled", "Disabled", "Disabled"}},
        {{node("NEG", "Broken", -3)},
         -1,
         "Broken",
         false,
         {"Disabled", "Disabled", "Disabled", "Disabled"}},
    };
    for (const Case& k : cases) {
        services.nodes = k.nodes;
        // A count set apart from the nodes lets the page be told of 2 nodes and then find none.
        services.nodeCount = k.count;
        auto page = open();
        auto* list = item<QComboBox>(page.get(), 1007);
        // Every node is listed; the first is shown.
        ASSERT_EQ(list->count(), k.listEnabled ? 2 : 1) << k.list;
        EXPECT_EQ(list->currentText(), k.list);
        EXPECT_EQ(list->isEnabled(), k.listEnabled) << k.list;
        // The ids of the four fields are not consecutive, so they are listed in universe order.
        const int ids[4] = {1537, 1538, 1116, 1117};
        for (int u = 0; u < 4; ++u) {
            EXPECT_EQ(page->UniverseText(u), k.universes[u]) << k.list << " " << u;
            EXPECT_EQ(item<QLineEdit>(page.get(), ids[u])->text(), k.universes[u]);
        }
    }
}

TEST_F(SetupDmxTest, RemoteAddressNeverOverrunsItsField) {
    // The address is put into the store directly, so its 40 characters have not passed through the
    // field's length limit.
    writeString("Dmx", "sRemoteAddress", std::string(40, '9'));
    auto page = open();
    EXPECT_LE(item<QLineEdit>(page.get(), 1113)->text().size(), 19);
    // QLineEdit applies its maximum length to setText too, so 30 characters become 19 without any
    // typing.
    item<QLineEdit>(page.get(), 1113)->setText(QString(30, '1'));
    EXPECT_EQ(item<QLineEdit>(page.get(), 1113)->text().size(), 19);
    type(page.get(), 1113, QString(30, '2'));
    EXPECT_EQ(hx::GetText(stored().sRemoteAddress), std::string(19, '2'));
}

TEST_F(SetupDmxTest, SavesTheProjectBlockToo) {
    // HALVEX_TEST_TMP must be set, since a path cannot be built from a null pointer.
    const std::filesystem::path dir =
        std::filesystem::path(std::getenv("HALVEX_TEST_TMP")) / "dmxproject";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "PrjConfig.cfg").string();
    // A file left by an earlier run would satisfy the size check without any save.
    std::filesystem::remove(file);
    g_ConfigStore.SetPrjCfgPath(file.c_str());
    auto page = open();
    click(page.get(), 1261);
    // The size is exact, so a change to the layout of the project block fails here.
    EXPECT_EQ(std::filesystem::file_size(file), 804u);
}

}  // namespace
