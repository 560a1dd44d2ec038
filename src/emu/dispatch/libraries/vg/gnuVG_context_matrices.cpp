// The OpenVG context's matrices: the five user matrices the guest loads and multiplies, and the
// projection and the products of them that the generated programs take as uniforms.

#include "dispatch/libraries/vg/gnuVG_context.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ulmaro::gnuVG {

void Context::vgLoadIdentity() {
    current_matrix().set_identity();
}

// The guest's matrix is stored by columns and Matrix by rows, so the copy transposes: the
// translation in m[6] and m[7] lands in target.m[2] and target.m[5].
void Context::vgLoadMatrix(const float *m) {
    Matrix &target = current_matrix();
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            target.m[r * 3 + c] = m[c * 3 + r];
        }
    }
}

void Context::vgGetMatrix(float *m) const {
    const Matrix &source = user_matrix[matrix_index];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            m[c * 3 + r] = source.m[r * 3 + c];
        }
    }
}

void Context::vgMultMatrix(const float *m) {
    Matrix other;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            other.m[r * 3 + c] = m[c * 3 + r];
        }
    }
    // The new matrix goes on the right, so it acts on points before the transforms already loaded.
    // The target is both operand and result here.
    Matrix &target = current_matrix();
    Matrix::multiply(target, target, other);
}

void Context::vgTranslate(float tx, float ty) {
    current_matrix().translate(tx, ty);
}

void Context::vgScale(float sx, float sy) {
    current_matrix().scale(sx, sy);
}

void Context::vgShear(float shx, float shy) {
    current_matrix().shear(shx, shy);
}

void Context::vgRotate(float degrees) {
    // The last factor is 1/180, so 90 degrees give about 1.5708 radians.
    const float theta = (degrees * static_cast<float>(M_PI)) * 0.0055555557f;
    current_matrix().rotate(theta);
}

std::array<float, 4> Context::transformed_bounds(const Point (&points)[4]) const {
    // Returns minimum x, minimum y, maximum x, maximum y. The maxima start at lowest(), since
    // min() is the smallest positive float and would hide negative coordinates.
    std::array<float, 4> out = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    for (const Point &p : points) {
        const Point q = user_matrix[0].map_point(p);
        out[0] = std::min(out[0], q.x);
        out[1] = std::min(out[1], q.y);
        out[2] = std::max(out[2], q.x);
        out[3] = std::max(out[3], q.y);
    }
    return out;
}

// Maps target pixels to clip space, the last step acting first: in a width of 640, x = 320 becomes
// 0.5, then 1, then 0. Both sizes must be non-zero. Every cached product contains this matrix, so
// all are marked dirty.
void Context::set_projection(std::int32_t width, std::int32_t height) {
    Matrix &p = derived[5];
    p.set_identity();
    p.translate(-1, -1);
    p.scale(2, 2);
    p.scale(1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    for (bool &d : matrix_dirty) {
        d = true;
    }
}

namespace {

// The inverse, or the matrix itself when it is singular.
Matrix inverted(const Matrix &m) {
    Matrix out = m;
    out.invert();
    return out;
}

}  // namespace

void Context::prepare_matrices(std::int32_t index) {
    // Slots 8 and 9 hold the paint inverses for one index at a time, so a change of index also
    // forces a rebuild. As slot 6 + index must not collide with them, index may not be 2 or 3.
    if (index != last_prepared_matrix || matrix_dirty[index] || matrix_dirty[2] || matrix_dirty[3]) {
        matrix_dirty[index] = false;
        matrix_dirty[2] = false;
        matrix_dirty[3] = false;
        Matrix::multiply(derived[6 + index], derived[5], user_matrix[index]);
        Matrix product;
        Matrix::multiply(product, derived[6 + index], user_matrix[2]);
        derived[8] = inverted(product);
        Matrix::multiply(product, derived[6 + index], user_matrix[3]);
        derived[9] = inverted(product);
    }
    last_prepared_matrix = index;
    derived[6 + index].to_uniform(vertex_matrix_uniform);
    derived[8].to_uniform(fill_paint_matrix_uniform);
    derived[9].to_uniform(stroke_paint_matrix_uniform);
}

void Context::prepare_texture_matrix(const FrameBuffer &record, const SubRect *sub, std::int32_t index) {
    Matrix m = user_matrix[index];
    // A paint's pattern lies in the space of the geometry being painted, so prepare_matrices must
    // have recorded that geometry's index first.
    if (index == 2 || index == 3) {
        Matrix::multiply(m, user_matrix[last_prepared_matrix], user_matrix[index]);
    }
    Matrix p;
    Matrix::multiply(p, derived[5], m);
    Matrix s;
    if (sub && sub->x >= 0) {
        s.translate(static_cast<float>(-sub->x), static_cast<float>(-sub->y));
    }
    // Scaling acts before the shift: with a width of 256 and a region at x = 64, texture
    // coordinate 0.25 becomes pixel 64, then 0 within the region. The inverse below turns clip
    // positions into texture coordinates.
    s.scale(static_cast<float>(record.width), static_cast<float>(record.height));
    Matrix t;
    Matrix::multiply(t, p, s);
    inverted(t).to_uniform(texture_matrix_uniform);
}

}  // namespace ulmaro::gnuVG
