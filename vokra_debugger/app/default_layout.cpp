#include "default_layout.h"

namespace vokra::dbg {

namespace {

constexpr float kSceneWidthShare = 0.18f;
constexpr float kPropertiesWidthShare = 0.24f;
constexpr float kTerminalHeightShare = 0.28f;

}  // namespace

// The splits follow one another as a dock builder's would: each takes its share of what the
// previous one left.
DefaultLayout ComputeDefaultLayout(ImVec2 workPosition, ImVec2 workSize) {
    DefaultLayout layout;
    const float sceneWidth = workSize.x * kSceneWidthShare;
    layout.scene = {workPosition, ImVec2(sceneWidth, workSize.y)};

    const float restX = workPosition.x + sceneWidth;
    const float restWidth = workSize.x - sceneWidth;
    const float propertiesWidth = restWidth * kPropertiesWidthShare;
    const float centreWidth = restWidth - propertiesWidth;
    layout.properties = {ImVec2(restX + centreWidth, workPosition.y), ImVec2(propertiesWidth, workSize.y)};

    const float terminalHeight = workSize.y * kTerminalHeightShare;
    const float viewportHeight = workSize.y - terminalHeight;
    layout.terminal = {ImVec2(restX, workPosition.y + viewportHeight), ImVec2(centreWidth, terminalHeight)};
    layout.viewport = {ImVec2(restX, workPosition.y), ImVec2(centreWidth, viewportHeight)};
    return layout;
}

}  // namespace vokra::dbg
