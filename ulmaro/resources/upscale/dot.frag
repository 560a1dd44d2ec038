// Dot matrix: each source pixel a round dot that fades towards its edge, its neighbours glowing into the gap.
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
    vec3 glow = (texture(u_tex, base + vec2(u_texelDelta.x, 0.0)).rgb + texture(u_tex, base - vec2(u_texelDelta.x, 0.0)).rgb +
                 texture(u_tex, base + vec2(0.0, u_texelDelta.y)).rgb + texture(u_tex, base - vec2(0.0, u_texelDelta.y)).rgb) * 0.25;
    float dot_strength = exp(-2.5 * r * r);
    o_color = vec4(clamp(c * dot_strength * 1.3 + glow * 0.15 * (1.0 - dot_strength), 0.0, 1.0), 1.0);
}
