#pragma once

// Surface mesh files (OBJ, STL, PLY, OFF) imported as models whose only content is a triangle
// simulation mesh. STL and PLY nodes at identical positions are merged; OBJ and OFF nodes are
// kept as the file lists them. Each entry returns at once when the error already holds a
// failure, and replaces the model only on success (OBJ: once its vertices were accepted).

#include <string_view>

#include "vokra_core/model/model_data.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/span.h"

namespace vokra::model {

void LoadObjFromFile(ModelData& model, std::string_view path, Error& error);
void LoadObjFromBytes(ModelData& model, Span<const char> bytes, Error& error);
void LoadStlFromFile(ModelData& model, std::string_view path, Error& error);
void LoadStlFromBytes(ModelData& model, Span<const char> bytes, Error& error);
void LoadPlyFromFile(ModelData& model, std::string_view path, Error& error);
void LoadPlyFromBytes(ModelData& model, Span<const char> bytes, Error& error);
void LoadOffFromFile(ModelData& model, std::string_view path, Error& error);
void LoadOffFromBytes(ModelData& model, Span<const char> bytes, Error& error);

}  // namespace vokra::model
