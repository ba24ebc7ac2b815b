// The desktop keyring through libsecret (Secret Service over D-Bus). Only
// asked when a session bus is there: without one, libsecret would try to
// start a bus of its own, which a headless run must not do. The library,
// and the GIO stack it brings (half a dozen libraries, thousands of
// relocations), is loaded when the keyring is first asked, not at start:
// most runs never ask.
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "common/settings/ConfigStore.h"

#ifdef HALVEX_HAVE_LIBSECRET
#include <libsecret/secret.h>

#include "platform/core/DynamicLibrary.h"
#include "platform/core/Log.h"
#endif

namespace hx {

namespace {

class NoKeyring : public SecretBackend {
public:
    bool available() override { return false; }
    bool store(std::string_view, std::string_view) override { return false; }
    bool lookup(std::string_view, std::string*) override { return false; }
    bool clear(std::string_view) override { return false; }
};

#ifdef HALVEX_HAVE_LIBSECRET
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.dmxhalvex.Setting",
        SECRET_SCHEMA_NONE,
        {{"setting", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &s;
}

bool sessionBusPresent() {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (addr != nullptr && *addr != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class Libsecret : public SecretBackend {
public:
    bool available() override {
        std::call_once(probed_, [this] {
            if (!sessionBusPresent() || !load()) return;
            // A lookup of an item that may not exist tells whether a
            // Secret Service answers at all.
            GError* error = nullptr;
            gchar* found = lookup_(schema(), nullptr, &error, "setting", "probe", nullptr);
            if (found != nullptr) free_(found);
            if (error == nullptr)
                available_ = true;
            else
                errorFree_(error);
        });
        return available_;
    }
    bool store(std::string_view key, std::string_view secret) override {
        if (!available()) return false;
        const std::string k(key), s(secret);
        GError* error = nullptr;
        gboolean ok = store_(schema(), SECRET_COLLECTION_DEFAULT, "DmxHalvex mail password",
                             s.c_str(), nullptr, &error, "setting", k.c_str(), nullptr);
        if (error != nullptr) errorFree_(error);
        return ok != FALSE;
    }
    bool lookup(std::string_view key, std::string* secret) override {
        if (!available()) return false;
        const std::string k(key);
        GError* error = nullptr;
        gchar* found = lookup_(schema(), nullptr, &error, "setting", k.c_str(), nullptr);
        if (error != nullptr) errorFree_(error);
        if (found == nullptr) return false;
        if (secret != nullptr) *secret = found;
        free_(found);
        return true;
    }
    bool clear(std::string_view key) override {
        if (!available()) return false;
        const std::string k(key);
        GError* error = nullptr;
        clear_(schema(), nullptr, &error, "setting", k.c_str(), nullptr);
        bool ok = error == nullptr;
        if (error != nullptr) errorFree_(error);
        return ok;
    }

private:
    // The library and the functions asked of it; without them the keyring
    // is not there (the password is then kept for the session only).
    bool load() {
        if (!library_.open(HX_SONAME_LIBSECRET)) {
            hx::platformLog(hx::kLogWarning,
                            "Keyring: cannot load " + std::string(HX_SONAME_LIBSECRET) + ": " +
                                library_.error());
            return false;
        }
        lookup_ = library_.function<decltype(lookup_)>("secret_password_lookup_sync");
        store_ = library_.function<decltype(store_)>("secret_password_store_sync");
        clear_ = library_.function<decltype(clear_)>("secret_password_clear_sync");
        free_ = library_.function<decltype(free_)>("secret_password_free");
        // GLib's, reached through the keyring library's own dependencies.
        errorFree_ = library_.function<decltype(errorFree_)>("g_error_free");
        if (lookup_ && store_ && clear_ && free_ && errorFree_) return true;
        hx::platformLog(hx::kLogWarning,
                        "Keyring: " + std::string(HX_SONAME_LIBSECRET) +
                            " lacks a function: " + library_.error());
        return false;
    }

    std::once_flag probed_;
    bool available_ = false;
    hx::DynamicLibrary library_;
    decltype(&secret_password_lookup_sync) lookup_ = nullptr;
    decltype(&secret_password_store_sync) store_ = nullptr;
    decltype(&secret_password_clear_sync) clear_ = nullptr;
    decltype(&secret_password_free) free_ = nullptr;
    decltype(&g_error_free) errorFree_ = nullptr;
};
#endif

}  // namespace

SecretBackend& noKeyring() {
    static NoKeyring backend;
    return backend;
}

SecretBackend& desktopKeyring() {
#ifdef HALVEX_HAVE_LIBSECRET
    static Libsecret backend;
    return backend;
#else
    return noKeyring();
#endif
}

}  // namespace hx
