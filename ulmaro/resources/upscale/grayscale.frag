// Grey by luma (Rec. 601 weights), opaque.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;

void main() {
    vec3 c = texture(u_tex, r_texcoord).rgb;
    float luma = dot(c, vec3(0.299, 0.587, 0.114));
    o_color = vec4(vec3(luma), 1.0);
}
