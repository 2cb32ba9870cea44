# Sanitizer builds apply to every target of the tree, so the engine, the plug-in
# and the tests are instrumented alike. -g1 keeps the line tables a report's
# stack trace needs but not the full debug information: with about twenty test
# programs each linking JUCE, full -g made the ASan tree over 6 GB on disk.
if(HOLLOWMERE_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(HOLLOWMERE_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=thread)
elseif(NOT HOLLOWMERE_SANITIZER STREQUAL "")
  message(FATAL_ERROR "HOLLOWMERE_SANITIZER must be empty, 'address' or 'thread'")
endif()
