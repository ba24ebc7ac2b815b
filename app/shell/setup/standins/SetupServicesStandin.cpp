#include "app/shell/setup/standins/SetupServicesStandin.h"

#include "common/core/SerialPort.h"

namespace hx::setup {

int SetupServicesStandin::GetLocalAddresses(LocalIpTable* table) {
    return ::GetLocalIpAddresses(table, 0);
}

namespace {
SetupServicesStandin& standin() {
    static SetupServicesStandin s;
    return s;
}
SetupServices* g_pInstalled = nullptr;
}  // namespace

SetupServices& services() {
    return g_pInstalled != nullptr ? *g_pInstalled : standin();
}
void installSetupServices(SetupServices* s) {
    g_pInstalled = s;
}

}  // namespace hx::setup
