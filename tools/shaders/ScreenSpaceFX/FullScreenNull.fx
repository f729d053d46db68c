// Writes nothing but depth: positions are already in clip space. The depth is the post block's
// share of the vertex's own depth plus its offset (a quad at a given depth: share 0).
#stage vertex
void main()
{
    gl_Position = vec4(aPosition.xy, aPosition.z * sScreenSpaceDepthScale + sScreenSpaceDepthOffset, 1.0);
}
#stage pixel
out vec4 oColor;
void main()
{
    oColor = vec4(0.0);
}
