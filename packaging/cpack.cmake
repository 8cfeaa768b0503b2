# CPack settings of the Debian package: `cpack -G DEB` in the build folder gives
# brivane_<version>_<arch>.deb, its Depends worked out by dpkg-shlibdeps from the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brivane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brivane maintainers <maintainers@users.noreply.c-seed-074fb5e9.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "give one photograph a high-dynamic-range look")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Brivane is a small, fast desktop tool: drop a picture on its window\n\
(PNG of 8 or 16 bits, JPEG, BMP, TIFF of 8 or 16 bits or floats, a camera\n\
raw file such as DNG, CR2, NEF or ARW, or a Radiance HDR file), pick log\n\
mapping, Reinhard '05 or eCLAHE, set up to four parameters and apply; save\n\
the result as PNG or TIFF (8 or 16 bits) or JPEG, or copy it to the\n\
clipboard. The package also holds brivane-cli, which gives the same files\n\
the same look from the command line, one picture or many at a time.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
if(BRIVANE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${BRIVANE_HOMEPAGE})
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Depends come from the libraries the binaries really load, never from a typed list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# FLTK's file chooser takes GTK 2's dialog when that library is there, and its own otherwise.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libgtk2.0-0)
# Stripped binaries carry no debug paths of the building machine, and are what Debian ships.
set(CPACK_STRIP_FILES ON)

include(CPack)
