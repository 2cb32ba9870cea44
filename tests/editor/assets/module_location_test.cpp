#include "editor/module_location.h"
#include "temporary_folders.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <exception>

namespace {
#if JUCE_WINDOWS
juce::File fileNamedByTheLoader(HMODULE module) {
  WCHAR name[32768]{};
  const auto length = GetModuleFileNameW(module, name, 32768);
  return length == 0 ? juce::File() : juce::File(juce::String(name, (size_t)length));
}

// The tests link the editor code into their executable; the module the plug-in
// code finds is then the executable, which the loader names for the null handle.
TEST(ModuleLocation, PluginModuleIsTheModuleHoldingTheEditorCode) {
  const auto executable = fileNamedByTheLoader(nullptr);
  ASSERT_TRUE(executable.existsAsFile());
  EXPECT_EQ(getPluginModuleFile(), executable);
}

TEST(ModuleLocation, AnAddressInASystemLibraryNamesThatLibrary) {
  const auto kernel = GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  const auto* function = reinterpret_cast<const void*>(GetProcAddress(kernel, "GetTickCount"));
  ASSERT_NE(function, nullptr);

  const auto module = getModuleFileContaining(function);
  EXPECT_EQ(module, fileNamedByTheLoader(kernel));
  EXPECT_TRUE(module.getFileName().equalsIgnoreCase("kernel32.dll")) << module.getFullPathName();
}

// A DLL loaded from a folder of its own, by a relative name after changing into
// that folder: the answer is its full path, also after the working folder has
// changed back.
TEST(ModuleLocation, LibraryLoadedThroughARelativeNameGivesItsFullPath) {
  const auto system = fileNamedByTheLoader(GetModuleHandleW(L"kernel32.dll")).getParentDirectory();
  const auto original = system.getChildFile("version.dll");
  if (!original.existsAsFile()) GTEST_SKIP() << "no version.dll to copy";

  ScopedTemporaryFolder temporary;
  const auto copy = temporary.get().getChildFile("hollowmere_module_probe.dll");
  ASSERT_TRUE(original.copyFileTo(copy));

  HMODULE handle = nullptr;
  {
    ScopedWorkingDirectory inFolder(temporary.get());
    handle = LoadLibraryW(L".\\hollowmere_module_probe.dll");
  }
  ASSERT_NE(handle, nullptr);

  const auto* symbol = reinterpret_cast<const void*>(GetProcAddress(handle, "GetFileVersionInfoSizeW"));
  ASSERT_NE(symbol, nullptr);
  EXPECT_TRUE(getModuleFileContaining(symbol).getFileName().equalsIgnoreCase(copy.getFileName()))
      << getModuleFileContaining(symbol).getFullPathName();
  EXPECT_TRUE(getModuleFileContaining(symbol).getParentDirectory().getFullPathName().equalsIgnoreCase(
      copy.getParentDirectory().getFullPathName()))
      << getModuleFileContaining(symbol).getFullPathName();
  FreeLibrary(handle);
}

TEST(ModuleLocation, AddressesOutsideEveryModuleGiveNoFile) {
  int onTheStack = 0;
  EXPECT_EQ(getModuleFileContaining(&onTheStack), juce::File());
  EXPECT_EQ(getModuleFileContaining(nullptr), juce::File());
}
#else
// The tests link the editor code into their executable, so "the module that
// contains this code" is the executable itself; the kernel names it
// independently of the dynamic loader.
TEST(ModuleLocation, PluginModuleIsTheModuleHoldingTheEditorCode) {
  const auto executable = juce::File("/proc/self/exe").getLinkedTarget();
  ASSERT_TRUE(executable.existsAsFile());
  EXPECT_EQ(getPluginModuleFile(), executable);
}

TEST(ModuleLocation, AnAddressInASharedLibraryNamesThatLibrary) {
  const auto module = getModuleFileContaining(reinterpret_cast<const void*>(&std::terminate));
  EXPECT_TRUE(module.existsAsFile()) << module.getFullPathName();
  EXPECT_TRUE(module.getFileName().startsWith("libstdc++")) << module.getFullPathName();
}

TEST(ModuleLocation, AddressesOutsideEveryModuleGiveNoFile) {
  int onTheStack = 0;
  EXPECT_EQ(getModuleFileContaining(&onTheStack), juce::File());
  EXPECT_EQ(getModuleFileContaining(nullptr), juce::File());
}

// A library opened through a relative path is known to the dynamic loader by
// that relative name; the answer must still be its absolute path after the
// working directory has changed.
TEST(ModuleLocation, LibraryOpenedThroughARelativePathGivesItsAbsolutePath) {
  const juce::File zlib("/usr/lib/x86_64-linux-gnu/libz.so.1");
  if (!zlib.existsAsFile()) GTEST_SKIP() << "no zlib to copy";

  ScopedTemporaryFolder temporary;
  const auto copy = temporary.get().getChildFile("libhollowmere_module_probe.so");
  ASSERT_TRUE(zlib.getLinkedTarget().copyFileTo(copy));

  void* handle = nullptr;
  {
    ScopedWorkingDirectory inFolder(temporary.get());
    handle = dlopen("./libhollowmere_module_probe.so", RTLD_NOW | RTLD_LOCAL);
  }
  ASSERT_NE(handle, nullptr) << dlerror();

  const void* symbol = dlsym(handle, "zlibVersion");
  ASSERT_NE(symbol, nullptr);

  Dl_info info{};
  ASSERT_NE(dladdr(symbol, &info), 0);
  EXPECT_FALSE(juce::File::isAbsolutePath(info.dli_fname))
      << "the loader now reports absolute names: " << info.dli_fname;

  EXPECT_EQ(getModuleFileContaining(symbol), copy);
  dlclose(handle);
}
#endif
}  // namespace
