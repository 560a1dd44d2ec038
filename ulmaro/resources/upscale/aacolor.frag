// Anti-aliased colour: a 3x3 blur that leans on neighbours of similar colour, then a gentle
// saturation lift to make up for the softening.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;
uniform vec2 u_texelDelta;

void main() {
    vec3 centre = texture(u_tex, r_texcoord).rgb;
    vec3 sum = centre;
    float weight = 1.0;
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            vec3 n = texture(u_tex, r_texcoord + vec2(float(x), float(y)) * u_texelDelta).rgb;
            float w = 1.0 - clamp(length(n - centre) * 2.0, 0.0, 1.0);
            sum += n * w * 0.5;
            weight += w * 0.5;
        }
    }
    vec3 c = sum / weight;
    float luma = dot(c, vec3(0.299, 0.587, 0.114));
    o_color = vec4(clamp(mix(vec3(luma), c, 1.15), 0.0, 1.0), 1.0);
}
