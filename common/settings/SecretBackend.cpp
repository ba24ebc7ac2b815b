// The desktop keyring through libsecret (Secret Service over D-Bus). Only
// asked when a session bus is there: without one, libsecret would try to
// start a bus of its own, which a headless run must not do.
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "common/settings/ConfigStore.h"

#ifdef HALVEX_HAVE_LIBSECRET
#include <libsecret/secret.h>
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
            if (!sessionBusPresent()) return;
            // A lookup of an item that may not exist tells whether a
            // Secret Service answers at all.
            GError* error = nullptr;
            gchar* found =
                secret_password_lookup_sync(schema(), nullptr, &error, "setting", "probe", nullptr);
            if (found != nullptr) secret_password_free(found);
            if (error == nullptr)
                available_ = true;
            else
                g_error_free(error);
        });
        return available_;
    }
    bool store(std::string_view key, std::string_view secret) override {
        if (!available()) return false;
        const std::string k(key), s(secret);
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                 "DmxHalvex mail password", s.c_str(), nullptr,
                                                 &error, "setting", k.c_str(), nullptr);
        if (error != nullptr) g_error_free(error);
        return ok != FALSE;
    }
    bool lookup(std::string_view key, std::string* secret) override {
        if (!available()) return false;
        const std::string k(key);
        GError* error = nullptr;
        gchar* found =
            secret_password_lookup_sync(schema(), nullptr, &error, "setting", k.c_str(), nullptr);
        if (error != nullptr) g_error_free(error);
        if (found == nullptr) return false;
        if (secret != nullptr) *secret = found;
        secret_password_free(found);
        return true;
    }
    bool clear(std::string_view key) override {
        if (!available()) return false;
        const std::string k(key);
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "setting", k.c_str(), nullptr);
        bool ok = error == nullptr;
        if (error != nullptr) g_error_free(error);
        return ok;
    }

private:
    std::once_flag probed_;
    bool available_ = false;
};
#endif

std::mutex g_mutex;
SecretBackend* g_installed = nullptr;

SecretBackend& realBackend() {
#ifdef HALVEX_HAVE_LIBSECRET
    static Libsecret backend;
#else
    static NoKeyring backend;
#endif
    return backend;
}

}  // namespace

namespace detail {
SecretBackend& secretBackend() {
    std::lock_guard lock(g_mutex);
    return g_installed != nullptr ? *g_installed : realBackend();
}
}  // namespace detail

void installSecretBackend(SecretBackend* backend) {
    std::lock_guard lock(g_mutex);
    g_installed = backend;
}

}  // namespace hx
