// Morphological anti-aliasing in three steps: luminance edges (left in red, top in green),
// blend weights from the edges around a pixel, and the blend of each pixel with the neighbour
// across its edges.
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
#if defined(SMAA_EDGE_DETECT)
    float m = Luma(texture(Sampler_sPostInput0, vUV).rgb);
    float left = Luma(texture(Sampler_sPostInput0, vUV - vec2(texel.x, 0.0)).rgb);
    float top = Luma(texture(Sampler_sPostInput0, vUV - vec2(0.0, texel.y)).rgb);
    vec2 edges = step(vec2(0.1), abs(vec2(m - left, m - top)));
    oColor = vec4(edges, 0.0, 1.0);
#elif defined(SMAA_BLEND_WEIGHT)
    // Half weight across an edge, less where the edge continues along its length (a long edge is
    // a real line, not a step).
    vec2 e = texture(Sampler_sPostInput0, vUV).rg;
    float alongLeft = texture(Sampler_sPostInput0, vUV + vec2(0.0, texel.y)).r + texture(Sampler_sPostInput0, vUV - vec2(0.0, texel.y)).r;
    float alongTop = texture(Sampler_sPostInput0, vUV + vec2(texel.x, 0.0)).g + texture(Sampler_sPostInput0, vUV - vec2(texel.x, 0.0)).g;
    vec2 w = e * vec2(0.5 - 0.125 * alongLeft, 0.5 - 0.125 * alongTop);
    oColor = vec4(max(w, vec2(0.0)), 0.0, 1.0);
#else
    vec4 centre = texture(Sampler_sPostInput0, vUV);
    vec2 w = texture(Sampler_sPostInput1, vUV).rg;
    vec3 left = texture(Sampler_sPostInput0, vUV - vec2(texel.x, 0.0)).rgb;
    vec3 top = texture(Sampler_sPostInput0, vUV - vec2(0.0, texel.y)).rgb;
    vec3 c = centre.rgb * (1.0 - w.x - w.y) + left * w.x + top * w.y;
    oColor = vec4(c, centre.a);
#endif
}
