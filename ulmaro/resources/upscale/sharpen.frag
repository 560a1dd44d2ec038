// Unsharp mask: the pixel pushed away from the average of its four neighbours.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;

void main() {
    vec2 texel = 1.0 / vec2(textureSize(u_tex, 0));
    vec3 c = texture(u_tex, r_texcoord).rgb;
    vec3 around = texture(u_tex, r_texcoord + vec2(texel.x, 0.0)).rgb + texture(u_tex, r_texcoord - vec2(texel.x, 0.0)).rgb +
                  texture(u_tex, r_texcoord + vec2(0.0, texel.y)).rgb + texture(u_tex, r_texcoord - vec2(0.0, texel.y)).rgb;
    o_color = vec4(clamp(c + 0.6 * (c - around * 0.25) * 2.0, 0.0, 1.0), 1.0);
}
