#version 140
#extension GL_ARB_explicit_attrib_location : enable
// Filled rectangles: the unit square placed by the model matrix.
layout(location = 0) in vec2 in_position;

uniform mat4 u_proj;
uniform mat4 u_model;

void main() {
    gl_Position = u_proj * u_model * vec4(in_position, 0.0, 1.0);
    gl_Position.y = -gl_Position.y;
}
