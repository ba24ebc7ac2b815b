/*
 * Holds one program-wide list of view command installers, created on first use.
 */
#include "app/timeline/ViewExtensions.h"

namespace hx::tl {

std::vector<ViewCommandInstaller>& ViewCommandInstallers() {
    static std::vector<ViewCommandInstaller> installers;
    return installers;
}

}  // namespace hx::tl
