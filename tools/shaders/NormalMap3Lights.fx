// The mesh effect, as far as the engine lights meshes today: no light groups yet, so a mesh is
// lit by the ambient terms only, which the default light block leaves at full strength. The
// diffuse texture goes through texture matrix 0 (u' = a u + b v + e, v' = c u + d v + f), times
// the material's diffuse colour; the material's ambient colour is the emission.
#stage vertex
out vec2 vUV;
void main()
{
    vec4 local = vec4(aPosition.xyz, 1.0);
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
    oColor = vec4(diffuse.rgb + sMaterialAmbientColor.rgb, diffuse.a);
}
