#version 140
// The brush colour (0..255 per channel).
uniform vec4 u_color;

out vec4 o_color;

void main() {
    o_color = u_color / 255.0;
}
