#include "polygon_triangulation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

namespace vokra::model::detail {

namespace {

using Point = PlanePoint;

// Twice the signed area of (a, b, c): positive when they turn counter-clockwise.
double Turn(const Point& a, const Point& b, const Point& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool InTriangle(const Point& a, const Point& b, const Point& c, const Point& p) {
    return Turn(a, b, p) >= 0 && Turn(b, c, p) >= 0 && Turn(c, a, p) >= 0;
}

// The corners in the plane that the polygon's Newell normal is most nearly perpendicular to,
// turned so that the polygon runs counter-clockwise. False for a polygon without area or with a
// coordinate that is not finite.
bool ProjectToPlane(const std::vector<float>& positions, std::vector<Point>& points) {
    const size_t n = positions.size() / 3;
    double normal[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        const float* p = &positions[3 * i];
        const float* q = &positions[3 * ((i + 1) % n)];
        for (int k = 0; k < 3; ++k) {
            const int a = (k + 1) % 3;
            const int b = (k + 2) % 3;
            normal[k] += (double{p[a]} - q[a]) * (double{p[b]} + q[b]);
        }
    }
    const int drop = std::abs(normal[0]) >= std::abs(normal[1]) && std::abs(normal[0]) >= std::abs(normal[2]) ? 0
                     : std::abs(normal[1]) >= std::abs(normal[2])                                         ? 1
                                                                                                           : 2;
    if (!(std::abs(normal[drop]) > 0) || !std::isfinite(normal[drop])) return false;
    int u = (drop + 1) % 3;
    int v = (drop + 2) % 3;
    if (normal[drop] < 0) std::swap(u, v);
    points.resize(n);
    for (size_t i = 0; i < n; ++i) points[i] = {positions[3 * i + u], positions[3 * i + v]};
    return std::all_of(points.begin(), points.end(), [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// What a look at one stored corner found.
enum class Sighting { Outside, Blocks, Gone };

// The corners that were reflex (or straight) at the start, in a tree of boxes that halves them
// along the longer side, a few to a leaf. Corners only ever turn convex as ears are cut from a
// simple polygon, so no others need looking at, and a corner found convex or cut is counted out
// of every box above it: boxes left empty are passed over.
class ReflexTree {
public:
    ReflexTree(const std::vector<Point>& points, std::vector<uint32_t> reflex)
        : _points(points), _corners(std::move(reflex)), _leafOf(points.size(), kNone), _gone(points.size(), false) {
        if (_corners.empty()) return;
        _nodes.resize(1);
        Build(0, 0, _corners.size(), kNone);
    }

    // Calls look(corner) for the corners still counted in the boxes that the triangle (a, b, c)
    // meets, until one Blocks; returns the number of boxes and corners looked at.
    template <typename Look>
    size_t Visit(const Point& a, const Point& b, const Point& c, bool& blocked, Look&& look) {
        size_t work = 1;
        if (_nodes.empty()) return work;
        _stack.assign(1, 0);
        while (!_stack.empty()) {
            const Node& node = _nodes[_stack.back()];
            _stack.pop_back();
            ++work;
            if (node.counted == 0 || !Meets(node, a, b, c)) continue;
            if (node.first != kNone) {
                _stack.push_back(node.first);
                _stack.push_back(node.first + 1);
                continue;
            }
            for (size_t i = node.begin; i < node.end; ++i) {
                const uint32_t corner = _corners[i];
                if (_gone[corner]) continue;
                ++work;
                const Sighting seen = look(corner);
                if (seen == Sighting::Blocks) {
                    blocked = true;
                    return work;
                }
                if (seen == Sighting::Gone) CountOut(corner);
            }
        }
        return work;
    }

    // False when the corner was not counted (never reflex, or counted out before).
    bool CountOut(uint32_t corner) {
        if (_leafOf[corner] == kNone || _gone[corner]) return false;
        _gone[corner] = true;
        for (uint32_t n = _leafOf[corner]; n != kNone; n = _nodes[n].parent) --_nodes[n].counted;
        return true;
    }

private:
    static constexpr uint32_t kNone = ~0u;
    static constexpr size_t kLeafCorners = 8;

    struct Node {
        Point low;
        Point high;
        size_t begin;
        size_t end;
        uint32_t parent;
        uint32_t first;  // of the two children, kNone for a leaf
        uint32_t counted;
    };

    // Fills the node at `slot` with the corners [begin, end) and, past a leaf's size, its two
    // children, made next to each other so that a node keeps the index of the first alone.
    void Build(uint32_t slot, size_t begin, size_t end, uint32_t parent) {
        Node node{_points[_corners[begin]], _points[_corners[begin]], begin, end, parent, kNone,
                  static_cast<uint32_t>(end - begin)};
        for (size_t i = begin; i < end; ++i) {
            const Point& p = _points[_corners[i]];
            node.low = {std::min(node.low.x, p.x), std::min(node.low.y, p.y)};
            node.high = {std::max(node.high.x, p.x), std::max(node.high.y, p.y)};
        }
        if (end - begin <= kLeafCorners) {
            for (size_t i = begin; i < end; ++i) _leafOf[_corners[i]] = slot;
            _nodes[slot] = node;
            return;
        }
        const bool alongX = node.high.x - node.low.x >= node.high.y - node.low.y;
        const size_t middle = begin + (end - begin) / 2;
        const auto first = _corners.begin();
        std::nth_element(first + static_cast<ptrdiff_t>(begin), first + static_cast<ptrdiff_t>(middle),
                         first + static_cast<ptrdiff_t>(end), [&](uint32_t l, uint32_t r) {
                             return alongX ? _points[l].x < _points[r].x : _points[l].y < _points[r].y;
                         });
        node.first = static_cast<uint32_t>(_nodes.size());
        _nodes[slot] = node;
        _nodes.resize(_nodes.size() + 2);
        Build(node.first, begin, middle, slot);
        Build(node.first + 1, middle, end, slot);
    }

    // Whether the box and the counter-clockwise triangle may share a point: their boxes overlap
    // and no edge of the triangle has the whole box on its outer side.
    static bool Meets(const Node& box, const Point& a, const Point& b, const Point& c) {
        if (std::max({a.x, b.x, c.x}) < box.low.x || std::min({a.x, b.x, c.x}) > box.high.x ||
            std::max({a.y, b.y, c.y}) < box.low.y || std::min({a.y, b.y, c.y}) > box.high.y) {
            return false;
        }
        const Point corners[4] = {box.low, {box.high.x, box.low.y}, box.high, {box.low.x, box.high.y}};
        const Point triangle[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            const Point& p = triangle[k];
            const Point& q = triangle[(k + 1) % 3];
            if (std::all_of(corners, corners + 4, [&](const Point& r) { return Turn(p, q, r) < 0; })) return false;
        }
        return true;
    }

    const std::vector<Point>& _points;
    std::vector<uint32_t> _corners;
    std::vector<uint32_t> _leafOf;
    std::vector<bool> _gone;
    std::vector<Node> _nodes;
    std::vector<uint32_t> _stack;
};

// Ear clipping driven by a queue rather than by walks around the polygon: a corner is looked at
// again only when a neighbour was cut or the reflex corner that kept it from being an ear is gone,
// so long runs of reflex corners (the rim of a hole) are not walked over for every cut. Corners
// are taken in rounds, each skipping the corners next to a cut of the same round, which keeps the
// triangles of a convex run small rather than fanning from one corner.
class EarClipper {
public:
    static constexpr size_t kForcedCuts = 8;

    explicit EarClipper(const std::vector<Point>& points)
        : _points(points), _next(points.size()), _prev(points.size()), _removed(points.size(), false),
          _round(points.size(), 0), _waitHead(points.size(), kNone), _waitNext(points.size(), kNone),
          _waitingOn(points.size(), kNone) {
        const size_t n = points.size();
        for (size_t i = 0; i < n; ++i) {
            _next[i] = static_cast<uint32_t>((i + 1) % n);
            _prev[i] = static_cast<uint32_t>((i + n - 1) % n);
        }
        std::vector<uint32_t> reflex;
        for (uint32_t i = 0; i < n; ++i) {
            if (!IsConvex(i)) reflex.push_back(i);
            _queue.push_back({i, 0});
        }
        _reflex.emplace(points, std::move(reflex));
    }

    // Cuts ears until a triangle is left. A simple polygon always has an ear; when the queue runs
    // dry, a walk around what is left looks for one, and when even that finds none (corners that
    // touch, or a face that crosses itself) the corner at hand is cut anyway, but only a few
    // times: a face that keeps needing it crosses itself throughout.
    bool Run(size_t budget, std::vector<uint32_t>& triangles) {
        size_t left = _points.size();
        size_t forced = 0;
        uint32_t any = 0;
        while (left > 3) {
            if (_work > budget) return false;
            if (_head == _queue.size()) {
                const uint32_t ear = FindEarByWalk(any, budget);
                if (ear == kNone && ++forced > kForcedCuts) return false;
                any = Cut(ear == kNone ? any : ear, triangles);
                --left;
                continue;
            }
            const Entry entry = _queue[_head++];
            if (_removed[entry.corner] || entry.round != _round[entry.corner]) continue;
            if (IsEar(entry.corner)) {
                any = Cut(entry.corner, triangles);
                --left;
            }
        }
        if (_removed[any]) any = _next[any];
        triangles.insert(triangles.end(), {_prev[any], any, _next[any]});
        return _work <= budget;
    }

private:
    static constexpr uint32_t kNone = ~0u;

    struct Entry {
        uint32_t corner;
        uint32_t round;
    };

    bool IsConvex(uint32_t i) const { return Turn(_points[_prev[i]], _points[i], _points[_next[i]]) > 0; }

    uint32_t FindEarByWalk(uint32_t start, size_t budget) {
        uint32_t corner = start;
        do {
            if (IsEar(corner)) return corner;
            corner = _next[corner];
        } while (corner != start && _work <= budget);
        return kNone;
    }

    bool IsEar(uint32_t ear) {
        ++_work;
        const uint32_t a = _prev[ear], c = _next[ear];
        const Point &pa = _points[a], &pb = _points[ear], &pc = _points[c];
        if (Turn(pa, pb, pc) < 0) return false;
        bool blocked = false;
        uint32_t blocker = kNone;
        _work += _reflex->Visit(pa, pb, pc, blocked, [&](uint32_t p) {
            if (_removed[p] || IsConvex(p)) return Sighting::Gone;
            if (p == a || p == ear || p == c) return Sighting::Outside;
            const Point& q = _points[p];
            if ((q.x == pa.x && q.y == pa.y) || (q.x == pc.x && q.y == pc.y)) return Sighting::Outside;
            if (!InTriangle(pa, pb, pc, q)) return Sighting::Outside;
            blocker = p;
            return Sighting::Blocks;
        });
        if (blocked) WaitFor(ear, blocker);
        return !blocked;
    }

    // The corner is looked at again once the blocker is cut or turns convex.
    void WaitFor(uint32_t corner, uint32_t blocker) {
        if (_waitingOn[corner] != kNone) return;
        _waitingOn[corner] = blocker;
        _waitNext[corner] = _waitHead[blocker];
        _waitHead[blocker] = corner;
    }

    void Release(uint32_t blocker) {
        for (uint32_t w = _waitHead[blocker]; w != kNone;) {
            const uint32_t after = _waitNext[w];
            _waitingOn[w] = kNone;
            if (!_removed[w]) Enqueue(w);
            w = after;
        }
        _waitHead[blocker] = kNone;
    }

    void Enqueue(uint32_t corner) {
        if (_round[corner] == _currentRound + 1) return;
        _round[corner] = _currentRound + 1;
        _queue.push_back({corner, _currentRound + 1});
    }

    // Cuts the ear and returns a corner that is still there.
    uint32_t Cut(uint32_t ear, std::vector<uint32_t>& triangles) {
        const uint32_t a = _prev[ear], c = _next[ear];
        triangles.insert(triangles.end(), {a, ear, c});
        _next[a] = c;
        _prev[c] = a;
        _removed[ear] = true;
        _currentRound = _queue[_head > 0 ? _head - 1 : 0].round;
        _reflex->CountOut(ear);
        Release(ear);
        for (const uint32_t neighbour : {a, c}) {
            if (IsConvex(neighbour) && _reflex->CountOut(neighbour)) Release(neighbour);
            Enqueue(neighbour);
        }
        return c;
    }

    const std::vector<Point>& _points;
    std::vector<uint32_t> _next;
    std::vector<uint32_t> _prev;
    std::vector<bool> _removed;
    std::vector<uint32_t> _round;
    std::vector<uint32_t> _waitHead;
    std::vector<uint32_t> _waitNext;
    std::vector<uint32_t> _waitingOn;
    std::vector<Entry> _queue;
    size_t _head = 0;
    uint32_t _currentRound = 0;
    std::optional<ReflexTree> _reflex;
    size_t _work = 0;
};

void AppendFan(size_t n, std::vector<uint32_t>& triangles) {
    for (uint32_t i = 1; i + 1 < n; ++i) triangles.insert(triangles.end(), {0u, i, i + 1});
}

// How often the sign of one coordinate's step changes going once around; steps of zero are
// passed over.
int DirectionChanges(const std::vector<Point>& points, double Point::*axis) {
    const size_t n = points.size();
    int changes = 0;
    int last = 0;
    int first = 0;
    for (size_t i = 0; i < n; ++i) {
        const double step = points[(i + 1) % n].*axis - points[i].*axis;
        const int sign = step > 0 ? 1 : step < 0 ? -1 : 0;
        if (sign == 0) continue;
        if (first == 0) first = sign;
        if (last != 0 && sign != last) ++changes;
        last = sign;
    }
    return changes + (last != 0 && last != first ? 1 : 0);
}

// Convex, counter-clockwise as the projection turns it: no corner turns right, and the boundary
// goes once around (each coordinate turns back at most twice), which a star polygon whose every
// corner turns left does not.
bool IsConvexPolygon(const std::vector<Point>& points) {
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        if (Turn(points[(i + n - 1) % n], points[i], points[(i + 1) % n]) < 0) return false;
    }
    return DirectionChanges(points, &Point::x) <= 2 && DirectionChanges(points, &Point::y) <= 2;
}

// Sixteen ear tests and box visits per corner and doubling of the corners: circles, stars,
// gears and faces with holes of 2 * 10^5 corners take under 40 per corner.
bool ClipEars(const std::vector<Point>& points, std::vector<uint32_t>& triangles) {
    const size_t n = points.size();
    const size_t budget = 16 * n * (std::bit_width(n) + 4);
    const size_t before = triangles.size();
    EarClipper clipper(points);
    if (clipper.Run(budget, triangles)) return true;
    triangles.resize(before);
    return false;
}

}  // namespace

bool TriangulatePolygon(const std::vector<float>& positions, std::vector<uint32_t>& triangles) {
    const size_t n = positions.size() / 3;
    if (n < 3) return true;
    std::vector<Point> points;
    // Without area every triangulation covers the same nothing.
    if (!ProjectToPlane(positions, points)) {
        AppendFan(n, triangles);
        return true;
    }
    return ClipEars(points, triangles);
}

bool TriangulateFace(const std::vector<float>& positions, std::vector<PlanePoint>& points, std::vector<uint32_t>& triangles) {
    const size_t n = positions.size() / 3;
    if (n < 3) return true;
    if (n == 3 || !ProjectToPlane(positions, points) || IsConvexPolygon(points)) {
        AppendFan(n, triangles);
        return true;
    }
    return ClipEars(points, triangles);
}

}  // namespace vokra::model::detail
