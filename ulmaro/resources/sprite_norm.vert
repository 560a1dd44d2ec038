#version 140
#extension GL_ARB_explicit_attrib_location : enable
// Bitmap quads: the unit square placed by the model matrix. The y flip puts guest row 0 at the
// top of the screen and at row 0 of a bitmap's framebuffer.
layout(location = 0) in vec2 in_position;
layout(location = 1) in vec2 in_texcoord;

uniform mat4 u_proj;
uniform mat4 u_model;

out vec2 r_texcoord;

void main() {
    gl_Position = u_proj * u_model * vec4(in_position, 0.0, 1.0);
    gl_Position.y = -gl_Position.y;
    r_texcoord = in_texcoord;
}
