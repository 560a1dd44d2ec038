#pragma once

// The 3x3 transforms of the OpenVG code and the points they map. A matrix keeps its nine values
// row by row; mapping uses the first two rows only (no division by w). A point refuses a NaN
// coordinate, which is how the OpenVG code notices NaN input.

#include <cmath>

namespace ulmaro::gnuVG {

// Thrown when a mapped or constructed point has a NaN coordinate.
class CoordinateIsNaN {};

struct Point {
    float x = 0;
    float y = 0;

    Point() = default;
    Point(float x, float y)
        : x(x)
        , y(y) {
        check();
    }
    Point(const Point &other)
        : x(other.x)
        , y(other.y) {
        check();
    }
    Point &operator=(const Point &other) {
        x = other.x;
        y = other.y;
        check();
        return *this;
    }

private:
    void check() const {
        if (std::isnan(x) || std::isnan(y)) {
            throw CoordinateIsNaN();
        }
    }
};

struct Matrix {
    // m[0..2] the first row, m[3..5] the second, m[6..8] the third.
    float m[9];

    Matrix() { set_identity(); }

    void set_identity() {
        for (float &v : m) {
            v = 0;
        }
        m[0] = m[4] = m[8] = 1;
    }

    bool is_affine() const { return m[6] == 0 && m[7] == 0 && m[8] == 1; }

    void translate(float tx, float ty) {
        m[2] += m[0] * tx + m[1] * ty;
        m[5] += m[3] * tx + m[4] * ty;
    }

    void scale(float sx, float sy) {
        m[0] *= sx;
        m[3] *= sx;
        m[1] *= sy;
        m[4] *= sy;
    }

    void shear(float shx, float shy) {
        const float m0 = m[0], m1 = m[1], m3 = m[3], m4 = m[4];
        m[0] = m0 + m1 * shy;
        m[1] = m1 + m0 * shx;
        m[3] = m3 + m4 * shy;
        m[4] = m4 + m3 * shx;
    }

    // Counter-clockwise in a y-up system; the angle in radians.
    void rotate(float angle) {
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        const float m0 = m[0], m1 = m[1], m3 = m[3], m4 = m[4];
        m[0] = m0 * c + m1 * s;
        m[1] = m1 * c - m0 * s;
        m[3] = m3 * c + m4 * s;
        m[4] = m4 * c - m3 * s;
    }

    // destination = a x b over all nine entries; destination may be a or b.
    static void multiply(Matrix &destination, const Matrix &a, const Matrix &b) {
        float r[9];
        for (int row = 0; row < 3; row++) {
            for (int col = 0; col < 3; col++) {
                r[row * 3 + col] = a.m[row * 3] * b.m[col] + a.m[row * 3 + 1] * b.m[3 + col] +
                                   a.m[row * 3 + 2] * b.m[6 + col];
            }
        }
        for (int i = 0; i < 9; i++) {
            destination.m[i] = r[i];
        }
    }

    // Throws CoordinateIsNaN for a NaN result.
    Point map_point(const Point &p) const {
        return Point(m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5]);
    }

    // The inverse in place: the adjugate over the determinant, with an exact (0, 0, 1) last row
    // for an affine matrix. A singular matrix (determinant 0) is left as it is; false then.
    bool invert() {
        const float *a = m;
        const float c00 = a[4] * a[8] - a[5] * a[7];
        const float c01 = a[5] * a[6] - a[3] * a[8];
        const float c02 = a[3] * a[7] - a[4] * a[6];
        const float d = a[0] * c00 + a[1] * c01 + a[2] * c02;
        if (d == 0) {
            return false;
        }
        const bool affine = is_affine();
        float r[9];
        r[0] = c00;
        r[1] = a[2] * a[7] - a[1] * a[8];
        r[2] = a[1] * a[5] - a[2] * a[4];
        r[3] = c01;
        r[4] = a[0] * a[8] - a[2] * a[6];
        r[5] = a[2] * a[3] - a[0] * a[5];
        r[6] = c02;
        r[7] = a[1] * a[6] - a[0] * a[7];
        r[8] = a[0] * a[4] - a[1] * a[3];
        for (int i = 0; i < 9; i++) {
            m[i] = r[i] / d;
        }
        if (affine) {
            m[6] = 0;
            m[7] = 0;
            m[8] = 1;
        }
        return true;
    }

    // The 4x4 uniform form of the affine part, whose rows are (a, b, 0, c), (d, e, 0, f),
    // (0, 0, 1, 0), (0, 0, 0, 1); stored column by column, as the GL uniform takes it.
    void to_uniform(float (&out)[16]) const {
        const float u[16] = {m[0], m[3], 0, 0, m[1], m[4], 0, 0, 0, 0, 1, 0, m[2], m[5], 0, 1};
        for (int i = 0; i < 16; i++) {
            out[i] = u[i];
        }
    }
};

}  // namespace ulmaro::gnuVG
