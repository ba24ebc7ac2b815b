// Shared fixture of the settings-window tests: one QApplication, an empty
// settings record per test, scripted dialogs, scripted services and a
// recorder of the commands that reach the application.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <string>
#include <utility>
#include <vector>

#include "app/setup/SetupServices.h"
#include "common/core/SerialPort.h"
#include "common/kit/KitMessages.h"
#include "common/settings/ConfigStore.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiThread.h"

namespace setuptest {

// The application object is created on the first call and shared by the tests that follow. argc,
// name and argv are static because QApplication keeps referring to them for as long as it exists.
inline QApplication& app() {
    static int argc = 1;
    static char name[] = "setup_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Services with scripted answers; never the user's keyring.
class FakeServices : public hx::setup::SetupServices {
public:
    bool HasDeviceManager() override { return deviceManager; }
    // Answers -1 without a device manager or without an output list. On success it replaces what
    // the list held and does not append to it.
    int GetSecondaryOutputDevices(std::vector<hx::setup::OutputDeviceInfo>* out) override {
        if (!deviceManager || out == nullptr) return -1;
        *out = devices;
        return 0;
    }
    bool HasPreviewAudioDevice() override { return previewAudio; }
    // The call is counted before the answer is chosen, so a test sees an attempt that returned -1
    // too.
    int ShowPreviewAudioSettings(QWidget*) override {
        ++audioSettingsShown;
        return previewAudio ? audioSettingsResult : -1;
    }
    // A nodeCount of 0 or more overrides the size of nodes, so the two can disagree: with
    // nodeCount 3 and one node in the list, GetArtnetNode answers true for index 0 and false for 1
    // and 2.
    int GetArtnetNodeCount() override {
        return nodeCount >= 0 ? nodeCount : static_cast<int>(nodes.size());
    }
    bool GetArtnetNode(int index, hx::setup::ArtnetNodeInfo* out) override {
        if (index < 0 || index >= static_cast<int>(nodes.size())) return false;
        *out = nodes[index];
        return true;
    }
    void PlaySettingsSaved(int scrubSize, int pauseScrubMode) override {
        playSettings = {scrubSize, pauseScrubMode};
    }
    void DisableScreenSaver() override { screenSaverCalls.push_back("off"); }
    void EnableScreenSaver() override { screenSaverCalls.push_back("on"); }
    // Addresses beyond kCapacity are dropped and the answer is still 0. Each entry is reset before
    // its address is set, so nothing stays from an earlier use of the table.
    int GetLocalAddresses(LocalIpTable* table) override {
        table->count = 0;
        for (const std::string& a : addresses) {
            if (table->count >= LocalIpTable::kCapacity) break;
            LocalIpEntry& e = table->entries[table->count++];
            e = LocalIpEntry{};
            hx::SetText(e.address, a);
        }
        return 0;
    }
    hx::SecretBackend& Keyring() override {
        return keyring != nullptr ? *keyring : hx::noKeyring();
    }

    bool deviceManager = false;
    std::vector<hx::setup::OutputDeviceInfo> devices;
    bool previewAudio = false;
    int audioSettingsResult = 0;
    int audioSettingsShown = 0;
    std::vector<hx::setup::ArtnetNodeInfo> nodes;
    int nodeCount = -1;  // -1: the size of nodes
    std::vector<std::string> screenSaverCalls;
    std::pair<int, int> playSettings{-1, -1};  // the last scrub size and pause-scrub mode passed on
    std::vector<std::string> addresses = {"192.168.1.20"};
    // Not owned: a test that sets its own backend must keep it alive while the services are used.
    hx::SecretBackend* keyring = nullptr;  // null: hx::noKeyring()
};

// Accepts each command and keeps only its id, in order of arrival.
class CommandRecorder : public hx::CommandTarget {
public:
    bool handleCommand(const hx::Command& cmd) override {
        seen.push_back(cmd.id);
        return true;
    }
    std::vector<int> seen;
};

class SetupFixture : public ::testing::Test {
protected:
    // The stored settings are deleted and the global store replaced, so neither saved nor loaded
    // values of the previous test remain.
    void SetUp() override {
        app();
        hx::SettingsStore::instance().deleteKey("DmxHalvex");
        g_ConfigStore = ConfigStore();
        hx::CommandBus::instance().setApplication(&recorder);
    }
    // The bus holds a plain pointer to recorder, which dies with the fixture, so it is withdrawn
    // first.
    void TearDown() override { hx::CommandBus::instance().setApplication(nullptr); }

    // What the settings store holds now, read by a store of its own.
    MainConfig stored() {
        ConfigStore fresh;
        fresh.LoadMain(hx::SettingsStore::instance(), services.Keyring());
        return fresh.mainConfig;
    }
    static void writeDword(const char* section, const char* name, uint32_t v) {
        hx::SettingsStore::instance().setDword(std::string("DmxHalvex\\Configuration\\") + section,
                                               name, v);
    }
    static void writeString(const char* section, const char* name, const std::string& v) {
        hx::SettingsStore::instance().setString(std::string("DmxHalvex\\Configuration\\") + section,
                                                name, v);
    }
    // Delivers the posted commands and returns those seen since the last call.
    std::vector<int> posted() {
        // Both queues are emptied before the swap, which hands over the ids and leaves the
        // recorder empty for the next call.
        hx::drainUiQueue();
        QCoreApplication::processEvents();
        std::vector<int> out;
        out.swap(recorder.seen);
        return out;
    }

    // Null when the page has no such control or it is of another type, hence the checks in the
    // helpers below.
    template <class T>
    static T* item(QWidget* page, int id) {
        return qobject_cast<T*>(hx::kit::FindControl(page, id));
    }
    // A user's choice in a list (the selection-change notification).
    static void choose(QWidget* page, int id, int index) {
        auto* list = item<QComboBox>(page, id);
        ASSERT_NE(list, nullptr) << id;
        list->setCurrentIndex(index);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so it is
        // emitted by hand.
        emit list->activated(index);
    }
    static void click(QWidget* page, int id) {
        auto* b = item<QAbstractButton>(page, id);
        ASSERT_NE(b, nullptr) << id;
        b->click();
    }
    // Types text into a field and leaves it.
    static void type(QWidget* page, int id, const QString& text) {
        auto* e = item<QLineEdit>(page, id);
        ASSERT_NE(e, nullptr) << id;
        e->setText(text);
        // Sent straight to the field, the event has been handled when sendEvent returns, and no
        // window needs the real focus.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(e, &out);
    }

    FakeServices services;
    CommandRecorder recorder;
    hx::ScriptedDialogs dialogs;
};

}  // namespace setuptest
