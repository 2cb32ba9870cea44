# Loads the built VST3 bundle through JUCE's own VST3 hosting classes, as a
# host would, and round-trips its state. JUCE comes from the project's hosting
# library, separate from the plug-in's shared code.
if(TARGET hollowmere_plugin_VST3)
  hollowmere_add_tests(plugin_hosted_tests
    LABELS plugin hosted
    TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hosted_plugin_test.cpp
    LIBRARIES hollowmere_juce_host
    DEPENDS hollowmere_plugin_VST3)
  # On the test's own source only, so that a new bundle path does not change
  # how anything else is compiled.
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/hosted_plugin_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    HOLLOWMERE_VST3_BINARY_DIR="$<TARGET_FILE_DIR:hollowmere_plugin_VST3>")
endif()
