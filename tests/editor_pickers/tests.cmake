# The profile pickers: the profile boxes' look-and-feel with a real pop-up menu,
# and the arrows, the lists and the info button driven through a real editor
# window. Windows need an X display (skipped without one)
# and hold it alone, so no other test's window covers theirs.
if(TARGET hollowmere_plugin)
  find_package(X11 REQUIRED)
  file(GLOB EDITOR_PICKERS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  hollowmere_add_tests(editor_pickers_tests
    LABELS "editor;gui"
    SOURCES
      ${EDITOR_PICKERS_TEST_SOURCES}
      ${PROJECT_SOURCE_DIR}/tests/editor_about/gui_test_support.cpp
      ${PROJECT_SOURCE_DIR}/tests/editor_about/test_main_environment.cpp
    LIBRARIES hollowmere_plugin X11::X11
    PROPERTIES TIMEOUT 120)
  target_compile_options(editor_pickers_tests PRIVATE -Wall -Wextra)
endif()
