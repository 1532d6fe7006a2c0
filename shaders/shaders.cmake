# Builds the GLSL shader sources of this folder into SPIR-V at build time.
# Each source holds several entry points; every entry becomes its own module,
# selected with KELVOR_ENTRY_<entry>. Entries named vs_* are vertex stages,
# cs_* compute stages, the others fragment stages. The output is a list of 32-bit words ready to be
# included into an array initialiser.

find_program(GLSLC glslc REQUIRED)

# kelvor_compile_shader_entries(<out-var> <source.glsl> <entry>...)
function(kelvor_compile_shader_entries out_var source)
  get_filename_component(base ${source} NAME_WE)
  set(outputs)
  foreach(entry IN LISTS ARGN)
    if(entry MATCHES "^vs_")
      set(stage vert)
    elseif(entry MATCHES "^cs_")
      set(stage comp)
    else()
      set(stage frag)
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/shaders/${base}_${entry}.inc)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/shaders
      COMMAND ${GLSLC} -fshader-stage=${stage} -DKELVOR_ENTRY_${entry} --target-env=vulkan1.0 -Werror
              -mfmt=num -o ${out} ${source}
      DEPENDS ${source}
      COMMENT "glslc ${base}:${entry}"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()
