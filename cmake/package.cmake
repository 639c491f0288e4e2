# `cpack -G DEB` in a build folder: tovrin_<version>_<arch>.deb. Configure that build with
# CMAKE_BUILD_TYPE=Release and TOVRIN_BUILD_TESTS=OFF; the service base and the report endpoint
# are compiled in, so a package made for a test service serves only that.
set(CPACK_PACKAGE_NAME tovrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A package made for another service serves only that one: its version says so, so that it is
# never taken for the package of the real service ("0.1+standin" for one on this machine).
if(NOT TOVRIN_SERVICE_BASE STREQUAL TOVRIN_REAL_SERVICE_BASE)
  if(TOVRIN_SERVICE_BASE MATCHES "^https?://(127\\.|localhost[:/]|localhost$|\\[::1\\])")
    string(APPEND CPACK_PACKAGE_VERSION "+standin")
  else()
    string(APPEND CPACK_PACKAGE_VERSION "+custom")
  endif()
endif()
set(CPACK_PACKAGE_VENDOR "The Tovrin developers")
set(CPACK_PACKAGE_CONTACT "The Tovrin developers <developers@tovrin.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "saves a home's photos and videos to the desktop")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tovrin.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opens the saved folder with xdg-open; the icon and desktop caches are refreshed by triggers.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tovrin saves every photo and video of one home on the Grumvale home-page
service into a folder on the desktop, ten at a time, and tells what was
saved and what was not. With its browser extension it also saves the private
albums of a home the user is logged in to, through tovrin: links.
.
The package holds the window program, tovrin, and the command-line program,
tovrin-cli, which does the same job without a window.")
include(CPack)
