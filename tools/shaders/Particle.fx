// Particles: one record per particle (or four, one per corner, where the corners are not a
// stream of their own), expanded into a quad around the particle's centre. The record holds the
// centre (w: colour correction), the 2x2 rotation-and-size matrix, the life fraction, the
// property row, the two sprite frames, the colour (half the spawn colour), and per geometry the
// velocity with its stretch factor or the orientation. Screen sprites face the camera; facing
// sprites turn their y axis along the velocity seen on screen and stretch with speed; oriented
// quads turn in world space. The sprite sheet is sTextureSheetParams.x frames across and .y
// down; the pivot moves the quad's centre in corner units.
// Property textures (the properties' slots 0-2): position offset rgb = o * 0.5 + 0.5, the 2x2
// corner matrix rgba = m * 0.5 + 0.5, colour factors rgba; row 0 means no property animation.
// The depth draws (VAR_LINEAR_DEPTHFETCH_BLEND) write the view depth over the far plane in red
// where the particle is at least half opaque.
#stage vertex
out vec4 vColor;
out vec2 vUV0;
#ifdef PARTICLE_SMOOTH_ANIMATION
out vec2 vUV1;
out float vBlend;
#endif
#ifdef VAR_LINEAR_DEPTHFETCH_BLEND
out float vDepth;
#endif
vec3 ToWorld(vec4 p)
{
    return vec3(dot(p, VC[sWorldMatrix_BASE + 0]), dot(p, VC[sWorldMatrix_BASE + 1]), dot(p, VC[sWorldMatrix_BASE + 2]));
}
vec2 SheetUV(float frame, vec2 corner)
{
    vec2 cells = max(floor(sTextureSheetParams.xy), vec2(1.0));
    float f = floor(frame);
    vec2 cell = vec2(mod(f, cells.x), floor(f / cells.x));
    vec2 inCell = vec2(corner.x * 0.5 + 0.5, 0.5 - corner.y * 0.5);
    return (cell + inCell) / cells;
}
void main()
{
    vec2 corner = aTexCoord0.xy;
    vec3 centre = aPosition.xyz;
    mat2 shape = mat2(aTangent.x, aTangent.z, aTangent.y, aTangent.w);
    vec4 factors = vec4(1.0);
#ifdef PARTICLE_VERTEX_TEXTURE
    if (aColor1.y > 0.0)
    {
        vec2 at = vec2(clamp(aColor1.x, 0.0, 1.0), aColor1.y);
        centre += textureLod(Sampler_sDetailMap, at, 0.0).xyz * 2.0 - 1.0;
        vec4 m = textureLod(Sampler_sNormalMap, at, 0.0) * 2.0 - 1.0;
        shape = shape * mat2(m.x, m.z, m.y, m.w);
        factors = textureLod(Sampler_sDetailNormalMap, at, 0.0);
    }
#endif
    vec2 local = shape * ((corner - sParticlePivotParams.xy) * 0.5);
    vec3 world = ToWorld(vec4(centre, 1.0));
#ifdef PARTICLE_ROTATION_3D
    vec4 q = aNormal1;
    vec3 v = vec3(local, 0.0);
    vec3 t = 2.0 * cross(q.xyz, v);
    vec3 turned = v + q.w * t + cross(q.xyz, t);
    vec4 view = sViewMatrix * vec4(world + ToWorld(vec4(turned, 0.0)), 1.0);
#else
    vec4 view = sViewMatrix * vec4(world, 1.0);
#ifdef PARTICLE_FACING
    vec3 velocity = ToWorld(vec4(aNormal.xyz, 0.0));
    vec2 along = (sViewMatrix * vec4(velocity, 0.0)).xy;
    if (dot(along, along) > 1e-12)
    {
        vec2 y = normalize(along);
        vec2 x = vec2(y.y, -y.x);
        float stretch = 1.0 + length(velocity) * aNormal.w;
        local = x * local.x + y * (local.y * stretch);
    }
#endif
    view.xy += local;
#endif
    gl_Position = sProjectionMatrix * view;
#ifdef VAR_LINEAR_DEPTHFETCH_BLEND
    vDepth = -view.z / max(sCameraParams.w, 1e-6);
#endif
    vColor = vec4(aColor0.rgb * 2.0, min(aColor0.a * 2.0, 1.0)) * factors;
    vUV0 = SheetUV(aColor1.z, corner);
#ifdef PARTICLE_SMOOTH_ANIMATION
    vUV1 = SheetUV(aColor1.w, corner);
    vBlend = fract(aColor1.z);
#endif
}
#stage pixel
in vec4 vColor;
in vec2 vUV0;
#ifdef PARTICLE_SMOOTH_ANIMATION
in vec2 vUV1;
in float vBlend;
#endif
#ifdef VAR_LINEAR_DEPTHFETCH_BLEND
in float vDepth;
#endif
out vec4 oColor;
void main()
{
#ifdef PARTICLE_SMOOTH_ANIMATION
    vec4 texel = mix(texture(Sampler_sDiffuseMap, vUV0), texture(Sampler_sDiffuseMap, vUV1), vBlend);
#else
    vec4 texel = texture(Sampler_sDiffuseMap, vUV0);
#endif
    oColor = vColor * texel;
#ifdef ALPHA_TEST
    if (oColor.a < sAlphaRef)
        discard;
#endif
#ifdef VAR_LINEAR_DEPTHFETCH_BLEND
    if (oColor.a < 0.5)
        discard;
    oColor = vec4(clamp(vDepth, 0.0, 1.0), 0.0, 0.0, 1.0);
#endif
}
