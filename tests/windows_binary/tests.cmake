# Checks of the Windows binary itself, run on the build machine.
if(WIN32 AND TARGET hollowmere_plugin_VST3)
  find_program(HOLLOWMERE_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
  if(HOLLOWMERE_MINGW_OBJDUMP)
    add_test(NAME windows_dll_vector_moves
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${HOLLOWMERE_MINGW_OBJDUMP}
              "-DBINARY=$<GENEX_EVAL:$<TARGET_PROPERTY:hollowmere_plugin_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>/Contents/x86_64-win/HOLLOWMERE.vst3"
              -P ${CMAKE_CURRENT_LIST_DIR}/check_vector_moves.cmake)
    set_tests_properties(windows_dll_vector_moves PROPERTIES LABELS "windows")
  endif()
endif()
