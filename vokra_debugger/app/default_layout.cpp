#include "default_layout.h"

namespace vokra::dbg {

namespace {

constexpr float kSceneWidthShare = 0.18f;
constexpr float kPropertiesWidthShare = 0.24f;
constexpr float kTerminalHeightShare = 0.28f;

}  // namespace

// The splits follow one another as a dock builder's would: each takes its share of what the
// previous one left. The panels that stand keep their places; the centre column between them
// widens over an absent side panel, and the Viewport lengthens over an absent Terminal.
DefaultLayout ComputeDefaultLayout(ImVec2 workPosition, ImVec2 workSize, const LayoutPresence& present) {
    DefaultLayout layout;
    const float sceneWidth = workSize.x * kSceneWidthShare;
    layout.scene = {workPosition, ImVec2(sceneWidth, workSize.y)};

    const float restX = workPosition.x + sceneWidth;
    const float restWidth = workSize.x - sceneWidth;
    const float propertiesWidth = restWidth * kPropertiesWidthShare;
    const float propertiesX = restX + restWidth - propertiesWidth;
    layout.properties = {ImVec2(propertiesX, workPosition.y), ImVec2(propertiesWidth, workSize.y)};

    const float centreX = present.scene ? restX : workPosition.x;
    const float centreRight = present.properties ? propertiesX : workPosition.x + workSize.x;
    const float centreWidth = centreRight - centreX;
    const float terminalHeight = workSize.y * kTerminalHeightShare;
    const float viewportHeight = present.terminal ? workSize.y - terminalHeight : workSize.y;
    layout.terminal = {ImVec2(centreX, workPosition.y + workSize.y - terminalHeight), ImVec2(centreWidth, terminalHeight)};
    layout.viewport = {ImVec2(centreX, workPosition.y), ImVec2(centreWidth, viewportHeight)};
    return layout;
}

}  // namespace vokra::dbg
