// Every other output row darkened, like the gaps between a CRT's lines.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;

void main() {
    vec3 c = texture(u_tex, r_texcoord).rgb;
    float line = mod(floor(gl_FragCoord.y), 2.0);
    o_color = vec4(c * mix(1.0, 0.65, line), 1.0);
}
