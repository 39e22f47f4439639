/*
 * Converts per-element soft material data between its view and its array-holding form, with one
 * constructor for each direction. Both go field by field, so a field added to the types must be
 * added to both lists, or the conversion leaves it out.
 */
#include "vokra_core/model/soft_material.h"

#include "array_from_span.h"

namespace vokra {

using detail::ArrayFromSpan;

// type and psdStrategy are taken over as they are; the other fields are built from the view's
// through ArrayFromSpan.
PerElementSoftMaterialData::PerElementSoftMaterialData(const PerElementSoftMaterialDataView& view)
    : type(view.type),
      psdStrategy(view.psdStrategy),
      youngsModulus(ArrayFromSpan(view.youngsModulus)),
      poissonRatio(ArrayFromSpan(view.poissonRatio)),
      anisoAlpha(ArrayFromSpan(view.anisoAlpha)),
      anisoLength(ArrayFromSpan(view.anisoLength)),
      anisoTheta(ArrayFromSpan(view.anisoTheta)),
      anisoPhi(ArrayFromSpan(view.anisoPhi)),
      arapStiffness(ArrayFromSpan(view.arapStiffness)),
      shapeTargetTensor(ArrayFromSpan(view.shapeTargetTensor)) {}

PerElementSoftMaterialDataView::PerElementSoftMaterialDataView(const PerElementSoftMaterialData& data)
    : type(data.type),
      psdStrategy(data.psdStrategy),
      youngsModulus(data.youngsModulus),
      poissonRatio(data.poissonRatio),
      anisoAlpha(data.anisoAlpha),
      anisoLength(data.anisoLength),
      anisoTheta(data.anisoTheta),
      anisoPhi(data.anisoPhi),
      arapStiffness(data.arapStiffness),
      shapeTargetTensor(data.shapeTargetTensor) {}

}  // namespace vokra
