# The built VST3 bundle hosted through JUCE's VST3 hosting classes, against a
# twin processor driven directly. The twin is the plug-in's own core library,
# the same objects the bundle holds; JUCE comes from the project's hosting
# library (JUCE_PLUGINHOST_VST3), which the plug-in's shared code must not carry.
if(TARGET hollowmere_plugin_VST3 AND TARGET hollowmere_resources)
  hollowmere_add_tests(plugin_hosted_profiles_tests
    LABELS plugin hosted
    TIMEOUT 1800
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hosted_profiles_test.cpp
    LIBRARIES hollowmere_plugin_core hollowmere_juce_host
    DEPENDS hollowmere_plugin_VST3)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/hosted_profiles_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    "HOLLOWMERE_VST3_BUNDLE=\"$<GENEX_EVAL:$<TARGET_PROPERTY:hollowmere_plugin_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>\"")
endif()
