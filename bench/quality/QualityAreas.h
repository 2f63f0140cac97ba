// The areas the bench scores, each in its own file with the methods it compares:
// a comparator joins an area by adding its entry to that area's method list.
#pragma once

#include <nlohmann/json.hpp>

#include "QualityReport.h"
#include "QualityScene.h"

namespace quality {

// Each scores scene, prints its tables and adds them to json under its own key;
// times (ms) go to times by method. Depth runs first: the bokeh area blurs with the
// depth library's map, highlights read the bokeh area's portraits.
void ScoreDepth(SceneData& scene, nlohmann::json* json, Table* times);
void ScoreBokeh(SceneData& scene, nlohmann::json* json, Table* times);
void ScoreHighlights(SceneData& scene, nlohmann::json* json);
void ScoreHdr(SceneData& scene, nlohmann::json* json, Table* times);

}  // namespace quality
