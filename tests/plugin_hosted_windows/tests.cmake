# The Windows VST3 against the Linux one. The Linux build has the writer of the
# reference runs (built on request only: scripts/test-windows.sh asks for it);
# the Windows build has the test that plays the same runs under Wine and
# compares. Both host the bundle through JUCE's VST3 hosting classes, which
# link the project's hosting build of JUCE.
if(TARGET hollowmere_plugin_VST3)
  set(hosted_windows_bundle
    "HOLLOWMERE_VST3_BUNDLE=\"$<GENEX_EVAL:$<TARGET_PROPERTY:hollowmere_plugin_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>\"")

  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(hollowmere_write_hosted_reference ${CMAKE_CURRENT_LIST_DIR}/write_linux_reference.cpp)
    hollowmere_first_party(hollowmere_write_hosted_reference)
    set_target_properties(hollowmere_write_hosted_reference PROPERTIES EXCLUDE_FROM_ALL TRUE)
    target_include_directories(hollowmere_write_hosted_reference PRIVATE ${PROJECT_SOURCE_DIR})
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/write_linux_reference.cpp PROPERTIES
      COMPILE_DEFINITIONS "${hosted_windows_bundle}")
    target_link_libraries(hollowmere_write_hosted_reference PRIVATE hollowmere_juce_host)
    add_dependencies(hollowmere_write_hosted_reference hollowmere_plugin_VST3)
  elseif(WIN32)
    set(HOLLOWMERE_LINUX_REFERENCE_DIR "" CACHE PATH
      "Folder of the Linux build's hosted reference runs (hollowmere_write_hosted_reference)")
    add_executable(plugin_windows_hosted_tests ${CMAKE_CURRENT_LIST_DIR}/windows_matches_linux_test.cpp)
    hollowmere_first_party(plugin_windows_hosted_tests)
    target_include_directories(plugin_windows_hosted_tests PRIVATE ${PROJECT_SOURCE_DIR})
    # The test runs under Wine, which shows the build machine's root as drive Z:.
    set(wine_drive "")
    if(CMAKE_HOST_UNIX)
      set(wine_drive "Z:")
    endif()
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/windows_matches_linux_test.cpp PROPERTIES
      COMPILE_DEFINITIONS
      "HOLLOWMERE_VST3_BUNDLE=\"${wine_drive}$<GENEX_EVAL:$<TARGET_PROPERTY:hollowmere_plugin_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>\"")
    target_link_libraries(plugin_windows_hosted_tests PRIVATE
      hollowmere_juce_host
      GTest::gtest
      GTest::gtest_main)
    add_dependencies(plugin_windows_hosted_tests hollowmere_plugin_VST3)
    if(HOLLOWMERE_LINUX_REFERENCE_DIR)
      # One process for all runs: each Wine start costs about a second.
      add_test(NAME plugin_windows_hosted_tests COMMAND plugin_windows_hosted_tests --gtest_color=no)
      set_tests_properties(plugin_windows_hosted_tests PROPERTIES
        LABELS "plugin;hosted;windows" TIMEOUT 900
        ENVIRONMENT "HOLLOWMERE_LINUX_REFERENCE_DIR=${wine_drive}${HOLLOWMERE_LINUX_REFERENCE_DIR}")
    else()
      message(STATUS "plugin_windows_hosted_tests is built but not run: HOLLOWMERE_LINUX_REFERENCE_DIR names no folder of Linux reference runs")
    endif()
  endif()
endif()
