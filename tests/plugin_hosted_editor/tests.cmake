# The built VST3 bundle's editor, opened by a host made of JUCE's own VST3
# hosting classes, in a real window on the X display (skipped without one); its
# pixels are read back from the X server, since the plug-in's view is a native
# child window that the host's snapshots cannot see.
if(TARGET hollowmere_plugin_VST3)
  find_package(X11 REQUIRED)
  juce_add_console_app(plugin_hosted_editor_tests PRODUCT_NAME "plugin_hosted_editor_tests")
  target_sources(plugin_hosted_editor_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/hosted_editor_test.cpp)
  target_include_directories(plugin_hosted_editor_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(plugin_hosted_editor_tests PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    HOLLOWMERE_VST3_BINARY_DIR="$<TARGET_FILE_DIR:hollowmere_plugin_VST3>")
  # JUCE's own module sources compile into this program too; only the test is
  # held to the project's warning level.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/hosted_editor_test.cpp PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
  target_link_libraries(plugin_hosted_editor_tests PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    X11::X11
    GTest::gtest
    GTest::gtest_main)
  add_dependencies(plugin_hosted_editor_tests hollowmere_plugin_VST3)
  gtest_discover_tests(plugin_hosted_editor_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "plugin;hosted;editor;gui" RESOURCE_LOCK x_display TIMEOUT 300)
endif()
