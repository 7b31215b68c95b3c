# vexto_render_icons(<result variable>
#     MANIFEST <icons.list> SOURCE_DIR <folder of its SVG files>
#     FOLDER <folder in the build tree and in the resources> PREFIX <resource prefix>
#     NAME <name of the .qrc> COMMENT <build message>)
#
# Renders the icons a manifest lists (glyphs of Debian's icon font, or SVG
# files) at build time with the shell's vexto-iconrender, and compiles them into
# a resource at :<PREFIX>/<FOLDER>/<icon>. Sets <result variable> to the
# generated resource sources, for a target's source list.
find_file(VEXTO_ICON_FONT MaterialIcons-Regular.ttf
    PATHS /usr/share/fonts/truetype/material-design-icons-iconfont REQUIRED NO_DEFAULT_PATH)
find_file(VEXTO_ICON_CODEPOINTS _variables.scss
    PATHS /usr/share/fonts-material-design-icons-iconfont/scss REQUIRED NO_DEFAULT_PATH)

function(vexto_render_icons result)
    cmake_parse_arguments(ICONS "" "MANIFEST;SOURCE_DIR;FOLDER;PREFIX;NAME;COMMENT" "" ${ARGN})
    set(outputDir ${CMAKE_CURRENT_BINARY_DIR}/${ICONS_FOLDER})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ICONS_MANIFEST})
    file(STRINGS ${ICONS_MANIFEST} lines REGEX "^[^#]")
    set(icons)
    set(entries)
    set(svgs)
    foreach(line IN LISTS lines)
        string(REGEX MATCH "^[^ \t]+" name "${line}")
        list(APPEND icons ${outputDir}/${name})
        string(APPEND entries "        <file>${ICONS_FOLDER}/${name}</file>\n")
        if(line MATCHES "svg:([^ \t]+)")
            list(APPEND svgs ${ICONS_SOURCE_DIR}/${CMAKE_MATCH_1})
        endif()
    endforeach()
    set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${ICONS_NAME}.qrc)
    # Written through a copy, so an unchanged list leaves the resource untouched.
    file(WRITE ${qrc}.in "<RCC>\n    <qresource prefix=\"${ICONS_PREFIX}\">\n${entries}    </qresource>\n</RCC>\n")
    configure_file(${qrc}.in ${qrc} COPYONLY)
    add_custom_command(OUTPUT ${icons}
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
                $<TARGET_FILE:vexto-iconrender> ${VEXTO_ICON_FONT} ${VEXTO_ICON_CODEPOINTS} ${ICONS_MANIFEST}
                ${ICONS_SOURCE_DIR} ${outputDir}
        DEPENDS vexto-iconrender ${ICONS_MANIFEST} ${svgs}
        COMMENT "${ICONS_COMMENT}"
        VERBATIM)
    qt5_add_resources(resources ${qrc})
    set_source_files_properties(${resources} PROPERTIES SKIP_AUTORCC ON)
    set(${result} ${resources} PARENT_SCOPE)
endfunction()
