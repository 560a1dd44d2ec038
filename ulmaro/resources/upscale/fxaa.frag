// FXAA: the edge direction from the luma of the four diagonal neighbours, then two taps along
// the edge, falling back to the narrower pair when the wide one reaches past the local range.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;
uniform vec2 u_texelDelta;

float luma(vec3 c) {
    return dot(c, vec3(0.299, 0.587, 0.114));
}

void main() {
    vec3 rgb_m = texture(u_tex, r_texcoord).rgb;
    float nw = luma(texture(u_tex, r_texcoord + vec2(-1.0, -1.0) * u_texelDelta).rgb);
    float ne = luma(texture(u_tex, r_texcoord + vec2(1.0, -1.0) * u_texelDelta).rgb);
    float sw = luma(texture(u_tex, r_texcoord + vec2(-1.0, 1.0) * u_texelDelta).rgb);
    float se = luma(texture(u_tex, r_texcoord + vec2(1.0, 1.0) * u_texelDelta).rgb);
    float m = luma(rgb_m);
    float lo = min(m, min(min(nw, ne), min(sw, se)));
    float hi = max(m, max(max(nw, ne), max(sw, se)));
    vec2 dir = vec2(-((nw + ne) - (sw + se)), (nw + sw) - (ne + se));
    float reduce = max((nw + ne + sw + se) * 0.25 * 0.125, 1.0 / 128.0);
    float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
    dir = clamp(dir * scale, vec2(-8.0), vec2(8.0)) * u_texelDelta;
    vec3 a = 0.5 * (texture(u_tex, r_texcoord + dir * (1.0 / 3.0 - 0.5)).rgb +
                    texture(u_tex, r_texcoord + dir * (2.0 / 3.0 - 0.5)).rgb);
    vec3 b = a * 0.5 + 0.25 * (texture(u_tex, r_texcoord - dir * 0.5).rgb + texture(u_tex, r_texcoord + dir * 0.5).rgb);
    float lb = luma(b);
    o_color = vec4((lb < lo || lb > hi) ? a : b, 1.0);
}
