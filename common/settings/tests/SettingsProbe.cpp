// Test helper: another program on the same settings store.
//   probe dump        loads the record and prints a few fields as name=value
//   probe set N V     loads, sets int32 field iScrubSize / text sLocalAddress, saves
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/settings/ConfigStore.h"
#include "platform/registry/SettingsStore.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    hx::SettingsStore& store = hx::SettingsStore::instance();
    MainConfig& c = g_ConfigStore.mainConfig;
    if (g_ConfigStore.LoadMain(store, hx::noKeyring()) != 0) return 3;
    if (std::strcmp(argv[1], "dump") == 0) {
        std::printf("iScrubSize=%d\n", c.iScrubSize);
        std::printf("iNumVidTraks=%d\n", c.iNumVidTraks);
        std::printf("sLocalAddress=%s\n", hx::GetText(c.sLocalAddress).c_str());
        std::printf("sHvxEncoderPath=%s\n", hx::GetText(c.sHvxEncoderPath).c_str());
        std::printf("sPasswd=%s\n", hx::GetText(c.sPasswd).c_str());
        return 0;
    }
    if (std::strcmp(argv[1], "set") == 0 && argc == 4) {
        if (std::strcmp(argv[2], "iScrubSize") == 0)
            c.iScrubSize = std::atoi(argv[3]);
        else if (std::strcmp(argv[2], "sLocalAddress") == 0)
            hx::SetText(c.sLocalAddress, argv[3]);
        else
            return 4;
        return g_ConfigStore.SaveMain(store, hx::noKeyring());
    }
    return 2;
}
