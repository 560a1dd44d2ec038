// Scan lines on the source's own rows: each source row lit in its middle and dark at its
// edges, however large the output is.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;
uniform vec2 u_texelDelta;

void main() {
    vec3 c = texture(u_tex, r_texcoord).rgb;
    float row = fract(r_texcoord.y / u_texelDelta.y);
    float beam = 0.55 + 0.45 * sin(row * 3.14159265);
    o_color = vec4(clamp(c * beam * 1.15, 0.0, 1.0), 1.0);
}
