// Edge smoothing on the finished picture: where the luminance of the four neighbours differs
// enough, the pixel is blended along the edge.
#stage vertex
out vec2 vUV;
void main()
{
    gl_Position = vec4(aPosition.xy, 0.0, 1.0);
    vUV = aTexCoord0.xy;
}
#stage pixel
in vec2 vUV;
out vec4 oColor;
float Luma(vec3 c)
{
    return dot(c, vec3(0.3, 0.59, 0.11));
}
void main()
{
    vec2 texel = 1.0 / vec2(textureSize(Sampler_sPostInput0, 0));
    vec4 centre = texture(Sampler_sPostInput0, vUV);
    float n = Luma(texture(Sampler_sPostInput0, vUV + vec2(0.0, -texel.y)).rgb);
    float s = Luma(texture(Sampler_sPostInput0, vUV + vec2(0.0, texel.y)).rgb);
    float w = Luma(texture(Sampler_sPostInput0, vUV + vec2(-texel.x, 0.0)).rgb);
    float e = Luma(texture(Sampler_sPostInput0, vUV + vec2(texel.x, 0.0)).rgb);
    float m = Luma(centre.rgb);
    float lo = min(m, min(min(n, s), min(w, e)));
    float hi = max(m, max(max(n, s), max(w, e)));
    if (hi - lo < max(0.0625, hi * 0.125))
    {
        oColor = centre;
        return;
    }
    // The edge runs across the larger gradient: blend along it.
    vec2 dir = vec2(-((n + s) - 2.0 * m), (w + e) - 2.0 * m);
    dir = normalize(dir + vec2(1e-6)) * texel * 0.5;
    vec4 a = texture(Sampler_sPostInput0, vUV + dir);
    vec4 b = texture(Sampler_sPostInput0, vUV - dir);
    oColor = vec4(mix(centre.rgb, (a.rgb + b.rgb) * 0.5, 0.5), centre.a);
}
