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
