// The mesh effect, as far as the engine lights meshes today: a mesh is lit by the ambient terms
// only, which the default light block leaves at full strength. The diffuse texture goes through
// texture matrix 0 (u' = a u + b v + e, v' = c u + d v + f), times the material's diffuse
// colour; the material's ambient colour is the emission. VAR_SH adds the light block's constant
// spherical-harmonic term (the lights folded out of per-pixel shading) to the diffuse light;
// VAR_SHADOW takes the deferred lights' shadow amount from the occlusion target at this pixel
// (0 lit, 1 fully shadowed) off the diffuse part. VAR_COLOR_CORRECTION lays the scene's FX colour
// over the result by its opacity.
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
    return vec4(s, 1.0);
}
#endif
out vec2 vUV;
void main()
{
    vec4 local = vec4(aPosition.xyz, 1.0);
#ifdef SKINNING_ON
    local = Skin(local);
#endif
    vec3 world = vec3(dot(local, VC[sWorldMatrix_BASE + 0]), dot(local, VC[sWorldMatrix_BASE + 1]),
                      dot(local, VC[sWorldMatrix_BASE + 2]));
    gl_Position = sViewProjectionMatrix * vec4(world, 1.0);
    vec2 uv = aTexCoord0.xy;
    vUV = vec2(dot(sTextureMatrix0.xy, uv), dot(sTextureMatrix0.zw, uv)) + sTextureMatrix1.xy;
}
#stage pixel
in vec2 vUV;
out vec4 oColor;
void main()
{
    vec4 diffuse = texture(Sampler_sDiffuseMap, vUV) * sMaterialDiffuseColor;
    vec3 light = vec3(1.0);
#ifdef VAR_SH
    light += sSHParam0.rgb;
#endif
#ifdef VAR_SHADOW
    light *= 1.0 - texture(Sampler_sOcclusionMap, gl_FragCoord.xy * sBackbufferParams.xy).r;
#endif
    oColor = vec4(diffuse.rgb * light + sMaterialAmbientColor.rgb, diffuse.a);
#ifdef VAR_COLOR_CORRECTION
    oColor.rgb = mix(oColor.rgb, sColorPlaneColor.rgb, sColorPlaneColor.a);
#endif
}
