# The built-in shader archive is generated at build time by tools/shadergen, compiled
# with the host compiler in every tree (the cross trees cannot run their own programs).
find_program(KORVEX_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_sg ${KORVEX_ROOT}/tools/shadergen)
set(_sg_sources ${_sg}/main.cpp ${_sg}/shader_asm.cpp ${_sg}/shader_programs.cpp ${_sg}/host_links.cpp
  ${KORVEX_ROOT}/tools/kvapack/kva_writer.cpp ${KORVEX_ROOT}/engine/system/archive.cpp
  ${KORVEX_ROOT}/engine/system/archive_key.cpp ${KORVEX_ROOT}/engine/system/strings.cpp)
set(_sg_exe ${CMAKE_BINARY_DIR}/shadergen/shadergen-host)
set(KORVEX_SHADER_BLOB_SOURCE ${CMAKE_BINARY_DIR}/shadergen/builtin_shader_blob.cpp)
file(GLOB _sg_headers ${_sg}/*.h ${KORVEX_ROOT}/tools/kvapack/*.h ${KORVEX_ROOT}/engine/system/archive*.h)
add_custom_command(OUTPUT ${_sg_exe}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/shadergen
  COMMAND ${KORVEX_HOST_CXX} -std=c++17 -O1 -I${KORVEX_ROOT} -o ${_sg_exe} ${_sg_sources}
  DEPENDS ${_sg_sources} ${_sg_headers} VERBATIM)
add_custom_command(OUTPUT ${KORVEX_SHADER_BLOB_SOURCE}
  COMMAND ${_sg_exe} ${KORVEX_SHADER_BLOB_SOURCE}
  DEPENDS ${_sg_exe} VERBATIM)
add_custom_target(korvex_shader_blob DEPENDS ${KORVEX_SHADER_BLOB_SOURCE})
set_source_files_properties(${KORVEX_SHADER_BLOB_SOURCE} PROPERTIES GENERATED TRUE)
