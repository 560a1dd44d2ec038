#version 140
// A bitmap tinted by the colour (0..255 per channel).
in vec2 r_texcoord;

uniform sampler2D u_tex;
uniform vec4 u_color;

out vec4 o_color;

void main() {
    o_color = texture(u_tex, r_texcoord) * (u_color / 255.0);
}
