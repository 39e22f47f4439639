#pragma once

// Model files in HDF5: how a vokra::ModelData is laid out in groups, datasets and attributes.
// The loaders return what the file holds, unrepaired and unchecked; each load and save holds the
// process-wide HDF5 mutex for its whole duration. Every function but the overwrite check returns
// at once when the error already holds a failure; a failed load leaves the model holding what was
// read before the failure.

#include <string_view>

#include "vokra_core/model/model_data.h"
#include "vokra_core/model/model_data_view.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/span.h"

namespace vokra::model {

void LoadFromFileUncheckedH5(ModelData& model, std::string_view path, Error& error);
// The bytes are only used during the call.
void LoadFromBytesUncheckedH5(ModelData& model, Span<const char> bytes, Error& error);

// Replaces the file at the path, written beside it and renamed over it once complete: a save that
// fails leaves the previous file as it was. Names that cannot name an HDF5 group and material
// values without a name are refused before anything is written.
void SaveToFileH5(const ModelDataView& model, std::string_view path, Error& error);

// Logs a warning when the HDF5 file at the path holds data a ModelData does not keep (the root
// groups "rom", "sample_meshes" and "bsh"), which saving over it would lose. Anything that is not
// a readable HDF5 file is passed over in silence.
void WarnIfOverwritingExperimentalDataH5(std::string_view path);

}  // namespace vokra::model
