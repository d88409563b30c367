# Makes the bundle's Contents/Resources an exact copy of plugin/Resources, with the user guide
# added as manual.pdf when one is given.
# Called as: cmake -DSOURCE=<folder> -DBUNDLE=<bundle> [-DUSER_GUIDE=<pdf>] -P CopyResources.cmake

file (REMOVE_RECURSE "${BUNDLE}/Contents/Resources")

file (GLOB_RECURSE files LIST_DIRECTORIES false "${SOURCE}/*")

if (files)
    file (COPY "${SOURCE}/" DESTINATION "${BUNDLE}/Contents/Resources")
endif()

if (DEFINED USER_GUIDE AND NOT USER_GUIDE STREQUAL "")
    if (NOT EXISTS "${USER_GUIDE}")
        message (FATAL_ERROR "The user guide has not been built: ${USER_GUIDE}")
    endif()

    file (MAKE_DIRECTORY "${BUNDLE}/Contents/Resources")
    file (COPY_FILE "${USER_GUIDE}" "${BUNDLE}/Contents/Resources/manual.pdf" ONLY_IF_DIFFERENT)
endif()
