# The built VST3 bundle's editor, opened by a host made of JUCE's own VST3
# hosting classes, in a real window on the X display (skipped without one); its
# pixels are read back from the X server, since the plug-in's view is a native
# child window that the host's snapshots cannot see.
if(TARGET hollowmere_plugin_VST3)
  find_package(X11 REQUIRED)
  hollowmere_add_tests(plugin_hosted_editor_tests
    LABELS "plugin;hosted;editor;gui"
    TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hosted_editor_test.cpp
    LIBRARIES hollowmere_juce_host X11::X11
    DEPENDS hollowmere_plugin_VST3
    # LeakSanitizer's tracer crashes at the exit of a process that has shown a
    # hosted plug-in window, after every test has passed; the leak check stays
    # on for every other suite.
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/hosted_editor_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    HOLLOWMERE_VST3_BINARY_DIR="$<TARGET_FILE_DIR:hollowmere_plugin_VST3>")
endif()
