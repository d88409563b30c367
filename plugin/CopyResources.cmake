# Makes the bundle's Contents/Resources an exact copy of plugin/Resources.
# Called as: cmake -DSOURCE=<folder> -DBUNDLE=<bundle> -P CopyResources.cmake

file (REMOVE_RECURSE "${BUNDLE}/Contents/Resources")

file (GLOB_RECURSE files LIST_DIRECTORIES false "${SOURCE}/*")

if (files)
    file (COPY "${SOURCE}/" DESTINATION "${BUNDLE}/Contents/Resources")
endif()
