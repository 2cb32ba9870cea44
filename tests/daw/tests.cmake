# HOLLOWMERE in a real DAW: the built bundle in a headless Ardour 7 session at
# 44100 and 48000 Hz, its export compared with the render tool's output, and the
# saved session reopened. A Python script (Debian's python3 with numpy) drives
# Ardour's Lua session tool and its exporter; where Ardour is not installed the
# test reports itself skipped. It needs the release bundle and the render tool,
# so sanitizer builds (which load neither into Ardour) leave it out.
if(TARGET hollowmere_plugin_VST3 AND HOLLOWMERE_BUILD_TOOLS AND NOT HOLLOWMERE_SANITIZER AND NOT CMAKE_CROSSCOMPILING)
  foreach(rate 44100 48000)
    hollowmere_add_tests(daw_ardour_export_${rate}
      LABELS daw
      TIMEOUT 600
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/ardour_export_test.py --rate ${rate}
        --bundle "$<GENEX_EVAL:$<TARGET_PROPERTY:hollowmere_plugin_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        --render "$<TARGET_FILE:hollowmere_render>"
      PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
endif()
