#pragma once
// Shared by the repository command tests: a scratch folder per test, clips
// made in a line, and files on disk.

#include <filesystem>
#include <memory>
#include <string>

#include "common/model/Component.h"

namespace repo_test {

// Emptied and created below the test's temporary folder.
std::filesystem::path Scratch(const std::string& name);
void Touch(const std::filesystem::path& file, const std::string& content = "x");
std::unique_ptr<CComponent> Clip(int kind, const std::string& name, const std::string& path = {},
                                 double start = 0, double end = 1000);
// Appends a clip copy to list and returns the list's copy.
CComponent* Add(CComponentList& list, std::unique_ptr<CComponent> clip);

}  // namespace repo_test
