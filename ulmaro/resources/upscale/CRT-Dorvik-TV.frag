// A CRT television: the picture bowed on a curved tube, dark outside it, with a stronger vignette.
#ifdef GL_ES
precision mediump float;
#endif
in vec2 r_texcoord;
out vec4 o_color;
uniform sampler2D u_tex;
uniform vec2 u_texelDelta;
uniform vec2 u_pixelDelta;

vec3 sample_row(vec2 uv) {
    // A slight horizontal blur, as an electron beam would spread.
    return texture(u_tex, uv).rgb * 0.6 + texture(u_tex, uv + vec2(u_texelDelta.x * 0.5, 0.0)).rgb * 0.2 +
           texture(u_tex, uv - vec2(u_texelDelta.x * 0.5, 0.0)).rgb * 0.2;
}

void main() {
    vec2 uv = r_texcoord;
    vec2 centred = uv * 2.0 - 1.0;
    centred *= 1.0 + vec2(centred.y * centred.y, centred.x * centred.x) * 0.08;
    uv = centred * 0.5 + 0.5;
    float inside = step(0.0, uv.x) * step(uv.x, 1.0) * step(0.0, uv.y) * step(uv.y, 1.0);
    float edge = inside * (1.0 - dot(centred, centred) * 0.25);
    // The beam: a gaussian across the source row, brightest at its centre.
    float row = fract(uv.y / u_texelDelta.y) - 0.5;
    vec3 c = sample_row(uv);
    float lum = dot(c, vec3(0.299, 0.587, 0.114));
    float width = mix(0.18, 0.32, lum);
    float beam = exp(-(row * row) / (2.0 * width * width));
    // The mask: red, green and blue stripes across output pixels.
    float stripe = mod(floor(gl_FragCoord.x), 3.0);
    vec3 mask = vec3(0.7) + 0.3 * vec3(stripe == 0.0, stripe == 1.0, stripe == 2.0);
    // Finer outputs get more of the mask, coarse ones less, so small frames stay bright.
    float fine = clamp(u_texelDelta.y / u_pixelDelta.y / 4.0, 0.0, 1.0);
    vec3 shown = c * mix(1.0, beam * 1.6, fine) * mix(vec3(1.0), mask, fine);
    o_color = vec4(clamp(shown * edge, 0.0, 1.0), 1.0);
}
