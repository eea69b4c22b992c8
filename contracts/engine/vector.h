// Three single-precision world-unit coordinates, z up.
#pragma once

// Does by-value arithmetic on three floats; TraceResult's asserted offsets (12, then 24) need it
// to stay 12 bytes, so an added field breaks them.
struct Vector {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr Vector() = default;
    constexpr Vector(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    constexpr Vector operator+(const Vector& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vector operator-(const Vector& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vector operator*(float s) const { return {x * s, y * s, z * s}; }
    // No root is taken: (3, 4, 0) gives 25, so compare it with squared limits.
    constexpr float LengthSqr() const { return x * x + y * y + z * z; }
};
