#version 140
// A 16-step stipple: the fragment is dropped where its bit of the pattern is 0, counting the
// distance from the line's provoking vertex in viewport-scaled device units.
flat in vec2 r_start;
in vec2 r_current;

uniform vec4 u_color;
uniform uint u_pattern;
uniform vec2 u_viewport;

out vec4 o_color;

void main() {
    float d = length((r_current - r_start) * u_viewport);
    uint n = uint(round(d)) % 16u;
    if (((u_pattern >> n) & 1u) == 0u) {
        discard;
    }
    o_color = u_color / 255.0;
}
