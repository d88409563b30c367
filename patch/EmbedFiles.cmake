# Files compiled into the build as constants, by the one generator patch/generator/EmbedFiles.cpp:
# the patch runtime's built-in client scripts and the plug-in's patch files.

# The client scripts and logo that a patch's page loads from "vesper_api/", in the order in
# which the plug-in's table carries them. The one list of them: the patch runtime builds them in
# and the plug-in embeds them among its patch files.
set (VESPER_CLIENT_SCRIPTS_FOLDER ${PROJECT_SOURCE_DIR}/editor/vesper_api)
set (VESPER_CLIENT_SCRIPTS
    vesper-audio-worklet-helper.js
    assets/vesper-logo.svg
    vesper-event-listener-list.js
    vesper-generic-patch-view.js
    vesper-midi-helpers.js
    vesper-parameter-controls.js
    vesper-patch-connection.js
    vesper-patch-view.js
    vesper-piano-keyboard.js
    vesper-server-session.js)

if (NOT TARGET vesper_embed_files)
    add_executable (vesper_embed_files ${CMAKE_CURRENT_LIST_DIR}/generator/EmbedFiles.cpp)
    target_link_libraries (vesper_embed_files PRIVATE vesper_warnings)
endif()

# Makes a static library holding the files as the struct CLASS (namespaces allowed) with its
# table "files" and "findFile"; its header, named after the struct, is on the library's
# include path. Each entry is <embedded name>|<file>[|<name of its array>]. The list is written
# to LIST_FILE, rewritten only when it changes, so that an unchanged list regenerates nothing.
# DEPENDS names targets that make some of the files.
#
#   vesper_embed_files (TARGET <library> CLASS <name> LIST_FILE <file> FILES <entry>... [DEPENDS <target>...])
function (vesper_embed_files)
    cmake_parse_arguments (arg "" "TARGET;CLASS;LIST_FILE" "FILES;DEPENDS" ${ARGN})

    string (REGEX REPLACE ".*::" "" headerName "${arg_CLASS}")
    set (folder ${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET})
    set (header ${folder}/${headerName}.h)
    set (source ${folder}/${headerName}.cpp)
    set (paths)

    foreach (entry IN LISTS arg_FILES)
        string (REPLACE "|" ";" fields "${entry}")
        list (GET fields 1 path)
        list (APPEND paths "${path}")
    endforeach()

    list (JOIN arg_FILES "\n" lines)
    file (CONFIGURE OUTPUT ${arg_LIST_FILE} CONTENT "${lines}\n" @ONLY)
    file (MAKE_DIRECTORY ${folder})

    add_custom_command (OUTPUT ${header} ${source}
        COMMAND vesper_embed_files ${arg_CLASS} ${arg_LIST_FILE} ${header} ${source}
        DEPENDS vesper_embed_files ${arg_LIST_FILE} ${paths}
        COMMENT "Generating the embedded files of ${arg_CLASS}"
        VERBATIM)

    add_library (${arg_TARGET} STATIC ${source} ${header})
    target_include_directories (${arg_TARGET} PUBLIC ${folder})

    # Files that another folder's target makes are reached through that target.
    if (arg_DEPENDS)
        add_custom_target (${arg_TARGET}_sources DEPENDS ${header} ${source})
        add_dependencies (${arg_TARGET}_sources ${arg_DEPENDS})
        add_dependencies (${arg_TARGET} ${arg_TARGET}_sources)
    endif()
endfunction()
