// Hue turned around while keeping brightness: each channel mirrored about the pixel's luma.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;

void main() {
    vec3 c = texture(u_tex, r_texcoord).rgb;
    float luma = dot(c, vec3(0.299, 0.587, 0.114));
    o_color = vec4(clamp(vec3(2.0 * luma) - c, 0.0, 1.0), 1.0);
}
