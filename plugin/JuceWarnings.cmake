# JUCE's modules are compiled inside whichever target links them, so our warning set would
# reach JUCE's own sources and, through -Werror, fail the build on warnings we cannot fix
# (GCC 12 finds many in JUCE's headers). These helpers keep JUCE quiet and leave our own
# sources at the project's warning level.

# Makes every JUCE module's headers system headers for the targets that use them.
function (vesper_mark_juce_headers_as_system)
    get_property (modules GLOBAL PROPERTY _juce_module_names)

    foreach (module IN LISTS modules ITEMS juce_vst3_headers juce_audio_plugin_client_utils)
        if (TARGET ${module})
            get_target_property (dirs ${module} INTERFACE_INCLUDE_DIRECTORIES)

            if (dirs)
                set_property (TARGET ${module} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dirs})
            endif()
        endif()
    endforeach()
endfunction()

# Compiles the JUCE sources that end up in the given targets without any warnings, and with
# VESPER_JUCE_COMPILE_OPTIONS after the target's own options. In the
# AddressSanitizer configuration they are also left uninstrumented: the framework's modules are
# most of that build's time, instrumented they take two and a half times as long, and what the
# configuration is for is our own code, which stays instrumented (the framework's allocations
# still go through the sanitizer's allocator, so a block of ours freed twice or used after its
# release by the framework is still caught where our code touches it).
function (vesper_silence_juce_sources)
    get_property (modules GLOBAL PROPERTY _juce_module_names)
    set (sources)

    foreach (module IN LISTS modules ITEMS juce_audio_plugin_client_utils)
        if (TARGET ${module})
            get_target_property (moduleSources ${module} INTERFACE_SOURCES)

            if (moduleSources)
                list (APPEND sources ${moduleSources})
            endif()
        endif()
    endforeach()

    foreach (format IN ITEMS VST3 VST AU AUv3 AAX LV2 Standalone Unity)
        if (TARGET juce_audio_plugin_client_${format})
            get_target_property (wrapperSources juce_audio_plugin_client_${format} INTERFACE_SOURCES)

            if (wrapperSources)
                list (APPEND sources ${wrapperSources})
            endif()
        endif()
    endforeach()

    if (sources)
        set (options -w)

        if (VESPER_SANITIZE STREQUAL "address")
            list (APPEND options -fno-sanitize=address,undefined)
        endif()

        list (APPEND options ${VESPER_JUCE_COMPILE_OPTIONS})

        set_source_files_properties (${sources} TARGET_DIRECTORY ${ARGN} PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
endfunction()

vesper_mark_juce_headers_as_system()
