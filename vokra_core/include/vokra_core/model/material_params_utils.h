#pragma once

#include <cstdint>

#include "vokra_core/model/soft_material.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra {

// Checks the scalar parameters of the selected material type. Records the first broken rule;
// warns (Warning channel) about a Fast strategy beside a negative Poisson ratio.
void ValidateSoftMaterialParams(const SoftMaterialParams& params, Error& error);

// Checks per-element parameters against the simulation mesh's element count. Records the first
// broken rule; warns about arrays the selected type does not use.
void ValidateSoftMaterialParams(const PerElementSoftMaterialDataView& data, int32_t elementCount, Error& error);

}  // namespace vokra
