// Dot matrix with the colour response of a handheld LCD: linear light mixed through a colour matrix, then back to display gamma.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;
uniform vec2 u_texelDelta;

void main() {
    vec2 position = r_texcoord / u_texelDelta;
    vec2 base = (floor(position) + 0.5) * u_texelDelta;
    vec3 c = texture(u_tex, base).rgb;
    // Distance from the centre of the source pixel's dot.
    float r = length(fract(position) - 0.5) * 2.0;
    vec3 linear = pow(c, vec3(2.2));
    mat3 lcd = mat3(0.82, 0.125, 0.195, 0.24, 0.665, 0.075, -0.06, 0.21, 0.73);
    vec3 shown = pow(clamp(lcd * linear, 0.0, 1.0), vec3(1.0 / 2.2));
    o_color = vec4(shown * (1.2 - 0.6 * smoothstep(0.5, 1.3, r)), 1.0);
}
