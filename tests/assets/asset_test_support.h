#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/assertion_recorder.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/mesh_section.h"

namespace vokra::test {

// A fresh temporary directory for one test, removed with everything in it afterwards.
class AssetTempDir {
public:
    AssetTempDir() : _dir(CreateTempDirectory("assets_test", ErrorAssert().Get())) {}
    std::filesystem::path Path(const std::string& name) const { return _dir.GetPath() / name; }
    const std::filesystem::path& Root() const { return _dir.GetPath(); }

private:
    TempDirCleanup _dir;
};

void WriteText(const std::filesystem::path& path, const std::string& text);
void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// Switches LC_NUMERIC to a German locale built into the directory with localedef, so printf-style
// code would write decimal commas; restores "C" when it goes away. Active() tells it worked.
class DecimalCommaLocale {
public:
    explicit DecimalCommaLocale(const std::filesystem::path& dir);
    ~DecimalCommaLocale();
    bool Active() const { return _active; }

private:
    bool _active = false;
};

// Small closed and open shapes with shared vertices, wound counter-clockwise seen from outside.
vokra_renderer::MeshSection TriangleSection();
vokra_renderer::MeshSection BoxSection(float halfExtent);
vokra_renderer::MeshSection PlaneSection(float halfExtent);
vokra_renderer::MeshSection SphereSection(float radius, int rings, int segments);
// The boundary of one tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1).
vokra_renderer::MeshSection TetrahedronSection();

// Gives the section per-vertex normals from our angle-weighted functions.
void AddNormals(vokra_renderer::MeshSection& section);

}  // namespace vokra::test
