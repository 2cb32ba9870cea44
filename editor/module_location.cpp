#include "editor/module_location.h"

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if JUCE_LINUX
#include <cinttypes>
#include <cstdio>
#endif

namespace {
#if JUCE_LINUX
// The dynamic loader reports a module by the name it was opened with, which is
// relative for the main executable (argv[0]) or for a library opened through a
// relative path. The kernel's map of the process always holds the absolute path
// of the file mapped at each address.
juce::File mappedFileContaining(const void* address) {
  auto* maps = std::fopen("/proc/self/maps", "r");

  if (maps == nullptr) return {};

  const auto target = reinterpret_cast<std::uintptr_t>(address);
  juce::File result;
  char line[4096 + 256];

  while (std::fgets(line, sizeof(line), maps) != nullptr) {
    std::uintmax_t start = 0, end = 0;
    int pathOffset = -1;

    // "start-end perms offset dev inode   path"
    if (std::sscanf(line, "%" SCNxMAX "-%" SCNxMAX " %*s %*s %*s %*s %n", &start, &end, &pathOffset) < 2 ||
        pathOffset < 0)
      continue;

    if (target < start || target >= end) continue;

    const auto path = juce::String::fromUTF8(line + pathOffset).trimEnd();

    if (juce::File::isAbsolutePath(path)) result = juce::File(path);

    break;
  }

  std::fclose(maps);
  return result;
}
#endif

#if JUCE_WINDOWS
juce::File fileOfModule(HMODULE module) {
  if (module == nullptr) return {};

  // Module paths may be longer than MAX_PATH; grow until the name fits.
  for (DWORD capacity = MAX_PATH; capacity <= 32768 * 2; capacity *= 2) {
    juce::HeapBlock<WCHAR> buffer(capacity + 1, true);
    const auto length = GetModuleFileNameW(module, buffer.get(), capacity);

    if (length == 0) return {};

    if (length < capacity) return juce::File(juce::String(buffer.get(), (size_t)length));
  }

  return {};
}
#else
// An address inside this module: the function itself.
void moduleAnchor() {}
#endif
}  // namespace

juce::File getModuleFileContaining(const void* address) {
  if (address == nullptr) return {};

#if JUCE_WINDOWS
  HMODULE module = nullptr;

  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return {};

  return fileOfModule(module);
#else
  Dl_info info{};

  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
    const auto name = juce::String::fromUTF8(info.dli_fname);

    if (juce::File::isAbsolutePath(name)) return juce::File(name);
  }

#if JUCE_LINUX
  return mappedFileContaining(address);
#else
  return {};
#endif
#endif
}

juce::File getPluginModuleFile() {
#if JUCE_WINDOWS
  // JUCE keeps the handle of the module its own code is in: the plug-in's
  // DLL, which the VST3 entry point records when a host loads it, else the
  // module found from an address inside JUCE's code.
  return fileOfModule(static_cast<HMODULE>(juce::Process::getCurrentModuleInstanceHandle()));
#else
  return getModuleFileContaining(reinterpret_cast<const void*>(&moduleAnchor));
#endif
}
