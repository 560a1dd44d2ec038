// An hqx-like filter: neighbours that differ from the pixel beyond a YUV threshold are kept
// apart, similar ones are blended in by how close the output pixel lies to them.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;
uniform vec2 u_texelDelta;
uniform vec2 u_pixelDelta;

vec3 yuv(vec3 c) {
    return vec3(dot(c, vec3(0.299, 0.587, 0.114)), dot(c, vec3(-0.169, -0.331, 0.5)), dot(c, vec3(0.5, -0.419, -0.081)));
}

bool similar(vec3 a, vec3 b) {
    vec3 diff = abs(yuv(a) - yuv(b));
    return diff.x < 0.19 && diff.y < 0.027 && diff.z < 0.024;
}

void main() {
    vec2 position = r_texcoord / u_texelDelta - 0.5;
    vec2 base = (floor(position) + 0.5) * u_texelDelta;
    vec2 f = fract(position);
    vec3 e = texture(u_tex, base).rgb;
    vec3 sum = e * 2.0;
    float weight = 2.0;
    // The output pixel's own footprint widens the sampling a little at low output sizes.
    float reach = 1.0 + clamp(u_pixelDelta.x / u_texelDelta.x, 0.0, 1.0);
    for (int y = -1; y <= 1; y++) {
        for (int x = -1; x <= 1; x++) {
            if (x == 0 && y == 0) {
                continue;
            }
            vec3 n = texture(u_tex, base + vec2(float(x), float(y)) * u_texelDelta).rgb;
            vec2 toward = vec2(float(x), float(y));
            float closeness = max(0.0, 1.0 - length(f - 0.5 - toward * 0.5) * reach);
            if (similar(e, n)) {
                sum += n * closeness;
                weight += closeness;
            }
        }
    }
    o_color = vec4(sum / weight, 1.0);
}
