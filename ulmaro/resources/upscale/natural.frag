// Natural vision: colours taken to YIQ, chroma and brightness given a lift and a gamma curve,
// then back; a light 2x2 average first smooths the pixel grid.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;
uniform vec2 u_texelDelta;

void main() {
    vec3 c = (texture(u_tex, r_texcoord).rgb * 2.0 + texture(u_tex, r_texcoord + vec2(u_texelDelta.x, 0.0)).rgb * 0.5 +
              texture(u_tex, r_texcoord + vec2(0.0, u_texelDelta.y)).rgb * 0.5) / 3.0;
    mat3 to_yiq = mat3(0.299, 0.596, 0.211, 0.587, -0.274, -0.523, 0.114, -0.322, 0.312);
    mat3 to_rgb = mat3(1.0, 1.0, 1.0, 0.956, -0.272, -1.106, 0.621, -0.647, 1.703);
    vec3 yiq = to_yiq * pow(c, vec3(1.1));
    yiq = vec3(pow(yiq.x, 0.9) * 1.05, yiq.y * 1.2, yiq.z * 1.2);
    o_color = vec4(clamp(to_rgb * yiq, 0.0, 1.0), 1.0);
}
