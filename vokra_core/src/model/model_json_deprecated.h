#pragma once

#include "vazoreva/json_text.h"
#include "vokra_core/model/model_data.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::model::detail {

// Reads a document of the older flat layout (a JSON object with "coordinates") into the model,
// which must be empty; on a failure it stays empty.
void ModelDataFromDeprecatedJson(const picojson::value& document, ModelData& model, Error& error);

}  // namespace vokra::model::detail
