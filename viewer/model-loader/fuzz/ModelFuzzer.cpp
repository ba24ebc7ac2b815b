// Feeds the model loader's import with mutated model files (libFuzzer): a
// file that makes the model library crash, loop or allocate without bound
// is what the loader's process limits are for; one that gets through the
// import must give bytes the viewer's reader takes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "viewer/model-loader/ModelImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const bool full : {true, false}) {
        ImportedModel model;
        std::string error;
        if (!ImportModelBytes(data, size, "dae", full, &model, &error)) continue;
        const std::vector<uint8_t> bytes = EncodeModel(model);
        std::string why;
        const std::optional<ImportedModel> back = DecodeModel(bytes.data(), bytes.size(), &why);
        if (!back || EncodeModel(*back) != bytes) std::abort();
    }
    return 0;
}
