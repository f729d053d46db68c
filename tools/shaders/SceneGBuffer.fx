// The G-buffer pre-pass of opaque meshes (where shadows are received, the scene uses brush
// effects or the device does not write linear depth): depth, and cleared G-buffer colour. With
// CARTOON_OUTLINE2 it is the second pre-pass draw of a new-style toon outline.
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
void main()
{
    vec4 local = vec4(aPosition.xyz, 1.0);
#ifdef SKINNING_ON
    local = Skin(local);
#endif
    vec3 world = vec3(dot(local, VC[sWorldMatrix_BASE + 0]), dot(local, VC[sWorldMatrix_BASE + 1]),
                      dot(local, VC[sWorldMatrix_BASE + 2]));
    gl_Position = sViewProjectionMatrix * vec4(world, 1.0);
}
#stage pixel
out vec4 oColor;
void main()
{
    oColor = vec4(0.0);
}
