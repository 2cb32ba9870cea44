#include "editor/module_location.h"
#include "temporary_folders.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <exception>

namespace
{
// The tests link the editor code into their executable, so "the module that
// contains this code" is the executable itself; the kernel names it
// independently of the dynamic loader.
TEST(ModuleLocation, PluginModuleIsTheModuleHoldingTheEditorCode)
{
    const auto executable = juce::File("/proc/self/exe").getLinkedTarget();
    ASSERT_TRUE(executable.existsAsFile());
    EXPECT_EQ(getPluginModuleFile(), executable);
}

TEST(ModuleLocation, AnAddressInASharedLibraryNamesThatLibrary)
{
    const auto module = getModuleFileContaining(reinterpret_cast<const void*>(&std::terminate));
    EXPECT_TRUE(module.existsAsFile()) << module.getFullPathName();
    EXPECT_TRUE(module.getFileName().startsWith("libstdc++")) << module.getFullPathName();
}

TEST(ModuleLocation, AddressesOutsideEveryModuleGiveNoFile)
{
    int onTheStack = 0;
    EXPECT_EQ(getModuleFileContaining(&onTheStack), juce::File());
    EXPECT_EQ(getModuleFileContaining(nullptr), juce::File());
}

// A library opened through a relative path is known to the dynamic loader by
// that relative name; the answer must still be its absolute path after the
// working directory has changed.
TEST(ModuleLocation, LibraryOpenedThroughARelativePathGivesItsAbsolutePath)
{
    const juce::File zlib("/usr/lib/x86_64-linux-gnu/libz.so.1");
    if (!zlib.existsAsFile())
        GTEST_SKIP() << "no zlib to copy";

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

    Dl_info info {};
    ASSERT_NE(dladdr(symbol, &info), 0);
    EXPECT_FALSE(juce::File::isAbsolutePath(info.dli_fname)) << "the loader now reports absolute names: " << info.dli_fname;

    EXPECT_EQ(getModuleFileContaining(symbol), copy);
    dlclose(handle);
}
} // namespace
