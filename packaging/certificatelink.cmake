# Run by cpack on the staged package: the program's certificate/ folder is a
# link to the machine's own certificate, which the package's postinst makes.
set(tree "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_VEXTO_INSTALL_TREE}")
file(CREATE_LINK "${CPACK_VEXTO_CERTIFICATE_DIR}" "${tree}/certificate" SYMBOLIC)
