# The skinned editor, used as a person uses it: a real window on the (virtual)
# desktop, mouse events routed through the window's peer, pixels read from
# snapshots. Tests that need a window skip without an X display.
if(TARGET hollowmere_plugin)
  file(GLOB EDITOR_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  list(FILTER EDITOR_TEST_SOURCES EXCLUDE REGEX "editor_concurrency_test\\.cpp$")
  hollowmere_add_tests(editor_tests
    LABELS "editor;gui"
    SOURCES ${EDITOR_TEST_SOURCES}
    LIBRARIES hollowmere_plugin
    PROPERTIES TIMEOUT 120)
  target_compile_options(editor_tests PRIVATE -Wall -Wextra)

  # Opening and closing editors while another thread processes audio; also run
  # under ThreadSanitizer.
  hollowmere_add_tests(editor_concurrency_tests
    LABELS "editor;concurrency"
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/editor_concurrency_test.cpp
    LIBRARIES hollowmere_plugin
    PROPERTIES TIMEOUT 300)
  target_compile_options(editor_concurrency_tests PRIVATE -Wall -Wextra)
endif()
