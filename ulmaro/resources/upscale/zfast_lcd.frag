// A fast LCD grid: each source pixel a cell whose borders darken, with a little of the colour bleeding in so dark images keep their shape.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;
uniform vec2 u_texelDelta;

void main() {
    vec2 position = r_texcoord / u_texelDelta;
    vec2 cell = fract(position);
    vec3 c = texture(u_tex, (floor(position) + 0.5) * u_texelDelta).rgb;
    vec2 border = smoothstep(0.0, 0.2, cell) * smoothstep(1.0, 0.8, cell);
    float grid = border.x * border.y;
    o_color = vec4(clamp(c * mix(0.35, 1.12, grid) + c * c * 0.1, 0.0, 1.0), 1.0);
}
