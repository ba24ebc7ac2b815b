// The graph builder's view of a filter category: the built-in stock filters
// first, then the filters registered in the settings store.
#include <algorithm>

#include "platform/dshow/FilterServer.h"
#include "platform/com/Server.h"

namespace hx {

std::vector<RegisteredFilter> filtersInCategory(const CLSID& category) {
    ensureStockClasses();
    std::vector<RegisteredFilter> out = builtinFiltersIn(category);
    // The program's store, also from a plug-in it handed its store to.
    Settings* settings = serverSettings();
    if (!settings) return out;
    Settings& store = *settings;
    std::string root = categoryInstanceRoot(category);
    for (const std::string& sub : store.subKeys(root)) {
        std::string key = root + "\\" + sub;
        RegisteredFilter f;
        auto clsidText = store.getString(key, "CLSID");
        if (!clsidText || !guidFromString(*clsidText, &f.clsid)) continue;
        if (std::any_of(out.begin(), out.end(),
                        [&](const RegisteredFilter& e) { return e.clsid == f.clsid; }))
            continue;
        auto data = store.getBinary(key, "FilterData");
        if (!data || !decodeFilterData(data->data(), data->size(), &f)) continue;
        f.name = toWide(store.getString(key, "FriendlyName").value_or(""));
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace hx
