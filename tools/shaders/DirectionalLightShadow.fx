// The deferred light of one shadow map or projected texture: quads over the screen cells where the
// shadow can fall. Each pixel's view-space position comes back from the scene depth; the shadow
// block's matrix takes it into the shadow texture (the region of the map within its target).
// At the high quality level the occlusion target takes the shadow amount, the light's intensity
// where the light does not reach; at the low level the scene colour is multiplied by what the
// shadow leaves: the shadow programs' pass blends (fields 9 to 12: on, add, destination colour,
// zero) over the record's own states, which set only the stencil, depth and culling.
#states DirectionalLightShadow 1 9=1 10=0 11=8 12=0
#states DirectionalLightShadow_High 1 9=1 10=0 11=8 12=0
#states ProjectedTextureShadow 1 9=1 10=0 11=8 12=0
#stage vertex
out vec2 vUV;
void main()
{
    gl_Position = vec4(aPosition.xyz, 1.0);
    vUV = aTexCoord0.xy;
}
#stage pixel
in vec2 vUV;
out vec4 oColor;
// The view-space position of a scene depth at a screen place (perspective camera, depth 0 at the
// near plane): row-vector projection, so clip w = -z and depth = (z P22 + P32) / -z.
vec3 ViewPosition(vec2 uv, float depth)
{
    float z = -sProjectionMatrix[3][2] / (depth + sProjectionMatrix[2][2]);
    vec2 ndc = vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
    return vec3(ndc.x * -z / sProjectionMatrix[0][0], ndc.y * -z / sProjectionMatrix[1][1], z);
}
vec4 ToShadow(vec3 p)
{
    return p.x * sShadowMatrixRow0 + p.y * sShadowMatrixRow1 + p.z * sShadowMatrixRow2 + sShadowMatrixRow3;
}
void main()
{
    float depth = texture(Sampler_sDepthBufferMap, vUV).r;
    vec4 s = ToShadow(ViewPosition(vUV, depth));
#ifdef PROJECTED_TEXTURE_COLOR
    // The light's spot texture, coloured, where the cone reaches.
    vec2 g = s.xy / max(s.w, 1e-6);
    vec2 uv = vec2(dot(sShadowTextureMatrix0.xz, g), dot(sShadowTextureMatrix0.yw, g)) + sShadowTextureMatrix1.xy;
    vec4 projected = texture(Sampler_sProjectedMap, uv);
    bool inside = s.w > 0.0 && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
    oColor = inside ? vec4(projected.rgb * sShadowLightColor.rgb * sShadowLightIntensity, projected.a * sShadowLightColor.a)
                    : vec4(0.0);
#else
    float visible = 1.0;
#ifdef PROJECTED_TEXTURE_SHADOW
    // The spot texture is the shadow: its red channel is what the light lets through.
    vec2 g = s.xy / max(s.w, 1e-6);
    vec2 uv = vec2(dot(sShadowTextureMatrix0.xz, g), dot(sShadowTextureMatrix0.yw, g)) + sShadowTextureMatrix1.xy;
    bool inside = s.w > 0.0 && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
    visible = inside ? texture(Sampler_sProjectedMap, uv).r : 1.0;
#else
    // Receivers beyond the map's far plane compare as at it: shadowed only under a caster.
    bool inMap = all(greaterThanEqual(s.xy, vec2(0.0))) && all(lessThanEqual(s.xy, vec2(1.0)));
    s.z = min(s.z, 1.0);
    vec2 uv = sShadowMapOffset + clamp(s.xy, 0.0, 1.0) * sShadowMapSize;
#ifdef SHADOW_QUALITY_HIGH
    // Five taps: the centre and the block's four filter offsets.
    vec4 taps0 = PC[sShadowPCFKernel_BASE + 0];
    vec4 taps1 = PC[sShadowPCFKernel_BASE + 1];
    float lit = step(s.z, texture(Sampler_sShadowMap, uv).r);
    lit += step(s.z, texture(Sampler_sShadowMap, uv + taps0.xy).r);
    lit += step(s.z, texture(Sampler_sShadowMap, uv + taps0.zw).r);
    lit += step(s.z, texture(Sampler_sShadowMap, uv + taps1.xy).r);
    lit += step(s.z, texture(Sampler_sShadowMap, uv + taps1.zw).r);
    visible = lit / 5.0;
#else
    visible = step(s.z, texture(Sampler_sShadowMap, uv).r);
#endif
    // Outside the map nothing is shadowed.
    if (!inMap)
        visible = 1.0;
#endif
    float shadow = (1.0 - visible) * clamp(sShadowLightIntensity, 0.0, 1.0);
#ifdef R3_TECH_HIGH
    oColor = vec4(shadow, shadow, shadow, 1.0);
#else
    // Over the scene colour (multiplied) below high quality; the occlusion target takes the
    // shadow amount itself.
    oColor = vec4(1.0 - shadow, 1.0 - shadow, 1.0 - shadow, 1.0);
#endif
#endif
}
