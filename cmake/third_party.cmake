# Third-party files fetched by scripts/setup.sh into .deps/ (QL_DEPS_DIR):
#   onnxruntime/include  ONNX Runtime C/C++ API headers
#   sherpa-onnx/         libonnxruntime.so and libsherpa-onnx-c-api.so (one ONNX Runtime per process)
#   vad-web/dist/        silero_vad_legacy.onnx, embedded into the program
# The runtime libraries are copied into ${QL_LIB_DIR}, where the executables' rpath finds them.

set(QL_ORT_INCLUDE_DIR ${QL_DEPS_DIR}/onnxruntime/include)
set(QL_SHERPA_ONNX_DIR ${QL_DEPS_DIR}/sherpa-onnx)
set(QL_SILERO_VAD_MODEL ${QL_DEPS_DIR}/vad-web/dist/silero_vad_legacy.onnx)
set(QL_SILERO_VAD_MODEL_SIZE 1807522)

foreach(required IN ITEMS
    ${QL_ORT_INCLUDE_DIR}/onnxruntime_cxx_api.h
    ${QL_SHERPA_ONNX_DIR}/libonnxruntime.so
    ${QL_SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so
    ${QL_SILERO_VAD_MODEL})
  if(NOT EXISTS ${required})
    message(FATAL_ERROR "${required} is missing. Fetch the third-party files into .deps/ with "
                        "scripts/setup.sh (or only its fetch step: for f in scripts/fetch.d/*.sh; do bash $f; done), "
                        "or point -DQL_DEPS_DIR at a .deps folder that has them.")
  endif()
endforeach()
file(SIZE ${QL_SILERO_VAD_MODEL} ql_model_size)
if(NOT ql_model_size EQUAL QL_SILERO_VAD_MODEL_SIZE)
  message(FATAL_ERROR "${QL_SILERO_VAD_MODEL} has ${ql_model_size} bytes, expected ${QL_SILERO_VAD_MODEL_SIZE}")
endif()

# Copied at configure time into every build folder; configure_file re-runs CMake when a
# source library changes and copies only when the bytes differ.
# QL_SHIPPED_LIBRARIES names every one of them that an install ships (cmake/install.cmake).
set(QL_SHIPPED_LIBRARIES)
foreach(lib IN ITEMS libonnxruntime.so libsherpa-onnx-c-api.so)
  configure_file(${QL_SHERPA_ONNX_DIR}/${lib} ${QL_LIB_DIR}/${lib} COPYONLY)
  list(APPEND QL_SHIPPED_LIBRARIES ${lib})
endforeach()

# ONNX Runtime: headers from .deps, library from the lib folder beside the executables.
# Not the Debian package's lib folder: its libonnxruntime.so is a dangling symlink.
add_library(ql_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(ql_onnxruntime PROPERTIES
  IMPORTED_LOCATION ${QL_LIB_DIR}/libonnxruntime.so
  IMPORTED_SONAME libonnxruntime.so
  INTERFACE_INCLUDE_DIRECTORIES ${QL_ORT_INCLUDE_DIR})
add_library(ql::onnxruntime ALIAS ql_onnxruntime)

# sherpa-onnx is not linked: it is dlopen'ed at run time from the lib folder beside the
# executable (it finds libonnxruntime.so there through its own $ORIGIN rpath).
set(QL_SHERPA_ONNX_LIBRARY ${QL_LIB_DIR}/libsherpa-onnx-c-api.so)
set(QL_SHERPA_ONNX_LIBRARY_NAME libsherpa-onnx-c-api.so)
include(${CMAKE_CURRENT_LIST_DIR}/llama_cpp.cmake)
