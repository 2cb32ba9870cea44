# Debian's JUCE has its bundled zlib, libpng and libjpeg removed and links the
# system's on Linux only. A Windows build links static MinGW builds of them:
# zlib from libz-mingw-w64-dev, libpng and libjpeg-turbo built from Debian's
# sources into HOLLOWMERE_MINGW_PREFIX by scripts/build-windows.sh.
# hollowmere_image_libraries carries them to every target that compiles
# JUCE's graphics module.
if(TARGET hollowmere_image_libraries)
  return()
endif()

# The static archives by file name: the import library of zlib's DLL sits
# beside its archive, and the DLL would then have to ship with the plug-in.
find_library(HOLLOWMERE_MINGW_ZLIB NAMES libz.a REQUIRED)
find_library(HOLLOWMERE_MINGW_PNG NAMES libpng16.a libpng.a REQUIRED)
find_library(HOLLOWMERE_MINGW_JPEG NAMES libjpeg.a REQUIRED)
find_path(HOLLOWMERE_MINGW_PNG_INCLUDE png.h REQUIRED)
find_path(HOLLOWMERE_MINGW_JPEG_INCLUDE jpegint.h REQUIRED)

add_library(hollowmere_image_libraries INTERFACE)
target_include_directories(hollowmere_image_libraries SYSTEM INTERFACE
  ${HOLLOWMERE_MINGW_PNG_INCLUDE} ${HOLLOWMERE_MINGW_JPEG_INCLUDE})
target_link_libraries(hollowmere_image_libraries INTERFACE
  ${HOLLOWMERE_MINGW_PNG} ${HOLLOWMERE_MINGW_JPEG} ${HOLLOWMERE_MINGW_ZLIB})
