#pragma once

namespace vokra {

// A rotation: x, y, z, then the scalar part w.
struct alignas(16) Quaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    static constexpr Quaternion Identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

    constexpr float& operator[](int index) { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }
    constexpr const float& operator[](int index) const { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }

    friend constexpr bool operator==(const Quaternion&, const Quaternion&) = default;
};

}  // namespace vokra
