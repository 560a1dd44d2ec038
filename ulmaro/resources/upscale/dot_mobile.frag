// Dot matrix, cheap: one sample per pixel and a smooth fall-off from the dot centre.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;
uniform vec2 u_texelDelta;

void main() {
    vec2 position = r_texcoord / u_texelDelta;
    vec2 base = (floor(position) + 0.5) * u_texelDelta;
    vec3 c = texture(u_tex, base).rgb;
    // Distance from the centre of the source pixel's dot.
    float r = length(fract(position) - 0.5) * 2.0;
    o_color = vec4(c * (1.25 - 0.75 * smoothstep(0.4, 1.2, r)), 1.0);
}
