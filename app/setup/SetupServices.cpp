/*
 * Default behaviour for services that a subclass does not override: each call is forwarded to a
 * free function, and no state is kept here.
 */
#include "app/setup/SetupServices.h"

#include "common/core/FileEntryList.h"
#include "common/core/SerialPort.h"
#include "common/settings/ConfigStore.h"

namespace hx::setup {

// The leading :: is needed: without it the name would resolve to this method, which would call
// itself endlessly. EnableScreenSaver is the same.
void SetupServices::DisableScreenSaver() {
    ::DisableScreenSaver();
}

void SetupServices::EnableScreenSaver() {
    ::EnableScreenSaver();
}

int SetupServices::GetLocalAddresses(LocalIpTable* table) {
    return ::GetLocalIpAddresses(table, 0);
}

hx::SecretBackend& SetupServices::Keyring() {
    return hx::desktopKeyring();
}

}  // namespace hx::setup
