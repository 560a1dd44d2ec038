#version 140
#extension GL_ARB_explicit_attrib_location : enable
// Lines and polylines. The device position goes to the fragment stage twice: as the provoking
// vertex's (where the dash pattern starts) and interpolated (the fragment's own).
layout(location = 0) in vec2 in_position;

uniform mat4 u_proj;
uniform mat4 u_model;
uniform float u_pointSize;

flat out vec2 r_start;
out vec2 r_current;

void main() {
    vec4 position = u_proj * u_model * vec4(in_position, 0.0, 1.0);
    position.y = -position.y;
    gl_Position = position;
    gl_PointSize = u_pointSize;
    r_start = position.xy / position.w;
    r_current = position.xy / position.w;
}
