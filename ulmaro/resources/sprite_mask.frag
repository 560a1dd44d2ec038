#version 140
// A bitmap whose alpha comes from a mask: the mask's red channel, inverted on request, or any
// non-zero mask value as fully opaque when the mask is flat.
in vec2 r_texcoord;

uniform sampler2D u_tex;
uniform sampler2D u_mask;
uniform vec4 u_color;
uniform float u_invert;
uniform float u_flat;

out vec4 o_color;

void main() {
    vec4 m = texture(u_mask, r_texcoord);
    m = mix(m, vec4(1.0) - m, u_invert);
    vec4 colour = texture(u_tex, r_texcoord) * (u_color / 255.0);
    colour.a = u_flat >= 1.0 ? (m.r > 0.0 ? 1.0 : 0.0) : m.r;
    o_color = colour;
}
