# JUCE 7.0.5 from Debian's juce-modules-source, through its CMake package
# (Debian's config accepts no version number in find_package).
#
# JUCE's modules are compiled into exactly two places per build configuration:
#   hollowmere_plugin      the plug-in's shared code (plugin/CMakeLists.txt), in
#                          plug-in configuration, for the VST3 and the programs
#                          that drive the processor directly;
#   hollowmere_juce_host   below, in hosting configuration (JUCE_PLUGINHOST_VST3),
#                          for every program that loads the built VST3 bundle.
# First-party code that both of them link (the processor, the editor) sees
# JUCE through hollowmere_juce_headers only: the headers, never the sources.
find_package(JUCE CONFIG REQUIRED)

# Module settings every part of the project compiles JUCE with, so that the
# processor's objects agree with either copy of the modules.
add_library(hollowmere_juce_settings INTERFACE)
target_compile_definitions(hollowmere_juce_settings INTERFACE
  # The project is GPL, which JUCE's licence allows to ship without the splash.
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_VST3_CAN_REPLACE_VST2=0
  # Debian's JUCE builds its codecs against the system libraries but its CMake
  # package does not link them; nothing here reads or writes compressed audio.
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_USE_LAME_AUDIO_FORMAT=0
  JUCE_USE_WINDOWS_MEDIA_FORMAT=0)

# The modules the project uses, with everything they depend on.
set(HOLLOWMERE_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
  juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils juce_dsp)

# JUCE's headers, configured as the modules are, as system headers (so that
# -Werror on first-party code never trips over them), without any module source.
add_library(hollowmere_juce_headers INTERFACE)
get_target_property(HOLLOWMERE_JUCE_MODULE_DIRS juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(hollowmere_juce_headers SYSTEM INTERFACE ${HOLLOWMERE_JUCE_MODULE_DIRS})
set(module_definitions JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
foreach(module IN LISTS HOLLOWMERE_JUCE_MODULES)
  list(APPEND module_definitions JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_compile_definitions(hollowmere_juce_headers INTERFACE
  ${module_definitions}
  $<$<PLATFORM_ID:Linux>:LINUX=1>
  $<IF:$<CONFIG:Debug>,DEBUG=1,NDEBUG=1>
  $<IF:$<CONFIG:Debug>,_DEBUG=1,_NDEBUG=1>)
target_link_libraries(hollowmere_juce_headers INTERFACE hollowmere_juce_settings)

# hollowmere_juce_host: the modules compiled once in hosting configuration, for
# the listening tool and the test programs that host the built bundle. Link it
# and add no JUCE module of your own.
# The JUCE module targets (and JUCE's recommended flags) that each of the two
# places compiling JUCE's sources links privately.
set(HOLLOWMERE_JUCE_SOURCE_TARGETS
  juce::juce_audio_processors
  juce::juce_audio_utils
  juce::juce_dsp
  juce::juce_gui_extra
  juce::juce_recommended_config_flags
  juce::juce_recommended_warning_flags)

add_library(hollowmere_juce_host STATIC)
target_link_libraries(hollowmere_juce_host
  PRIVATE
    ${HOLLOWMERE_JUCE_SOURCE_TARGETS}
  PUBLIC
    hollowmere_juce_headers)
# Debian's JUCE uses the system's PNG and JPEG libraries; its own targets get
# them from juce_add_* helpers, which a plain library does not go through.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
  target_link_libraries(hollowmere_juce_host PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/WindowsImageLibraries.cmake)
  target_link_libraries(hollowmere_juce_host PUBLIC hollowmere_image_libraries)
endif()
# Host programs may ask a loaded plug-in's VST3 interfaces directly.
target_link_libraries(hollowmere_juce_host PUBLIC juce::juce_vst3_headers)
target_compile_definitions(hollowmere_juce_host PUBLIC
  JUCE_STANDALONE_APPLICATION=1
  JUCE_PLUGINHOST_VST3=1
  # Hosts serve the message loop while they wait for a plug-in's reports.
  JUCE_MODAL_LOOPS_PERMITTED=1)
