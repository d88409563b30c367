# Configures the source tree as on a machine without Node.js (the program path given is not
# there): refused, with a message that says what to install, unless the build is asked for
# without its panel, which then embeds no page files.
#
#   cmake -DSOURCE=<source tree> -DWORK=<scratch folder> -P ConfigureWithoutNode.cmake

file (REMOVE_RECURSE ${WORK})

set (common -G Ninja -DVESPER_NODE=${WORK}/no-such-node -DVESPER_BUILD_TESTS=OFF -DVESPER_BUILD_BENCH=OFF)

execute_process (COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/default ${common}
                 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

if (result EQUAL 0)
    message (FATAL_ERROR "A tree without Node.js was configured:\n${output}")
endif()

string (REGEX REPLACE "[ \n]+" " " flatOutput "${output}")

foreach (phrase IN ITEMS "front panel page cannot be built: missing Node.js" "Run scripts/setup.sh"
                         "npm ci" "-DVESPER_WITHOUT_PANEL=ON")
    string (FIND "${flatOutput}" "${phrase}" at)

    if (at LESS 0)
        message (FATAL_ERROR "The refusal does not say \"${phrase}\":\n${output}")
    endif()
endforeach()

execute_process (COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/without-panel ${common} -DVESPER_WITHOUT_PANEL=ON
                 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

if (NOT result EQUAL 0)
    message (FATAL_ERROR "A tree without its panel was refused:\n${output}")
endif()

if (EXISTS ${WORK}/without-panel/plugin/embedded-files.txt)
    file (STRINGS ${WORK}/without-panel/plugin/embedded-files.txt embedded)
    list (LENGTH embedded count)

    if (NOT count EQUAL 11 OR embedded MATCHES "gui/")
        message (FATAL_ERROR "A plug-in without its panel embeds other files than the manifest and the client scripts:\n${embedded}")
    endif()
endif()

file (REMOVE_RECURSE ${WORK})
message (STATUS "refused without Node.js; configured without the panel")
