#pragma once

#include <cstdint>

// The renderer's compiled material packages, embedded in the library as exported byte arrays.
// Each package X is VOKRA_RENDERER_MATERIALS_X_PACKAGE, VOKRA_RENDERER_MATERIALS_X_X_SIZE bytes
// long; the declarations match the ones the embedding step generates.
#define VOKRA_RENDERER_MATERIAL_PACKAGES(X) \
    X(LITOPAQUE)                            \
    X(FLATLITOPAQUE)                        \
    X(LITSEETHROUGH)                        \
    X(FLATLITSEETHROUGH)                    \
    X(OUTLINE)                              \
    X(UNLITSEETHROUGH)                      \
    X(WIREFRAME)                            \
    X(WIREFRAMEDEPTH)                       \
    X(HIGHLIGHTCOMPOSITE)                   \
    X(DISTORTION)                           \
    X(GROUNDSHADOW)                         \
    X(LITVERTEXCOLOR)                       \
    X(UNLITVERTEXCOLOR)

#define VOKRA_RENDERER_DECLARE_MATERIAL_PACKAGE(ID)                    \
    extern const uint8_t VOKRA_RENDERER_MATERIALS_##ID##_PACKAGE[];    \
    extern int VOKRA_RENDERER_MATERIALS_##ID##_##ID##_OFFSET;          \
    extern int VOKRA_RENDERER_MATERIALS_##ID##_##ID##_SIZE;

extern "C" {
VOKRA_RENDERER_MATERIAL_PACKAGES(VOKRA_RENDERER_DECLARE_MATERIAL_PACKAGE)
}

#undef VOKRA_RENDERER_DECLARE_MATERIAL_PACKAGE

// A package's data and size in bytes, e.g. VOKRA_RENDERER_MATERIAL_PACKAGE(LITOPAQUE), for
// filament::Material::Builder::package.
#define VOKRA_RENDERER_MATERIAL_PACKAGE(ID) \
    VOKRA_RENDERER_MATERIALS_##ID##_PACKAGE, static_cast<size_t>(VOKRA_RENDERER_MATERIALS_##ID##_##ID##_SIZE)
