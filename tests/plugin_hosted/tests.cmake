# Loads the built VST3 bundle through JUCE's own VST3 hosting classes, as a
# host would, and round-trips its state. A JUCE console program of its own
# (JUCE_PLUGINHOST_VST3=1), separate from the plug-in's shared code.
if(TARGET hollowmere_plugin_VST3)
  juce_add_console_app(plugin_hosted_tests PRODUCT_NAME "plugin_hosted_tests")
  target_sources(plugin_hosted_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hosted_plugin_test.cpp)
  target_compile_definitions(plugin_hosted_tests PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    HOLLOWMERE_VST3_BINARY_DIR="$<TARGET_FILE_DIR:hollowmere_plugin_VST3>")
  target_include_directories(plugin_hosted_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(plugin_hosted_tests PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    GTest::gtest
    GTest::gtest_main)
  add_dependencies(plugin_hosted_tests hollowmere_plugin_VST3)
  gtest_discover_tests(plugin_hosted_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "plugin;hosted" TIMEOUT 120)
endif()
