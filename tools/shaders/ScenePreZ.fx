// Depth only: the pre-pass of opaque meshes; the colour it writes is not looked at.
#stage vertex
void main()
{
    vec4 local = vec4(aPosition.xyz, 1.0);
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
