#include "app/setup/SetupServices.h"

#include "common/core/FileEntryList.h"
#include "common/core/SerialPort.h"

namespace hx::setup {

void SetupServices::DisableScreenSaver() {
    ::DisableScreenSaver();
}

void SetupServices::EnableScreenSaver() {
    ::EnableScreenSaver();
}

int SetupServices::GetLocalAddresses(LocalIpTable* table) {
    return ::GetLocalIpAddresses(table, 0);
}

namespace {
SetupServices* g_pInstalled = nullptr;
}  // namespace

SetupServices& services() {
    static SetupServices none;
    return g_pInstalled != nullptr ? *g_pInstalled : none;
}

void installSetupServices(SetupServices* s) {
    g_pInstalled = s;
}

}  // namespace hx::setup
