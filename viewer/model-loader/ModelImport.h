// Importing a model file with the model library (Assimp) into plain arrays:
// every sub-mesh of the file in one set of vertex arrays, each vertex
// following at most four bones, the materials' colours and texture names.
// Runs in the model loader's process (and its fuzzer): the library is fed
// whatever file a stage names.
#pragma once

#include <cstddef>
#include <string>

#include "viewer/model-data/ImportedModel.h"

// full: the renderer's handedness and winding (and so the model it draws);
// otherwise the file's own axes, for the geometry alone. False with the
// reason in *error when the file cannot be imported or passes the limits
// of a stage model.
bool ImportModelFile(const std::string& path, bool full, ImportedModel* out, std::string* error);
// The same from bytes in memory; hint names the format ("dae").
bool ImportModelBytes(const void* bytes, size_t size, const char* hint, bool full,
                      ImportedModel* out, std::string* error);
