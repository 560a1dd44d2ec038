// xBR at 2x: corners cut along edges found by weighted colour distances.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;
uniform vec2 u_texelDelta;

// Distance of two colours, weighted by luma, as the xBR description measures it.
float d(vec3 a, vec3 b) {
    vec3 w = vec3(0.299, 0.587, 0.114);
    return abs(dot(a - b, w)) * 3.0 + length(a - b) * 0.25;
}

vec3 at(vec2 base, float x, float y) {
    return texture(u_tex, base + vec2(x, y) * u_texelDelta).rgb;
}

void main() {
    vec2 position = r_texcoord / u_texelDelta - 0.5;
    vec2 base = (floor(position) + 0.5) * u_texelDelta;
    vec2 f = fract(position);
    // The corner of the source pixel that this output pixel lies in.
    vec2 dir = sign(f - 0.5);
    vec3 e = at(base, 0.0, 0.0);
    vec3 h = at(base, 0.0, dir.y);
    vec3 fx = at(base, dir.x, 0.0);
    vec3 i = at(base, dir.x, dir.y);
    vec3 g = at(base, -dir.x, dir.y);
    vec3 c = at(base, dir.x, -dir.y);
    vec3 h5 = at(base, 0.0, 2.0 * dir.y);
    vec3 f4 = at(base, 2.0 * dir.x, 0.0);
    vec3 i4 = at(base, 2.0 * dir.x, dir.y);
    vec3 i5 = at(base, dir.x, 2.0 * dir.y);
    vec3 b = at(base, 0.0, -dir.y);
    vec3 dd = at(base, -dir.x, 0.0);
    // Weight of an edge along the corner's anti-diagonal against one across it.
    float along = d(e, c) + d(e, g) + d(i, f4) + d(i, h5) + 4.0 * d(h, fx);
    float across = d(h, dd) + d(h, i5) + d(fx, i4) + d(fx, b) + 4.0 * d(e, i);
    float edge = step(along, across) * step(0.001, abs(across - along));
    // How far into the corner the pixel lies, in output pixels of this scale.
    float corner = clamp((abs(f.x - 0.5) + abs(f.y - 0.5) - (1.0 - 0.5)) * 2.0, 0.0, 1.0);
    float blend = 1.0;
    vec3 nearest = d(e, fx) <= d(e, h) ? fx : h;
    o_color = vec4(mix(e, nearest, edge * corner * blend), 1.0);
}
