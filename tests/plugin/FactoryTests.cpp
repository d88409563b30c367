// The class factory the bundle exports, read through the VST3 interfaces as a host's scanner
// reads it: vendor, class IDs, names, categories, flags and versions.

#include "PluginTestPaths.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

using namespace Steinberg;

namespace
{
    // Loads the plug-in, calls ModuleEntry with the handle, and on destruction calls ModuleExit
    // before dlclose. entered stays false when dlopen fails, the symbol is missing or ModuleEntry
    // returns false, and then ModuleExit is never called.
    struct Module
    {
        Module() : handle (dlopen (vesper::test::pluginBinary, RTLD_NOW | RTLD_LOCAL))
        {
            if (handle != nullptr)
                if (auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry")))
                    entered = entry (handle);
        }

        ~Module()
        {
            if (entered)
                if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                    exit();

            if (handle != nullptr)
                dlclose (handle);
        }

        Module (const Module&) = delete;
        Module& operator= (const Module&) = delete;

        // Looks GetPluginFactory up on each call and gives null when the export is missing.
        IPluginFactory* getFactory() const
        {
            auto get = reinterpret_cast<IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));
            return get != nullptr ? get() : nullptr;
        }

        void* handle;
        bool entered = false;
    };

    // Writes the 16 bytes of a class ID as 32 uppercase hex digits, high nibble first. For
    // example, byte 171 gives 171 >> 4 = 10, 'A', and 171 & 15 = 11, 'B'.
    std::string hex (const TUID id)
    {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string text;

        for (int i = 0; i < 16; ++i)
        {
            // Goes through unsigned char because a signed char above 127 would be negative and
            // shift into a wrong index.
            auto byte = static_cast<unsigned char> (id[i]);
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }

        return text;
    }
}

TEST (Factory, DescribesTheVendorAndBothClassesWithTheirIDs)
{
    Module module;
    ASSERT_NE (module.handle, nullptr) << dlerror();
    ASSERT_TRUE (module.entered);

    auto* factory = module.getFactory();
    ASSERT_NE (factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Ostravel DSP");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);

    void* queried = nullptr;
    // getClassInfo2 with categories, subcategories, vendor and versions is only on
    // IPluginFactory2. queryInterface hands back a counted reference, released at the end.
    ASSERT_EQ (factory->queryInterface (IPluginFactory2_iid, &queried), kResultOk);
    auto* factory2 = static_cast<IPluginFactory2*> (queried);

    struct ClassCase { const char* category; const char* classID; };

    // The IDs: a fixed prefix for each class, then the manufacturer code 'ODSP' and the
    // plug-in code 'TW2E'.
    const ClassCase cases[] =
    {
        { "Audio Module Class",         "ABCDEF019182FAEB4F44535054573245" },
        { "Component Controller Class", "ABCDEF011234ABCD4F44535054573245" },
    };

    // Must match before the loop indexes cases by class index: the audio module is class 0, the
    // controller class 1.
    ASSERT_EQ (factory2->countClasses(), static_cast<int32> (std::size (cases)));

    for (int32 i = 0; i < factory2->countClasses(); ++i)
    {
        PClassInfo2 classInfo;
        ASSERT_EQ (factory2->getClassInfo2 (i, &classInfo), kResultOk);
        auto& expected = cases[i];

        EXPECT_STREQ (classInfo.category, expected.category) << "class " << i;
        EXPECT_EQ (hex (classInfo.cid), expected.classID) << expected.category;
        EXPECT_STREQ (classInfo.name, "Ostravel DSP TWL-II") << expected.category;
        EXPECT_EQ (classInfo.cardinality, PClassInfo::kManyInstances) << expected.category;
        EXPECT_EQ (classInfo.classFlags, 0u) << expected.category;
        EXPECT_STREQ (classInfo.subCategories, "Fx") << expected.category;
        EXPECT_STREQ (classInfo.vendor, "Ostravel DSP") << expected.category;
        EXPECT_STREQ (classInfo.version, "0.1.1") << expected.category;

        // The SDK version is the one the framework's VST3 SDK was built as.
        EXPECT_EQ (std::strncmp (classInfo.sdkVersion, "VST 3.", 6), 0) << classInfo.sdkVersion;
    }

    factory2->release();
}
