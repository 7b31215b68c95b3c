# vexto_add_plugin(<name> KIND Home|Session|Event SOURCES ... [LIBRARIES ...] [OUTPUT_DIR dir]
#                  [VERSION x.y.z.w])
#
# A plugin is a MODULE library without the "lib" prefix, so the part of its
# file name before the first "." is the name the settings list. It lands in
# bin/QvPlugins/<Kind>Plugin/ and finds the program's libraries two levels up;
# installed, the same folders under the program's tree. Plugins given an
# OUTPUT_DIR are the tests' own and are not installed. The installed ones, with
# their VERSION, make the list of installed components (VEXTO_COMPONENTS).
function(vexto_add_plugin name)
    cmake_parse_arguments(PLUGIN "" "KIND;OUTPUT_DIR;VERSION" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT PLUGIN_KIND MATCHES "^(Home|Session|Event)$")
        message(FATAL_ERROR "vexto_add_plugin(${name}): KIND must be Home, Session or Event")
    endif()
    set(installed FALSE)
    if(NOT PLUGIN_OUTPUT_DIR)
        set(PLUGIN_OUTPUT_DIR ${VEXTO_BIN_DIR}/QvPlugins/${PLUGIN_KIND}Plugin)
        set(installed TRUE)
    endif()
    add_library(${name} MODULE ${PLUGIN_SOURCES})
    target_link_libraries(${name} PRIVATE vexto-runtime ${PLUGIN_LIBRARIES})
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY ${PLUGIN_OUTPUT_DIR}
        BUILD_RPATH "$ORIGIN/../.."
        INSTALL_RPATH "$ORIGIN/../..")
    if(installed)
        if(NOT PLUGIN_VERSION)
            message(FATAL_ERROR "vexto_add_plugin(${name}): an installed plugin needs its VERSION")
        endif()
        install(TARGETS ${name} LIBRARY DESTINATION ${VEXTO_INSTALL_TREE}/QvPlugins/${PLUGIN_KIND}Plugin)
        set_property(GLOBAL APPEND PROPERTY VEXTO_COMPONENTS "${name}|${PLUGIN_VERSION}|${PLUGIN_KIND} plugin")
    endif()
endfunction()
