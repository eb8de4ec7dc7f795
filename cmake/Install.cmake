# cmake --install <build> --prefix P: the two bundles into P/OFX/Plugins (the standard Linux OpenFX
# folder is /usr/OFX/Plugins; hosts also read OFX_PLUGIN_PATH) and tavelund-render into P/bin.
# A bundle folder is copied whole (binary, run-time libraries, Resources); the test bundles of the
# build tree are never installed.
set(SFX_INSTALLED_BUNDLES TavelundFX TavelundFX_Transitions)
foreach(b IN LISTS SFX_INSTALLED_BUNDLES)
  if(TARGET ${b})
    get_target_property(dir ${b} SFX_BUNDLE_DIR)
    install(DIRECTORY ${dir} DESTINATION OFX/Plugins USE_SOURCE_PERMISSIONS)
  endif()
endforeach()
if(TARGET tavelund-render)
  install(TARGETS tavelund-render RUNTIME DESTINATION bin)
endif()

# Windows: a zip of the two bundle folders, to unpack into "C:\Program Files\Common Files\OFX\Plugins"
# (the standard OpenFX folder there), made with every build.
if(WIN32)
  set(zip_dirs "")
  set(zip_deps "")
  foreach(b IN LISTS SFX_INSTALLED_BUNDLES)
    if(TARGET ${b})
      list(APPEND zip_dirs ${b}.ofx.bundle)
      list(APPEND zip_deps ${b})
      if(TARGET ${b}_onnxruntime)
        list(APPEND zip_deps ${b}_onnxruntime)
      endif()
    endif()
  endforeach()
  if(zip_dirs)
    set(SFX_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/TavelundFX-${PROJECT_VERSION}-win64.zip)
    add_custom_target(windows_zip ALL
      COMMAND ${CMAKE_COMMAND} -E rm -f ${SFX_WINDOWS_ZIP}
      COMMAND ${CMAKE_COMMAND} -E tar cf ${SFX_WINDOWS_ZIP} --format=zip ${zip_dirs}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      COMMENT "Zipping the bundles for C:\\Program Files\\Common Files\\OFX\\Plugins"
      VERBATIM)
    add_dependencies(windows_zip ${zip_deps})
  endif()
endif()
