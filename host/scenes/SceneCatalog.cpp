/*
 * Holds the table that ties each scene's name to its description and build function, and looks
 * entries up by name. Listing a scene runs nothing: its surfaces exist only once a caller invokes
 * the entry's build.
 */
#include "SceneCatalog.h"

namespace capbokeh {
namespace scenes {

const std::vector<SceneEntry>& SceneCatalog() {
    static const std::vector<SceneEntry> catalog = {
        {"portrait",
         "a person in a garden: depth that varies continuously, hair strands, a near "
         "branch over the shoulder, background at several depths, sky",
         BuildPortrait},
        {"night",
         "a street at dusk: many small clipping lights at several depths behind the "
         "subject, deep shadows, high ISO noise",
         BuildNight},
        {"closeup",
         "a flower at 25 cm filling the picture: large disparities and occlusions",
         BuildCloseup},
        {"backlit",
         "a person against a bright sky and sunlit ground that clip at EV 0, shadows "
         "that hold detail only at EV +2: the HDR test",
         BuildBacklit},
    };
    return catalog;
}

// Compares whole names, case included. The pointer refers into the static table, so it stays valid
// after return and must not be deleted.
const SceneEntry* FindScene(const std::string& name) {
    for (const SceneEntry& entry : SceneCatalog())
        if (name == entry.name) return &entry;
    return nullptr;
}

}  // namespace scenes
}  // namespace capbokeh
