// A fast LCD grid, cheap: hard cell borders from one comparison per axis.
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
    float grid = (cell.x > 0.1 && cell.y > 0.1) ? 1.1 : 0.5;
    o_color = vec4(clamp(c * grid, 0.0, 1.0), 1.0);
}
