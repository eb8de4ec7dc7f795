# sfx_add_bundle(NAME <Name> SOURCES <files...> [LIBS <targets...>] [RESOURCES <files...>])
#
# Builds an OpenFX bundle in the build tree:
#   <build>/<Name>.ofx.bundle/Contents/<SFX_BUNDLE_ARCH>/<Name>.ofx   (Linux-x86-64, or Win64 on Windows)
#   <build>/<Name>.ofx.bundle/Contents/Resources/   (RESOURCES files are copied here after each build)
# The binary exports only OfxGetNumberOfPlugins and OfxGetPlugin (hidden symbols, a version script,
# -Bsymbolic; on Windows a module definition file), so two bundles in one host keep separate state.
# On Windows it is linked -static, so it imports only system libraries. It links the OpenFX support classes
# (sfx_ofx) and the kernel registration unit (sfx_kernels) as objects, so no registration is dropped,
# and carries the C++ runtime statically (not under sanitizers, whose runtimes must see every
# allocation). The target is named <Name>; its bundle folder is in the target property
# SFX_BUNDLE_DIR and its binary is $<TARGET_FILE:<Name>>.
set(SFX_BUNDLE_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/bundle_exports.map)
set(SFX_BUNDLE_EXPORTS_DEF ${CMAKE_CURRENT_LIST_DIR}/bundle_exports.def)
# The bundle's binary folder, and ONNX Runtime as the npm package carries it for this platform and
# under the name the bundles load it by.
if(WIN32)
  set(SFX_BUNDLE_ARCH Win64)
  set(SFX_ORT_GLOB bin/*/win32/x64/onnxruntime.dll)
  set(SFX_ORT_BUNDLED_NAME TavelundFX_onnxruntime.dll)
else()
  set(SFX_BUNDLE_ARCH Linux-x86-64)
  set(SFX_ORT_GLOB bin/*/linux/x64/libonnxruntime.so*)
  set(SFX_ORT_BUNDLED_NAME libTavelundFX_onnxruntime.so)
endif()

function(sfx_add_bundle)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;RESOURCES" ${ARGN})
  if(NOT B_NAME)
    message(FATAL_ERROR "sfx_add_bundle: NAME is required")
  endif()
  if(NOT B_SOURCES)
    message(FATAL_ERROR "sfx_add_bundle(${B_NAME}): SOURCES is required")
  endif()
  set(bundle_dir ${CMAKE_BINARY_DIR}/${B_NAME}.ofx.bundle)
  if(WIN32)
    add_library(${B_NAME} MODULE ${B_SOURCES} ${SFX_BUNDLE_EXPORTS_DEF})
  else()
    add_library(${B_NAME} MODULE ${B_SOURCES})
  endif()
  target_link_libraries(${B_NAME} PRIVATE sfx_ofx ${B_LIBS})
  if(TARGET sfx_kernels)
    target_link_libraries(${B_NAME} PRIVATE sfx_kernels sfx_engine)
  endif()
  set_target_properties(${B_NAME} PROPERTIES
    PREFIX "" SUFFIX ".ofx" OUTPUT_NAME ${B_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${bundle_dir}/Contents/${SFX_BUNDLE_ARCH}
    RUNTIME_OUTPUT_DIRECTORY ${bundle_dir}/Contents/${SFX_BUNDLE_ARCH}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    SFX_BUNDLE_DIR ${bundle_dir})
  target_compile_options(${B_NAME} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  if(WIN32)
    # The C++ runtime and the thread library are linked in: the binary imports only KERNEL32 and msvcrt.
    target_link_options(${B_NAME} PRIVATE -static -Wl,--no-undefined)
  else()
    set_target_properties(${B_NAME} PROPERTIES LINK_DEPENDS ${SFX_BUNDLE_EXPORTS})
    target_link_options(${B_NAME} PRIVATE
      -Wl,--version-script=${SFX_BUNDLE_EXPORTS} -Wl,-Bsymbolic -Wl,--no-undefined)
    if(NOT SFX_SANITIZE)
      target_link_options(${B_NAME} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
  endif()
  add_custom_command(TARGET ${B_NAME} PRE_LINK
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle_dir}/Contents/Resources
    VERBATIM)
  foreach(res IN LISTS B_RESOURCES)
    add_custom_command(TARGET ${B_NAME} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${res} ${bundle_dir}/Contents/Resources/
      VERBATIM)
  endforeach()
endfunction()
