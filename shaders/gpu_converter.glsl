// Image converter: a full-screen pass that samples the input texture into a
// render target of the wanted format. Each entry point is built as its own
// SPIR-V module; KELVOR_ENTRY_<name> selects it.
//
// Texture coordinates run from (0, 0) at the top left to (1, 1) at the bottom
// right. The positions are given with y pointing up and flipped on output,
// because Vulkan's clip space points down: the top row of the target samples
// the top row of the input.
#version 450

layout(set = 0, binding = 0, std140) uniform OptionsUniform {
    uint input_unorm;
    uint input_snorm;
    uint output_unorm;
    uint output_snorm;
    uint invert_y;
    float scale;
    float bias;
} options;

layout(set = 0, binding = 1) uniform texture2D t_input;
layout(set = 0, binding = 2) uniform sampler s_input;

#if defined(KELVOR_ENTRY_vs_main)

layout(location = 0) out vec2 out_uv;

const vec2 positions[6] = vec2[6](
    vec2(-1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, -1.0),
    vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
const vec2 uvs[6] = vec2[6](
    vec2(0.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 1.0),
    vec2(1.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 0.0));

void main() {
    vec2 p = positions[gl_VertexIndex];
    gl_Position = vec4(p.x, -p.y, 0.0, 1.0);
    out_uv = uvs[gl_VertexIndex];
}

#else

layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

vec4 sample_input() {
    return texture(sampler2D(t_input, s_input), in_uv);
}

#if defined(KELVOR_ENTRY_fs_main)

// Plain conversion; remaps between the 0..1 and -1..1 ranges when the
// normalisation of input and output differ.
void main() {
    vec4 s = sample_input();
    if (options.input_unorm == 1u && options.output_snorm == 1u) {
        s = s * 2.0 - 1.0;
    } else if (options.input_snorm == 1u && options.output_unorm == 1u) {
        s = s * 0.5 + 0.5;
    }
    out_color = s;
}

#elif defined(KELVOR_ENTRY_fs_rz_main)

// Rebuilds Z of a two-channel tangent-space normal, optionally flipping Y.
void main() {
    vec2 xy = sample_input().xy;
    if (options.input_unorm == 1u) {
        xy = xy * 2.0 - 1.0;
    }
    float z = sqrt(1.0 - clamp(xy.x * xy.x + xy.y * xy.y, 0.0, 1.0));
    vec3 n = normalize(vec3(xy, z));
    if (options.output_unorm == 1u) {
        n = n * 0.5 + 0.5;
    }
    if (options.invert_y == 1u) {
        out_color = options.output_unorm == 1u ? vec4(n.x, 1.0 - n.y, n.z, 1.0)
                                               : vec4(n.x, -n.y, n.z, 1.0);
    } else {
        out_color = vec4(n, 1.0);
    }
}

#elif defined(KELVOR_ENTRY_fs_sb_main)

// Scale and bias of the colour channels; alpha is kept.
void main() {
    vec4 s = sample_input();
    out_color = vec4(fma(s.rgb, vec3(options.scale), vec3(options.bias)), s.a);
}

#else
#error no entry point selected
#endif
#endif
