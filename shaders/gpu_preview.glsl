// Preview renderer: meshes, hair, the ground grid, bone lines and image quads.
// Each entry point is built as its own SPIR-V module; KELVOR_ENTRY_<name>
// selects it.
//
// The camera's matrices use the usual clip space with y pointing up. Vulkan's
// framebuffer points down, so the renderer draws with a viewport of negative
// height: the frame ends up the right way round and front faces keep their
// usual meaning (counter-clockwise as seen on screen).
//
// Positions go through the matrices one at a time (matrix times vector), never
// as a matrix product per vertex.
#version 450

layout(set = 0, binding = 0, std140) uniform CameraUniform {
    vec3 target_c;
    mat4 view_matrix;
    mat4 inverse_view_matrix;
    mat4 projection_matrix;
    mat4 model_matrix;
    mat4 inverse_model_matrix;
    uint default_shaded;
    uint srgb;
} camera;

layout(set = 1, binding = 0) uniform texture2D t_albedo;
layout(set = 1, binding = 1) uniform sampler s_albedo;

vec3 linear_to_srgb(vec3 c) {
    vec3 result;
    for (int i = 0; i < 3; ++i) {
        result[i] = c[i] <= 0.0031308 ? c[i] * 12.92
                                      : 1.055 * pow(max(c[i], 0.0), 1.0 / 2.4) - 0.055;
    }
    return result;
}

#if defined(KELVOR_ENTRY_vs_main)

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;
layout(location = 0) out vec3 out_world_position;
layout(location = 1) out vec3 out_normal;
layout(location = 2) out vec2 out_uv;

void main() {
    vec4 world = camera.model_matrix * vec4(in_position, 1.0);
    gl_Position = camera.projection_matrix * (camera.view_matrix * world);
    out_world_position = world.xyz;
    // transpose(inverse model) x normal, as a row vector times the matrix.
    out_normal = (vec4(in_normal, 0.0) * camera.inverse_model_matrix).xyz;
    out_uv = in_uv;
}

#elif defined(KELVOR_ENTRY_fs_main) || defined(KELVOR_ENTRY_fs_main_nocull)

layout(location = 0) in vec3 in_world_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

// A light at the camera; one-sided for meshes, two-sided for hair.
vec4 fs_main_full(bool two_sided) {
    vec3 n = normalize(in_normal);
    vec3 eye = camera.inverse_view_matrix[3].xyz;
    vec3 l = normalize(eye - in_world_position);
    float d = dot(n, l);
    float diffuse = two_sided ? max(abs(d), 0.0) : max(d, 0.0);
    float k = 0.1 + diffuse;
    if (camera.default_shaded == 1u) {
        return vec4(k * 0.603, k * 0.603, k * 0.603, 1.0);
    }
    vec3 albedo = texture(sampler2D(t_albedo, s_albedo), in_uv).rgb;
    if (camera.srgb == 1u) {
        return vec4(k * linear_to_srgb(albedo), 1.0);
    }
    return vec4(k * albedo, 1.0);
}

void main() {
#if defined(KELVOR_ENTRY_fs_main)
    out_color = fs_main_full(false);
#else
    out_color = fs_main_full(true);
#endif
}

#elif defined(KELVOR_ENTRY_vs_grid_main)

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_color;
layout(location = 0) out vec4 out_color;

void main() {
    gl_Position = camera.projection_matrix * (camera.view_matrix * vec4(in_position, 1.0));
    out_color = vec4(in_color, 1.0);
}

#elif defined(KELVOR_ENTRY_fs_grid_main)

layout(location = 0) in vec4 in_color;
layout(location = 0) out vec4 out_color;

void main() {
    out_color = in_color;
}

#elif defined(KELVOR_ENTRY_vs_bone_main)

layout(location = 0) in vec3 in_position;

void main() {
    gl_Position = camera.projection_matrix * (camera.view_matrix * (camera.model_matrix * vec4(in_position, 1.0)));
}

#elif defined(KELVOR_ENTRY_fs_bone_main)

layout(location = 0) out vec4 out_color;

void main() {
    out_color = vec4(0.153, 0.608, 0.831, 1.0);
}

#elif defined(KELVOR_ENTRY_vs_image_main)

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec2 in_uv;
layout(location = 0) out vec2 out_uv;

void main() {
    gl_Position = camera.projection_matrix * (camera.view_matrix * vec4(in_position, 1.0));
    out_uv = in_uv;
}

#elif defined(KELVOR_ENTRY_fs_image_main)

layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

void main() {
    vec4 s = texture(sampler2D(t_albedo, s_albedo), in_uv);
    out_color = camera.srgb == 1u ? vec4(linear_to_srgb(s.rgb), s.a) : s;
}

#elif defined(KELVOR_ENTRY_fs_image_grayscale)

layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

void main() {
    float r = texture(sampler2D(t_albedo, s_albedo), in_uv).r;
    out_color = camera.srgb == 1u ? vec4(linear_to_srgb(vec3(r)), 1.0) : vec4(r, r, r, 1.0);
}

#else
#error no entry point selected
#endif
