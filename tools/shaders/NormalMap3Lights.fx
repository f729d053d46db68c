// The mesh effect. The diffuse texture goes through texture matrix 0 (u' = a u + b v + e,
// v' = c u + d v + f), times the material's diffuse colour; the material's ambient colour is the
// emission. Lighting comes from the object's light block: VAR_DIFFUSE_LIGHT lights the four
// per-pixel lanes (attenuated by distance, wrapped around by each light's wrap terms), VAR_SH
// evaluates the block's spherical harmonics (directional lights, lights folded out of the lanes,
// the ambient) at the pixel's normal. A mesh with neither is unlit: full light. VAR_SHADOW takes
// the deferred lights' shadow amount from the occlusion target at this pixel (0 lit, 1 fully
// shadowed) off the light, but not off the ambient, which no light's shadow holds back.
// VAR_COLOR_CORRECTION lays the scene's FX colour over the result by its
// opacity. VAR_FOG blends in the fog colour by the view depth between the fog's near and far
// planes, times the fog colour's alpha. ALPHA_TEST drops pixels whose alpha is below the
// material's alpha reference. VAR_ALPHA draws as the base: the base already writes the diffuse
// alpha the blend reads.
#stage vertex
#ifdef SKINNING_ON
// Three weights are stored, the fourth is what they leave of 1; the indices pick bones of the
// triangle set's palette (three rows of four each, at most 64 bones).
vec3 SkinRow(int bone, vec4 p)
{
    int base = sSkinningMatrices_BASE + 3 * clamp(bone, 0, 63);
    return vec3(dot(p, VC[base + 0]), dot(p, VC[base + 1]), dot(p, VC[base + 2]));
}
vec4 Skin(vec4 p)
{
    vec3 w = aBlendWeight.xyz;
    ivec4 i = ivec4(aBlendIndex + 0.5);
    vec3 s = SkinRow(i.x, p) * w.x + SkinRow(i.y, p) * w.y + SkinRow(i.z, p) * w.z +
             SkinRow(i.w, p) * (1.0 - w.x - w.y - w.z);
    return vec4(s, p.w);
}
#endif
out vec2 vUV;
out vec3 vWorld;
out vec3 vNormal;
#ifdef VAR_FOG
out float vDepth;
#endif
void main()
{
    vec4 local = vec4(aPosition.xyz, 1.0);
#ifdef SKINNING_ON
    local = Skin(local);
#endif
    vec3 world = vec3(dot(local, VC[sWorldMatrix_BASE + 0]), dot(local, VC[sWorldMatrix_BASE + 1]),
                      dot(local, VC[sWorldMatrix_BASE + 2]));
    gl_Position = sViewProjectionMatrix * vec4(world, 1.0);
#ifdef VAR_FOG
    vDepth = -(sViewMatrix * vec4(world, 1.0)).z;
#endif
    vec2 uv = aTexCoord0.xy;
    vUV = vec2(dot(sTextureMatrix0.xz, uv), dot(sTextureMatrix0.yw, uv)) + sTextureMatrix1.xy;
    vec4 normal = vec4(aNormal.xyz, 0.0);
#ifdef SKINNING_ON
    normal = Skin(normal);
#endif
    // Normals go through the inverse transpose of the world rows: a flattened floor keeps its
    // faces' normals.
    mat3 rows = mat3(VC[sWorldMatrix_BASE + 0].xyz, VC[sWorldMatrix_BASE + 1].xyz, VC[sWorldMatrix_BASE + 2].xyz);
    vWorld = world;
    vNormal = inverse(rows) * normal.xyz;
}
#stage pixel
in vec2 vUV;
in vec3 vWorld;
in vec3 vNormal;
#ifdef VAR_FOG
in float vDepth;
#endif
out vec4 oColor;
void main()
{
    vec4 diffuse = texture(Sampler_sDiffuseMap, vUV) * sMaterialDiffuseColor;
#ifdef ALPHA_TEST
    if (diffuse.a < sAlphaRef)
        discard;
#endif
    float length2 = dot(vNormal, vNormal);
    vec3 n = length2 > 1e-12 ? vNormal * inversesqrt(length2) : vec3(0.0);
    vec3 light = vec3(0.0);
    bool lit = false;
#ifdef VAR_SH
    // The block's coefficients carry the basis constants: the sum of coefficient times polynomial.
    vec4 sh = sSHParam0 + PC[sSHParam123_BASE + 0] * n.y + PC[sSHParam123_BASE + 1] * n.z +
              PC[sSHParam123_BASE + 2] * n.x + PC[sSHParam45678_BASE + 0] * (n.x * n.y) +
              PC[sSHParam45678_BASE + 1] * (n.y * n.z) + PC[sSHParam45678_BASE + 2] * (3.0 * n.z * n.z - 1.0) +
              PC[sSHParam45678_BASE + 3] * (n.x * n.z) + PC[sSHParam45678_BASE + 4] * (n.x * n.x - n.y * n.y);
    light += max(sh.rgb, sSHMin.rgb);
    lit = true;
#endif
#ifdef VAR_DIFFUSE_LIGHT
    // Four lanes at once: lane k holds slot 3 - k.
    vec4 dx = sLightPositionX - vWorld.x;
    vec4 dy = sLightPositionY - vWorld.y;
    vec4 dz = sLightPositionZ - vWorld.z;
    vec4 distance2 = max(dx * dx + dy * dy + dz * dz, vec4(1e-8));
    vec4 inverseDistance = inversesqrt(distance2);
    vec4 facing = (dx * n.x + dy * n.y + dz * n.z) * inverseDistance;
    vec4 wrapped = clamp(facing * sLightWrapAroundA + sLightWrapAroundB, 0.0, 1.0);
    vec4 falloff = clamp(sLightMinDistance + sLightInvDeltaDistance * (distance2 * inverseDistance), 0.0, 1.0);
    vec4 amount = wrapped * falloff;
    light += vec3(dot(amount, sLightColorR), dot(amount, sLightColorG), dot(amount, sLightColorB));
    lit = true;
#endif
    if (!lit)
        light = vec3(1.0);
#ifdef VAR_SHADOW
    float shadow = texture(Sampler_sOcclusionMap, gl_FragCoord.xy * sBackbufferParams.xy).r;
    vec3 ambient = vec3(0.0);
#ifdef VAR_SH
    // The block holds the ambient in the constant coefficient, beside the constant share of the
    // lights folded into the harmonics: half the length of their first band (exactly so for
    // lights from one direction without wrap; lights from several sides leave more as ambient).
    vec3 band1 = sqrt(PC[sSHParam123_BASE + 0].rgb * PC[sSHParam123_BASE + 0].rgb +
                      PC[sSHParam123_BASE + 1].rgb * PC[sSHParam123_BASE + 1].rgb +
                      PC[sSHParam123_BASE + 2].rgb * PC[sSHParam123_BASE + 2].rgb);
    ambient = min(max(sSHParam0.rgb - 0.5 * band1, vec3(0.0)), max(light, vec3(0.0)));
#endif
    light = ambient + (light - ambient) * (1.0 - shadow);
#endif
    oColor = vec4(diffuse.rgb * light + sMaterialAmbientColor.rgb, diffuse.a);
#ifdef VAR_FOG
    float fog = clamp((vDepth - sFogParams.x) * sFogParams.y, 0.0, 1.0) * sFogColor.a;
    oColor.rgb = mix(oColor.rgb, sFogColor.rgb, fog);
#endif
#ifdef VAR_COLOR_CORRECTION
    oColor.rgb = mix(oColor.rgb, sColorPlaneColor.rgb, sColorPlaneColor.a);
#endif
}
