#include "pick_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "renderer/box_geometry.h"

namespace {

using filament::math::double3;
using filament::math::float3;
using vokra_renderer::PickGeometry;

// A closed box whose every face is a grid of cells x cells quads, each cut along the same
// diagonal: rays can be aimed at shared edges and corners of many triangles and of the tree's
// leaf boxes.
struct GridBox {
    std::vector<float> positions;
    std::vector<int> indices;
};

GridBox MakeGridBox(float half, int cells) {
    GridBox box;
    struct Face { int n; float s; int u; int v; };
    const Face faces[6] = {{0, 1, 1, 2}, {0, -1, 2, 1}, {1, 1, 2, 0}, {1, -1, 0, 2}, {2, 1, 0, 1}, {2, -1, 1, 0}};
    for (const Face& f : faces) {
        const int first = static_cast<int>(box.positions.size() / 3);
        for (int j = 0; j <= cells; ++j) {
            for (int i = 0; i <= cells; ++i) {
                float p[3];
                p[f.n] = f.s * half;
                p[f.u] = half * (2.0f * static_cast<float>(i) / static_cast<float>(cells) - 1.0f);
                p[f.v] = half * (2.0f * static_cast<float>(j) / static_cast<float>(cells) - 1.0f);
                box.positions.insert(box.positions.end(), p, p + 3);
            }
        }
        for (int j = 0; j < cells; ++j) {
            for (int i = 0; i < cells; ++i) {
                const int a = first + j * (cells + 1) + i;
                const int b = a + 1, c = a + cells + 2, d = a + cells + 1;
                box.indices.insert(box.indices.end(), {a, b, c, a, c, d});
            }
        }
    }
    return box;
}

// Points of the box's surface where triangles meet: grid corners, points along the cells' edges
// and along their cutting diagonals, on every face.
std::vector<double3> SeamPoints(double half, int cells) {
    std::vector<double3> points;
    const double step = 2.0 / cells;
    const double fractions[] = {0.0, 0.125, 0.3, 0.5, 0.77};
    for (int axis = 0; axis < 3; ++axis) {
        for (const double side : {-1.0, 1.0}) {
            for (int j = 0; j < cells; ++j) {
                for (int i = 0; i < cells; ++i) {
                    for (const double f : fractions) {
                        const double u0 = -1.0 + i * step, v0 = -1.0 + j * step;
                        const double uv[3][2] = {{u0 + f * step, v0}, {u0, v0 + f * step}, {u0 + f * step, v0 + f * step}};
                        for (const auto& [u, v] : uv) {
                            double3 p;
                            p[axis] = side * half;
                            p[(axis + 1) % 3] = u * half;
                            p[(axis + 2) % 3] = v * half;
                            points.push_back(p);
                        }
                    }
                }
            }
        }
    }
    return points;
}

// From outside, towards the box's centre through a point of its surface: a convex box is entered
// exactly there, whatever the triangles, so the nearest hit is known without our own ray code.
TEST(PickGeometryTest, ARayIntoAClosedBoxMeetsItWhereItEnters) {
    const float half = 0.5f;
    for (const int cells : {1, 4}) {
        const GridBox mesh = MakeGridBox(half, cells);
        const PickGeometry geometry(mesh.positions, mesh.indices);
        const double3 centre(0.013, -0.021, 0.007);  // off the seams' planes, so rays cross them aslant
        int misses = 0, wrong = 0, rays = 0;
        for (const double3& p : SeamPoints(half, cells)) {
            for (const double reach : {1.7, 9.0}) {
                const double3 origin = centre + (p - centre) * reach;
                const double entry = length(p - origin);
                const std::optional<float> t = geometry.Intersect(float3(origin), float3(normalize(centre - origin)));
                ++rays;
                if (!t) {
                    if (++misses <= 3) ADD_FAILURE() << "missed " << p.x << " " << p.y << " " << p.z << " cells " << cells;
                } else if (std::fabs(*t - entry) > 1e-4 * reach) {
                    if (++wrong <= 3) ADD_FAILURE() << "hit at " << *t << " instead of " << entry << " aiming at " << p.x << " "
                                                     << p.y << " " << p.z << " cells " << cells;
                }
            }
        }
        EXPECT_EQ(misses, 0) << "of " << rays << " rays, cells " << cells;
        EXPECT_EQ(wrong, 0) << "of " << rays << " rays, cells " << cells;
    }
}

// The view's own pixel ray of the picking test, through the diagonal where the front face's two
// triangles meet: it must stop at the front face, not go on to the back.
TEST(PickGeometryTest, TheCentrePixelRayStopsAtTheFrontFace) {
    const vokra::test::BoxGeometry box = vokra::test::MakeBox(0.5f, 0.5f, 0.5f, 0, 0, 1);
    const PickGeometry geometry(box.positions, box.indices);
    const float3 origin(0.000577350263f, 0.000577350263f, 4.9000001f);
    const float3 direction(0.00577331008f, 0.00577331008f, -0.999966681f);
    const std::optional<float> t = geometry.Intersect(origin, direction);
    ASSERT_TRUE(t);
    EXPECT_NEAR(origin.z + *t * direction.z, 1.5f, 1e-5f);
}

}  // namespace
