// The stage objects as the render engine sees them: one Model3d per object
// with its channel map, the catalogue of generic models, and the choice of
// a generic model for a light whose own model file is missing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/core/LockObj.h"
#include "viewer/render/K3dTypes.h"
#include "viewer/render/Model3d.h"

class C3dProject;
class DMX_DevViewer3d;

// The model folders: "<folder>/Models" by name, "<folder>/Generics" for
// the catalogue.
struct ViewerModelFolders {
    std::string models;
    std::string generics;
    static ViewerModelFolders InFolder(const std::string& viewerFolder);
};

class ModelCatalogue {
public:
    // Every "*.DAE" of the folder that loads, in ascending file-name order.
    void Load(const std::string& genericsFolder);
    void Clear();
    size_t Size() const;
    // The entries (file name with extension, name, mesh); for the chooser.
    std::vector<std::shared_ptr<Model3d>> Entries() const;
    // Adds a prepared entry (tests and tools).
    void Add(std::shared_ptr<Model3d> entry);

private:
    mutable CLockObj m_lock;
    std::vector<std::shared_ptr<Model3d>> m_entries;
};

// One Model3d per object with its channels (disabled fixtures add none).
// The caller owns the returned records.
std::vector<std::unique_ptr<Model3d>> DescribeObjects(C3dProject& doc);
// Fills data (folders, flags f, the records of models); the records stay
// owned by models.
void FillSceneData(K3D_SceneData& data, const ViewerModelFolders& folders, int flags,
                   const std::vector<std::unique_ptr<Model3d>>& models);

// The extent of a model file (looked for in the models folder, then in the
// generics folder) in the renderer's space; false when it cannot be read.
bool ModelExtent(const ViewerModelFolders& folders, const std::string& modelFile, Vector3& lo,
                 Vector3& hi);

// Score of one catalogue model for an object (features of the object against
// the model's node names).
int ScoreModel(const DMX_DevViewer3d& object, const std::vector<std::string>& nodeNames);
// Sets the object's model file: its own "<label before the last dot>.DAE"
// when that file exists in the models folder (a label names a model only
// when it is a plain file name), else for a light the best
// catalogue model (or "TESTOBJ_01.DAE"). 0, or -1 (warning logged, model
// file unchanged). The caller holds the object list's lock.
int ChooseModel(DMX_DevViewer3d& object, const ViewerModelFolders& folders,
                const ModelCatalogue& catalogue);
