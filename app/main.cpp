// DmxHalvex: minimal start. Brings up the program folders, the trace log and
// the settings store, logs the start and leaves cleanly.
#include <cstdio>
#include <string>

#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "common/core/TraceLog.h"
#include "platform/core/Log.h"
#include "platform/registry/SettingsStore.h"

int main() {
    InitProgramFolders(false);

    TraceControl log;
    log.Open("OutFile.Log", 1);
    g_pTrace = &log;
    // Platform reports go to the program's log while it is open.
    hx::setPlatformLogger([](int level, const std::string& text) {
        AddTrace(text + "\r\n", 1, level <= hx::kLogWarning ? 10 : 30);
    });

    char version[kPathBufferSize] = {};
    GetProductVersionText(version);
    AddTrace(std::string("DmxHalvex ") + version + " started.\r\n", 1, 10);

    // Opens the settings store; reading creates nothing.
    CRegistryAccess registry;
    registry.SetBaseKey("Software");
    const uint32_t crashes = registry.ReadDword("DmxHalvex", "iCrashCounter", 0);
    AddTrace("Settings store: " + hx::SettingsStore::instance().path() + " (crash counter " +
                 std::to_string(crashes) + ")\r\n",
             1, 30);

    hx::setPlatformLogger({});
    g_pTrace = nullptr;
    log.Close();
    return 0;
}
